/*
 * Tests how a Player's edit entry points (studio targets, generator knobs and the two performance
 * switches) write the working document, the host parameters and the pending engine configurations,
 * and how each edit is recorded in the runtime-changes object that saving and restoring replay.
 * Small helpers parse the working and exported documents and read the recorded change keys and
 * values. The Loaded fixture loads a creation text before each test's edits. Pending
 * configurations are read only while holding the player's lock. Export and the label and accent
 * readers are checked at the end.
 */
#include "tests/player/PlayerTestSupport.h"
#include "tests/player/StateTestSupport.h"

#include "documents/Documents.h"
#include "player/FactoryCreations.h"
#include "tests/documents/Fixtures.h"

#include <gtest/gtest.h>

using namespace zevrin;
using namespace zevrin::test;

namespace
{
// Parses the current working document so tests can address single values by path with `at`.
juce::var working (const Player& player)
{
    return parseJson (player.workingDocument());
}

// Parses the export text, which can differ from the working document: it carries the live
// parameter values where the working document keeps the loaded ones.
juce::var exported (const Player& player)
{
    return parseJson (player.exportCreation());
}

// The studio fixture with macro 2 on module 0, value 1, and a control on voice 1's role.
juce::String studioText()
{
    return edited (studioDocument(), [] (juce::var& d)
    {
        // Array index 1 is the second macro, the one exposed as the parameter macro.2.
        set (d, "macros/1/module", 0);
        set (d, "macros/1/parameter", 1);
        // Declaring v1.role as a control target is what makes the later v1.role edits a declared
        // target.
        auto control = parseJson (R"({"kind":"selector","label":"Tines role","target":"v1.role","page":1})");
        at (d, "studio/controls").getArray()->add (control);
    });
}

// The changes object's properties keep insertion order, so this list shows the order in which each
// key was first recorded. It relies on runtimeChanges returning a JSON object.
juce::StringArray changeKeys (const Player& player)
{
    juce::StringArray keys;
    const auto changes = player.runtimeChanges();
    for (auto& entry : changes.getDynamicObject()->getProperties())
        keys.add (entry.name.toString());
    return keys;
}

// A key that was never recorded yields a void var, which converts to 0.0.
double change (const Player& player, const char* key)
{
    return (double) player.runtimeChanges().getProperty (key, {});
}

// Every test starts from a new Player; `load` may be called again in one test to replace the
// creation.
struct Loaded : ::testing::Test
{
    // ASSERT_TRUE inside a void helper returns from the helper only, so a failed load marks the
    // test failed while the test body keeps running.
    void load (const juce::String& text) { ASSERT_TRUE (player.loadCreation (text).wasOk()); }

    Player player;
};
} // namespace

//==============================================================================
TEST_F (Loaded, EffectModuleTargetMovesItsMacroSoTheNextBlockKeepsTheEdit)
{
    load (studioText());
    // fx.0.1 is chain module 0, value 1, which studioText maps to macro 2. The edit therefore also
    // moves macro.2, so the next block's macro write carries 0.25 instead of undoing the edit. The
    // change is recorded under "s:" plus the target text.
    player.setStudioTarget ("fx.0.1", 0.25);

    EXPECT_EQ ((double) at (working (player), "modules/0/values/1"), 0.25);
    EXPECT_FLOAT_EQ (parameterValue (player, "macro.2"), 0.25f);
    EXPECT_EQ (change (player, "s:fx.0.1"), 0.25);

    // The pending configurations are shared with the audio thread, so they are read only under
    // this lock.
    const juce::ScopedLock sl (player.getLock());
    EXPECT_EQ (player.pendingChainUnderLock().modules[0].values[1], 0.25);
}

