/*
 * Table-driven tests for the creation-document validator: each case builds a fixture's text, lets
 * `edited` apply a lambda to its parsed form, runs `validate` on the result and compares the first
 * refusal message, or "ok", with the expected one. Most cases change a single member next to a
 * limit, so the fixture's other members must already pass, which the first test confirms. Cases
 * that plant two faults at once pin the order of the checks: kind, then ID, name and description,
 * generator, module and macro rules, and appearance last. The last tests run studio and synth
 * documents through the same rules and call `validateModular` directly.
 */
#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zevrin;
using namespace zevrin::test;

namespace
{

// "ok" or the refusal message, so a table can hold both.
juce::String verdict (const juce::String& text)
{
    // `validate` fills `out`, but only its result is kept, so these cases test refusals and never
    // the parsed output.
    juce::var out;
    const auto result = validate (text, out);
    // Mapping success to the literal "ok" lets one expected-string column hold both passing and
    // failing cases.
    return result.wasOk() ? juce::String ("ok") : result.getErrorMessage();
}

// One row of a rule table: a label for failure traces, the fixture to start from, the edit to
// apply and the expected verdict.
struct Case
{
    const char* what;
    // A function rather than a string, so `runCases` calls it again for each row and every edit
    // starts from newly built fixture text.
    juce::String (*document)();
    // Edits run their `set` and `remove` calls in order on the parsed document, so a later call in
    // a row can overwrite an earlier one.
    std::function<void (juce::var&)> edit;
    const char* expected;
};

// Runs every row even after a mismatch, because `EXPECT_EQ` records a failure without leaving the
// loop.
void runCases (std::initializer_list<Case> cases)
{
    for (auto& c : cases)
    {
        // Adds the row's label to any failure reported in this iteration, since the rows share one
        // source line.
        SCOPED_TRACE (c.what);
        // `edited` returns text, so each edited document goes back through the same
        // parse-and-validate path as a saved file.
        EXPECT_EQ (verdict (edited (c.document(), c.edit)), juce::String (c.expected));
    }
}

// Builds a module with exactly the three members the module rules accept: type, enabled set to
// true, and four values inside 0 to 1. Only the type varies, so a test can vary the module count
// without any other rule failing.
juce::var module (const char* type, juce::var values = juce::Array<juce::var> { 0.1, 0.2, 0.3, 0.4 })
{
    // Returning the raw pointer wraps it in a reference-counted `juce::var`, which then owns the
    // object.
    auto* object = new juce::DynamicObject();
    object->setProperty ("type", type);
    object->setProperty ("enabled", true);
    object->setProperty ("values", values);
    return object;
}

// Returns exactly `characters` copies of `c`; with 0xe9 each character takes two bytes in UTF-8,
// so 80 of them pass the 80-character name limit although they fill 160 bytes.
juce::String text (int characters, juce::juce_wchar c = 'a')
{
    return juce::String::repeatedString (juce::String::charToString (c), characters);
}

} // namespace

// Baseline: each unedited fixture must pass, so that a refusal in a later row comes from that
// row's edit alone.
TEST (ModularRules, FixturesPass)
{
    EXPECT_EQ (verdict (modularDocument()), "ok");
    EXPECT_EQ (verdict (generativeDocument()), "ok");
    EXPECT_EQ (verdict (studioDocument()), "ok");
    EXPECT_EQ (verdict (synthDocument()), "ok");
}

