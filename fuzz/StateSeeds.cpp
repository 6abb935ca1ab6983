// Writes the seed corpus of the state fuzz target: a saved state of every creation kind, with the
// runtime changes its controls make, hand-written states of the older versions 1 to 3, and
// runtime-changes texts for the target's wrapped form.
//   zevrin_state_seeds <output folder>

#include "player/Player.h"

#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"
#include "tests/player/StateTestSupport.h"

#include <cstring>
#include <iostream>

namespace
{
// Builds an older state by hand: the creation text, the given version number and a selection flag
// as attributes, with only the first parameterCount of the fixture's nine parameters.
juce::MemoryBlock olderState (int version, const juce::String& creation, int parameterCount)
{
    juce::StringPairArray attributes;
    attributes.set ("creation", creation);
    attributes.set ("playerStateVersion", juce::String (version));
    attributes.set ("hasSelection", "1");

    auto parameters = zevrin::test::nineParameters();
    // Keeps the first parameterCount entries. The calls below pass 3, 5 and 9.
    parameters.resize ((size_t) parameterCount);
    return zevrin::test::handState (attributes, parameters);
}
} // namespace

int main (int argc, char** argv)
{
    using namespace zevrin;
    using namespace zevrin::test;

    // Exit code 2 means wrong usage; exit code 1 at the end means the corpus came out short.
    if (argc != 2)
    {
        std::cerr << "usage: zevrin_state_seeds <output folder>\n";
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // The result is not checked. A folder that cannot be made shows up as failed writes and a low
    // count.
    folder.createDirectory();
    int written = 0;

    auto write = [&] (const juce::String& name, const juce::MemoryBlock& block)
    {
        // Only writes that succeed count toward the total checked at the end.
        if (folder.getChildFile (name).replaceWithData (block.getData(), block.getSize()))
            ++written;
    };

    // Loads the creation into a fresh Player, applies the edit, then saves its current-version
    // state. A fixture that fails to load is reported and writes nothing, so the final count falls
    // short.
    auto current = [&] (const juce::String& name, const juce::String& text, auto&& edit)
    {
        Player player;

        if (player.loadCreation (text).failed())
        {
            std::cerr << name << ": fixture did not load\n";
            return;
        }

        edit (player);
        write (name + ".state", zevrin::test::saveState (player));
    };

    // The delay fixture switched to the colour engine, with its two extra parameters set. The v2
    // state below reuses it.
    const auto colour = edited (delayDocument(), [] (juce::var& d)
    {
        d.getDynamicObject()->setProperty ("engine", "zevrin-delay-colour-v1");
        d["parameters"].getDynamicObject()->setProperty ("toneHz", 3000.0);
        d["parameters"].getDynamicObject()->setProperty ("drive", 0.4);
    });

    // The edits set controls, so each saved state carries runtime changes and not only defaults.
    current ("v4-delay", delayDocument(), [] (Player&) {});
    current ("v4-colour", colour, [] (Player&) {});
    current ("v4-modular", modularDocument(), [] (Player& p) { p.setMidiOut (true); p.setTempoSync (false); });
    current ("v4-generative", generativeDocument(), [] (Player& p)
    {
        // Sets the generator values 0, 0.2, 0.4 and 0.6.
        for (int i = 0; i < 4; ++i)
            p.setGeneratorValue (i, 0.2 * i);
        p.setTempoSync (true);
    });
    current ("v4-studio", studioDocument(), [] (Player& p)
    {
        p.setStudioTarget ("tempo", 90);
        p.setStudioTarget ("scale", 1);
        p.setStudioTarget ("chord.0", 3);
        p.setStudioTarget ("a.0.0", 0.6);
        p.setStudioTarget ("v1.source", 4);
        p.setStudioTarget ("mod.0.depth", 0.75);
        p.setGeneratorValue (1, 0.5);
        p.setMidiOut (true);
        // Stored on the atomic directly, so the saved state records a stopped generator.
        p.generatorRunning.store (false);
    });
    current ("v4-synth", synthDocument(), [] (Player& p)
    {
        p.setStudioTarget ("synth.1.1", 0.66);
        p.setStudioTarget ("synth.2.0", 0.1);
        p.setTempoSync (true);
    });

    // Hand-written older states, each with its own parameter count.
    write ("v1-delay.state", olderState (1, delayDocument(), 3));
    write ("v2-colour.state", olderState (2, colour, 5));
    write ("v3-modular.state", olderState (3, modularDocument(), 9));
    write ("v3-generative.state", olderState (3, generativeDocument(), 9));

    // Runtime-changes texts for the wrapped form of the fuzz target: a first byte choosing the
    // creation kind (0 delay, 1 modular, 2 generative, 3 studio, 4 synth, 5 colour delay), then JSON.
    const std::pair<int, const char*> changes[] = {
        { 1, R"({"p:midiOut": 1, "p:tempoSync": 0})" },
        { 2, R"({"g0": 0.25, "g1": 0.5, "g2": 0.75, "g3": 1.0, "p:tempoSync": 1})" },
        { 3, R"({"s:tempo": 100, "s:root": 3.5, "s:scale": 2.6, "s:chord.0": 4, "s:a.0.0": 0.3, "s:b.0.1": 0.9, "s:v0.mute": 1, "s:v1.source": 4, "s:mod.0.depth": 0.125, "g0": 0.5, "p:midiOut": 1})" },
        { 4, R"({"s:synth.1.0": 0.2, "s:synth.1.1": 0.4, "s:synth.2.0": 0.6, "s:synth.3.0": 0.8, "p:tempoSync": 1})" },
        { 0, "{}" },
    };

    for (const auto& [kind, text] : changes)
    {
        juce::MemoryBlock block;
        // Every kind here is below 128, so its UTF-8 form is the single byte holding that number.
        block.append (juce::String::charToString ((juce::juce_wchar) kind).toRawUTF8(), 1);
        block.append (text, std::strlen (text));
        // Named by kind, for example changes-3.txt for the studio text.
        write ("changes-" + juce::String (kind) + ".txt", block);
    }

    std::cout << written << " seeds in " << folder.getFullPathName() << "\n";
    // 15 is six current states, four older ones and five changes texts. Any failed load or write
    // gives exit code 1.
    return written == 15 ? 0 : 1;
}
