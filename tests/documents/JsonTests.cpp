#include "documents/Documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>
#include <limits>
#include <random>

namespace zevrin
{
namespace
{

juce::String oneLine (const juce::var& v) { return toJson (v, true, 17); }

//==============================================================================
struct ParseCase
{
    const char* text;
    const char* written; // one-line rewrite, or nullptr when the text must be refused
};

TEST (Json, ParsesAndRefusesLikeTheFrameworkReader)
{
    const ParseCase cases[] = {
        { "{}", "{}" },
        { " [ ] ", "[]" },
        { R"({"a":1,"b":[1,2,{"c":null}]})", R"({"a": 1, "b": [1, 2, {"c": null}]})" },
        { R"({"z":1,"a":2,"m":3})", R"({"z": 1, "a": 2, "m": 3})" },          // key order kept
        { R"({"a":1,"b":2,"a":3})", R"({"a": 3, "b": 2})" },                   // last repeat wins, first place kept
        { R"([true,false,null,"x\/y"])", R"([true, false, null, "x/y"])" },
        { "\xEF\xBB\xBF[1]", "[1]" },                                           // byte order mark
        { "", nullptr },
        { "   ", nullptr },
        { "5", nullptr },                                                       // top level must be object or array
        { "\"text\"", nullptr },
        { "true", nullptr },
        { "null", nullptr },
        { "{} x", nullptr },                                                    // trailing garbage
        { "[] []", nullptr },
        { R"({"a":1,})", nullptr },
        { "[1,]", nullptr },
        { "{'a':1}", nullptr },
        { R"({"a" 1})", nullptr },
        { R"({"":1})", nullptr },                                               // empty names are refused
        { R"(["a\u0000b"])", nullptr },                                         // a NUL would cut the text short
        { R"(["\ud800"])", nullptr },                                           // lone surrogate
        { "[\"tab\there\"]", nullptr },                                         // raw control character
        { "[1e400]", nullptr },                                                 // overflows a double
        { "[01]", nullptr },
        { "[NaN]", nullptr },
        { "[1] // note", nullptr },
        { "[", nullptr },
        { "{\"a\":[1,2}", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::var parsed ("not touched");
        const auto result = parseJson (juce::String::fromUTF8 (c.text), parsed);

        if (c.written == nullptr)
        {
            EXPECT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
            EXPECT_TRUE (parsed.isVoid());
            EXPECT_TRUE (parseJson (juce::String::fromUTF8 (c.text)).isVoid());
        }
        else
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (oneLine (parsed), juce::String (c.written));
        }
    }
}

//==============================================================================
enum class Kind { integer, integer64, floating };

struct NumberCase
{
    const char* literal;
    Kind kind;
    double value;
    juce::int64 integer;
};

TEST (Json, NumbersKeepTheirExactValueAndNeverOverflow)
{
    const NumberCase cases[] = {
        { "0", Kind::integer, 0, 0 },
        { "-0", Kind::integer, 0, 0 },
        { "2147483647", Kind::integer, 0, 2147483647 },
        { "-2147483648", Kind::integer, 0, -2147483647LL - 1 },
        { "2147483648", Kind::integer64, 0, 2147483648LL },
        { "-2147483649", Kind::integer64, 0, -2147483649LL },
        { "9223372036854775807", Kind::integer64, 0, std::numeric_limits<juce::int64>::max() },
        { "-9223372036854775808", Kind::integer64, 0, std::numeric_limits<juce::int64>::min() },
        { "9223372036854775808", Kind::floating, 9223372036854775808.0, 0 },
        { "18446744073709551615", Kind::floating, 18446744073709551615.0, 0 },
        { "99999999999999999999", Kind::floating, 1.0e20, 0 },
        { "-99999999999999999999", Kind::floating, -1.0e20, 0 },
        { "123456789012345678901234567890", Kind::floating, 1.2345678901234568e29, 0 },
        { "1.0", Kind::floating, 1.0, 0 },
        { "1e2", Kind::floating, 100.0, 0 },
        { "-1.123E3", Kind::floating, -1123.0, 0 },
        { "0.1", Kind::floating, 0.1, 0 },
        { "0.30000000000000004", Kind::floating, 0.1 + 0.2, 0 },
        { "2.2250738585072014e-308", Kind::floating, std::numeric_limits<double>::min(), 0 },
        { "4.9e-324", Kind::floating, std::numeric_limits<double>::denorm_min(), 0 },
        { "1e-400", Kind::floating, 0.0, 0 },                                  // underflows to zero
        { "1.7976931348623157e308", Kind::floating, std::numeric_limits<double>::max(), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.literal);
        auto parsed = parseJson ("[" + juce::String (c.literal) + "]");
        ASSERT_TRUE (parsed.isArray());
        const auto& v = parsed[0];

        switch (c.kind)
        {
            case Kind::integer:
                ASSERT_TRUE (v.isInt());
                EXPECT_EQ ((juce::int64) (int) v, c.integer);
                break;
            case Kind::integer64:
                ASSERT_TRUE (v.isInt64());
                EXPECT_EQ ((juce::int64) v, c.integer);
                break;
            case Kind::floating:
                ASSERT_TRUE (v.isDouble());
                EXPECT_EQ ((double) v, c.value);
                break;
        }
    }

    const auto negativeZero = (double) parseJson ("[-0.0]")[0];
    EXPECT_EQ (negativeZero, 0.0);
    EXPECT_TRUE (std::signbit (negativeZero));
}

//==============================================================================
struct DoubleCase
{
    double value;
    int places;
    const char* written;
};

TEST (Json, WritesDoublesShortestWithAtMostTheGivenPlaces)
{
    const DoubleCase cases[] = {
        { 0.1, 17, "0.1" },
        { 1.0 / 3.0, 17, "0.3333333333333333" },
        { 0.1 + 0.2, 17, "0.30000000000000004" },
        { 2.0, 17, "2.0" },
        { -10.0, 17, "-10.0" },
        { 0.0, 17, "0.0" },
        { -0.0, 17, "-0.0" },
        { 420.0, 0, "420.0" },
        { 192000.0, 17, "192000.0" },
        { 999999.0, 17, "999999.0" },
        { 1.0e6, 17, "1.0e6" },
        { 1234567.0, 17, "1.234567e6" },
        { 1.0e40, 17, "1.0e40" },
        { -3.7e-27, 17, "-3.7e-27" },
        { 0.00006, 17, "0.00006" },
        { 0.000006, 17, "6.0e-6" },
        { 1.0e-5, 17, "1.0e-5" },
        { std::numeric_limits<double>::denorm_min(), 17, "5.0e-324" },
        { std::numeric_limits<double>::max(), 17, "1.7976931348623157e308" },
        { 12345678901234567.0, 17, "1.2345678901234568e16" },
        // Plain decimals that would need more than the allowed places move to the exponent form,
        // which holds the same digits in fewer places.
        { 0.00012345678901234567, 17, "1.2345678901234567e-4" },
        { 0.04, 1, "4.0e-2" },
        { 0.0012345, 17, "0.0012345" },
        // Rounded only when no exact form fits.
        { 0.12345678901234566, 15, "0.123456789012346" },
        { 0.12345678901234566, 16, "1.2345678901234566e-1" },
        { 1.26, 1, "1.3" },
        { 0.0456, 1, "0.0" },
        { -0.0456, 1, "-0.0" },
        { 2.6e-7, 0, "3.0e-7" },
        { 1.2345e-7, 2, "1.23e-7" },
        { 1.2345e20, 1, "1.2e20" },
        { std::numeric_limits<double>::infinity(), 17, "null" },
        { -std::numeric_limits<double>::infinity(), 17, "null" },
        { std::numeric_limits<double>::quiet_NaN(), 17, "null" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.written);
        EXPECT_EQ (toJson (juce::var (c.value), true, c.places), juce::String (c.written));
    }
}

TEST (Json, DoublesSurviveAWriteAndAReadBitForBit)
{
    std::mt19937_64 random (20261216);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    int checked = 0;

    for (int i = 0; i < 200000; ++i)
    {
        double value;

        switch (i % 3)
        {
            case 0:  value = unit (random); break;
            case 1:  value = (unit (random) - 0.5) * std::pow (10.0, (int) (random() % 40) - 20); break;
            default:
            {
                const auto bits = random();
                std::memcpy (&value, &bits, sizeof (value));
                break;
            }
        }

        if (! std::isfinite (value))
            continue;

        const auto text = toJson (juce::Array<juce::var> { value }, true, 17);
        const auto back = parseJson (text)[0];
        ASSERT_TRUE (back.isDouble()) << text;
        const auto read = (double) back;
        ASSERT_EQ (std::memcmp (&read, &value, sizeof (value)), 0) << text;
        ++checked;
    }

    EXPECT_GT (checked, 190000);
}

//==============================================================================
// For everything but doubles (where the framework loses digits) the writer must match the
// framework's layout character for character.
juce::var sampleDocument()
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("empty object", new juce::DynamicObject());
    inner->setProperty ("empty array", juce::Array<juce::var>());
    inner->setProperty ("nothing", juce::var());