// The schema version decides the kind: a modular document needs the number 2, so 2.0 passes, while
// the text "2" and the number 3 fail. A generative document also accepts 3 as the text "3" but
// refuses 2 and 4. Adding a generator, dropping the description or adding any extra member all
// give the same kind refusal.
TEST (ModularRules, DocumentKind)
{
    runCases ({
        { "modular schema 2.0", modularDocument, [] (juce::var& d) { set (d, "schemaVersion", 2.0); }, "ok" },
        { "modular schema as text", modularDocument, [] (juce::var& d) { set (d, "schemaVersion", "2"); }, "Unsupported modular creation." },
        { "modular schema 3", modularDocument, [] (juce::var& d) { set (d, "schemaVersion", 3); }, "Unsupported modular creation." },
        { "modular with a generator", modularDocument, [] (juce::var& d) { set (d, "generator", at (parseJson (generativeDocument()), "generator")); }, "Unsupported modular creation." },
        { "modular without description", modularDocument, [] (juce::var& d) { remove (d, "description"); }, "Unsupported modular creation." },
        { "modular with an extra member", modularDocument, [] (juce::var& d) { set (d, "notes", "x"); }, "Unsupported modular creation." },
        { "generative schema as text", generativeDocument, [] (juce::var& d) { set (d, "schemaVersion", "3"); }, "ok" },
        { "generative schema true", generativeDocument, [] (juce::var& d) { set (d, "schemaVersion", true); }, "ok" },
        { "generative schema 3.0", generativeDocument, [] (juce::var& d) { set (d, "schemaVersion", 3.0); }, "ok" },
        { "generative schema 2", generativeDocument, [] (juce::var& d) { set (d, "schemaVersion", 2); }, "Unsupported modular creation." },
        { "generative schema 4", generativeDocument, [] (juce::var& d) { set (d, "schemaVersion", 4); }, "Unsupported modular creation." },
        { "generative without generator", generativeDocument, [] (juce::var& d) { remove (d, "generator"); }, "Unsupported modular creation." },
    });
}

// The generator must be an object with exactly ten members, lanes included. Mode and scale are
// checked before the numeric controls, which are checked before lanes. Seed is an integer from 0
// to 999999, root an integer from 0 to 11 that may be written 11.0, and tempo runs from 40 to 160.
// Exactly four lanes are needed, each a number from 0 to 1.
TEST (ModularRules, Generator)
{
    runCases ({
        { "eleventh member", generativeDocument, [] (juce::var& d) { set (d, "generator/swing", 0.1); }, "Invalid generator fields." },
        { "no lanes", generativeDocument, [] (juce::var& d) { remove (d, "generator/lanes"); }, "Invalid generator fields." },
        { "generator not an object", generativeDocument, [] (juce::var& d) { set (d, "generator", juce::Array<juce::var>()); }, "Invalid generator fields." },
        { "every mode", generativeDocument, [] (juce::var& d) { set (d, "generator/mode", "drift"); }, "ok" },
        { "capital mode", generativeDocument, [] (juce::var& d) { set (d, "generator/mode", "Ensemble"); }, "Unknown musical behaviour." },
        { "unknown scale", generativeDocument, [] (juce::var& d) { set (d, "generator/scale", "lydian"); }, "Unknown musical behaviour." },
        { "scale before controls", generativeDocument, [] (juce::var& d) { set (d, "generator/scale", "Major"); set (d, "generator/seed", -1); }, "Unknown musical behaviour." },
        { "seed 0", generativeDocument, [] (juce::var& d) { set (d, "generator/seed", 0); }, "ok" },
        { "seed 999999", generativeDocument, [] (juce::var& d) { set (d, "generator/seed", 999999); }, "ok" },
        { "seed 1000000", generativeDocument, [] (juce::var& d) { set (d, "generator/seed", 1000000); }, "Invalid musical control." },
        { "seed 7.5", generativeDocument, [] (juce::var& d) { set (d, "generator/seed", 7.5); }, "Invalid musical control." },
        { "root 11.0", generativeDocument, [] (juce::var& d) { set (d, "generator/root", 11.0); }, "ok" },
        { "root 2.5", generativeDocument, [] (juce::var& d) { set (d, "generator/root", 2.5); }, "Invalid musical control." },
        { "root 12", generativeDocument, [] (juce::var& d) { set (d, "generator/root", 12); }, "Invalid musical control." },
        { "root as text", generativeDocument, [] (juce::var& d) { set (d, "generator/root", "2"); }, "Invalid musical control." },
        { "tempo 160", generativeDocument, [] (juce::var& d) { set (d, "generator/tempo", 160); }, "ok" },
        { "tempo 40", generativeDocument, [] (juce::var& d) { set (d, "generator/tempo", 40); }, "ok" },
        { "tempo 160.5", generativeDocument, [] (juce::var& d) { set (d, "generator/tempo", 160.5); }, "Invalid musical control." },
        { "tempo 39.9", generativeDocument, [] (juce::var& d) { set (d, "generator/tempo", 39.9); }, "Invalid musical control." },
        { "density 1.01", generativeDocument, [] (juce::var& d) { set (d, "generator/density", 1.01); }, "Invalid musical control." },
        { "evolution boolean", generativeDocument, [] (juce::var& d) { set (d, "generator/evolution", true); }, "Invalid musical control." },
        { "sustain negative", generativeDocument, [] (juce::var& d) { set (d, "generator/sustain", -0.1); }, "Invalid musical control." },
        { "controls before lanes", generativeDocument, [] (juce::var& d) { set (d, "generator/tone", 2); set (d, "generator/lanes", 1); }, "Invalid musical control." },
        { "three lanes", generativeDocument, [] (juce::var& d) { set (d, "generator/lanes", repeated (0.5, 3)); }, "Four voices required." },
        { "five lanes", generativeDocument, [] (juce::var& d) { set (d, "generator/lanes", repeated (0.5, 5)); }, "Four voices required." },
        { "lanes not an array", generativeDocument, [] (juce::var& d) { set (d, "generator/lanes", 0.5); }, "Four voices required." },
        { "lane 1.2", generativeDocument, [] (juce::var& d) { set (d, "generator/lanes/3", 1.2); }, "Invalid voice level." },
        { "lane as text", generativeDocument, [] (juce::var& d) { set (d, "generator/lanes/0", "0.5"); }, "Invalid voice level." },
        { "lanes at the bounds", generativeDocument, [] (juce::var& d) { set (d, "generator/lanes/0", 0); set (d, "generator/lanes/1", 1); }, "ok" },
    });
}

