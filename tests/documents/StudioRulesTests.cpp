/*
 * Tests `validate` and `validateStudio` against the studio rules. Each table row rebuilds the
 * document from `studioDocument()`, applies one edit through `edited`, validates it, and expects
 * either "ok" or the one shared refusal text. The tables pin down member counts, numeric bounds,
 * integer-only members, Base64 sample sizes, steps, chords, buses, pages, control kinds and
 * targets, and modulations. The remaining tests splice a repeated `modulations` key into the raw
 * text to show the later one is judged. They also check that a document with a studio fault and a
 * blank name gets the studio refusal, and that `validateStudio` refuses input without a studio
 * object.
 */
#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zevrin;
using namespace zevrin::test;

namespace
{

// Every refusal in these tests is expected to carry exactly this text, so a rule that returned a
// different or more specific message would fail its row even though it still refused.
constexpr const char* refused = "Invalid instrument design.";

// One table row: a label for failure output, an edit made to the parsed fixture, and whether
// `validate` should accept the edited document.
struct Case
{
    const char* what;
    std::function<void (juce::var&)> edit;
    bool passes;
};

// Calls `studioDocument()` anew for every row, so one row's edit is not carried into the next
// row's input.
void runCases (std::initializer_list<Case> cases)
{
    for (auto& c : cases)
    {
        // SCOPED_TRACE attaches the row label to any failure inside this iteration, which is the
        // only way to tell rows apart, since they share one EXPECT line.
        SCOPED_TRACE (c.what);
        juce::var out;
        const auto result = validate (edited (studioDocument(), c.edit), out);
        // Comparing strings instead of a pass flag means a failure prints the message that was
        // actually returned, and a refusal only matches when its text is exactly `refused`.
        EXPECT_EQ (result.wasOk() ? juce::String ("ok") : result.getErrorMessage(), juce::String (c.passes ? "ok" : refused));
    }
}

// Base64 of count zero bytes.
juce::String sampleOfBytes (int count)
{
    // The `true` argument zero-fills the block, and only its length matters to the rules. For
    // example, 64000 bytes encode to 21334 groups of four characters, 85336 characters in all, and
    // the Samples rows accept that but refuse 64001 and 64002.
    juce::MemoryBlock bytes ((size_t) count, true);
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// A later pair with the same name overwrites an earlier one through setProperty. The var returned
// takes a reference to the new DynamicObject.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();

    for (auto& [name, value] : members)
        o->setProperty (name, value);

    return o;
}

juce::var control (const char* kind, const char* target, int page = 0)
{
    // Exactly four members, with a non-blank label and page 0 by default. The "fifth member" and
    // "blank label" rows show that changing either of these alone makes the control fail.
    return object ({ { "kind", kind }, { "label", "Control" }, { "target", target }, { "page", page } });
}

juce::var modulation (const char* target, double rate = 1.0)
{
    // Four members, with source "random" and depth 0.5. The default rate of 1.0 lies inside the
    // 0.01 to 8 span the Modulations rows accept.
    return object ({ { "source", "random" }, { "target", target }, { "rate", rate }, { "depth", 0.5 } });
}

juce::var busModule()
{
    // A disabled chorus with four values of 0.5. It is used to fill a bus to four modules, which
    // passes, or five, which fails.
    return object ({ { "type", "chorus" }, { "enabled", false }, { "values", repeated (0.5, 4) } });
}

// Appends after the fixture's own controls, so each row adds one control without disturbing the
// ones already there.
void addControl (juce::var& d, const juce::var& c) { at (d, "studio/controls").append (c); }

} // namespace

TEST (StudioRules, StudioObjectAndVoiceMembers)
{
    // The fixture passes, so these rows show that the studio object has a fixed set of members
    // (adding `tempo` or dropping `pages` fails). There must be exactly four voices, extra or
    // missing voice members are refused, and a voice name must be 1 to 24 characters and not only
    // spaces.
    runCases ({
        { "eighth studio member", [] (juce::var& d) { set (d, "studio/tempo", 90); }, false },
        { "studio without pages", [] (juce::var& d) { remove (d, "studio/pages"); }, false },
        { "three voices", [] (juce::var& d) { at (d, "studio/voices").getArray()->remove (3); }, false },
        { "five voices", [] (juce::var& d) { at (d, "studio/voices").append (at (d, "studio/voices/0").clone()); }, false },
        { "22nd voice member", [] (juce::var& d) { set (d, "studio/voices/2/colour", 1); }, false },
        { "voice without sampleName", [] (juce::var& d) { remove (d, "studio/voices/1/sampleName"); }, false },
        { "voice name of 24 characters", [] (juce::var& d) { set (d, "studio/voices/0/name", juce::String::repeatedString ("x", 24)); }, true },
        { "voice name of 25 characters", [] (juce::var& d) { set (d, "studio/voices/0/name", juce::String::repeatedString ("x", 25)); }, false },
        { "blank voice name", [] (juce::var& d) { set (d, "studio/voices/3/name", " "); }, false },
    });
}