TEST_F (Loaded, BusTargetLeavesTheMacrosAlone)
{
    load (studioText());
    const float before[] = { parameterValue (player, "macro.1"), parameterValue (player, "macro.2"),
                             parameterValue (player, "macro.3"), parameterValue (player, "macro.4") };

    // Bus A, module 0, value 1 lands at studio/buses/0/0/values/1. No macro maps there, so all
    // four macro parameters must read exactly as before.
    player.setStudioTarget ("a.0.1", 0.9);

    EXPECT_EQ ((double) at (working (player), "studio/buses/0/0/values/1"), 0.9);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (parameterValue (player, ("macro." + juce::String (i + 1)).toRawUTF8()), before[i]);

    const juce::ScopedLock sl (player.getLock());
    EXPECT_EQ (player.pendingStudioUnderLock().busA.modules[0].values[1], 0.9);
}

TEST_F (Loaded, StudioTargetsAreClampedAndRoundedButRecordedAsGiven)
{
    load (studioText());
    // Tempo 200 is clamped to 160 in the document and in the pending generator, and root 3.5 is
    // rounded to 4. The change record keeps 200 and 3.5, so a replay goes through the same clamp
    // and rounding again.
    player.setStudioTarget ("tempo", 200.0);
    player.setStudioTarget ("root", 3.5);

    const auto doc = working (player);
    EXPECT_EQ ((double) at (doc, "generator/tempo"), 160.0);
    EXPECT_EQ ((double) at (doc, "generator/root"), 4.0);
    EXPECT_EQ (change (player, "s:tempo"), 200.0);
    EXPECT_EQ (change (player, "s:root"), 3.5);

    const juce::ScopedLock sl (player.getLock());
    EXPECT_EQ (player.pendingGeneratorUnderLock().tempo, 160.0);
    EXPECT_EQ (player.pendingStudioUnderLock().generator.root, 4);
}

TEST_F (Loaded, ChangesKeepTheOrderOfFirstRecordingAndTheLatestValue)
{
    load (studioText());
    // Source 4, then role 4, then source 2: the third call updates the existing key's value to 2
    // without moving it, so the keys stay in the order source, role.
    player.setStudioTarget ("v1.source", 4);
    player.setStudioTarget ("v1.role", 4);
    player.setStudioTarget ("v1.source", 2);

    // The live voice: Beats played on source 2, set after the role.
    const auto voice = at (working (player), "studio/voices/1");
    EXPECT_EQ ((int) voice["role"], 4);
    EXPECT_EQ ((int) voice["source"], 2);

    EXPECT_EQ (changeKeys (player), juce::StringArray ({ "s:v1.source", "s:v1.role" }));
    EXPECT_EQ (change (player, "s:v1.source"), 2.0);

    // A restore replays source 2 and then role Beats, whose rule turns the source into a kick.
    Player restored;
    restoreState (restored, saveState (player));
    const auto replayed = at (working (restored), "studio/voices/1");
    EXPECT_EQ ((int) replayed["role"], 4);
    // The restored voice differs from the live one (7 against 2): a replay follows the order of
    // first recording, not the order of the last edits.
    EXPECT_EQ ((int) replayed["source"], 7);
}

TEST_F (Loaded, SynthControlPathsWriteEveryMatchingNodeAndItsMacro)
{
    load (synthDocument());
    // The first index counts nodes from 1 (synth.2.0 lands in nodes/1) and the second counts
    // values from 0.
    player.setStudioTarget ("synth.2.0", 0.7); // "Cutoff", macro 3

    EXPECT_EQ ((double) at (working (player), "synth/nodes/1/values/0"), 0.7);
    EXPECT_FLOAT_EQ (parameterValue (player, "macro.3"), 0.7f);
    EXPECT_EQ (change (player, "s:synth.2.0"), 0.7);

    // Past the end appends; a negative index writes nothing but is still recorded.
    player.setStudioTarget ("synth.3.4", 0.9);
    // A size of 5 shows the write at value index 4 extended node 3's values array up to that
    // index.
    EXPECT_EQ (at (working (player), "synth/nodes/2/values").size(), 5);
    EXPECT_EQ ((double) at (working (player), "synth/nodes/2/values/4"), 0.9);

    const auto before = at (working (player), "synth/nodes/0/values").size();
    // Node 1 is nodes/0; index -1 leaves its values array the same length.
    player.setStudioTarget ("synth.1.-1", 0.3);
    EXPECT_EQ (at (working (player), "synth/nodes/0/values").size(), before);
    EXPECT_EQ (change (player, "s:synth.1.-1"), 0.3);
}