// The ID must be a string of 1 to 64 characters without capitals, underscores or a leading hyphen.
// The name may have up to 80 characters, counted before trimming, so one space, 79 letters and one
// space make 81 and fail. A blank name also fails. The description needs 1 to 300 characters.
// Tabs, line breaks and DEL get their own refusal, and the name's characters are checked before
// the description is looked at.
TEST (ModularRules, IdNameAndDescription)
{
    runCases ({
        { "id of 64 characters", modularDocument, [] (juce::var& d) { set (d, "id", text (64)); }, "ok" },
        { "id of 65 characters", modularDocument, [] (juce::var& d) { set (d, "id", text (65)); }, "Invalid ID." },
        { "empty id", modularDocument, [] (juce::var& d) { set (d, "id", ""); }, "Invalid ID." },
        { "id beginning with a hyphen", modularDocument, [] (juce::var& d) { set (d, "id", "-afterglow"); }, "Invalid ID." },
        { "id with a capital letter", modularDocument, [] (juce::var& d) { set (d, "id", "Afterglow"); }, "Invalid ID." },
        { "id with an underscore", generativeDocument, [] (juce::var& d) { set (d, "id", "tidal_ensemble"); }, "Invalid ID." },
        { "id as a number", modularDocument, [] (juce::var& d) { set (d, "id", 12); }, "Invalid ID." },
        { "id before name", modularDocument, [] (juce::var& d) { set (d, "id", "-x"); set (d, "name", ""); }, "Invalid ID." },
        { "name of 80 characters", modularDocument, [] (juce::var& d) { set (d, "name", text (80)); }, "ok" },
        { "name of 80 non-ASCII characters", modularDocument, [] (juce::var& d) { set (d, "name", text (80, 0xe9)); }, "ok" },
        { "name of 81 characters", modularDocument, [] (juce::var& d) { set (d, "name", text (81)); }, "Invalid creation description." },
        { "blank name", modularDocument, [] (juce::var& d) { set (d, "name", "   "); }, "Invalid creation description." },
        { "padded name counted untrimmed", modularDocument, [] (juce::var& d) { set (d, "name", " " + text (79) + " "); }, "Invalid creation description." },
        { "name as a number", modularDocument, [] (juce::var& d) { set (d, "name", 5); }, "Invalid creation description." },
        { "name with a tab", modularDocument, [] (juce::var& d) { set (d, "name", "After\tglow"); }, "Invalid characters." },
        { "name with DEL", modularDocument, [] (juce::var& d) { set (d, "name", "After" + juce::String::charToString (0x7f)); }, "Invalid characters." },
        { "name checked fully before description", modularDocument, [] (juce::var& d) { set (d, "name", "a\tb"); set (d, "description", ""); }, "Invalid characters." },
        { "description of 300 characters", modularDocument, [] (juce::var& d) { set (d, "description", text (300)); }, "ok" },
        { "description of 301 characters", modularDocument, [] (juce::var& d) { set (d, "description", text (301)); }, "Invalid creation description." },
        { "empty description", generativeDocument, [] (juce::var& d) { set (d, "description", ""); }, "Invalid creation description." },
        { "description with a line break", modularDocument, [] (juce::var& d) { set (d, "description", "Dusty\ntape"); }, "Invalid characters." },
    });
}

