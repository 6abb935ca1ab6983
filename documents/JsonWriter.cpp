// JSON out of juce::var and JsonDocument values, laid out as juce::JSON::toString lays it out, but
// with doubles written so that they read back exactly.

#include "documents/Documents.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace zevrin
{
namespace
{

using Kind = JsonDocument::Kind;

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
void writeString (std::string& out, juce::CharPointer_UTF8 p, const char* end)
{
    out += '"';

    while (p.getAddress() < end)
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
// A number's significant digits and its decimal exponent, as a scientific notation gives them.
struct Scientific
{
    std::string digits;
    int exponent = 0;
};

// Reads "d.ddde±xx" or "de±xx".
Scientific scientificOf (const char* begin, const char* end)
{
    const std::string text (begin, end);
    const auto ePos = text.find ('e');
    Scientific s;

    for (size_t i = 0; i < ePos; ++i)
        if (text[i] != '.')
            s.digits += text[i];

    s.exponent = std::stoi (text.substr (ePos + 1));
    return s;
}

// Plain decimals: at least one digit on each side of the point, no trailing zeros after a first.
void writeFixed (std::string& out, const Scientific& s)
{
    std::string integerPart, fraction;

    if (s.exponent >= 0)
    {
        for (int i = 0; i <= s.exponent; ++i)
            integerPart += i < (int) s.digits.size() ? s.digits[(size_t) i] : '0';

        fraction = (int) s.digits.size() > s.exponent + 1 ? s.digits.substr ((size_t) s.exponent + 1) : "0";
    }
    else
    {
        integerPart = "0";
        fraction = std::string ((size_t) (-s.exponent - 1), '0') + s.digits;
    }

    trimTrailingZeros (fraction);
    out += integerPart + "." + fraction;
}

void writeExponent (std::string& out, const Scientific& s)
{
    auto fraction = s.digits.size() > 1 ? s.digits.substr (1) : std::string ("0");
    trimTrailingZeros (fraction);
    out += s.digits[0];
    out += "." + fraction + "e" + std::to_string (s.exponent);
}

// A magnitude rounded to the given places, in its own notation.
void writeRounded (std::string& out, double magnitude, bool exponentForm, int places)
{
    char buffer[64];

    if (exponentForm)
    {
        const auto written = std::to_chars (buffer, buffer + sizeof (buffer), magnitude, std::chars_format::scientific, places);
        writeExponent (out, scientificOf (buffer, written.ptr));
        return;
    }

    const auto written = std::to_chars (buffer, buffer + sizeof (buffer), magnitude, std::chars_format::fixed, places);
    const std::string rounded (buffer, written.ptr);
    const auto point = rounded.find ('.');

    if (point == std::string::npos)
    {
        out += rounded + ".0";
        return;
    }

    auto fraction = rounded.substr (point + 1);
    trimTrailingZeros (fraction);
    out += rounded.substr (0, point) + "." + fraction;
}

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
    const auto written = std::to_chars (buffer, buffer + sizeof (buffer), magnitude, std::chars_format::scientific);
    const auto shortest = scientificOf (buffer, written.ptr);

    const int digitCount = (int) shortest.digits.size();
    const int fixedDecimals = std::max (0, digitCount - 1 - shortest.exponent);
    const int mantissaDecimals = digitCount - 1;

    if (std::signbit (value))
        out += '-';

    if (! exponentForm && fixedDecimals <= maximumDecimalPlaces)
        writeFixed (out, shortest);
    else if (mantissaDecimals <= maximumDecimalPlaces)
        writeExponent (out, shortest); // too many places as plain decimals: the exponent form carries the same digits in fewer
    else
        writeRounded (out, magnitude, exponentForm, maximumDecimalPlaces); // only now is a value rounded
}

void writeString (std::string& out, const juce::String& text)
{
    const auto p = text.getCharPointer();
    writeString (out, p, p.findTerminatingNull().getAddress());
}

void writeString (std::string& out, std::string_view text)
{
    writeString (out, juce::CharPointer_UTF8 (text.data()), text.data() + text.size());
}

void writeSpaces (std::string& out, int count)
{
    out.append ((size_t) count, ' ');
}

constexpr int indentSize = 2;
constexpr const char* newLine = "\r\n"; // juce::OutputStream's default new-line

//==============================================================================
// The writer reads vars and documents alike through these.
Kind kindOf (const juce::var& v)
{
    if (v.isString())                    return Kind::text;
    if (v.isBool())                      return Kind::boolean;
    if (v.isInt() || v.isInt64())        return Kind::integer;
    if (v.isDouble())                    return Kind::real;
    if (v.getArray() != nullptr)         return Kind::array;
    if (v.getDynamicObject() != nullptr) return Kind::object;
    return Kind::null; // void, and what JSON cannot hold (undefined, methods, binary, other objects)
}

bool booleanOf (const juce::var& v)                        { return (bool) v; }
int64_t integerOf (const juce::var& v)                     { return (juce::int64) v; }
double realOf (const juce::var& v)                         { return (double) v; }
void writeTextOf (std::string& out, const juce::var& v)    { writeString (out, v.toString()); }
const juce::Array<juce::var>& entriesOf (const juce::var& v) { return *v.getArray(); }
const juce::NamedValueSet& membersOf (const juce::var& v)  { return v.getDynamicObject()->getProperties(); }
int sizeOf (const juce::Array<juce::var>& entries)         { return entries.size(); }
int sizeOf (const juce::NamedValueSet& members)            { return members.size(); }
const juce::var& valueOf (const juce::Array<juce::var>& entries, int i) { return entries.getReference (i); }
const juce::var& valueOf (const juce::NamedValueSet& members, int i)    { return members.getValueAt (i); }
void writeNameOf (std::string& out, const juce::NamedValueSet& members, int i) { writeString (out, members.getName (i).toString()); }

using Value = JsonDocument::Value;
Kind kindOf (const Value& v)                               { return v.kind(); }
bool booleanOf (const Value& v)                            { return v.boolean(); }
int64_t integerOf (const Value& v)                         { return v.integer(); }
double realOf (const Value& v)                             { return v.real(); }
void writeTextOf (std::string& out, const Value& v)        { writeString (out, v.text()); }
const Value& entriesOf (const Value& v)                    { return v; }
const Value& membersOf (const Value& v)                    { return v; }
int sizeOf (const Value& v)                                { return (int) v.size(); }
Value valueOf (const Value& v, int i)                      { return v[(size_t) i]; }
void writeNameOf (std::string& out, const Value& v, int i) { writeString (out, v.nameAt ((size_t) i)); }

/** An object's members but one. */
struct MembersBut
{
    Value object;
    size_t leftOut;

    size_t indexAt (int i) const { return (size_t) i < leftOut ? (size_t) i : (size_t) i + 1; }
};

int sizeOf (const MembersBut& m)                                { return (int) m.object.size() - (m.leftOut < m.object.size() ? 1 : 0); }
Value valueOf (const MembersBut& m, int i)                      { return m.object[m.indexAt (i)]; }
void writeNameOf (std::string& out, const MembersBut& m, int i) { writeString (out, m.object.nameAt (m.indexAt (i))); }

// Every writer stops at the next value once out is longer than limit (the caller then drops the
// text), so that the work done never outgrows what the caller can use.
template <typename V>
void write (std::string& out, const V& v, int indent, bool oneLine, int places, size_t limit);

// An array's entries or an object's members, each object member with its name. Unlike an empty
// array, an empty object still breaks its line in the multi-line form, as JUCE does.
template <bool isObject, typename Entries>
void writeContainer (std::string& out, const Entries& entries, int indent, bool oneLine, int places, size_t limit)
{
    out += isObject ? '{' : '[';
    const int count = sizeOf (entries);
    const bool broken = ! oneLine && (isObject || count > 0);

    if (broken)
        out += newLine;

    for (int i = 0; i < count; ++i)
    {
        if (out.size() > limit)
            return;

        if (! oneLine)
            writeSpaces (out, indent + indentSize);

        if constexpr (isObject)
        {
            writeNameOf (out, entries, i);
            out += ": ";
        }

        write (out, valueOf (entries, i), indent + indentSize, oneLine, places, limit);

        if (out.size() > limit)
            return; // nor close what is open

        if (i < count - 1)
            out += oneLine ? ", " : ",\r\n";
        else if (! oneLine)
            out += newLine;
    }

    if (broken)
        writeSpaces (out, indent);

    out += isObject ? '}' : ']';
}

template <typename V>
void write (std::string& out, const V& v, int indent, bool oneLine, int places, size_t limit)
{
    switch (kindOf (v))
    {
        case Kind::null:    out += "null"; break;
        case Kind::boolean: out += booleanOf (v) ? "true" : "false"; break;
        case Kind::integer: out += std::to_string (integerOf (v)); break;
        case Kind::real:    writeDouble (out, realOf (v), places); break;
        case Kind::text:    writeTextOf (out, v); break;
        case Kind::array:   writeContainer<false> (out, entriesOf (v), indent, oneLine, places, limit); break;
        case Kind::object:  writeContainer<true> (out, membersOf (v), indent, oneLine, places, limit); break;
    }
}


} // namespace

//==============================================================================
juce::String toJson (const juce::var& v, bool allOnOneLine, int maximumDecimalPlaces)
{
    std::string out;
    write (out, v, 0, allOnOneLine, maximumDecimalPlaces, std::numeric_limits<size_t>::max());
    return juce::String (out); // all ASCII: everything else is escaped
}

bool toJson (const juce::var& v, bool allOnOneLine, int maximumDecimalPlaces, size_t maximumBytes, std::string& out)
{
    out.clear();
    write (out, v, 0, allOnOneLine, maximumDecimalPlaces, maximumBytes);
    return out.size() <= maximumBytes;
}

bool toJson (const JsonDocument::Value& v, bool allOnOneLine, int maximumDecimalPlaces, size_t maximumBytes, std::string& out,
             std::string_view leftOut)
{
    out.clear();

    if (v.isObject() && ! leftOut.empty())
        writeContainer<true> (out, MembersBut { v, v.indexOf (leftOut) }, 0, allOnOneLine, maximumDecimalPlaces, maximumBytes);
    else
        write (out, v, 0, allOnOneLine, maximumDecimalPlaces, maximumBytes);

    return out.size() <= maximumBytes;
}

} // namespace zevrin