    auto* root = new juce::DynamicObject();
    root->setProperty ("schemaVersion", 2);
    root->setProperty ("big", (juce::int64) 9007199254740993LL);
    root->setProperty ("negative", -42);
    root->setProperty ("flags", juce::Array<juce::var> { true, false });
    root->setProperty ("text", juce::String::fromUTF8 ("quote \" backslash \\ slash / tab \t cr \r lf \n "
                                                       "bell-free \x01 \x1f del \x7f e\xCC\x81 \xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xB9"));
    root->setProperty ("inner", inner);
    root->setProperty ("list", juce::Array<juce::var> { 1, juce::Array<juce::var> { 2, 3 }, juce::var (new juce::DynamicObject()) });
    root->setProperty ("a \"key\"", "value");
    return root;
}

TEST (Json, MatchesTheFrameworkLayoutInBothForms)
{
    const auto document = sampleDocument();

    for (bool allOnOneLine : { true, false })
    {
        SCOPED_TRACE (allOnOneLine);
        EXPECT_EQ (toJson (document, allOnOneLine, 17), juce::JSON::toString (document, allOnOneLine, 17));
    }

    // Empty containers at the top, and doubles the framework itself writes exactly.
    for (const auto& v : { juce::var (new juce::DynamicObject()), juce::var (juce::Array<juce::var>()),
                           juce::var (1.0), juce::var (1.1), juce::var (0.76378), juce::var (-10.0), juce::var (0.0123),
                           juce::var (-3.7e-27), juce::var (1.0e40), juce::var (192000.0), juce::var (1234567.0),
                           juce::var (0.00006), juce::var (0.000006), juce::var (0.25) })
        for (bool allOnOneLine : { true, false })
            EXPECT_EQ (toJson (v, allOnOneLine, 17), juce::JSON::toString (v, allOnOneLine, 17));

    EXPECT_TRUE (toJson (document, false, 17).contains ("{\r\n  \"schemaVersion\": 2,\r\n  \"big\": 9007199254740993,"));
}

juce::var randomVar (juce::Random& r, int depth)
{
    switch (r.nextInt (depth > 3 ? 5 : 7))
    {
        case 0: return {};
        case 1: return r.nextInt();
        case 2: return r.nextInt64();
        case 3: return r.nextBool();
        case 4:
        {
            juce::String s;

            for (int i = r.nextInt (12); --i >= 0;)
            {
                juce::juce_wchar c;

                do
                    c = (juce::juce_wchar) (1 + r.nextInt (r.nextBool() ? 0x10fffe : 0xff));
                while (c == 7 || (c >= 0xd800 && c <= 0xdfff));  // the framework writes U+0007 as "\a"

                s += juce::String::charToString (c);
            }

            return s;
        }
        case 5:
        {
            juce::Array<juce::var> a;

            for (int i = r.nextInt (6); --i >= 0;)
                a.add (randomVar (r, depth + 1));

            return a;
        }
        default:
        {
            auto* o = new juce::DynamicObject();

            for (int i = r.nextInt (6); --i >= 0;)
                o->setProperty ("k" + juce::String (r.nextInt (1000)), randomVar (r, depth + 1));

            return o;
        }
    }
}

TEST (Json, RandomDocumentsMatchTheFrameworkAndReloadToTheSameText)
{
    juce::Random r (7);

    for (int i = 0; i < 300; ++i)
    {
        auto* root = new juce::DynamicObject();
        root->setProperty ("v", randomVar (r, 0));
        const juce::var document (root);

        for (bool allOnOneLine : { true, false })
        {
            const auto text = toJson (document, allOnOneLine, 17);
            ASSERT_EQ (text, juce::JSON::toString (document, allOnOneLine, 17));

            juce::var reread;
            ASSERT_TRUE (parseJson (text, reread).wasOk()) << text;
            ASSERT_EQ (toJson (reread, allOnOneLine, 17), text);
        }
    }
}

TEST (Json, CanonicalTextReloadsToTheIdenticalText)
{
    const juce::String text = R"({"schemaVersion":2,"tempo":120.5,"values":[0.1,0.30000000000000004,1e-7,)"
                              R"(123456789.123,-0.0,5e-324,3000000000,-7,2.0],"name":"Caf\u00e9 \ud83c\udfb9",)"
                              R"("nested":{"deep":[[[{"x":0.7}]]],"empty":{},"none":[]}})";

    const auto first = oneLine (parseJson (text));
    EXPECT_EQ (oneLine (parseJson (first)), first);

    const auto multi = toJson (parseJson (text), false, 17);
    EXPECT_EQ (toJson (parseJson (multi), false, 17), multi);
    EXPECT_EQ (oneLine (parseJson (multi)), first);

    EXPECT_TRUE (first.contains (R"("name": "Caf\u00e9 \ud83c\udfb9")"));
    EXPECT_EQ (parseJson (text)["name"].toString(), juce::String::fromUTF8 ("Caf\xC3\xA9 \xF0\x9F\x8E\xB9"));
}

TEST (Json, WritesBellAsAnEscapeThatReadsBack)
{
    const juce::var v (juce::Array<juce::var> { juce::String::charToString (7) });
    EXPECT_EQ (oneLine (v), juce::String (R"(["\u0007"])"));
    EXPECT_EQ (parseJson (oneLine (v))[0].toString(), juce::String::charToString (7));
}

TEST (Json, WritesWhatJsonCannotHoldAsNull)
{
    EXPECT_EQ (oneLine (juce::Array<juce::var> { juce::var::undefined(), juce::var() }), juce::String ("[null, null]"));
}

//==============================================================================
juce::String nested (int depth, const char* open, const char* close)
{
    juce::String text;

    for (int i = 0; i < depth; ++i)
        text << open;

    for (int i = 0; i < depth; ++i)
        text << close;

    return text;
}

TEST (Json, RefusesNestingBeyondItsLimitWithoutCrashing)
{
    EXPECT_TRUE (parseJson (nested (512, "[", "]")).isArray());
    EXPECT_TRUE (parseJson (nested (513, "[", "]")).isVoid());

    EXPECT_TRUE (parseJson ("{\"a\":" + nested (511, "[", "]") + "}").isObject());
    EXPECT_TRUE (parseJson ("{\"a\":" + nested (512, "[", "]") + "}").isVoid());

    juce::String objects;

    for (int i = 0; i < 600; ++i)
        objects << "{\"a\":";

    objects << "1";

    for (int i = 0; i < 600; ++i)
        objects << "}";

    EXPECT_TRUE (parseJson (objects).isVoid());

    // Unclosed and far beyond any sane depth.
    EXPECT_TRUE (parseJson (juce::String::repeatedString ("[", 400000)).isVoid());

    // The deepest accepted value writes and reloads.
    const auto deepest = parseJson (nested (512, "[", "]"));
    EXPECT_EQ (oneLine (deepest), nested (512, "[", "]"));
}

//==============================================================================
// Repeated keys: the first place and the last value, whatever the two values are. The framework's
// own member setter keeps the old value when it deems the new one equal (doubles 2.2e-16 apart,
// zeros of either sign, an array that is still empty when it is added), so these must be compared
// by bits and by content.
std::string bitsOf (const juce::var& v)
{
    uint64_t bits = 0;
    const double d = v;
    std::memcpy (&bits, &d, sizeof (bits));
    return juce::String::toHexString ((juce::int64) bits).toStdString();
}

TEST (Json, ARepeatedKeyTakesTheLastValueBitForBit)
{
    struct Case { const char* text; const char* written; };

    const Case cases[] = {
        { R"({"k":0.0,"k":-0.0})", R"({"k": -0.0})" },
        { R"({"k":-0.0,"k":0.0})", R"({"k": 0.0})" },
        { R"({"k":1e-300,"k":0.0})", R"({"k": 0.0})" },
        { R"({"k":1.0,"k":1.0000000000000002})", R"({"k": 1.0000000000000002})" },
        { R"({"k":[],"k":[1,2,3]})", R"({"k": [1, 2, 3]})" },
        { R"({"k":{},"k":{"a":1}})", R"({"k": {"a": 1}})" },
        { R"({"k":[1],"k":[]})", R"({"k": []})" },
        { R"({"k":1,"k":1.0})", R"({"k": 1.0})" },
        { R"({"k":"a","k":"a","j":0,"k":"b"})", R"({"k": "b", "j": 0})" },
        { R"({"k":[[]],"k":[[0]]})", R"({"k": [[0]]})" },
        // The same name inside inner objects, before and after an outer repeat.
        { R"({"k":1,"j":{"k":2,"k":3},"k":4})", R"({"k": 4, "j": {"k": 3}})" },
        { R"({"k":[{"k":1},{"k":2,"k":0}],"j":{"k":5},"k":[{"k":3,"j":1,"k":6}]})", R"({"k": [{"k": 6, "j": 1}], "j": {"k": 5}})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto parsed = parseJson (c.text);
        EXPECT_EQ (oneLine (parsed), juce::String (c.written));
        EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), juce::String (c.written).containsChar ('j') ? 2 : 1);
    }

