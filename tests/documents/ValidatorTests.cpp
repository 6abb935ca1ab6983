/*
 * Tests the creation validator `validate` with tables of cases. Fixed JSON documents (plain delay,
 * colour delay, modular, a generated synth, a broken studio) are edited one member at a time by
 * helpers that parse the text, change the top-level object and write it back on one line. Each
 * case names the exact error message it expects, or nullptr when the document must be accepted,
 * and `check` runs every case under SCOPED_TRACE so a failure names its case. Separate tests cover
 * the 500 KB byte limit, the split that strips performance settings and validates the rest again,
 * the fifteen-place copies made for synth and studio documents, what `out` holds after acceptance
 * or refusal, and the helpers `exact` and `number`.
 */
#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zevrin
{
namespace
{

// Schema 1 delay with six top-level members; the "six members" and "seven members" cases below
// count from it, and most delay and performance cases start from it.
const juce::String plainDelay =
    R"({"schemaVersion":1,"engine":"zevrin-delay-v1","id":"first-delay","name":"First Delay",)"
    R"("parameters":{"timeMs":420,"feedback":0.4,"mix":0.3},"appearance":{"accent":"#50d6c2"}})";

// The colour engine's parameter set adds toneHz and drive to the plain three, so moving either
// between the two engines breaks the exact member set.
const juce::String colourDelay =
    R"({"schemaVersion":1,"engine":"zevrin-delay-colour-v1","id":"warm-tape","name":"Warm Tape",)"
    R"("parameters":{"timeMs":350.5,"feedback":0.55,"mix":0.25,"toneHz":4200,"drive":0.3},)"
    R"("appearance":{"accent":"#E0A050","faceplate":{"finish":"aged","fit":"contain","text":"dark",)"
    R"("opacity":1,"x":0,"y":100,"colour":"#101010","image":"","imageName":"Tape"}}})";

// Schema 2 graph document: two modules of four values each and four macros whose module and
// parameter indices point into them (module 0 or 1, parameter 0 to 3).
const juce::String modular =
    R"({"schemaVersion":2,"engine":"zevrin-modular-v1","id":"afterglow","name":"Afterglow",)"
    R"("description":"Dusty echoes.","modules":[)"
    R"({"type":"saturation","enabled":true,"values":[0.3,0.5,0.65,0.7]},)"
    R"({"type":"delay","enabled":false,"values":[0.22,0.30000000000000004,0.42,0.35]}],"macros":[)"
    R"({"label":"Age","module":0,"parameter":0},{"label":"Drift","module":0,"parameter":1},)"
    R"({"label":"Echoes","module":1,"parameter":1},{"label":"Space","module":1,"parameter":3}],)"
    R"("appearance":{"accent":"#d3f178"}})";

// Builds a schema 5 synth document in code because its melody needs sixteen steps; the module and
// four macros are what the modular copy of it checks.
juce::String synthDocument()
{
    // Each entry is one complete step object as text, joined later with commas inside the "steps"
    // array.
    juce::StringArray steps;

    // Degrees cycle through 0 to 7 with i % 8, so step 9 gets degree 1 and step 15 gets degree 7.
    for (int i = 0; i < 16; ++i)
        steps.add (R"({"on":true,"degree":)" + juce::String (i % 8) + R"(,"velocity":0.8,"gate":0.6,"chance":1,"ratchet":1})");

    // The joined steps are spliced between "steps":[ and ]}, so the result stays one well-formed
    // JSON object.
    return R"({"schemaVersion":5,"engine":"zevrin-synth-v1","id":"glass-bells","name":"Glass Bells",)"
           R"("description":"A bright bell.","modules":[{"type":"reverb","enabled":true,"values":[0.5,0.5,0.5,0.5]}],)"
           R"("macros":[{"label":"A","module":0,"parameter":0},{"label":"B","module":0,"parameter":1},)"
           R"({"label":"C","module":0,"parameter":2},{"label":"D","module":0,"parameter":3}],)"
           R"("appearance":{"accent":"#a0c0ff"},"synth":{)"
           R"("nodes":[{"id":1,"type":"oscillator","values":[0.5,0.2,0.7,0.1]},{"id":2,"type":"output","values":[0.8,0,0,0]}],)"
           R"("cables":[{"from":1,"to":2,"target":-1,"amount":1}],"envelope":[0.1,0.3,0.7,0.4],)"
           R"("melody":{"mode":"keys","tempo":96,"division":4,"swing":0,"root":2,"scale":0,"octaves":2,"direction":0,)"
           R"("seed":1974,"steps":[)" + steps.joinIntoString (",") + R"(]},)"
           R"("controls":[{"label":"Tone","node":1,"parameter":0},{"label":"Shape","node":1,"parameter":1},)"
           R"({"label":"Level","node":2,"parameter":0},{"label":"Drift","node":1,"parameter":2}]}})";
}

// Only the members the validator itself tests; the studio object is deliberately broken so the
// studio rules refuse it.
const juce::String brokenStudio =
    R"({"schemaVersion":4,"engine":"zevrin-studio-v1","id":"night-studio","name":"",)"
    R"("description":"","modules":[],"macros":[],"appearance":{"accent":"#ffffff"},)"
    R"("generator":{},"studio":{}})";

// Four-member performance object that the tests attach as the "performance" member; adding a fifth
// member or dropping one makes it invalid.
const char* const performance = R"({"midiOut":true,"tempoSync":false,"tempo":120,"division":1})";

// Wrapping the fragment in brackets and taking element 0 lets a bare value such as 5, "x" or null
// be read as a member value rather than as a whole document.
juce::var value (const juce::String& json) { return parseJson ("[" + json + "]")[0]; }

// Parses text, lets change edit the top-level object, writes it back on one line.
juce::String edited (const juce::String& text, const std::function<void (juce::DynamicObject&)>& change)
{
    // The text must hold a top-level object, because its DynamicObject is dereferenced without a
    // check on the next line.
    auto document = parseJson (text);
    change (*document.getDynamicObject());
    // The change is written back with 17 as the place count, on one line, so edited text stays
    // comparable with other toJson output in these tests.
    return toJson (document, true, 17);
}

juce::String with (const juce::String& text, const char* key, const juce::String& json)
{
    // Adds the member, or replaces it if present; json is a fragment, so pass "\"x\"" for a string
    // and "5" for a number.
    return edited (text, [&] (juce::DynamicObject& o) { o.setProperty (key, value (json)); });
}

// The one-line writing without the space after each comma and colon. (String::replace rebuilds
// the text at every match: seconds for the 150,000 commas below.)
juce::String compact (const juce::String& oneLine)
{
    // Works on std::string bytes to avoid one full rebuild per match; the result is only as long
    // as the input.
    const auto in = oneLine.toStdString();
    std::string out;
    out.reserve (in.size());

    for (size_t i = 0; i < in.size(); ++i)
    {
        out += in[i];

        // Drops exactly one space, and only one right after a comma or colon. "a, b" becomes "a,b"
        // but "a,  b" keeps one space, and the same happens inside string values. The i + 1 bound
        // stops a read past the end.
        if ((in[i] == ',' || in[i] == ':') && i + 1 < in.size() && in[i + 1] == ' ')
            ++i;
    }

    // Rebuilt from the bytes with an explicit length, so multi-byte characters come back whole.
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::String without (const juce::String& text, const char* key)
{
    // A missing key leaves the document as it was apart from the rewrite.
    return edited (text, [&] (juce::DynamicObject& o) { o.removeProperty (key); });
}

// Sets a member of an object member ("parameters", "performance"...).
juce::String withInner (const juce::String& text, const char* object, const char* key, const juce::String& json)
{
    // The named member must already be an object, or the dereference below has nothing to point
    // at.
    return edited (text, [&] (juce::DynamicObject& o)
    {
        o.getProperty (object).getDynamicObject()->setProperty (key, value (json));
    });
}

juce::String withoutInner (const juce::String& text, const char* object, const char* key)
{
    // Same precondition as withInner: the named member must be an object.
    return edited (text, [&] (juce::DynamicObject& o) { o.getProperty (object).getDynamicObject()->removeProperty (key); });
}

// Pads with trailing spaces until the UTF-8 byte count equals totalBytes. The spaces are
// whitespace after the closing brace, so only the size changes: padded (plainDelay, 500000) is
// still a valid document.
juce::String padded (const juce::String& text, int totalBytes)
{
    return text + juce::String::repeatedString (" ", totalBytes - (int) text.getNumBytesAsUTF8());
}

// One table row: a trace label, the full document text, and the exact error message expected.
struct Case
{
    const char* what;
    juce::String text;
    const char* message; // nullptr: accepted
};

/** Bytes as loadFileAsString turns them into text. */
juce::String fileText (const std::string& bytes)
{
    // The size is passed explicitly, so every byte of the input, including bytes that are not
    // valid UTF-8, reaches the conversion.
    return juce::String::createStringFromData (bytes.data(), (int) bytes.size());
}

void check (const std::vector<Case>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh out for each case, so no accepted document carries over into the next row.
        juce::var out;
        const auto result = validate (c.text, out);

        // On acceptance the error message is streamed into the failure output, so an unexpected
        // refusal shows why.
        if (c.message == nullptr)
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        else
            EXPECT_EQ (result.getErrorMessage(), juce::String (c.message));
    }
}

//==============================================================================
TEST (Validator, SizeAndJson)
{
    // The name holds one two-byte UTF-8 character, so this text is one byte longer than its
    // character count.
    const auto cafe = with (plainDelay, "name", juce::String::fromUTF8 ("\"Caf\xC3\xA9\""));

    // The limit counts UTF-8 bytes: 500000 passes and 500001 fails. The size rule runs before
    // parsing, since 500001 "x" get the size message and not the JSON one. The overlong case is 6
    // bytes of opening, 2 overlong bytes, a quote, 499991 spaces and a brace, 500001 in all. A
    // 200000-deep unclosed nest only yields the JSON message. A top-level array parses but fails
    // the field rules, and a 20-digit integer reaches the range check.
    check ({
        { "exactly 500000 bytes", padded (plainDelay, 500000), nullptr },
        { "500001 bytes", padded (plainDelay, 500001), "Creation exceeds 500 KB." },
        { "500001 bytes of anything", juce::String::repeatedString ("x", 500001), "Creation exceeds 500 KB." },
        { "bytes, not characters, count", padded (cafe, 500001), "Creation exceeds 500 KB." },
        { "500000 bytes with a two-byte character", padded (cafe, 500000), nullptr },
        // A file's text keeps overlong UTF-8 sequences as they stand; its bytes still count, not
        // the shorter characters they decode to (the validator fuzz target's size check).
        { "500001 bytes holding an overlong sequence", fileText ("{\"a\":\"\xC0\x80\"" + std::string (499991, ' ') + "}"),
          "Creation exceeds 500 KB." },
        { "empty text", "", "Invalid JSON creation file." },
        { "bare number", "5", "Invalid JSON creation file." },
        { "unclosed object", "{", "Invalid JSON creation file." },
        { "trailing garbage", plainDelay + "x", "Invalid JSON creation file." },
        { "nested without end", juce::String::repeatedString ("[", 200000), "Invalid JSON creation file." },
        { "array at the top", "[1,2]", "Creation contains missing or unsupported fields." },
        { "empty array at the top", "[]", "Creation contains missing or unsupported fields." },
        { "integer literal beyond 64 bits", withInner (plainDelay, "parameters", "timeMs", "99999999999999999999"),
          "Delay parameters are out of range." },
    });
}

// Performance settings are accepted only on graph documents. Their shape and types are checked
// before the legacy-format rule, since a delay with a bad fifth member or a zero division gets the
// settings message and not the legacy one.
TEST (Validator, PerformanceSettings)
{
    // At schema 1 the delay turns settings down as legacy, which the first row confirms.
    const auto delay = with (plainDelay, "performance", performance);
    const auto graph = with (modular, "performance", performance);

    // Tempo is accepted from 40 through 240, and integer or decimal spellings of the same value
    // count alike. Type errors (text, number for a boolean) give the general settings message,
    // checked before the division's value. Among divisions, 0.25, 0.75 and 4 pass while 3,
    // 0.2500001 and 0 fail. Once the settings pass at schema 2 or more, the document without them
    // goes through the normal rules, so a bad id still reports "Invalid ID.".
    check ({
        { "delay with valid settings", delay, "This legacy format does not support MIDI/sync settings." },
        { "modular with valid settings", graph, nullptr },
        { "fifth member on a delay", withInner (delay, "performance", "extra", "1"), "Invalid MIDI or tempo sync settings." },
        { "fifth member on a graph", withInner (graph, "performance", "extra", "1"), "Invalid MIDI or tempo sync settings." },
        { "missing division", withoutInner (graph, "performance", "division"), "Invalid MIDI or tempo sync settings." },
        { "not an object", with (graph, "performance", "[]"), "Invalid MIDI or tempo sync settings." },
        { "null", with (graph, "performance", "null"), "Invalid MIDI or tempo sync settings." },
        { "midiOut as a number", withInner (graph, "performance", "midiOut", "1"), "Invalid MIDI or tempo sync settings." },
        { "tempoSync as a text", withInner (graph, "performance", "tempoSync", "\"true\""), "Invalid MIDI or tempo sync settings." },
        { "tempo 240", withInner (graph, "performance", "tempo", "240"), nullptr },
        { "tempo 40.0", withInner (graph, "performance", "tempo", "40.0"), nullptr },
        { "tempo 240.5", withInner (graph, "performance", "tempo", "240.5"), "Invalid MIDI or tempo sync settings." },
        { "tempo 39.99", withInner (graph, "performance", "tempo", "39.99"), "Invalid MIDI or tempo sync settings." },
        { "tempo as a text", withInner (graph, "performance", "tempo", "\"120\""), "Invalid MIDI or tempo sync settings." },
        { "division as a text", withInner (graph, "performance", "division", "\"1\""), "Invalid MIDI or tempo sync settings." },
        { "division 3", withInner (graph, "performance", "division", "3"), "Invalid beat division." },
        { "division 0.2500001", withInner (graph, "performance", "division", "0.2500001"), "Invalid beat division." },
        { "division 0.75", withInner (graph, "performance", "division", "0.75"), nullptr },
        { "division 4.0", withInner (graph, "performance", "division", "4.0"), nullptr },
        { "division 0.25", withInner (graph, "performance", "division", "0.25"), nullptr },
        { "division 0 on a delay", withInner (delay, "performance", "division", "0"), "Invalid beat division." },
        { "no schemaVersion counts as 0", without (delay, "schemaVersion"), "This legacy format does not support MIDI/sync settings." },
        // The version text converts to 2, then the delay rules see a text where a number belongs.
        { "schemaVersion as the text 2", with (delay, "schemaVersion", "\"2\""), "This creation needs an unsupported schema or engine version." },
        // The split drops "performance": the delay rules see their six members again.
        { "delay members at schema 2", with (delay, "schemaVersion", "2"), "This creation needs an unsupported schema or engine version." },
        { "graph rules after the split", with (graph, "id", "\"Bad Id\""), "Invalid ID." },
    });
}

// Acceptance hands back the parsed document as it came in, performance member and all, not the
// copy without it that was validated.
TEST (Validator, KeepsThePerformanceObjectInTheOutput)
{
    const auto text = with (modular, "performance", R"({"midiOut":false,"tempoSync":true,"tempo":97.25,"division":0.75})");
    juce::var out;
    // ASSERT stops the test here, so the member reads below never run on a void out.
    ASSERT_TRUE (validate (text, out).wasOk());

    const auto& kept = out["performance"];
    ASSERT_TRUE (kept.isObject());
    EXPECT_EQ ((double) kept["tempo"], 97.25);
    EXPECT_EQ ((double) kept["division"], 0.75);
    EXPECT_TRUE ((bool) kept["tempoSync"]);
    // Comparing whole rewrites shows that no member was added, dropped or reformatted in value.
    EXPECT_EQ (toJson (out, true, 17), toJson (parseJson (text), true, 17)); // the whole parse, untouched
}

// Tests that the size limit is applied again to the rewritten text after the split, not only to
// the text as sent.
TEST (Validator, TheSplitsRewriteMeetsTheSizeLimit)
{
    // The document without its performance settings is validated as its own multi-line text,
    // from the size rule on. A compact text under the limit can spread out past it; the length
    // that counts is that of the framework's multi-line writing of the document without them.
    const auto documentWithBulk = [] (int bulkCharacters)
    {
        // Starts from a delay carrying valid settings; after the split the delay rules refuse it
        // at schema 2, so the expected message tells which step ran last.
        auto document = parseJson (with (plainDelay, "performance", performance));
        // Schema 2 moves the document past the legacy rule, so the split happens.
        document.getDynamicObject()->setProperty ("schemaVersion", 2);
        // Each x adds exactly one byte to every rewrite, which makes the limit reachable to the
        // byte.
        document["appearance"].getDynamicObject()->setProperty ("bulk", juce::String::repeatedString ("x", bulkCharacters));
        return document;
    };

    // Reproduces the split's measurement: the document without performance, written multi-line at
    // 17 places, counted in UTF-8 bytes.
    const auto rewriteLength = [] (const juce::var& document)
    {
        // Copying a var holding an object shares the same DynamicObject, so the round trip through
        // text gives a separate copy that can lose its performance member without changing the
        // caller's document.
        auto copy = juce::JSON::parse (juce::JSON::toString (document, false, 17));
        copy.getDynamicObject()->removeProperty ("performance");
        return (int) juce::JSON::toString (copy, false, 17).getNumBytesAsUTF8();
    };

    // With zero bulk the rewrite has some length L; fits = 500000 - L characters bring it to
    // exactly 500000, and one more to 500001.
    const int fits = 500000 - rewriteLength (documentWithBulk (0));

    // At fits the size rule passes and the delay's version rule answers; at fits + 1 the rewrite's
    // size rule answers first.
    for (const auto& [bulk, message] : { std::pair { fits, "This creation needs an unsupported schema or engine version." },
                                         std::pair { fits + 1, "Creation exceeds 500 KB." } })
    {
        const auto document = documentWithBulk (bulk);
        // Confirms the arithmetic before relying on it, so a change in the writer fails here and
        // not as a puzzling message.
        ASSERT_EQ (rewriteLength (document), bulk == fits ? 500000 : 500001);

        const auto text = compact (toJson (document, true, 17));
        // The compact text is under the limit, so a size refusal can only come from the rewrite.
        ASSERT_LE (text.getNumBytesAsUTF8(), 500000u);

        juce::var out;
        EXPECT_EQ (validate (text, out).getErrorMessage(), juce::String (message)) << bulk;
    }

    // Spread out by its indents: 150,000 numbers in a delay's appearance.
    auto document = documentWithBulk (0);
    // Compact, 150000 ones take about two bytes each, some 300000 bytes. Written multi-line, each
    // sits on its own indented line, which pushes the rewrite past 500000.
    document["appearance"].getDynamicObject()->setProperty ("bulk", juce::Array<juce::var> (std::vector<juce::var> (150000, 1).data(), 150000));
    const auto text = compact (toJson (document, true, 17));
    ASSERT_LT (text.getNumBytesAsUTF8(), 500000u);

    juce::var out;
    EXPECT_EQ (validate (text, out).getErrorMessage(), juce::String ("Creation exceeds 500 KB."));
}

// A deep but compact member must be refused by its size before the multi-line rewrite is produced.
// With no performance member there is no split and no rewrite, so the document fails on the graph
// rules instead.
TEST (Validator, ADeepCompactDocumentIsRefusedBeforeItSpreadsOut)
{
    // A modular creation whose extra member nests 200,000 numbers 500 levels deep: about 400 KB as
    // it stands, some 200 MB when every number gets its own line indented 1,000 spaces deep. The
    // split refuses it by size; without performance settings the modular rules see the extra
    // member.
    std::string payload (500, '[');
    payload += "0";

    for (int i = 1; i < 200000; ++i)
        payload += ",0";

    payload += std::string (500, ']');

    const auto withPayload = [&payload] (const juce::String& text)
    {
        // Dropping the final brace and appending ,"pad":... keeps the object valid with one extra
        // member.
        return text.dropLastCharacters (1) + ",\"pad\":" + juce::String (payload) + "}";
    };

    const auto split = withPayload (with (modular, "performance", performance));
    // The bounds prove the text itself passes the size rule, so the refusal below comes only from
    // the split.
    ASSERT_GT (split.getNumBytesAsUTF8(), 400000u);
    ASSERT_LT (split.getNumBytesAsUTF8(), 500000u);

    juce::var out;
    EXPECT_EQ (validate (split, out).getErrorMessage(), juce::String ("Creation exceeds 500 KB."));
    // Without settings the same payload fails, but on a rule other than size, as the next line
    // confirms.
    EXPECT_TRUE (validate (withPayload (modular), out).failed());
    EXPECT_NE (validate (withPayload (modular), out).getErrorMessage(), juce::String ("Creation exceeds 500 KB."));
}

// The engine name picks the rule set, compared exactly and case-sensitively. An unknown engine
// gets the version message with the delay's six members but the fields message with seven, as does
// a missing engine. For the delay, schema 1.0 equals 1, while 1 + 2^-52, text, true and 2 are all
// refused. Delay members under the modular or generative engine reach the modular rules.
TEST (Validator, DispatchAndVersions)
{
    check ({
        { "plain delay", plainDelay, nullptr },
        { "colour delay with faceplate", colourDelay, nullptr },
        { "modular", modular, nullptr },
        { "unknown engine, six members", with (plainDelay, "engine", "\"zevrin-reverb-v1\""),
          "This creation needs an unsupported schema or engine version." },
        { "unknown engine, seven members", with (with (plainDelay, "engine", "\"zevrin-reverb-v1\""), "description", "\"x\""),
          "Creation contains missing or unsupported fields." },
        { "engine missing", without (plainDelay, "engine"), "Creation contains missing or unsupported fields." },
        { "engine as a number", with (plainDelay, "engine", "5"), "This creation needs an unsupported schema or engine version." },
        { "engine in capitals", with (plainDelay, "engine", "\"Zevrin-delay-v1\""), "This creation needs an unsupported schema or engine version." },
        { "schema 1.0", with (plainDelay, "schemaVersion", "1.0"), nullptr },
        { "schema as a text", with (plainDelay, "schemaVersion", "\"1\""), "This creation needs an unsupported schema or engine version." },
        { "schema true", with (plainDelay, "schemaVersion", "true"), "This creation needs an unsupported schema or engine version." },
        { "schema 2", with (plainDelay, "schemaVersion", "2"), "This creation needs an unsupported schema or engine version." },
        { "schema a hair above 1", with (plainDelay, "schemaVersion", "1.0000000000000002"),
          "This creation needs an unsupported schema or engine version." },
        { "delay members under the modular engine", with (plainDelay, "engine", "\"zevrin-modular-v1\""), "Unsupported modular creation." },
        { "delay members under the generative engine", with (plainDelay, "engine", "\"zevrin-generative-v1\""), "Unsupported modular creation." },
    });
}

// Each lambda edits one member of a fixed document, so every row differs from a valid delay in a
// single place.
TEST (Validator, DelayRules)
{
    const auto id = [] (const juce::String& json) { return with (plainDelay, "id", json); };
    const auto name = [] (const juce::String& json) { return with (plainDelay, "name", json); };
    const auto plain = [] (const char* key, const juce::String& json) { return withInner (plainDelay, "parameters", key, json); };
    const auto colour = [] (const char* key, const juce::String& json) { return withInner (colourDelay, "parameters", key, json); };
    const auto quoted = [] (const juce::String& s) { return "\"" + s + "\""; };

    // Ids are 1 to 64 characters from lowercase ASCII letters, digits and hyphens, and must not
    // start with a hyphen. Names are counted in characters before trimming (80 two-byte characters
    // pass, a space plus 80 fails), must hold something other than spaces, and must not hold tab,
    // line break or DEL. The id is checked before the name and parameters before appearance.
    // Feedback may reach 0.95, timeMs runs from 1 to 2000, mix may not go below 0, toneHz may not
    // go below 200, and drive may not exceed 1.
    check ({
        { "id of 64 characters", id (quoted (juce::String::repeatedString ("a", 64))), nullptr },
        { "id of 65 characters", id (quoted (juce::String::repeatedString ("a", 65))), "Invalid creation ID." },
        { "empty id", id ("\"\""), "Invalid creation ID." },
        { "id beginning with -", id ("\"-delay\""), "Invalid creation ID." },
        { "id ending with -", id ("\"delay-2-\""), nullptr },
        { "id with a capital", id ("\"Delay\""), "Invalid creation ID." },
        { "id with an underscore", id ("\"my_delay\""), "Invalid creation ID." },
        { "id with a non-ASCII letter", id (juce::String::fromUTF8 ("\"d\xC3\xA9lai\"")), "Invalid creation ID." },
        { "id as a number", id ("12"), "Invalid creation ID." },
        { "name of three spaces", name ("\"   \""), "Creation name must contain 1-80 characters." },
        { "empty name", name ("\"\""), "Creation name must contain 1-80 characters." },
        { "name of 80 characters", name (quoted (juce::String::repeatedString ("n", 80))), nullptr },
        { "name of 81 characters", name (quoted (juce::String::repeatedString ("n", 81))), "Creation name must contain 1-80 characters." },
        { "80 two-byte characters", name (quoted (juce::String::repeatedString (juce::String::fromUTF8 ("\xC3\xA9"), 80))), nullptr },
        { "counted before trimming", name (quoted (" " + juce::String::repeatedString ("n", 80))), "Creation name must contain 1-80 characters." },
        { "name as a number", name ("7"), "Creation name must contain 1-80 characters." },
        { "name with a tab", name ("\"First\\tDelay\""), "Invalid name characters." },
        { "name with a line break", name ("\"First\\nDelay\""), "Invalid name characters." },
        { "name with DEL", name ("\"First\\u007fDelay\""), "Invalid name characters." },
        { "name padded with spaces", name ("\"  Delay  \""), nullptr },
        { "bad id before bad name", with (id ("\"-\""), "name", "\"\""), "Invalid creation ID." },
        { "plain delay holding toneHz", plain ("toneHz", "20000"), "Invalid delay parameters." },
        { "colour delay without drive", withoutInner (colourDelay, "parameters", "drive"), "Invalid delay parameters." },
        { "parameters as an array", with (plainDelay, "parameters", "[420,0.4,0.3]"), "Invalid delay parameters." },
        { "timeMs as a text", plain ("timeMs", "\"420\""), "Parameters must be numbers." },
        { "mix as a boolean", plain ("mix", "true"), "Parameters must be numbers." },
        { "drive as null", colour ("drive", "null"), "Parameters must be numbers." },
        { "feedback 0.96", plain ("feedback", "0.96"), "Delay parameters are out of range." },
        { "feedback 0.95", plain ("feedback", "0.95"), nullptr },
        { "timeMs 1", plain ("timeMs", "1"), nullptr },
        { "timeMs 0.999", plain ("timeMs", "0.999"), "Delay parameters are out of range." },
        { "timeMs 2000.0", plain ("timeMs", "2000.0"), nullptr },
        { "timeMs 2000.0001", plain ("timeMs", "2000.0001"), "Delay parameters are out of range." },
        { "timeMs as a 64-bit integer", plain ("timeMs", "3000000000"), "Delay parameters are out of range." },
        { "mix below 0", plain ("mix", "-0.01"), "Delay parameters are out of range." },
        { "toneHz 200", colour ("toneHz", "200"), nullptr },
        { "toneHz 199", colour ("toneHz", "199"), "Delay parameters are out of range." },
        { "drive 1.01", colour ("drive", "1.01"), "Delay parameters are out of range." },
        { "bad parameters before bad appearance", with (plain ("mix", "2"), "appearance", "{}"), "Delay parameters are out of range." },
        { "appearance last", with (plainDelay, "appearance", "{}"), "Invalid accent." },
        { "appearance missing", without (with (plainDelay, "extra", "1"), "appearance"), "Creation contains missing or unsupported fields." },
        { "short accent", withInner (colourDelay, "appearance", "accent", "\"#12345\""), "Invalid accent." },
    });
}

// The synth rules check the schema and the synth object first, then send a modular copy through
// the graph rules, whose messages differ from the delay's ("Invalid ID." against "Invalid creation
// ID.").
TEST (Validator, SynthDocuments)
{
    const auto synth = synthDocument();
    // json is a fragment, so "\"5\"" sets the text 5 while "5" sets the number.
    const auto version = [&] (const char* json) { return with (synth, "schemaVersion", json); };

    // Schema 5 is accepted as the number 5 or 5.0, the text 5, or true, and refused as the text
    // 5.0, the text " 5", false, 6, a value just below 5, or when missing. A generator member or a
    // missing synth object gives the synth creation message. A broken synth object is reported
    // before an empty name.
    check ({
        { "valid synth", synth, nullptr },
        { "valid synth with performance", with (synth, "performance", performance), nullptr },
        { "schema 5.0", version ("5.0"), nullptr },
        { "schema as the text 5", version ("\"5\""), nullptr },
        { "schema true", version ("true"), nullptr },
        { "schema as the text 5.0", version ("\"5.0\""), "Invalid synth creation." },
        { "schema as the text ' 5'", version ("\" 5\""), "Invalid synth creation." },
        { "schema false", version ("false"), "Invalid synth creation." },
        { "schema 6", version ("6"), "Invalid synth creation." },
        { "schema a few ulps below 5", version ("4.999999999999999"), "Invalid synth creation." },
        { "schema missing", without (synth, "schemaVersion"), "Invalid synth creation." },
        { "without the synth object", without (synth, "synth"), "Invalid synth creation." },
        { "with a generator", with (synth, "generator", "{}"), "Invalid synth creation." },
        { "broken synth object", with (synth, "synth", "{}"), "Invalid synth patch." },
        { "broken synth object before broken name", with (with (synth, "synth", "{}"), "name", "\"\""), "Invalid synth patch." },
        // The modular copy checks the shared members.
        { "bad id", with (synth, "id", "\"Glass\""), "Invalid ID." },
        { "no modules", with (synth, "modules", "[]"), "Invalid module or macro count." },
        { "bad appearance", with (synth, "appearance", "{\"accent\":\"red\"}"), "Invalid accent." },
    });
}

// An empty name still gets the design message, so the studio object is checked before the shared
// members. Schema 4 passes as 4 or 4.0 but not as text or true, which differs from synth, and
// valid performance settings do not change the outcome.
TEST (Validator, StudioDocuments)
{
    check ({
        { "broken studio object and empty name", brokenStudio, "Invalid instrument design." },
        { "schema 4.0", with (brokenStudio, "schemaVersion", "4.0"), "Invalid instrument design." },
        { "schema as the text 4", with (brokenStudio, "schemaVersion", "\"4\""), "Invalid studio creation." },
        { "schema true", with (brokenStudio, "schemaVersion", "true"), "Invalid studio creation." },
        { "schema 3", with (brokenStudio, "schemaVersion", "3"), "Invalid studio creation." },
        { "without generator", without (brokenStudio, "generator"), "Invalid studio creation." },
        { "with synth", with (brokenStudio, "synth", "{}"), "Invalid studio creation." },
        { "with performance", with (brokenStudio, "performance", performance), "Invalid instrument design." },
    });
}

TEST (Validator, UpgradeCopiesHoldTheirValuesAtFifteenPlaces)
{
    // Synth and studio documents pass the graph rules as copies written with at most 15 decimal
    // places: 1 + 2^-52 needs 16 ("1.0000000000000002") and no exponent form is shorter, so the
    // copy holds 1.0; 1.000000000000001 needs 15 and stays above 1. The studio's generator is
    // checked only in its copy.
    const auto changed = [] (const juce::String& text, const char* path, const juce::var& value)
    {
        // test::edited and test::set change the member at a slash-separated path such as
        // "modules/0/values/1", so values nested in arrays can be set.
        return test::edited (text, [&] (juce::var& d) { test::set (d, path, value); });
    };

    // test::studioDocument is assumed valid, since each row below changes one generator member and
    // expects at most one message.
    const auto synth = synthDocument(), studio = test::studioDocument();

    // A value one step above 1 is accepted because its fifteen-place copy reads 1.0, while
    // 1.000000000000001 keeps its excess and is refused. The studio rows show the generator's mode
    // word is case-sensitive and lanes is required.
    check ({
        { "synth module value a step above 1", changed (synth, "modules/0/values/1", 1.0000000000000002), nullptr },
        { "synth module value 1e-15 above 1", changed (synth, "modules/0/values/1", 1.000000000000001), "Control out of range." },
        { "studio density a step above 1", changed (studio, "generator/density", 1.0000000000000002), nullptr },
        { "studio density 1e-15 above 1", changed (studio, "generator/density", 1.000000000000001), "Invalid musical control." },
        { "studio mode word capitalised", changed (studio, "generator/mode", "Drift"), "Unknown musical behaviour." },
        { "studio generator without lanes", test::edited (studio, [] (juce::var& d) { test::remove (d, "generator/lanes"); }),
          "Invalid generator fields." },
    });
}

TEST (Validator, NeverChangesTheDocumentItReturns)
{
    // A refusal, before or after the split, leaves out void (a refused document is never built
    // as a var); an accepted one with performance settings comes back whole, settings included.
    juce::var out (1);
    // Schema 2 delay with settings: the split runs and the delay rules then refuse, so this is the
    // after-split refusal.
    EXPECT_TRUE (validate (with (with (plainDelay, "performance", performance), "schemaVersion", "2"), out).failed());
    EXPECT_TRUE (out.isVoid());
    out = 1;
    // A bad id at schema 1 fails before any split.
    EXPECT_TRUE (validate (with (plainDelay, "id", "\"-bad\""), out).failed());
    EXPECT_TRUE (out.isVoid());

    const auto withPerformance = with (modular, "performance", performance);
    // On failure the streamed message comes from a second call on the same text.
    ASSERT_TRUE (validate (withPerformance, out).wasOk()) << validate (withPerformance, out).getErrorMessage();
    EXPECT_EQ (toJson (out, true, 17), toJson (parseJson (withPerformance), true, 17));

    const auto synth = synthDocument();
    ASSERT_TRUE (validate (synth, out).wasOk());
    // The synth document returns at its own schema 5 with engine and synth intact, not as the
    // modular copy that was checked.
    EXPECT_EQ ((int) out["schemaVersion"], 5);
    EXPECT_EQ (out["engine"].toString(), juce::String ("zevrin-synth-v1"));
    EXPECT_TRUE (out["synth"].isObject());
}

//==============================================================================
TEST (Validator, ExactAndNumber)
{
    // Two-member object for the key-set checks below.
    const auto object = parseJson (R"({"a":1,"b":2})");

    // exact holds only when the keys match the list as a set: order does not matter, case does,
    // and a missing or extra key fails. A non-object or void var fails even against an empty list,
    // while an empty object matches it.
    EXPECT_TRUE (exact (object, { "a", "b" }));
    EXPECT_TRUE (exact (object, { "b", "a" }));
    EXPECT_FALSE (exact (object, { "a" }));
    EXPECT_FALSE (exact (object, { "a", "b", "c" }));
    EXPECT_FALSE (exact (object, { "a", "B" }));
    EXPECT_FALSE (exact (object, { "a", "c" }));
    EXPECT_TRUE (exact (parseJson ("{}"), {}));
    EXPECT_FALSE (exact (parseJson ("[]"), {}));
    EXPECT_FALSE (exact (juce::var(), {}));

    // Integers (including one past 32 bits), doubles and -0.0 count as numbers; booleans, strings,
    // null, arrays and objects do not.
    const auto values = parseJson (R"([1, 3000000000, 1.5, -0.0, true, "1", null, [], {}])");
    const bool expected[] = { true, true, true, true, false, false, false, false, false };

    // The index is printed with a failure, so a wrong row in expected is easy to find.
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ (number (values[i]), expected[i]) << i;

    // An undefined var is not a number either.
    EXPECT_FALSE (number (juce::var::undefined()));
}

} // namespace
} // namespace zevrin