TEST (StudioRules, VoiceRanges)
{
    // Boundary pairs show which bounds are inclusive, for example attack 0.005 passes and 0.004
    // fails, and pan -1 passes and -1.01 fails. Pitch, source, role, arpOctaves, octave, length,
    // rate and bus must hold whole numbers, and 5.0 counts as one. Values between steps are
    // accepted, mute must be a number (`true` fails), and text is never converted.
    runCases ({
        { "attack 0.004", [] (juce::var& d) { set (d, "studio/voices/0/attack", 0.004); }, false },
        { "attack 0.005", [] (juce::var& d) { set (d, "studio/voices/0/attack", 0.005); }, true },
        { "attack between steps", [] (juce::var& d) { set (d, "studio/voices/0/attack", 0.0123); }, true },
        { "attack 2", [] (juce::var& d) { set (d, "studio/voices/0/attack", 2); }, true },
        { "pitch 12", [] (juce::var& d) { set (d, "studio/voices/1/pitch", 12); }, true },
        { "pitch 12.5", [] (juce::var& d) { set (d, "studio/voices/1/pitch", 12.5); }, false },
        { "pitch -13", [] (juce::var& d) { set (d, "studio/voices/1/pitch", -13); }, false },
        { "source 10", [] (juce::var& d) { set (d, "studio/voices/2/source", 10); }, true },
        { "source 11", [] (juce::var& d) { set (d, "studio/voices/2/source", 11); }, false },
        { "role 5", [] (juce::var& d) { set (d, "studio/voices/2/role", 5.0); }, true },
        { "role 6", [] (juce::var& d) { set (d, "studio/voices/2/role", 6); }, false },
        { "direction 0.5", [] (juce::var& d) { set (d, "studio/voices/3/direction", 0.5); }, false },
        { "arpOctaves 0", [] (juce::var& d) { set (d, "studio/voices/3/arpOctaves", 0); }, false },
        { "mute 1", [] (juce::var& d) { set (d, "studio/voices/3/mute", 1); }, true },
        { "mute true", [] (juce::var& d) { set (d, "studio/voices/3/mute", true); }, false },
        { "pan -1", [] (juce::var& d) { set (d, "studio/voices/0/pan", -1); }, true },
        { "pan -1.01", [] (juce::var& d) { set (d, "studio/voices/0/pan", -1.01); }, false },
        { "gain as text", [] (juce::var& d) { set (d, "studio/voices/0/gain", "0.5"); }, false },
        { "release 8", [] (juce::var& d) { set (d, "studio/voices/0/release", 8); }, true },
        { "release 0.04", [] (juce::var& d) { set (d, "studio/voices/0/release", 0.04); }, false },
        { "octave -3", [] (juce::var& d) { set (d, "studio/voices/0/octave", -3); }, false },
        { "length 32", [] (juce::var& d) { set (d, "studio/voices/0/length", 32); }, true },
        { "length 33", [] (juce::var& d) { set (d, "studio/voices/0/length", 33); }, false },
        { "rate 4", [] (juce::var& d) { set (d, "studio/voices/0/rate", 4); }, true },
        { "rate 5", [] (juce::var& d) { set (d, "studio/voices/0/rate", 5); }, false },
        { "probability 1.5", [] (juce::var& d) { set (d, "studio/voices/0/probability", 1.5); }, false },
        { "evolution between steps", [] (juce::var& d) { set (d, "studio/voices/0/evolution", 0.333); }, true },
        { "bus 2", [] (juce::var& d) { set (d, "studio/voices/1/bus", 2); }, true },
        { "bus 3", [] (juce::var& d) { set (d, "studio/voices/1/bus", 3); }, false },
    });
}