    EXPECT_TRUE (std::signbit ((double) parseJson (R"({"k":0.0,"k":-0.0})")["k"]));
}

TEST (Json, WideObjectsKeepEveryNameOnceInFirstOrderWithItsLastValue)
{
    // 60,000 distinct names in a scrambled order, then every third name again with a value the
    // framework would deem equal to the first (0.0 after -0.0), then an empty array where the
    // original held a filled one. Positions and values are checked member by member.
    constexpr int count = 60000;
    std::vector<int> order ((size_t) count);

    for (int i = 0; i < count; ++i)
        order[(size_t) i] = (int) (((long long) i * 7919) % count);

    const auto name = [] (int n) { return "m" + std::to_string (n); };
    std::string text = "{";

    for (int i = 0; i < count; ++i)
        text += (i > 0 ? "," : "") + ("\"" + name (order[(size_t) i]) + "\":" + (i % 3 == 0 ? "-0.0" : "[1]"));

    for (int i = 0; i < count; i += 3)
        text += ",\"" + name (order[(size_t) i]) + "\":0.0";

    for (int i = 1; i < count; i += 3)
        text += ",\"" + name (order[(size_t) i]) + "\":[]";

    text += "}";

    const auto parsed = parseJson (juce::String (text));
    ASSERT_TRUE (parsed.isObject());
    const auto& members = parsed.getDynamicObject()->getProperties();
    ASSERT_EQ (members.size(), count);

    for (int i = 0; i < count; ++i)
    {
        ASSERT_EQ (members.getName (i).toString().toStdString(), name (order[(size_t) i])) << i;
        const auto& v = members.getValueAt (i);

        if (i % 3 == 0)
            ASSERT_EQ (bitsOf (v), bitsOf (0.0)) << i;
        else if (i % 3 == 1)
            ASSERT_TRUE (v.isArray() && v.getArray()->isEmpty()) << i;
        else
            ASSERT_EQ (oneLine (v), juce::String ("[1]")) << i;
    }

    // The names are the framework's own: found by names made elsewhere, before and after, and
    // equal to them; so is a name that was in use already.
    for (int n = 0; n < count; n += 997)
        EXPECT_TRUE (parsed.hasProperty (juce::Identifier (juce::String (name (n))))) << n;

    const juce::Identifier before ("tempo");
    const auto mixed = parseJson (juce::String (text.substr (0, text.size() - 1) + ",\"tempo\":1,\"zz-new\":2}"));
    EXPECT_EQ ((int) mixed[before], 1);
    EXPECT_EQ ((int) mixed[juce::Identifier ("zz-new")], 2);
    EXPECT_EQ (mixed.getDynamicObject()->getProperties().getName (count), before);
}

