/*
 * Tests studioTarget, which resolves a control-target string against a document into a validity
 * flag, range, step and choice labels, and studioWrite, which stores a number at the place the
 * target names. Resolution cases pair a target with a small document whose list lengths bound the
 * indices. Refused targets must report the initial range 0 to 1, step 0.01 and no choices. Write
 * cases start from the Fixtures studio or modular document, read the result back with at, and
 * check clamping, rounding, stored type, the sign of zero, the beats-role rule, and that refused
 * or unplaceable writes leave the document unchanged.
 */
#include "documents/ControlTargets.h"
#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using namespace zevrin;
using namespace zevrin::test;

namespace
{

// Only the list lengths matter to resolution: eight chords, four modulations, two chain modules,
// one module on bus A and none on bus B.
const char* const counted = R"({"modules":[{},{}],"studio":{"chords":[0,1,2,3,4,5,6,0],)"
                            R"("modulations":[{},{},{},{}],"buses":[[{}],[]]}})";

// choices is the expected number of labels, 0 for targets without labels.
struct Resolution
{
    const char* document;
    const char* target;
    bool valid;
    double min, max, step;
    int choices;
};

// The values a refused target must report, named once so refused rows stand out in the table.
constexpr double initialMin = 0, initialMax = 1, initialStep = 0.01;

} // namespace

TEST (ControlTargets, Resolution)
{
    // Examples from the rows: chord.7 needs eight chords, so a seven-entry list refuses it, and a
    // two-entry list accepts chord.1 but not chord.2. Leading zeros pass in mod indices (mod.03)
    // but not in voice or chain indices (v00, fx.00). An index past 32 bits such as 4294967296 is
    // refused rather than wrapping. chordBars and voice targets resolve even in {}, while mod, fx
    // and a targets need their lists. b.0.0 fails because bus B is empty.
    const Resolution cases[] = {
        { counted, "chordBars", true, 1, 8, 1, 0 },
        { "{}", "chordBars", true, 1, 8, 1, 0 },
        { counted, "chord.0", true, 0, 6, 1, 7 },
        { counted, "chord.7", true, 0, 6, 1, 7 },
        { R"({"studio":{"chords":[0,0,0,0,0,0,0]}})", "chord.7", false, initialMin, initialMax, initialStep, 0 },
        { R"({"studio":{"chords":[0,0]}})", "chord.2", false, initialMin, initialMax, initialStep, 0 },
        { R"({"studio":{"chords":[0,0]}})", "chord.1", true, 0, 6, 1, 7 },
        { counted, "chord.8", false, initialMin, initialMax, initialStep, 0 },
        { counted, "chord.10", false, initialMin, initialMax, initialStep, 0 },
        { counted, "Chord.0", false, initialMin, initialMax, initialStep, 0 },
        { "{}", "tempo", true, 40, 160, 1, 0 },
        { "{}", "root", true, 0, 11, 1, 12 },
        { "{}", "scale", true, 0, 3, 1, 4 },
        { "{}", "Tempo", false, initialMin, initialMax, initialStep, 0 },
        { counted, "mod.0.rate", true, 0.01, 8, 0.01, 0 },
        { counted, "mod.3.depth", true, 0, 1, 0.01, 0 },
        { counted, "mod.03.depth", true, 0, 1, 0.01, 0 },
        { counted, "mod.4.rate", false, initialMin, initialMax, initialStep, 0 },
        { counted, "mod.0.level", false, initialMin, initialMax, initialStep, 0 },
        { counted, "mod..rate", false, initialMin, initialMax, initialStep, 0 },
        { counted, "mod.-1.rate", false, initialMin, initialMax, initialStep, 0 },
        { counted, "mod.99999999999999999999.rate", false, initialMin, initialMax, initialStep, 0 },
        { counted, "mod.4294967296.rate", false, initialMin, initialMax, initialStep, 0 }, // 2^32 is not 0
        { "{}", "mod.0.rate", false, initialMin, initialMax, initialStep, 0 },
        { "{}", "v0.gain", true, 0, 1, 0.01, 0 },
        { "{}", "v3.source", true, 0, 10, 1, 11 },
        { "{}", "v1.role", true, 0, 5, 1, 6 },
        { "{}", "v2.direction", true, 0, 2, 1, 3 },
        { "{}", "v0.arpOctaves", true, 1, 3, 1, 0 },
        { "{}", "v0.mute", true, 0, 1, 1, 0 },
        { "{}", "v0.pan", true, -1, 1, 0.01, 0 },
        { "{}", "v0.attack", true, 0.005, 2, 0.005, 0 },
        { "{}", "v0.release", true, 0.05, 8, 0.05, 0 },
        { "{}", "v0.octave", true, -2, 2, 1, 0 },
        { "{}", "v0.pitch", true, -12, 12, 1, 0 },
        { "{}", "v0.length", true, 1, 32, 1, 0 },
        { "{}", "v0.rate", true, 0, 4, 1, 5 },
        { "{}", "v0.bus", true, 0, 2, 1, 3 },
        { "{}", "v0.tone", true, 0, 1, 0.01, 0 },
        { "{}", "v0.probability", true, 0, 1, 0.01, 0 },
        { "{}", "v0.evolution", true, 0, 1, 0.01, 0 },
        { "{}", "v4.gain", false, initialMin, initialMax, initialStep, 0 },
        { "{}", "v0.name", false, initialMin, initialMax, initialStep, 0 },
        { "{}", "v0.steps", false, initialMin, initialMax, initialStep, 0 },
        { "{}", "v00.gain", false, initialMin, initialMax, initialStep, 0 },
        { "{}", "v0.gain.x", false, initialMin, initialMax, initialStep, 0 },
        { counted, "fx.0.3", true, 0, 1, 0.01, 0 },
        { counted, "fx.1.0", true, 0, 1, 0.01, 0 },
        { counted, "fx.2.0", false, initialMin, initialMax, initialStep, 0 },
        { counted, "fx.6.0", false, initialMin, initialMax, initialStep, 0 },
        { counted, "fx.0.4", false, initialMin, initialMax, initialStep, 0 },
        { counted, "fx.00.0", false, initialMin, initialMax, initialStep, 0 },
        { counted, "a.0.0", true, 0, 1, 0.01, 0 },
        { counted, "a.1.0", false, initialMin, initialMax, initialStep, 0 },
        { counted, "b.0.0", false, initialMin, initialMax, initialStep, 0 },
        { "{}", "a.0.0", false, initialMin, initialMax, initialStep, 0 },
        { "{}", "fx.0.0", false, initialMin, initialMax, initialStep, 0 },
        { counted, "", false, initialMin, initialMax, initialStep, 0 },
        { counted, "synth.1.0", false, initialMin, initialMax, initialStep, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.target) + " in " + c.document);
        // Each case parses its document afresh, so no state carries between rows.
        const auto info = studioTarget (parseJson (c.document), c.target);
        EXPECT_EQ (info.valid, c.valid);
        EXPECT_EQ (info.min, c.min);
        EXPECT_EQ (info.max, c.max);
        EXPECT_EQ (info.step, c.step);
        // Only the label count is checked here. ChoiceLabels checks the label text and order.
        EXPECT_EQ (info.choices.size(), c.choices);
    }
}