TEST (StudioRules, Samples)
{
    // The empty string is accepted as no sample. Otherwise the text must be well-formed Base64
    // with a length that is a multiple of four ("AAA" fails), decoding to an even byte count of at
    // most 64000. A number in its place is refused, and sampleName may hold up to 100 characters.
    runCases ({
        { "empty sample", [] (juce::var& d) { set (d, "studio/voices/0/sample", ""); }, true },
        { "sample of 64000 bytes", [] (juce::var& d) { set (d, "studio/voices/0/sample", sampleOfBytes (64000)); }, true },
        { "sample of 64001 bytes", [] (juce::var& d) { set (d, "studio/voices/0/sample", sampleOfBytes (64001)); }, false },
        { "sample of 64002 bytes", [] (juce::var& d) { set (d, "studio/voices/0/sample", sampleOfBytes (64002)); }, false },
        { "odd byte count", [] (juce::var& d) { set (d, "studio/voices/0/sample", sampleOfBytes (3)); }, false },
        { "even byte count", [] (juce::var& d) { set (d, "studio/voices/0/sample", sampleOfBytes (4)); }, true },
        { "not Base64", [] (juce::var& d) { set (d, "studio/voices/0/sample", "!!!!"); }, false },
        { "truncated Base64", [] (juce::var& d) { set (d, "studio/voices/0/sample", "AAA"); }, false },
        { "sample as number", [] (juce::var& d) { set (d, "studio/voices/0/sample", 0); }, false },
        { "sample name of 100 characters", [] (juce::var& d) { set (d, "studio/voices/0/sampleName", juce::String::repeatedString ("n", 100)); }, true },
        { "sample name of 101 characters", [] (juce::var& d) { set (d, "studio/voices/0/sampleName", juce::String::repeatedString ("n", 101)); }, false },
    });
}

TEST (StudioRules, Steps)
{
    // Each voice needs exactly 32 steps, and each step has exactly four members. Degree must be a
    // whole number from -12 to 24, `on` must be a boolean (1 fails, unlike mute above), and
    // velocity may not exceed 1.
    runCases ({
        { "31 steps", [] (juce::var& d) { at (d, "studio/voices/2/steps").getArray()->remove (0); }, false },
        { "33 steps", [] (juce::var& d) { at (d, "studio/voices/2/steps").append (at (d, "studio/voices/2/steps/0").clone()); }, false },
        { "degree 24", [] (juce::var& d) { set (d, "studio/voices/2/steps/31/degree", 24); }, true },
        { "degree -12", [] (juce::var& d) { set (d, "studio/voices/2/steps/31/degree", -12); }, true },
        { "degree 25", [] (juce::var& d) { set (d, "studio/voices/2/steps/31/degree", 25); }, false },
        { "degree 1.5", [] (juce::var& d) { set (d, "studio/voices/2/steps/5/degree", 1.5); }, false },
        { "on as number", [] (juce::var& d) { set (d, "studio/voices/2/steps/5/on", 1); }, false },
        { "velocity 1.1", [] (juce::var& d) { set (d, "studio/voices/3/steps/0/velocity", 1.1); }, false },
        { "step with a fifth member", [] (juce::var& d) { set (d, "studio/voices/3/steps/0/gate", 0.5); }, false },
    });
}

TEST (StudioRules, ChordsAndBuses)
{
    // Chords must number 1 to 8 whole values, with 6 accepted and 7 refused. chordBars must be a
    // whole number, where 0 fails and 8 passes. There are exactly two buses, each an array of at
    // most four modules whose type is lower case, whose values stay within 0 to 1, and whose
    // `enabled` is not text.
    runCases ({
        { "no chords", [] (juce::var& d) { set (d, "studio/chords", juce::Array<juce::var>()); }, false },
        { "eight chords", [] (juce::var& d) { set (d, "studio/chords", repeated (6, 8)); }, true },
        { "nine chords", [] (juce::var& d) { set (d, "studio/chords", repeated (1, 9)); }, false },
        { "chord 7", [] (juce::var& d) { set (d, "studio/chords/1", 7); }, false },
        { "chord 2.5", [] (juce::var& d) { set (d, "studio/chords/1", 2.5); }, false },
        { "chordBars 0", [] (juce::var& d) { set (d, "studio/chordBars", 0); }, false },
        { "chordBars 2.5", [] (juce::var& d) { set (d, "studio/chordBars", 2.5); }, false },
        { "chordBars 8", [] (juce::var& d) { set (d, "studio/chordBars", 8); }, true },
        { "bus of four modules", [] (juce::var& d) { set (d, "studio/buses/0", repeated (busModule(), 4)); }, true },
        { "bus of five modules", [] (juce::var& d) { set (d, "studio/buses/0", repeated (busModule(), 5)); }, false },
        { "empty bus", [] (juce::var& d) { set (d, "studio/buses/1", juce::Array<juce::var>());
                                           // The same edit moves control 6 to fx.0.1, so the
                                           // accepted result does not hinge on what control 6
                                           // targeted in the fixture once bus 1 is emptied.
                                           set (d, "studio/controls/6/target", "fx.0.1"); }, true },
        { "three buses", [] (juce::var& d) { at (d, "studio/buses").append (juce::Array<juce::var>()); }, false },
        { "bus not an array", [] (juce::var& d) { set (d, "studio/buses/1", busModule()); }, false },
        { "bus module with a capital type", [] (juce::var& d) { set (d, "studio/buses/1/0/type", "Reverb"); }, false },
        { "bus module value 1.5", [] (juce::var& d) { set (d, "studio/buses/1/0/values/2", 1.5); }, false },
        { "bus module enabled as text", [] (juce::var& d) { set (d, "studio/buses/1/0/enabled", "yes"); }, false },
    });
}