TEST_F (Loaded, RecordingTheSameTargetTwiceKeepsOneEntry)
{
    load (studioText());
    player.setStudioTarget ("b.0.1", 0.2);
    // The second write to bus B replaces the recorded value and keeps a single key.
    player.setStudioTarget ("b.0.1", 0.8);

    EXPECT_EQ (changeKeys (player), juce::StringArray ({ "s:b.0.1" }));
    EXPECT_EQ (change (player, "s:b.0.1"), 0.8);
}

TEST_F (Loaded, GeneratorKnobsWriteTheGeneratorUnclamped)
{
    load (generativeDocument());
    // Knob indices 0 to 3 map to these generator keys in this order, and each is recorded as "g"
    // plus its index.
    const char* keys[] = { "density", "evolution", "tone", "sustain" };

    for (int i = 0; i < 4; ++i)
    {
        // Knob i gets 0.1 * (i + 1), that is 0.1, 0.2, 0.3, 0.4. Both sides compute the same
        // expression, so exact equality holds.
        player.setGeneratorValue (i, 0.1 * (i + 1));
        EXPECT_EQ ((double) at (working (player), juce::String ("generator/") + keys[i]), 0.1 * (i + 1));
        EXPECT_EQ (player.generatorValue (i), 0.1 * (i + 1));
        EXPECT_EQ (change (player, ("g" + juce::String (i)).toRawUTF8()), 0.1 * (i + 1));
    }

    const juce::ScopedLock sl (player.getLock());
    EXPECT_EQ (player.pendingGeneratorUnderLock().density, 0.1);
    EXPECT_EQ (player.pendingGeneratorUnderLock().sustain, 0.4);
}

TEST_F (Loaded, GeneratorKnobOnACreationWithoutGeneratorChangesNothing)
{
    load (modularDocument());
    // A modular creation has no generator: both an in-range index and index 7 leave the saved
    // state unchanged, and the reader answers 0.0.
    const auto before = saveState (player);

    player.setGeneratorValue (0, 0.5);
    player.setGeneratorValue (7, 0.5);

    EXPECT_TRUE (sameState (player, before));
    EXPECT_EQ (player.generatorValue (0), 0.0);
}

TEST_F (Loaded, SwitchesInsertTheDefaultPerformanceObjectAndSetThePendingFlags)
{
    load (modularDocument());
    // The modular document has no performance object. The first switch inserts one with the
    // defaults midiOut false, tempo 120 and division 0.5 and writes its own flag into it.
    player.setTempoSync (false);

    // Compared as one-line JSON text, so key order counts as well as the values.
    EXPECT_EQ (toJson (working (player)["performance"], true, 17),
               R"({"midiOut": false, "tempoSync": false, "tempo": 120, "division": 0.5})");
    EXPECT_EQ (changeKeys (player), juce::StringArray ({ "p:tempoSync" }));
    // A switch is recorded under "p:" with its flag stored as a number, 0 or 1.
    EXPECT_EQ (change (player, "p:tempoSync"), 0.0);

    player.setMidiOut (true);
    player.setTempoSync (true);
    EXPECT_TRUE ((bool) working (player)["performance"]["midiOut"]);
    EXPECT_TRUE ((bool) working (player)["performance"]["tempoSync"]);
    EXPECT_EQ (change (player, "p:midiOut"), 1.0);
    EXPECT_EQ (change (player, "p:tempoSync"), 1.0);

    const juce::ScopedLock sl (player.getLock());
    EXPECT_TRUE (player.pendingPerformanceUnderLock().midiOut);
    EXPECT_TRUE (player.pendingPerformanceUnderLock().tempoSync);
}