// Names are put in the pool's order by their first eight bytes and, where those are shared, by the
// rest; the pool is then searched by halves, so a misplaced name would be pooled twice and differ
// from the same name made elsewhere. Names that share long beginnings, that are the beginning of
// another, or that hold bytes above 127 are checked in objects of a few names (added one by one)
// and of many (merged at once), each name used in several objects.
TEST (Json, NamesSharingLongBeginningsOrNonAsciiBytesArePooledInPlace)
{
    const std::vector<std::string> stems { "abcdefgh", "abcdefg", "abcdefghij", "ab\xc3\xa9" "cdefgh", "\xe2\x82\xac-stems",
                                           "\xf0\x9f\x8e\xb9piano", "AAAAAAAA", "pooled-long-name-", "tempo" };

    for (const int perStem : { 1, 400 })
    {
        std::vector<std::string> names;

        for (const auto& stem : stems)
        {
            names.push_back (stem + std::to_string (perStem));

            for (int k = 0; k < perStem; ++k)
                names.push_back (stem + (k % 2 == 0 ? "" : "\xc3\xbf") + std::to_string (k));
        }

        std::shuffle (names.begin(), names.end(), std::mt19937 ((unsigned) perStem));
        std::string text = "[";

        for (int copy = 0; copy < 3; ++copy)
        {
            text += copy > 0 ? ",{" : "{";

            for (size_t i = 0; i < names.size(); ++i)
                text += (i > 0 ? ",\"" : "\"") + names[(i + (size_t) copy * 7) % names.size()] + "\":" + std::to_string (i);

            text += "}";
        }

        text += "]";
        const auto parsed = parseJson (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_TRUE (parsed.isArray()) << perStem;

        for (int copy = 0; copy < 3; ++copy)
        {
            const auto& members = parsed[copy].getDynamicObject()->getProperties();
            ASSERT_EQ (members.size(), (int) names.size());

            for (int i = 0; i < members.size(); ++i)
            {
                const auto& expected = names[((size_t) i + (size_t) copy * 7) % names.size()];
                const juce::Identifier made (juce::String::fromUTF8 (expected.data(), (int) expected.size()));
                ASSERT_EQ (members.getName (i).toString(), made.toString()) << perStem << " " << copy << " " << i;
                ASSERT_TRUE (members.getName (i) == made) << perStem << " " << copy << " " << i;
                ASSERT_EQ ((int) members.getValueAt (i), i);
            }
        }
    }
}

// The outermost array is read into its own storage, grown past a few thousand entries and then cut
// to size; arrays inside it go through the shared stack. Every entry must come through in order,
// whatever its kind, at lengths on both sides of where the growth changes.
TEST (Json, LongOutermostArraysKeepEveryEntryInOrder)
{
    for (const int length : { 0, 1, 15, 16, 17, 4095, 4096, 4097, 30000 })
    {
        std::string text = "[", expected = "[";

        for (int i = 0; i < length; ++i)
        {
            const auto n = std::to_string (i);
            const std::string entries[] = { "\"s" + n + "\"", n, n + ".5", "[" + n + "]", "{\"k\": " + n + "}" };
            text += (i > 0 ? "," : "") + entries[i % 5];
            expected += (i > 0 ? ", " : "") + entries[i % 5];
        }

        text += "]";
        expected += "]";
        const auto parsed = parseJson (juce::String (text));
        ASSERT_TRUE (parsed.isArray()) << length;
        EXPECT_EQ (oneLine (parsed).toStdString(), expected) << length;

        // Also as the one member of an outer array, where it goes through the shared stack.
        EXPECT_EQ (oneLine (parseJson (juce::String ("[" + text + "]"))).toStdString(), "[" + expected + "]") << length;
    }
}

//==============================================================================
// The reader's own document type: what the validator reads before any var is built. Each value
// must convert to a double exactly as its var does, and a document written without one member must
// be the text of its var without that member.
TEST (Json, DocumentValuesReadAsTheirVarsDo)
{
    JsonDocument document;
    ASSERT_TRUE (parseJson (R"({"i":7,"big":9007199254740993,"d":-2.5,"t":"3.25e1","w":" 12abc","e":"","b":true,"f":false,)"
                            R"("n":null,"a":[1,2],"o":{"x":1},"u":18446744073709551615})", document).wasOk());
    const auto root = document.root();
    const auto asVar = root.toVar();
    ASSERT_EQ (root.size(), 12u);
    EXPECT_EQ (root.indexOf ("missing"), root.size());

    for (size_t i = 0; i < root.size(); ++i)
    {
        const auto name = std::string (root.nameAt (i));
        SCOPED_TRACE (name);
        const auto value = root[i];
        const auto& v = asVar[juce::Identifier (name)];
        EXPECT_EQ (root.indexOf (name), i);
        EXPECT_EQ (bitsOf (juce::var (value.toDouble())), bitsOf (juce::var ((double) v)));
        EXPECT_EQ (value.isNumber(), v.isInt() || v.isInt64() || v.isDouble());
        EXPECT_EQ (value.size(), (size_t) (v.isArray() ? v.size() : v.isObject() ? v.getDynamicObject()->getProperties().size() : 0));
    }

    const auto array = root[root.indexOf ("a")];
    EXPECT_EQ (array.indexOf ("a"), array.size()); // an array has no members, whatever its size
    EXPECT_EQ (root[root.indexOf ("u")].kind(), JsonDocument::Kind::real); // beyond 64 bits
    EXPECT_EQ (root[root.indexOf ("big")].integer(), 9007199254740993);

    for (const bool oneLine : { true, false })
    {
        for (const char* leftOut : { "i", "u", "missing", "" })
        {
            SCOPED_TRACE (leftOut);
            auto without = parseJson (toJson (asVar, true, 17));
            without.getDynamicObject()->removeProperty (leftOut);
            std::string text;
            ASSERT_TRUE (toJson (root, oneLine, 17, 1u << 20, text, leftOut));
            EXPECT_EQ (juce::String (text), toJson (without, oneLine, 17));
        }
    }
}

//==============================================================================
// The limited writer: the same text when it fits, and no more work than the limit when it does not.
TEST (Json, TheLimitedWriterStopsOnceTheTextPassesItsLimit)
{
    const auto document = parseJson (R"({"a":[1,2.5,{"b":"text","c":[]}],"d":{},"e":-0.0})");

    for (bool allOnOneLine : { true, false })
    {
        const auto full = toJson (document, allOnOneLine, 17).toStdString();
        std::string out;

        EXPECT_TRUE (toJson (document, allOnOneLine, 17, full.size(), out));
        EXPECT_EQ (out, full);
        EXPECT_FALSE (toJson (document, allOnOneLine, 17, full.size() - 1, out));
    }

    // 200,000 numbers 500 levels deep: the multi-line text would run to some 200 MB, since every
    // line is indented by the depth.
    juce::var deep (juce::Array<juce::var>{});

    for (int i = 0; i < 200000; ++i)
        deep.getArray()->add (0);

    for (int depth = 0; depth < 500; ++depth)
        deep = juce::var (juce::Array<juce::var> { deep });

    std::string out;
    EXPECT_FALSE (toJson (deep, false, 17, 500000, out));
    EXPECT_GT (out.size(), 500000u);
    EXPECT_LE (out.size(), 500000u + 1100u); // one more indented line at most
}

//==============================================================================
// Differential check against Python's json module, which keeps a repeated key's first place and
// last value and reads every number exactly, on random documents full of repeated keys and of
// values the framework's equality confuses. Both sides print each parse in one plain form: type
// letters, doubles as their bits, texts as their UTF-8 bytes in hex; or "x" when the text is
// refused (Python accepts empty names, NUL characters and lone surrogates, which we refuse).
std::string hexOf (const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;

    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }

    return out;
}