TEST (StudioRules, PagesAndControls)
{
    // Pages must number 1 to 4, with titles under 25 characters. Controls must number 1 to 24 with
    // whole page numbers below the page count. Selector, switch and display kinds accept only some
    // targets. chord.N must index an existing chord (with three chords, chord.2 passes and chord.3
    // fails), and fx targets must stay inside the chain.
    runCases ({
        { "four pages", [] (juce::var& d) { set (d, "studio/pages", repeated ("Page", 4)); }, true },
        { "five pages", [] (juce::var& d) { set (d, "studio/pages", repeated ("Page", 5)); }, false },
        { "no pages", [] (juce::var& d) { set (d, "studio/pages", juce::Array<juce::var>()); }, false },
        { "page title of 25 characters", [] (juce::var& d) { set (d, "studio/pages/1", juce::String::repeatedString ("p", 25)); }, false },
        { "no controls", [] (juce::var& d) { set (d, "studio/controls", juce::Array<juce::var>()); }, false },
        { "24 controls", [] (juce::var& d) { set (d, "studio/controls", repeated (control ("knob", "tempo"), 24)); }, true },
        { "25 controls", [] (juce::var& d) { set (d, "studio/controls", repeated (control ("knob", "tempo"), 25)); }, false },
        { "control on page 2 of two", [] (juce::var& d) { addControl (d, control ("knob", "tempo", 2)); }, false },
        { "control on page 1.5", [] (juce::var& d) { set (d, "studio/controls/0/page", 1.5); }, false },
        { "selector on tempo", [] (juce::var& d) { addControl (d, control ("selector", "tempo")); }, false },
        { "selector on root", [] (juce::var& d) { addControl (d, control ("selector", "root")); }, true },
        { "selector on a voice rate", [] (juce::var& d) { addControl (d, control ("selector", "v3.rate")); }, true },
        { "switch on v0.mute", [] (juce::var& d) { addControl (d, control ("switch", "v0.mute")); }, true },
        { "switch on v0.gain", [] (juce::var& d) { addControl (d, control ("switch", "v0.gain")); }, false },
        { "switch on v0.arpOctaves", [] (juce::var& d) { addControl (d, control ("switch", "v0.arpOctaves")); }, false },
        { "display on v0.gain", [] (juce::var& d) { addControl (d, control ("display", "v0.gain")); }, true },
        { "chord.2 with three chords", [] (juce::var& d) { set (d, "studio/chords", repeated (0, 3)); addControl (d, control ("knob", "chord.2")); }, true },
        { "chord.3 with three chords", [] (juce::var& d) { set (d, "studio/chords", repeated (0, 3)); addControl (d, control ("knob", "chord.3")); }, false },
        { "target naming no value", [] (juce::var& d) { addControl (d, control ("knob", "v0.name")); }, false },
        { "module target beyond the chain", [] (juce::var& d) { addControl (d, control ("knob", "fx.4.0")); }, false },
        { "unknown kind", [] (juce::var& d) { addControl (d, control ("slider", "tempo")); }, false },
        { "blank label", [] (juce::var& d) { set (d, "studio/controls/0/label", ""); }, false },
        { "control with a fifth member", [] (juce::var& d) { set (d, "studio/controls/0/min", 0); }, false },
    });
}