TEST_F (Loaded, SwitchesDoNotRereadTheDocument)
{
    // The switch writes its flag only; the pending tempo stays what readGraph left there even
    // when the document's performance object says otherwise.
    load (edited (modularDocument(), [] (juce::var& d)
    {
        d.getDynamicObject()->setProperty ("performance",
                                           parseJson (R"({"midiOut":false,"tempoSync":false,"tempo":96,"division":0.75})"));
    }));

    player.setMidiOut (true);
    const juce::ScopedLock sl (player.getLock());
    EXPECT_TRUE (player.pendingPerformanceUnderLock().midiOut);
    // 96 and 0.75 come from the document's own performance object, not from the defaults 120 and
    // 0.5 that a switch inserts where the object is missing.
    EXPECT_EQ (player.pendingPerformanceUnderLock().tempo, 96.0);
    EXPECT_EQ (player.pendingPerformanceUnderLock().division, 0.75);
}

TEST_F (Loaded, SwitchesChangeNothingOnADelayCreation)
{
    // Delay creations take no performance settings, so the switches must leave the document text,
    // the saved state and both pending flags untouched.
    load (delayDocument());
    const auto before = saveState (player);
    const auto document = player.workingDocument();

    player.setMidiOut (true);
    player.setTempoSync (true);

    EXPECT_EQ (player.workingDocument(), document);
    EXPECT_TRUE (sameState (player, before));
    const juce::ScopedLock sl (player.getLock());
    EXPECT_FALSE (player.pendingPerformanceUnderLock().midiOut);
    EXPECT_FALSE (player.pendingPerformanceUnderLock().tempoSync);
}

//==============================================================================
TEST_F (Loaded, ExportOfAPlainDelayIsAColourDelayWithTheLiveParameters)
{
    load (delayDocument());
    auto* time = player.getParameters().getParameter ("delay.timeMs");
    // The plain 250 ms value is converted to the parameter's normalised range and set as a host
    // would set it.
    time->setValueNotifyingHost (time->convertTo0to1 (250.0f));

    const auto doc = exported (player);
    EXPECT_EQ (doc["engine"].toString(), "zevrin-delay-colour-v1");
    const std::pair<const char*, const char*> keys[] = {
        { "timeMs", "delay.timeMs" }, { "feedback", "delay.feedback" }, { "mix", "delay.mix" },
        { "toneHz", "delay.toneHz" }, { "drive", "delay.drive" },
    };
    for (auto& [key, id] : keys)
        EXPECT_NEAR ((double) doc["parameters"][key], parameterValue (player, id), 1.0e-12) << key;
    // The round trip of 250 ms through the normalised value may not come back exact, hence the
    // looser tolerance here.
    EXPECT_NEAR ((double) doc["parameters"]["timeMs"], 250.0, 0.05);

    // Exporting converts the engine only in the exported text; the working document keeps the
    // plain delay engine.
    EXPECT_EQ (working (player)["engine"].toString(), "zevrin-delay-v1");
    EXPECT_TRUE (player.exportCreation().contains ("\n")); // indented
}

TEST_F (Loaded, ExportWritesTheMacroValuesWhereTheyDrive)
{
    load (modularDocument());
    player.getParameters().getParameter ("macro.3")->setValueNotifyingHost (0.125f);
    // The export writes macro 3's live value where it drives (modules/2/values/1), while the
    // working document keeps the loaded 0.57: moving a macro parameter does not edit the working
    // document.
    EXPECT_EQ ((double) at (exported (player), "modules/2/values/1"), 0.125);
    EXPECT_EQ ((double) at (working (player), "modules/2/values/1"), 0.57);

    // Loading again in the same test replaces the modular creation with the synth one.
    load (synthDocument());
    player.getParameters().getParameter ("macro.4")->setValueNotifyingHost (0.75f);
    const auto doc = exported (player);
    EXPECT_EQ ((double) at (doc, "synth/nodes/2/values/0"), 0.75); // "Level": node 3, value 0
    EXPECT_EQ ((double) at (doc, "modules/0/values/3"), 0.25);     // the macro map's module half is not used
}

