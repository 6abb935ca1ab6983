#include "documents/Documents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

} // namespace
} // namespace zevrin