std::string plainForm (const juce::var& v)
{
    if (v.isVoid())     return "n";
    if (v.isBool())     return (bool) v ? "t" : "f";
    if (v.isInt())      return "i" + std::to_string ((int) v);
    if (v.isInt64())    return "i" + std::to_string ((juce::int64) v);
    if (v.isString())   return "s" + hexOf (v.toString().toStdString());

    if (v.isDouble())
    {
        uint64_t bits = 0;
        const double d = v;
        std::memcpy (&bits, &d, sizeof (bits));
        char buffer[20];
        std::snprintf (buffer, sizeof (buffer), "d%016llx", (unsigned long long) bits);
        return buffer;
    }

    std::string out;

    if (auto* array = v.getArray())
    {
        out = "[";

        for (int i = 0; i < array->size(); ++i)
            out += (i > 0 ? "," : "") + plainForm (array->getReference (i));

        return out + "]";
    }

    out = "{";
    bool first = true;

    for (const auto& m : v.getDynamicObject()->getProperties())
    {
        out += (first ? "" : ",") + hexOf (m.name.toString().toStdString()) + ":" + plainForm (m.value);
        first = false;
    }

    return out + "}";
}

const char* const pythonPlainForm = R"(
import json, math, struct, sys

def plain(v):
    if v is None: return 'n'
    if v is True: return 't'
    if v is False: return 'f'
    if isinstance(v, int):
        if -2**63 <= v < 2**63: return 'i' + str(v)
        v = float(v)
    if isinstance(v, float):
        if not math.isfinite(v): raise ValueError('beyond the double range')
        return 'd' + struct.pack('>d', v).hex()
    if isinstance(v, str):
        if '\0' in v: raise ValueError('NUL')
        return 's' + v.encode('utf-8').hex()
    if isinstance(v, list): return '[' + ','.join(plain(x) for x in v) + ']'
    for k in v:
        if k == '' or '\0' in k: raise ValueError('name')
    return '{' + ','.join(k.encode('utf-8').hex() + ':' + plain(x) for k, x in v.items()) + '}'