TEST (ModularRules, ModulesAndMacroCount)
{
    runCases ({
        { "no modules", modularDocument, [] (juce::var& d) { set (d, "modules", juce::Array<juce::var>()); }, "Invalid module or macro count." },
        { "six modules", modularDocument, [] (juce::var& d) { set (d, "modules", repeated (module ("delay"), 6)); }, "ok" },
        { "seven modules", modularDocument, [] (juce::var& d) { set (d, "modules", repeated (module ("delay"), 7)); }, "Invalid module or macro count." },
        { "modules not an array", modularDocument, [] (juce::var& d) { set (d, "modules", module ("delay")); }, "Invalid module or macro count." },
        { "three macros", modularDocument, [] (juce::var& d) { at (d, "macros").getArray()->remove (3); }, "Invalid module or macro count." },
        { "five macros", modularDocument, [] (juce::var& d) { at (d, "macros").append (at (d, "macros/0").clone()); }, "Invalid module or macro count." },
        { "fourth module member", modularDocument, [] (juce::var& d) { set (d, "modules/1/mix", 1); }, "Invalid module." },
        { "enabled as text", modularDocument, [] (juce::var& d) { set (d, "modules/0/enabled", "true"); }, "Invalid module." },
        { "enabled as number", modularDocument, [] (juce::var& d) { set (d, "modules/0/enabled", 1); }, "Invalid module." },
        { "module not an object", modularDocument, [] (juce::var& d) { set (d, "modules/2", "delay"); }, "Invalid module." },
        { "capital type", modularDocument, [] (juce::var& d) { set (d, "modules/2/type", "Delay"); }, "Invalid module type or controls." },
        { "unknown type", modularDocument, [] (juce::var& d) { set (d, "modules/2/type", "phaser"); }, "Invalid module type or controls." },
        { "three values", modularDocument, [] (juce::var& d) { set (d, "modules/3/values", repeated (0.5, 3)); }, "Invalid module type or controls." },
        { "value just above 1", modularDocument, [] (juce::var& d) { set (d, "modules/3/values/2", 1.0000001); }, "Control out of range." },
        { "negative value", modularDocument, [] (juce::var& d) { set (d, "modules/0/values/0", -0.01); }, "Control out of range." },
        { "value as text", modularDocument, [] (juce::var& d) { set (d, "modules/0/values/1", "0.5"); }, "Control out of range." },
        { "values at the bounds", modularDocument, [] (juce::var& d) { set (d, "modules/0/values/0", 0); set (d, "modules/0/values/1", 1); }, "ok" },
        { "modules tested in order", modularDocument, [] (juce::var& d) { set (d, "modules/0/values/0", 2); set (d, "modules/1/type", "x"); }, "Control out of range." },
    });
}

// The shape check comes first: each macro needs exactly three members, a label of 1 to 24
// non-blank characters and a numeric module. Label characters are checked next, then the target. A
// target needs a module index inside the chain, a parameter from 0 to 3 and a pair no other macro
// uses. Whole numbers written as floats, such as 3.0 and 0.0, still count.
TEST (ModularRules, Macros)
{
    runCases ({
        { "label of 24 characters", modularDocument, [] (juce::var& d) { set (d, "macros/0/label", text (24)); }, "ok" },
        { "label of 25 characters", modularDocument, [] (juce::var& d) { set (d, "macros/0/label", text (25)); }, "Invalid macro." },
        { "blank label", modularDocument, [] (juce::var& d) { set (d, "macros/1/label", "  "); }, "Invalid macro." },
        { "module as text", modularDocument, [] (juce::var& d) { set (d, "macros/1/module", "1"); }, "Invalid macro." },
        { "fourth macro member", modularDocument, [] (juce::var& d) { set (d, "macros/2/amount", 1); }, "Invalid macro." },
        { "label with a tab", modularDocument, [] (juce::var& d) { set (d, "macros/0/label", "A\tge"); }, "Invalid macro label." },
        { "two macros on one value", modularDocument, [] (juce::var& d) { set (d, "macros/0/module", 0); set (d, "macros/0/parameter", 2);
                                                                          // Both macros now point at module 0, parameter 2, so
                                                                          // the only fault is the repeated target.
                                                                          set (d, "macros/1/module", 0); set (d, "macros/1/parameter", 2); }, "Invalid macro target." },
        { "module beyond the chain", modularDocument, [] (juce::var& d) { set (d, "macros/3/module", 4); }, "Invalid macro target." },
        { "module 1 of a single module", modularDocument, [] (juce::var& d) {
              // With a single reverb module, the loop points the four macros at module 0,
              // parameters 0 to 3, all distinct and valid.
              set (d, "modules", repeated (module ("reverb"), 1));
              for (int i = 0; i < 4; ++i) { set (d, "macros/" + juce::String (i) + "/module", 0); set (d, "macros/" + juce::String (i) + "/parameter", i); }
              // Moving macro 3 to module 1 then fails only on the upper bound, because index 1 is
              // past a chain of one.
              set (d, "macros/3/module", 1); }, "Invalid macro target." },
        { "negative module", modularDocument, [] (juce::var& d) { set (d, "macros/0/module", -1); }, "Invalid macro target." },
        { "parameter 4", modularDocument, [] (juce::var& d) { set (d, "macros/0/parameter", 4); }, "Invalid macro target." },
        { "parameter 1.5", modularDocument, [] (juce::var& d) { set (d, "macros/0/parameter", 1.5); }, "Invalid macro target." },
        { "whole floating targets", modularDocument, [] (juce::var& d) { set (d, "macros/0/module", 3.0); set (d, "macros/0/parameter", 0.0); }, "ok" },
    });
}

