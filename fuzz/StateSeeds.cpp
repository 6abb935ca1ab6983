// Writes the seed corpus of the state fuzz target: a saved state of every creation kind, with the
// runtime changes its controls make, and hand-written states of the older versions 1 to 3.
//   zevrin_state_seeds <output folder>

#include "player/Player.h"

#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"

#include <iostream>

namespace
{
juce::MemoryBlock save (zevrin::Player& player)
{
    juce::MemoryBlock block;
    player.getStateInformation (block);
    return block;
}

juce::MemoryBlock olderState (int version, const juce::String& creation, int parameterCount)
{
    static const char* const ids[] = { "delay.timeMs", "delay.feedback", "delay.mix", "delay.toneHz", "delay.drive",
                                       "macro.1", "macro.2", "macro.3", "macro.4" };
    static const char* const values[] = { "300", "0.5", "0.25", "5000", "0.2", "0.1", "0.2", "0.3", "0.4" };

    juce::XmlElement xml ("ZevrinPlayer");
    xml.setAttribute ("creation", creation);
    xml.setAttribute ("playerStateVersion", version);
    xml.setAttribute ("hasSelection", 1);

    for (int i = 0; i < parameterCount; ++i)
    {
        auto* child = xml.createNewChildElement ("PARAM");
        child->setAttribute ("id", ids[i]);
        child->setAttribute ("value", values[i]);
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}
} // namespace

int main (int argc, char** argv)
{
    using namespace zevrin;
    using namespace zevrin::test;

    if (argc != 2)
    {
        std::cerr << "usage: zevrin_state_seeds <output folder>\n";
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();
    int written = 0;

    auto write = [&] (const juce::String& name, const juce::MemoryBlock& block)
    {
        if (folder.getChildFile (name).replaceWithData (block.getData(), block.getSize()))
            ++written;
    };

    auto current = [&] (const juce::String& name, const juce::String& text, auto&& edit)
    {
        Player player;

        if (player.loadCreation (text).failed())
        {
            std::cerr << name << ": fixture did not load\n";
            return;
        }

        edit (player);
        write (name + ".state", save (player));
    };

    const auto colour = edited (delayDocument(), [] (juce::var& d)
    {
        d.getDynamicObject()->setProperty ("engine", "zevrin-delay-colour-v1");
        d["parameters"].getDynamicObject()->setProperty ("toneHz", 3000.0);
        d["parameters"].getDynamicObject()->setProperty ("drive", 0.4);
    });

    current ("v4-delay", delayDocument(), [] (Player&) {});
    current ("v4-colour", colour, [] (Player&) {});
    current ("v4-modular", modularDocument(), [] (Player& p) { p.setMidiOut (true); p.setTempoSync (false); });
    current ("v4-generative", generativeDocument(), [] (Player& p)
    {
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
        p.generatorRunning.store (false);
    });
    current ("v4-synth", synthDocument(), [] (Player& p)
    {
        p.setStudioTarget ("synth.1.1", 0.66);
        p.setStudioTarget ("synth.2.0", 0.1);
        p.setTempoSync (true);
    });

    write ("v1-delay.state", olderState (1, delayDocument(), 3));
    write ("v2-colour.state", olderState (2, colour, 5));
    write ("v3-modular.state", olderState (3, modularDocument(), 9));
    write ("v3-generative.state", olderState (3, generativeDocument(), 9));

    std::cout << written << " seeds in " << folder.getFullPathName() << "\n";
    return written == 10 ? 0 : 1;
}