def check(v):
    # Every text counts, also one a later repeat of its name replaces.
    if isinstance(v, str):
        if '\0' in v: raise ValueError('NUL')
        v.encode('utf-8')
    elif isinstance(v, float):
        if not math.isfinite(v): raise ValueError('beyond the double range')
    elif isinstance(v, list):
        for x in v: check(x)

def pairs(members):
    for k, x in members:
        if k == '': raise ValueError('empty name')
        check(k)
        check(x)
    return dict(members)

with open(sys.argv[1], 'rb') as f:
    for line in f.read().split(b'\n'):
        if not line: continue
        try:
            v = json.loads(line.decode('utf-8'), object_pairs_hook=pairs)
            check(v)
            print(plain(v) if isinstance(v, (list, dict)) else 'x')
        except (ValueError, OverflowError, UnicodeEncodeError):
            print('x')
)";

struct RandomJson
{
    std::mt19937_64 random { 20261216 };

    int below (int n) { return (int) (random() % (uint64_t) n); }

    std::string number()
    {
        static const char* const tricky[] = {
            "0", "-0", "0.0", "-0.0", "0e0", "-0.0e-5", "1e-300", "-1e-300", "5e-324", "4.9e-324", "1e-400", "-1e-400",
            "2.2250738585072014e-308", "1.7976931348623157e308", "1.0", "1.0000000000000002", "0.1", "0.30000000000000004",
            "1E5", "1e+5", "123456789.123", "2147483647", "2147483648", "-2147483648", "-2147483649",
            "9223372036854775807", "-9223372036854775808", "9223372036854775808", "-9223372036854775809",
            "18446744073709551615", "18446744073709551616", "123456789012345678901234567890", "1e400", "-1e400",
            "3.141592653589793238462643383279", "1e-7", "1e6", "999999.9999999999",
        };

        switch (below (3))
        {
            case 0: return tricky[below ((int) std::size (tricky))];
            case 1: return std::to_string ((long long) (random() >> below (64)) * (below (2) ? 1 : -1));
            default:
            {
                // Any finite double, written with 17 significant digits.
                double d = 0;

                do
                {
                    const auto bits = random();
                    std::memcpy (&d, &bits, sizeof (d));
                } while (! std::isfinite (d));

                char buffer[40];
                std::snprintf (buffer, sizeof (buffer), "%.17g", d);
                return buffer;
            }
        }
    }