TEST_F (Loaded, Readers)
{
    // A factory creation is looked up by its name.
    load (factoryCreation ("Afterglow"));
    EXPECT_EQ (player.creationName(), "Afterglow");
    // The expected label is built from UTF-8 bytes, so it is read with CharPointer_UTF8 to compare
    // as the same characters.
    EXPECT_EQ (player.loadedLabel(), juce::String (juce::CharPointer_UTF8 ("Afterglow \xc2\xb7 saved sound")));
    EXPECT_EQ (player.accent().getARGB(), 0xffd3f178u);
    // Macro labels are read by numbers counted from 1; an unlabelled macro gives an empty string.
    EXPECT_EQ (player.macroLabel (1), "Drift");
    EXPECT_EQ (player.macroLabel (4), "");
    EXPECT_EQ (player.generatorValue (0), 0.0);

    load (synthDocument());
    EXPECT_EQ (player.macroLabel (2), "Cutoff");
    EXPECT_EQ (player.accent().getARGB(), 0xfff2a65au);

    load (generativeDocument());
    EXPECT_EQ (player.generatorValue (3), 0.7);
    // An index below 0 answers 0.0 instead of reading a knob.
    EXPECT_EQ (player.generatorValue (-1), 0.0);
}

//==============================================================================
TEST_F (Loaded, EditsFromEveryPathAppearInTheExportAndSurviveARestore)
{
    load (studioText());
    // Each call exercises a different edit path: a panel control, a generator knob and both
    // switches.
    player.setStudioTarget ("mod.0.depth", 0.9); // panel control
    player.setGeneratorValue (2, 0.15);          // generator knob
    player.setMidiOut (true);
    player.setTempoSync (true);

    const auto doc = exported (player);
    EXPECT_EQ ((double) at (doc, "studio/modulations/0/depth"), 0.9);
    EXPECT_EQ ((double) at (doc, "generator/tone"), 0.15);
    EXPECT_TRUE ((bool) at (doc, "performance/midiOut"));
    EXPECT_TRUE ((bool) at (doc, "performance/tempoSync"));

    const auto saved = saveState (player);
    Player restored;
    restoreState (restored, saved);

    // The restored processor must match the original in its export, its working document, its
    // change record (as JSON text) and its stored creation.
    EXPECT_EQ (restored.exportCreation(), player.exportCreation());
    EXPECT_EQ (restored.workingDocument(), player.workingDocument());
    EXPECT_EQ (toJson (restored.runtimeChanges(), true, 17), toJson (player.runtimeChanges(), true, 17));
    EXPECT_EQ (restored.loadedCreation(), player.loadedCreation());

    // The restore must also have rebuilt the pending configurations the audio thread takes up, not
    // only the documents.
    const juce::ScopedLock sl (restored.getLock());
    EXPECT_TRUE (restored.pendingPerformanceUnderLock().midiOut);
    EXPECT_TRUE (restored.pendingPerformanceUnderLock().tempoSync);
    EXPECT_EQ (restored.pendingGeneratorUnderLock().tone, 0.15);
}

TEST_F (Loaded, LoadingEmptiesTheChanges)
{
    load (studioText());
    player.setStudioTarget ("tempo", 90);
    // Loading again, even the same text, empties the change record and resets the working document
    // to the loaded creation.
    load (studioText());
    EXPECT_TRUE (changeKeys (player).isEmpty());
    EXPECT_EQ (player.workingDocument(), player.loadedCreation());
}