// Appearance is checked after everything else, so a macro fault wins over a bad accent in the same
// document.
TEST (ModularRules, AppearanceComesLast)
{
    runCases ({
        { "bad accent", modularDocument, [] (juce::var& d) { set (d, "appearance/accent", "#d3f17"); }, "Invalid accent." },
        { "missing accent", generativeDocument, [] (juce::var& d) { remove (d, "appearance/accent"); }, "Invalid accent." },
        { "bad faceplate", generativeDocument, [] (juce::var& d) { set (d, "appearance/faceplate/fit", "Cover"); }, "Invalid faceplate design." },
        { "macro fault before appearance", modularDocument, [] (juce::var& d) { set (d, "appearance/accent", "red"); set (d, "macros/0/parameter", 9); }, "Invalid macro target." },
    });
}

// Synth and studio documents pass their shared members through the same rules as upgrade copies.
TEST (ModularRules, UpgradeCopies)
{
    // Studio and synth documents share the ID, generator, macro, module count, name and accent
    // rules with modular ones. A studio document without a generator gets its own refusal, not a
    // modular one.
    runCases ({
        { "studio with a bad id", studioDocument, [] (juce::var& d) { set (d, "id", "Spool"); }, "Invalid ID." },
        { "studio with a bad generator", studioDocument, [] (juce::var& d) { set (d, "generator/mode", "swarm"); }, "Unknown musical behaviour." },
        { "studio with duplicate macros", studioDocument, [] (juce::var& d) { set (d, "macros/1", at (d, "macros/0").clone()); }, "Invalid macro target." },
        { "studio without generator", studioDocument, [] (juce::var& d) { remove (d, "generator"); }, "Invalid studio creation." },
        { "synth with seven modules", synthDocument, [] (juce::var& d) { set (d, "modules", repeated (module ("chorus"), 7)); }, "Invalid module or macro count." },
        { "synth with a bad accent", synthDocument, [] (juce::var& d) { set (d, "appearance/accent", "#zzzzzz"); }, "Invalid accent." },
        { "synth with a blank name", synthDocument, [] (juce::var& d) { set (d, "name", " "); }, "Invalid creation description." },
    });
}

// `validateModular` applies the kind rule itself rather than relying on `validate` to route
// documents. A parsed studio document fails it as the wrong kind.
TEST (ModularRules, DirectCallSeesTheKindRule)
{
    // Called directly, a copy shaped like a studio document is not a modular one.
    EXPECT_EQ (validateModular (parseJson (studioDocument())).getErrorMessage(), "Unsupported modular creation.");
    // A generative document passes, so the direct call covers the generator rules as well as plain
    // modular shape.
    EXPECT_TRUE (validateModular (parseJson (generativeDocument())).wasOk());
    // An empty `juce::var` gets the kind refusal rather than any member-level message.
    EXPECT_EQ (validateModular (juce::var()).getErrorMessage(), "Unsupported modular creation.");
}