    std::string text()
    {
        static const char* const pieces[] = {
            "a", "K", "k", " ", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u00e9", "\xC3\xA9",
            "\\ud83c\\udfb9", "\xF0\x9F\x8E\xB9", "\\u007f", "\x7f", "\\u0001", "\\uFFFF", "\xE2\x82\xAC",
            "\\u0000", "\\ud800", "\\udc00x",
        };

        std::string out = "\"";
        const int length = below (4) == 0 ? 0 : 1 + below (4);

        for (int i = 0; i < length; ++i)
        {
            const int piece = below ((int) std::size (pieces));

            // The refused pieces (NUL, lone surrogates) only now and then, so most documents parse.
            if (piece >= (int) std::size (pieces) - 3 && below (20) != 0)
                continue;

            out += pieces[piece];
        }

        return out + "\"";
    }

    std::string key (int distinct)
    {
        // Few distinct names, so that repeats are common; some spelled two ways.
        static const char* const names[] = { "\"k\"", "\"a\"", "\"K\"", "\"\\u006b\"", "\"\xC3\xA9\"", "\"\\u00e9\"", "\"k2\"", "\"\"" };

        if (distinct > (int) std::size (names) - 1)
            return "\"n" + std::to_string (below (distinct)) + "\"";

        const int n = below ((int) std::size (names));
        return n == (int) std::size (names) - 1 && below (30) != 0 ? names[0] : names[n];
    }