TEST (StudioRules, Modulations)
{
    // Up to twelve modulations, with rate from 0.01 to 8 (0 fails) and depth up to 1. Source must
    // be lower case and there are exactly four members. Targets take the form vN.member for voices
    // 0 to 3, and only some voice members are accepted, such as pitch, tone, gain and pan but not
    // attack. Targets such as "tempo" or three-part names are refused.
    runCases ({
        { "no modulations", [] (juce::var& d) { set (d, "studio/modulations", juce::Array<juce::var>());
                                                // Control 10 is moved to v0.gain in the same edit,
                                                // so accepting the empty list does not hinge on what
                                                // control 10 aimed at in the fixture.
                                                set (d, "studio/controls/10/target", "v0.gain"); }, true },
        { "twelve modulations", [] (juce::var& d) { set (d, "studio/modulations", repeated (modulation ("v0.gain"), 12)); }, true },
        { "thirteen modulations", [] (juce::var& d) { set (d, "studio/modulations", repeated (modulation ("v0.gain"), 13)); }, false },
        { "target v3.pitch", [] (juce::var& d) { at (d, "studio/modulations").append (modulation ("v3.pitch")); }, true },
        { "target v1.tone", [] (juce::var& d) { at (d, "studio/modulations").append (modulation ("v1.tone")); }, true },
        { "target v1.attack", [] (juce::var& d) { at (d, "studio/modulations").append (modulation ("v1.attack")); }, false },
        { "target v4.pitch", [] (juce::var& d) { at (d, "studio/modulations").append (modulation ("v4.pitch")); }, false },
        { "target of three parts", [] (juce::var& d) { at (d, "studio/modulations").append (modulation ("mod.0.rate")); }, false },
        { "target tempo", [] (juce::var& d) { at (d, "studio/modulations").append (modulation ("tempo")); }, false },
        { "rate 0.01", [] (juce::var& d) { at (d, "studio/modulations").append (modulation ("v0.pan", 0.01)); }, true },
        { "rate 8", [] (juce::var& d) { at (d, "studio/modulations").append (modulation ("v0.pan", 8)); }, true },
        { "rate 0", [] (juce::var& d) { at (d, "studio/modulations").append (modulation ("v0.pan", 0)); }, false },
        { "depth 1.1", [] (juce::var& d) { set (d, "studio/modulations/0/depth", 1.1); }, false },
        { "capital source", [] (juce::var& d) { set (d, "studio/modulations/0/source", "LFO"); }, false },
        { "fifth member", [] (juce::var& d) { set (d, "studio/modulations/0/phase", 0); }, false },
    });
}

TEST (StudioRules, ARepeatedMemberIsJudgedByItsLastValue)
{
    // An empty list first and the real one after it: every JSON reader keeps the second, so the
    // rules judge the second (here, the control that sets the first modulation's rate needs it).
    struct Repeat { const char* what; std::function<void (juce::var&)> edit; bool passes; int modulations; };

    // `modulations` is the list size expected in `out` when the row passes. The fixture keeps its
    // one modulation even though an empty list comes before it.
    const Repeat cases[] = {
        { "fixture", [] (juce::var&) {}, true, 1 },
        { "thirteen after the empty list", [] (juce::var& d) { set (d, "studio/modulations", repeated (modulation ("v0.gain"), 13)); }, false, 0 },
        { "a broken one after the empty list", [] (juce::var& d) { set (d, "studio/modulations/0/depth", 1.1); }, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto text = edited (studioDocument(), c.edit);
        // The splice below works on text, so this stops the row if the serialised form lacks the
        // exact pattern. Without it, an unspliced document would be validated and the row could
        // pass for the wrong reason.
        ASSERT_TRUE (text.contains ("\"studio\": {"));
        // Inserts an empty modulations list as the first studio member, so the edited list written
        // by the fixture becomes the later duplicate of the same key.
        text = text.replace ("\"studio\": {", "\"studio\": {\"modulations\": [], ");

        juce::var out;
        const auto result = validate (text, out);
        EXPECT_EQ (result.wasOk() ? juce::String ("ok") : result.getErrorMessage(), juce::String (c.passes ? "ok" : refused));

        if (c.passes)
        {
            // Reads the validated output, proving the later list and not the empty one is what
            // `validate` hands back.
            EXPECT_EQ (at (out, "studio/modulations").size(), c.modulations);
        }
    }
}

TEST (StudioRules, StudioObjectIsTestedBeforeSharedMembers)
{
    juce::var out;
    // chordBars 9 is one past the 8 accepted in ChordsAndBuses, and the blank name is a
    // shared-member fault. Only the studio refusal text is accepted as the result.
    const auto text = edited (studioDocument(), [] (juce::var& d) { set (d, "name", ""); set (d, "studio/chordBars", 9); });
    EXPECT_EQ (validate (text, out).getErrorMessage(), refused);
}

TEST (StudioRules, DirectCallNeedsAStudioObject)
{
    // `validateStudio` takes an already parsed var. A generative document and a void var both get
    // the same refusal as a bad studio.
    EXPECT_TRUE (validateStudio (parseJson (studioDocument())).wasOk());
    EXPECT_EQ (validateStudio (parseJson (generativeDocument())).getErrorMessage(), refused);
    EXPECT_EQ (validateStudio (juce::var()).getErrorMessage(), refused);
}