TEST (ControlTargets, ChoiceLabels)
{
    const auto document = parseJson (counted);
    // joinIntoString keeps the list order, so each label's position is checked exactly.
    EXPECT_EQ (studioTarget (document, "root").choices.joinIntoString (","), "C,C#,D,Eb,E,F,F#,G,Ab,A,Bb,B");
    EXPECT_EQ (studioTarget (document, "scale").choices.joinIntoString (","), "Pentatonic,Major,Minor,Dorian");
    EXPECT_EQ (studioTarget (document, "chord.4").choices.joinIntoString (","), "I,II,III,IV,V,VI,VII");
    EXPECT_EQ (studioTarget (document, "v1.source").choices.joinIntoString (","),
               "Sine,Triangle,Saw,FM bell,Sample,Noise,Air texture,Kick,Snare,Hi-hat,Ostrel Super");
    EXPECT_EQ (studioTarget (document, "v1.role").choices.joinIntoString (","), "Sequencer,Drone,Arpeggiator,Bass,Beats,Chords");
    EXPECT_EQ (studioTarget (document, "v1.direction").choices.joinIntoString (","), "Up,Down,Up/down");
    EXPECT_EQ (studioTarget (document, "v1.rate").choices.joinIntoString (","), "1/16,1/8,1/4,1/2,1 bar");
    EXPECT_EQ (studioTarget (document, "v1.bus").choices.joinIntoString (","), "Bus A,Bus B,Dry");
}

TEST (ControlTargets, ResolutionLeavesTheDocumentAlone)
{
    // The text is rendered once so the document can be compared after resolving. v0.name is
    // refused, so refused targets must also leave the document alone.
    const auto text = toJson (parseJson (studioDocument()), true, 17);
    const auto document = parseJson (text);

    for (auto* target : { "tempo", "chord.1", "v2.pan", "mod.0.rate", "fx.3.3", "a.0.0", "b.0.2", "v0.name" })
        studioTarget (document, target);

    // Rendering again catches any change, since a const var still shares its objects and could be
    // changed through them.
    EXPECT_EQ (toJson (document, true, 17), text);
}