    std::string space() { return below (4) == 0 ? (below (2) ? " " : "\t ") : ""; }

    std::string value (int depth)
    {
        const int choice = depth > 5 ? below (5) : below (8);

        switch (choice)
        {
            case 0: return "null";
            case 1: return below (2) ? "true" : "false";
            case 2: case 3: return number();
            case 4: return text();
            case 5: return array (depth);
            default: return object (depth);
        }
    }

    std::string array (int depth)
    {
        std::string out = "[" + space();
        const int count = below (3) == 0 ? 0 : below (5);

        for (int i = 0; i < count; ++i)
            out += (i > 0 ? "," + space() : "") + value (depth + 1);

        return out + space() + "]";
    }

    std::string object (int depth)
    {
        // Now and then a wide object, past the size at which the reader switches to its index.
        const bool wide = below (8) == 0;
        const int count = wide ? 20 + below (60) : (below (4) == 0 ? 0 : below (7));
        const int distinct = wide ? 30 : 0;
        std::string out = "{" + space();

        for (int i = 0; i < count; ++i)
            out += (i > 0 ? "," + space() : "") + key (distinct) + space() + ":" + space() + value (depth + 1);

        return out + space() + "}";
    }
};

TEST (Json, ReadsRandomDocumentsWithRepeatedKeysAsPythonsReaderDoes)
{
    std::vector<std::string> documents = {
        R"({"k":0.0,"k":-0.0})", R"({"k":1e-300,"k":0.0})", R"({"k":[],"k":[1,2,3]})",
    };

    RandomJson random;

    while (documents.size() < 3000)
        documents.push_back (random.below (4) == 0 ? random.array (0) : random.object (0));

    juce::TemporaryFile file;
    std::string all;

    for (const auto& d : documents)
        all += d + "\n";

    ASSERT_TRUE (file.getFile().replaceWithData (all.data(), all.size()));

    juce::ChildProcess python;
    ASSERT_TRUE (python.start (juce::StringArray { ZEVRIN_PYTHON3, "-c", pythonPlainForm, file.getFile().getFullPathName() }));
    const auto output = python.readAllProcessOutput();
    ASSERT_TRUE (python.waitForProcessToFinish (60000));
    ASSERT_EQ (python.getExitCode(), 0u) << output;

    juce::StringArray lines;
    lines.addLines (output);
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), (int) documents.size());

    int refused = 0;

    for (size_t i = 0; i < documents.size(); ++i)
    {
        juce::var parsed;
        const auto ours = parseJson (juce::String::fromUTF8 (documents[i].data(), (int) documents[i].size()), parsed).wasOk()
                              ? plainForm (parsed) : std::string ("x");
        ASSERT_EQ (ours, lines[(int) i].toStdString()) << documents[i];

        refused += ours == "x" ? 1 : 0;
    }

    // The documents exercise both outcomes.
    EXPECT_GT (refused, 30);
    EXPECT_LT (refused, 1500);
}

} // namespace
} // namespace zevrin
