// JSON into and out of juce::var. nlohmann's SAX reader does the tokenising; we build the vars
// ourselves so that numbers keep their exact value and object keys keep their order. The writer
// lays text out as juce::JSON::toString does, but writes doubles so that they read back exactly.

#include "documents/Documents.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zevrin
{
namespace
{

// Deep enough for any real document, shallow enough that destroying or writing the parsed var
// (both recursive) can never exhaust the stack.
constexpr size_t maxNestingDepth = 512;

using Json = nlohmann::json;

juce::var integerVar (int64_t value)
{
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
        return juce::var ((int) value);

    return juce::var ((juce::int64) value);
}

// Exact, locale-independent reading of a float literal. nlohmann may have swapped the decimal point
// for the locale's, so we put a '.' back before reading.
double readFloat (double fallback, const std::string& literal)
{
    std::string text (literal);

    for (auto& c : text)
        if (! ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E'))
            c = '.';

    double value = 0.0;
    auto result = std::from_chars (text.data(), text.data() + text.size(), value);

    if (result.ec == std::errc() && result.ptr == text.data() + text.size())
        return value;

    return fallback; // underflow: strtod's correctly rounded result (0 or a subnormal)
}

class VarBuilder final : public nlohmann::json_sax<Json>
{
public:
    juce::var result;
    bool haveResult = false;
    juce::String error;

    bool null() override                                 { return add (juce::var()); }
    bool boolean (bool value) override                   { return add (juce::var (value)); }
    bool number_integer (number_integer_t value) override { return add (integerVar (value)); }

    bool number_unsigned (number_unsigned_t value) override
    {
        if (value <= (number_unsigned_t) std::numeric_limits<int64_t>::max())
            return add (integerVar ((int64_t) value));

        return add (juce::var ((double) value));
    }

    bool number_float (number_float_t value, const string_t& literal) override
    {
        return add (juce::var (readFloat (value, literal)));
    }

    bool string (string_t& value) override
    {
        juce::String text;

        if (! toJuceString (value, text))
            return false;

        return add (juce::var (text));
    }

    bool binary (binary_t&) override { return fail ("Binary values are not JSON"); }

    bool start_object (std::size_t) override
    {
        juce::var object (new juce::DynamicObject());
        return push (object, nullptr);
    }

    bool key (string_t& name) override
    {
        juce::String text;

        if (! toJuceString (name, text))
            return false;

        // JUCE's reader refuses empty names too; an empty Identifier is not a usable key.
        if (text.isEmpty())
            return fail ("Invalid property name");

        stack.back().key = juce::Identifier (text);
        return true;
    }

    bool end_object() override { return pop(); }

    bool start_array (std::size_t) override
    {
        juce::var array { juce::Array<juce::var>() };
        auto* elements = array.getArray();
        return push (array, elements);
    }

    bool end_array() override { return pop(); }

    bool parse_error (std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
    {
        if (error.isEmpty())
            error = "JSON error at byte " + juce::String ((juce::int64) position) + ": " + juce::String (e.what());

        return false;
    }

private:
    struct Frame
    {
        juce::var container;
        juce::Array<juce::var>* elements = nullptr; // null for an object
        juce::Identifier key;
    };

    std::vector<Frame> stack;

    bool fail (const char* message)
    {
        if (error.isEmpty())
            error = message;

        return false;
    }

    bool toJuceString (const std::string& utf8, juce::String& out)
    {
        // A NUL would end the juce::String early and silently change the text.
        if (std::memchr (utf8.data(), 0, utf8.size()) != nullptr)
            return fail ("NUL character in text");

        out = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
        return true;
    }

    bool add (const juce::var& value)
    {
        if (stack.empty())
            return fail ("Expected '{' or '['"); // a bare value at the top

        auto& top = stack.back();

        if (top.elements != nullptr)
            top.elements->add (value);
        else
            top.container.getDynamicObject()->setProperty (top.key, value); // a repeated key keeps the last value

        return true;
    }

    bool push (const juce::var& container, juce::Array<juce::var>* elements)
    {
        if (stack.size() >= maxNestingDepth)
            return fail ("JSON nested too deeply");

        if (! stack.empty() && ! add (container))
            return false;

        stack.push_back ({ container, elements, {} });
        return true;
    }

    bool pop()
    {
        auto finished = std::move (stack.back().container);
        stack.pop_back();

        if (stack.empty())
        {
            result = std::move (finished);
            haveResult = true;
        }

        return true;
    }
};

//==============================================================================
void writeEscapedChar (std::string& out, unsigned int value)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(value >> 12) & 15];
    out += hex[(value >> 8) & 15];
    out += hex[(value >> 4) & 15];
    out += hex[value & 15];
}

// JUCE's escaping: printable ASCII as it is, the usual short escapes, everything else as \uXXXX
// (UTF-16 surrogate pairs above U+FFFF). JUCE writes U+0007 as "\a", which is not JSON; we write
// the \u form so that every text we write can be read back.
void writeString (std::string& out, const juce::String& text)
{
    out += '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = (juce::uint32) p.getAndAdvance();

        switch (c)
        {
            case '"':   out += "\\\""; break;
            case '\\':  out += "\\\\"; break;
            case '\b':  out += "\\b";  break;
            case '\f':  out += "\\f";  break;
            case '\t':  out += "\\t";  break;
            case '\r':  out += "\\r";  break;
            case '\n':  out += "\\n";  break;

            default:
                if (c >= 32 && c < 127)
                {
                    out += (char) c;
                }
                else if (c >= 0x10000)
                {
                    c -= 0x10000;
                    writeEscapedChar (out, 0xd800 + ((c >> 10) & 0x3ff));
                    writeEscapedChar (out, 0xdc00 + (c & 0x3ff));
                }
                else
                {
                    writeEscapedChar (out, c);
                }
                break;
        }
    }

    out += '"';
}

void trimTrailingZeros (std::string& digits)
{
    // digits holds a fraction part; keep at least one digit so that "2.0" stays a double.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
}

// The notation follows juce's serialiseDouble: exponent form at or above 1e6 and at or below 1e-5,
// plain decimals between. The digits are the shortest that read back to the same value.
void writeDouble (std::string& out, double value, int maximumDecimalPlaces)
{
    if (! std::isfinite (value))
    {
        out += "null"; // as JUCE does: JSON has no literal for them
        return;
    }

    maximumDecimalPlaces = std::max (0, maximumDecimalPlaces);

    if (value == 0.0)
    {
        out += std::signbit (value) ? "-0.0" : "0.0";
        return;
    }

    const auto magnitude = std::abs (value);
    const bool exponentForm = magnitude >= 1.0e6 || magnitude <= 1.0e-5;

    char buffer[64];
    auto written = std::to_chars (buffer, buffer + sizeof (buffer), magnitude, std::chars_format::scientific);
    std::string shortest (buffer, written.ptr);

    // shortest is "d.ddde±xx" or "de±xx": pull out the significant digits and the exponent.
    const auto ePos = shortest.find ('e');
    std::string digits;

    for (size_t i = 0; i < ePos; ++i)
        if (shortest[i] != '.')
            digits += shortest[i];

    const int exponent = std::stoi (shortest.substr (ePos + 1));
    const int digitCount = (int) digits.size();
    const int fixedDecimals = std::max (0, digitCount - 1 - exponent);
    const int mantissaDecimals = digitCount - 1;

    if (std::signbit (value))
        out += '-';

    auto writeFixed = [&out] (const std::string& allDigits, int exp)
    {
        std::string integerPart, fraction;

        if (exp >= 0)
        {
            for (int i = 0; i <= exp; ++i)
                integerPart += i < (int) allDigits.size() ? allDigits[(size_t) i] : '0';

            fraction = (int) allDigits.size() > exp + 1 ? allDigits.substr ((size_t) exp + 1) : "0";
        }
        else
        {
            integerPart = "0";
            fraction = std::string ((size_t) (-exp - 1), '0') + allDigits;
        }

        trimTrailingZeros (fraction);
        out += integerPart + "." + fraction;
    };

    auto writeExponent = [&out] (const std::string& allDigits, int exp)
    {
        auto fraction = allDigits.size() > 1 ? allDigits.substr (1) : std::string ("0");
        trimTrailingZeros (fraction);
        out += allDigits[0];
        out += "." + fraction + "e" + std::to_string (exp);
    };

    if (! exponentForm && fixedDecimals <= maximumDecimalPlaces)
    {
        writeFixed (digits, exponent);
        return;
    }

    // Too many places as plain decimals: the exponent form carries the same digits in fewer.
    if (mantissaDecimals <= maximumDecimalPlaces)
    {
        writeExponent (digits, exponent);
        return;
    }

    // Only now is a value rounded: to the allowed places, in its own notation.
    if (exponentForm)
    {
        written = std::to_chars (buffer, buffer + sizeof (buffer), magnitude, std::chars_format::scientific, maximumDecimalPlaces);
        std::string rounded (buffer, written.ptr);
        const auto e = rounded.find ('e');
        std::string roundedDigits;

        for (size_t i = 0; i < e; ++i)
            if (rounded[i] != '.')
                roundedDigits += rounded[i];

        writeExponent (roundedDigits, std::stoi (rounded.substr (e + 1)));
    }
    else
    {
        written = std::to_chars (buffer, buffer + sizeof (buffer), magnitude, std::chars_format::fixed, maximumDecimalPlaces);
        std::string rounded (buffer, written.ptr);
        const auto point = rounded.find ('.');

        if (point == std::string::npos)
        {
            out += rounded + ".0";
        }
        else
        {
            auto fraction = rounded.substr (point + 1);
            trimTrailingZeros (fraction);
            out += rounded.substr (0, point) + "." + fraction;
        }
    }
}

void writeSpaces (std::string& out, int count)
{
    out.append ((size_t) count, ' ');
}

constexpr int indentSize = 2;
constexpr const char* newLine = "\r\n"; // juce::OutputStream's default new-line

void write (std::string& out, const juce::var& v, int indent, bool oneLine, int places);

void writeArray (std::string& out, const juce::Array<juce::var>& array, int indent, bool oneLine, int places)
{
    out += '[';

    if (! array.isEmpty())
    {
        if (! oneLine)
            out += newLine;

        for (int i = 0; i < array.size(); ++i)
        {
            if (! oneLine)
                writeSpaces (out, indent + indentSize);

            write (out, array.getReference (i), indent + indentSize, oneLine, places);

            if (i < array.size() - 1)
                out += oneLine ? ", " : ",\r\n";
            else if (! oneLine)
                out += newLine;
        }

        if (! oneLine)
            writeSpaces (out, indent);
    }

    out += ']';
}

void writeObject (std::string& out, juce::DynamicObject& object, int indent, bool oneLine, int places)
{
    // Unlike an array, an empty object still breaks its line in the multi-line form, as JUCE does.
    out += '{';

    if (! oneLine)
        out += newLine;

    auto& properties = object.getProperties();
    const int count = properties.size();

    for (int i = 0; i < count; ++i)
    {
        if (! oneLine)
            writeSpaces (out, indent + indentSize);

        writeString (out, properties.getName (i).toString());
        out += ": ";
        write (out, properties.getValueAt (i), indent + indentSize, oneLine, places);

        if (i < count - 1)
            out += oneLine ? ", " : ",\r\n";
        else if (! oneLine)
            out += newLine;
    }

    if (! oneLine)
        writeSpaces (out, indent);

    out += '}';
}

void write (std::string& out, const juce::var& v, int indent, bool oneLine, int places)
{
    if (v.isString())
        writeString (out, v.toString());
    else if (v.isBool())
        out += (bool) v ? "true" : "false";
    else if (v.isInt())
        out += std::to_string ((int) v);
    else if (v.isInt64())
        out += std::to_string ((juce::int64) v);
    else if (v.isDouble())
        writeDouble (out, (double) v, places);
    else if (auto* array = v.getArray())
        writeArray (out, *array, indent, oneLine, places);
    else if (auto* object = v.getDynamicObject())
        writeObject (out, *object, indent, oneLine, places);
    else
        out += "null"; // void, and what JSON cannot hold (undefined, methods, binary, other objects)
}

} // namespace

//==============================================================================
juce::Result parseJson (const juce::String& text, juce::var& out)
{
    out = juce::var();
    VarBuilder builder;
    bool parsed = false;

    try
    {
        const auto utf8 = text.toStdString();
        parsed = Json::sax_parse (utf8, &builder, nlohmann::detail::input_format_t::json, true, false);
    }
    catch (const std::exception& e)
    {
        parsed = false;

        if (builder.error.isEmpty())
            builder.error = e.what();
    }

    if (! parsed || ! builder.haveResult)
        return juce::Result::fail (builder.error.isNotEmpty() ? builder.error : juce::String ("Invalid JSON"));

    out = std::move (builder.result);
    return juce::Result::ok();
}

juce::var parseJson (const juce::String& text)
{
    juce::var result;

    if (parseJson (text, result).wasOk())
        return result;

    return {};
}

juce::String toJson (const juce::var& v, bool allOnOneLine, int maximumDecimalPlaces)
{
    std::string out;
    write (out, v, 0, allOnOneLine, maximumDecimalPlaces);
    return juce::String (out); // all ASCII: everything else is escaped
}

} // namespace zevrin