namespace
{

// path uses the slash form that at and set take. stored gives both the expected value and its
// type.
struct Write
{
    const char* what;
    const char* target;
    double value;
    const char* path;       // where the value lands
    juce::var stored;
};

} // namespace

TEST (ControlTargets, WriteClampsRoundsAndStores)
{
    // Tempo 99.5 gives 100 and root 3.5 gives 4, while pitch -3.5 gives -4 and -2.5 gives -3, so
    // halves round away from zero. Attack keeps 0.0123 unrounded but clamps 0.0 to its minimum
    // 0.005. Scale 2.6 rounds to 3 and stores a word. Bus values clamp to 0..1 (-1 gives 0, 2
    // gives 1), and infinite gain clamps to 1.
    const Write cases[] = {
        { "tempo clamped", "tempo", 200, "generator/tempo", 160.0 },
        { "tempo rounded", "tempo", 99.5, "generator/tempo", 100.0 },
        { "root rounds half up", "root", 3.5, "generator/root", 4.0 },
        { "root clamped below", "root", -3, "generator/root", 0.0 },
        { "scale word", "scale", 2.6, "generator/scale", "dorian" },
        { "scale lowest word", "scale", -5, "generator/scale", "minor-pentatonic" },
        { "scale middle word", "scale", 1.2, "generator/scale", "major" },
        { "chordBars", "chordBars", 2.5, "studio/chordBars", 3.0 },
        { "chord entry", "chord.1", 5.4, "studio/chords/1", 5.0 },
        { "pitch rounds half away from zero", "v0.pitch", -3.5, "studio/voices/0/pitch", -4.0 },
        { "pitch -2.5", "v0.pitch", -2.5, "studio/voices/0/pitch", -3.0 },
        { "attack unrounded", "v0.attack", 0.0123, "studio/voices/0/attack", 0.0123 },
        { "attack clamped", "v0.attack", 0.0, "studio/voices/0/attack", 0.005 },
        { "pan", "v3.pan", -0.25, "studio/voices/3/pan", -0.25 },
        { "gain infinite", "v2.gain", std::numeric_limits<double>::infinity(), "studio/voices/2/gain", 1.0 },
        { "modulation rate", "mod.0.rate", 100, "studio/modulations/0/rate", 8.0 },
        { "modulation depth", "mod.0.depth", 0.5, "studio/modulations/0/depth", 0.5 },
        { "chain value", "fx.1.2", 0.25, "modules/1/values/2", 0.25 },
        { "bus A value", "a.0.3", -1, "studio/buses/0/0/values/3", 0.0 },
        { "bus B value", "b.0.0", 2, "studio/buses/1/0/values/0", 1.0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto document = parseJson (studioDocument());
        const auto shared = document; // a var tree is shared: the caller's copy sees the change
        studioWrite (document, c.target, c.value);
        // Reading through the copy shows that the write changed the shared tree in place rather
        // than replacing the document var.
        const auto stored = at (shared, c.path);
        // hasSameTypeAs makes a double 160.0 differ from an int 160, and the word "dorian" differ
        // from a number.
        EXPECT_TRUE (stored.hasSameTypeAs (c.stored)) << stored.toString();
        EXPECT_EQ (stored.toString(), c.stored.toString());
    }
}

TEST (ControlTargets, WritesNoNegativeZero)
{
    // Rounding a small negative value gives -0.0, and clamping keeps a -0.0 it is given; the
    // document must hold 0.0 (written "0.0", not "-0.0").
    const std::pair<const char*, const char*> cases[] = {
        { "v0.pitch", "studio/voices/0/pitch" },
        { "v1.octave", "studio/voices/1/octave" },
        { "v3.pan", "studio/voices/3/pan" },
        { "chord.1", "studio/chords/1" },
        { "root", "generator/root" },
        { "mod.0.depth", "studio/modulations/0/depth" },
        { "fx.1.2", "modules/1/values/2" },
    };

    for (const auto& [target, path] : cases)
    {
        // On integer targets -0.4 rounds to a zero. On targets with a minimum of 0, such as depth
        // and fx values, every value here ends at zero. On pan, -0.4 and -1e-300 stay negative and
        // nonzero, so only zero results are checked for sign.
        for (double value : { -0.4, -0.0, -1e-300 })
        {
            SCOPED_TRACE (juce::String (target) + " " + juce::String (value));
            auto document = parseJson (studioDocument());
            studioWrite (document, target, value);
            const auto stored = at (document, path);
            // Every target listed must store a double, even integer ones such as pitch and root.
            ASSERT_TRUE (stored.isDouble());

            if ((double) stored == 0.0)
            {
                EXPECT_FALSE (std::signbit ((double) stored));
                // The JSON text is checked as well as the sign bit, since the text is what the
                // document keeps.
                EXPECT_EQ (toJson (juce::Array<juce::var> { stored }, true, 17), juce::String ("[0.0]"));
            }
        }
    }
}

TEST (ControlTargets, BeatsRoleNeedsAPercussiveSource)
{
    struct Case { const char* what; double source; double role; double expectedRole; int expectedSource; };
    // Role 4 is beats. Setting it over source 0 switches the source to 7, while source 4 is kept.
    // Role 3.6 rounds to 4 and also switches 0 to 7. Role 9 clamps to 5, which is not beats, so
    // source 0 stays. Role 3 leaves source 2 alone.
    const Case cases[] = {
        { "sine becomes kick", 0, 4, 4, 7 },
        { "sample stays", 4, 4, 4, 4 },
        { "rounded to beats", 0, 3.6, 4, 7 },
        { "clamped beyond beats is not beats", 0, 9, 5, 0 },
        { "other roles leave the source", 2, 3, 3, 2 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto document = parseJson (studioDocument());
        // Each case first sets the source it names, so the result depends only on that case.
        set (document, "studio/voices/1/source", c.source);
        studioWrite (document, "v1.role", c.role);
        EXPECT_EQ ((double) at (document, "studio/voices/1/role"), c.expectedRole);
        // The (int) cast accepts either an int or a double here; the isInt check below pins the
        // stored type.
        EXPECT_EQ ((int) at (document, "studio/voices/1/source"), c.expectedSource);
    }

    // The kick is stored as the integer the document format uses for sources.
    auto document = parseJson (studioDocument());
    studioWrite (document, "v1.role", 4);
    // isInt separates the stored integer 7 from a double 7.0, which the loop's (int) cast could
    // not tell apart.
    EXPECT_TRUE (at (document, "studio/voices/1/source").isInt());
}

TEST (ControlTargets, InvalidWritesChangeNothing)
{
    const auto text = toJson (parseJson (studioDocument()), true, 17);

    // Targets this document refuses, plus a NaN tempo, which must be dropped rather than clamped
    // into range.
    for (auto [target, value] : { std::pair<const char*, double> { "v0.name", 1 }, { "chord.4", 2 }, { "mod.1.rate", 1 },
                                  { "fx.4.0", 0.5 }, { "b.1.0", 0.5 }, { "v4.gain", 0.5 }, { "synth.1.0", 0.5 },
                                  { "tempo", std::numeric_limits<double>::quiet_NaN() } })
    {
        SCOPED_TRACE (target);
        auto document = parseJson (text);
        studioWrite (document, target, value);
        // Comparing the full rendered text catches any change anywhere in the document, not only
        // at the target.
        EXPECT_EQ (toJson (document, true, 17), text);
    }
}

TEST (ControlTargets, WriteIntoADocumentWithoutStudioObjects)
{
    // The grammar accepts these targets without looking at the document; a document lacking their
    // containers is left as it is rather than grown.
    auto document = parseJson (modularDocument());
    const auto before = toJson (document, true, 17);

    for (auto* target : { "tempo", "scale", "chordBars", "v0.gain", "v1.role" })
        studioWrite (document, target, 1);

    EXPECT_EQ (toJson (document, true, 17), before);

    // fx targets need only the modules list, which the modular document has, so this write lands
    // at module 3, value 3.
    studioWrite (document, "fx.3.3", 0.9);
    EXPECT_EQ ((double) at (document, "modules/3/values/3"), 0.9);
}

TEST (ControlTargets, WrittenStudioDocumentStillValidates)
{
    auto document = parseJson (studioDocument());

    // A value of 1e9 drives every target to its maximum or its highest choice.
    for (auto* target : { "tempo", "root", "scale", "chordBars", "chord.3", "v0.source", "v1.role", "v2.attack",
                          "v3.release", "mod.0.rate", "fx.2.1", "a.0.2", "b.0.3" })
        studioWrite (document, target, 1e9);

    juce::var out;
    // The written document must still pass validate, so clamped values and the beats rule never
    // give a document the validator refuses. out receives the parsed result, which is not used
    // here.
    EXPECT_TRUE (validate (toJson (document, true, 17), out).wasOk());
}
