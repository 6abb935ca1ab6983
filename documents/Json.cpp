// JSON into and out of juce::var. nlohmann's SAX reader does the tokenising; we build the vars
// ourselves so that numbers keep their exact value and object keys keep their order. The writer
// lays text out as juce::JSON::toString does, but writes doubles so that they read back exactly.

#include "documents/Documents.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zevrin
{
namespace
{

// Deep enough for any real document, shallow enough that destroying or writing the parsed var
// (both recursive) can never exhaust the stack.
constexpr size_t maxNestingDepth = 512;

using Json = nlohmann::json;
using NamedValue = juce::NamedValueSet::NamedValue;

//==============================================================================
// NamedValueSet::set finds a name by a linear search (so an object of n members costs n² steps)
// and keeps the old value when it deems the new one equal (doubles within 2.2e-16, -0.0 and 0.0,
// an array that is still empty while being read). The reader makes each object's names unique
// itself and hands the finished members over in one go, through the set's one array. An explicit
// instantiation may name a private member; this is the standard way to reach it without
// undefined behaviour, and it stops compiling if the framework renames or retypes the member.
template <auto member>
struct NamedValueSetAccess
{
    friend juce::Array<NamedValue>& valuesOf (juce::NamedValueSet& set) { return set.*member; }
};

juce::Array<NamedValue>& valuesOf (juce::NamedValueSet&);
template struct NamedValueSetAccess<&juce::NamedValueSet::values>;

// Names are pooled: the framework keeps one sorted array of every name in use and inserts each new
// one in its place, moving all the names after it, so n new names cost up to n² moves (seconds
// for the ~100,000 names a reply may hold). The reader adds a document's new names in one merge
// instead, under the pool's lock, reached the same way.
template <auto strings, auto lock>
struct StringPoolAccess
{
    friend juce::Array<juce::String>& pooledStrings (juce::StringPool& pool) { return pool.*strings; }
    friend juce::CriticalSection& poolLock (juce::StringPool& pool) { return pool.*lock; }
};

juce::Array<juce::String>& pooledStrings (juce::StringPool&);
juce::CriticalSection& poolLock (juce::StringPool&);
template struct StringPoolAccess<&juce::StringPool::strings, &juce::StringPool::lock>;

// After the merge each name's pooled text is at hand; an Identifier is made from it directly
// rather than by looking it up in the pool again.
template <auto member>
struct IdentifierAccess
{
    friend juce::String& pooledNameOf (juce::Identifier& identifier) { return identifier.*member; }
};

juce::String& pooledNameOf (juce::Identifier&);
template struct IdentifierAccess<&juce::Identifier::name>;

// The pool's own order: character by character, as the pool compares a new name with its own.
int comparePooled (const std::string_view& name, const juce::String& pooled)
{
    auto p = juce::CharPointer_UTF8 (name.data());
    const auto end = juce::CharPointer_UTF8 (name.data() + name.size());
    auto q = pooled.getCharPointer();

    for (;;)
    {
        const int c1 = p < end ? (int) p.getAndAdvance() : 0;
        const int c2 = (int) q.getAndAdvance();

        if (c1 != c2)
            return c1 < c2 ? -1 : 1;

        if (c1 == 0)
            return 0;
    }
}

/** Adds to the framework's name pool those of names (valid UTF-8, sorted, unique) it lacks, and
    gives each name's pooled text in pooled. */
void poolNames (const std::vector<std::string_view>& names, std::vector<juce::String>& pooled)
{
    pooled.resize (names.size());

    auto& pool = juce::StringPool::getGlobalPool();
    const juce::ScopedLock lock (poolLock (pool));
    auto& strings = pooledStrings (pool);

    juce::Array<juce::String> merged;
    merged.ensureStorageAllocated (strings.size() + (int) names.size());
    int i = 0;
    size_t j = 0;

    while (i < strings.size() || j < names.size())
    {
        // Below zero: the next name comes first; zero: the pool has it already.
        const int order = i == strings.size() ? -1
                        : j == names.size()   ? 1
                                              : comparePooled (names[j], strings.getReference (i));

        if (order < 0)
        {
            const auto& name = names[j];
            pooled[j++] = juce::String (juce::CharPointer_UTF8 (name.data()), juce::CharPointer_UTF8 (name.data() + name.size()));
            merged.add (pooled[j - 1]);
            continue;
        }

        if (order == 0)
            pooled[j++] = strings.getReference (i);

        merged.add (std::move (strings.getReference (i++)));
    }

    strings.swapWith (merged);
}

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
    /** keep: when not null, objects (at every depth) keep only the members of these names; the
        others are read and checked like the rest, then dropped without being built. */
    explicit VarBuilder (const std::vector<std::string>* keepNames) : keep (keepNames) {}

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
        if (dropping())
            return add ({});

        return add (juce::var (readFloat (value, literal)));
    }

    bool string (string_t& value) override
    {
        if (! checkText (value))
            return false;

        if (dropping())
            return add ({});

        return add (juce::var (juce::String::fromUTF8 (value.data(), (int) value.size())));
    }

    bool binary (binary_t&) override { return fail ("Binary values are not JSON"); }

    bool start_object (std::size_t) override
    {
        if (dropping())
            return skipInto();

        juce::var object (new juce::DynamicObject());
        return push (object, nullptr);
    }

    bool key (string_t& name) override
    {
        if (! checkText (name))
            return false;

        // JUCE's reader refuses empty names too; an empty Identifier is not a usable key.
        if (name.empty())
            return fail ("Invalid property name");

        if (skipDepth > 0)
            return true;

        auto& top = stack.back();
        top.dropValue = keep != nullptr && std::find (keep->begin(), keep->end(), name) == keep->end();

        if (! top.dropValue)
        {
            // Each distinct name gets a number once per document; members compare numbers.
            const auto [entry, added] = nameIds.try_emplace (std::move (name), (uint32_t) nameTexts.size());

            if (added)
                nameTexts.push_back (&entry->first);

            top.key = entry->second;
        }

        return true;
    }

    bool end_object() override
    {
        if (skipDepth > 0)
            return skipOut();

        // The members are handed over once the whole text has been read, with every new name
        // pooled in one go (see nameObjects).
        auto& top = stack.back();
        finished.push_back ({ top.container, std::move (top.members) });
        return pop();
    }

    /** Gives every object read its members, in the order their names first came. */
    void nameObjects()
    {
        // The distinct names in the pool's order (for valid UTF-8, the order of their bytes).
        std::vector<uint32_t> order (nameTexts.size());

        for (uint32_t i = 0; i < (uint32_t) order.size(); ++i)
            order[i] = i;

        std::sort (order.begin(), order.end(), [this] (uint32_t a, uint32_t b) { return *nameTexts[a] < *nameTexts[b]; });

        std::vector<juce::Identifier> identifiers (nameTexts.size());

        // A few new names go into the pool cheaply one by one; many are merged into it at once.
        constexpr size_t mergeFrom = 64;

        if (order.size() >= mergeFrom)
        {
            std::vector<std::string_view> sorted;
            sorted.reserve (order.size());

            for (auto id : order)
                sorted.push_back (*nameTexts[id]);

            std::vector<juce::String> pooled;
            poolNames (sorted, pooled);

            for (size_t i = 0; i < order.size(); ++i)
                pooledNameOf (identifiers[order[i]]) = std::move (pooled[i]);
        }
        else
        {
            for (auto id : order)
            {
                const auto& text = *nameTexts[id];
                identifiers[id] = juce::Identifier (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
            }
        }

        for (auto& object : finished)
        {
            auto& values = valuesOf (object.container.getDynamicObject()->getProperties());
            values.ensureStorageAllocated ((int) object.members.size());

            for (auto& m : object.members)
                values.add (NamedValue (identifiers[m.name], std::move (m.value)));

            values.minimiseStorageOverheads(); // the array reserves eight places at least
        }

        finished.clear();
    }

    bool start_array (std::size_t) override
    {
        if (dropping())
            return skipInto();

        juce::var array { juce::Array<juce::var>() };
        auto* elements = array.getArray();
        return push (array, elements);
    }

    bool end_array() override
    {
        if (skipDepth > 0)
            return skipOut();

        // The array grew by half again plus eight each time: give back what it does not use (most
        // of a one-element array, which a deep nest is made of).
        stack.back().elements->minimiseStorageOverheads();
        return pop();
    }

    bool parse_error (std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
    {
        if (error.isEmpty())
            error = "JSON error at byte " + juce::String ((juce::int64) position) + ": " + juce::String (e.what());

        return false;
    }

private:
    // An object's members, named by their number in nameTexts until the whole text is read.
    struct Member
    {
        uint32_t name;
        juce::var value;
    };

    struct Frame
    {
        juce::var container;
        juce::Array<juce::var>* elements = nullptr; // null for an object
        uint32_t key = 0;                           // the name whose value comes next
        bool dropValue = false;                     // that name is not kept

        // The members in the order their names first came, each with its latest value, and
        // (once there are more than a short scan covers cheaply) an index from name to member.
        std::vector<Member> members;
        std::unordered_map<uint32_t, size_t> positions;

        void setMember (const juce::var& value)
        {
            constexpr size_t scanLimit = 16;

            if (members.size() < scanLimit)
            {
                for (auto& m : members)
                {
                    if (m.name == key)
                    {
                        m.value = value; // a repeat keeps its first place and takes its last value
                        return;
                    }
                }
            }
            else
            {
                if (positions.empty())
                    for (size_t i = 0; i < members.size(); ++i)
                        positions.emplace (members[i].name, i);

                const auto [found, added] = positions.emplace (key, members.size());

                if (! added)
                {
                    members[found->second].value = value;
                    return;
                }
            }

            members.push_back ({ key, value });
        }
    };

    struct FinishedObject
    {
        juce::var container;
        std::vector<Member> members;
    };

    const std::vector<std::string>* keep = nullptr;
    std::vector<Frame> stack;
    std::vector<FinishedObject> finished;

    // Every name kept in the document, numbered in the order first met.
    std::unordered_map<std::string, uint32_t> nameIds;
    std::vector<const std::string*> nameTexts;
    size_t skipDepth = 0; // levels of containers inside a dropped value

    bool fail (const char* message)
    {
        if (error.isEmpty())
            error = message;

        return false;
    }

    // A NUL would end a juce::String early and silently change the text.
    bool checkText (const std::string& utf8)
    {
        if (std::memchr (utf8.data(), 0, utf8.size()) != nullptr)
            return fail ("NUL character in text");

        return true;
    }

    bool dropping() const
    {
        return skipDepth > 0 || (! stack.empty() && stack.back().elements == nullptr && stack.back().dropValue);
    }

    bool skipInto()
    {
        if (stack.size() + skipDepth >= maxNestingDepth)
            return fail ("JSON nested too deeply");

        ++skipDepth;
        return true;
    }

    bool skipOut()
    {
        --skipDepth;
        return true;
    }

    bool add (const juce::var& value)
    {
        if (stack.empty())
            return fail ("Expected '{' or '['"); // a bare value at the top

        if (dropping())
            return true;

        auto& top = stack.back();

        if (top.elements != nullptr)
            top.elements->add (value);
        else
            top.setMember (value);

        return true;
    }

    bool push (const juce::var& container, juce::Array<juce::var>* elements)
    {
        if (stack.size() >= maxNestingDepth)
            return fail ("JSON nested too deeply");

        if (! stack.empty() && ! add (container))
            return false;

        stack.push_back ({ container, elements, 0, false, {}, {} });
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

// Every writer stops at the next value once out is longer than limit (the caller then drops the
// text), so that the work done never outgrows what the caller can use.
void write (std::string& out, const juce::var& v, int indent, bool oneLine, int places, size_t limit);

void writeArray (std::string& out, const juce::Array<juce::var>& array, int indent, bool oneLine, int places, size_t limit)
{
    out += '[';

    if (! array.isEmpty())
    {
        if (! oneLine)
            out += newLine;

        for (int i = 0; i < array.size(); ++i)
        {
            if (out.size() > limit)
                return;

            if (! oneLine)
                writeSpaces (out, indent + indentSize);

            write (out, array.getReference (i), indent + indentSize, oneLine, places, limit);

            if (out.size() > limit)
                return; // nor close what is open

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

void writeObject (std::string& out, juce::DynamicObject& object, int indent, bool oneLine, int places, size_t limit)
{
    // Unlike an array, an empty object still breaks its line in the multi-line form, as JUCE does.
    out += '{';

    if (! oneLine)
        out += newLine;

    auto& properties = object.getProperties();
    const int count = properties.size();

    for (int i = 0; i < count; ++i)
    {
        if (out.size() > limit)
            return;

        if (! oneLine)
            writeSpaces (out, indent + indentSize);

        writeString (out, properties.getName (i).toString());
        out += ": ";
        write (out, properties.getValueAt (i), indent + indentSize, oneLine, places, limit);

        if (out.size() > limit)
            return;

        if (i < count - 1)
            out += oneLine ? ", " : ",\r\n";
        else if (! oneLine)
            out += newLine;
    }

    if (! oneLine)
        writeSpaces (out, indent);

    out += '}';
}

void write (std::string& out, const juce::var& v, int indent, bool oneLine, int places, size_t limit)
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
        writeArray (out, *array, indent, oneLine, places, limit);
    else if (auto* object = v.getDynamicObject())
        writeObject (out, *object, indent, oneLine, places, limit);
    else
        out += "null"; // void, and what JSON cannot hold (undefined, methods, binary, other objects)
}

juce::Result parse (const juce::String& text, const std::vector<std::string>* keep, juce::var& out)
{
    out = juce::var();
    VarBuilder builder (keep);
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

    builder.nameObjects();
    out = std::move (builder.result);
    return juce::Result::ok();
}

} // namespace

//==============================================================================
juce::Result parseJson (const juce::String& text, juce::var& out)
{
    return parse (text, nullptr, out);
}

juce::Result parseJsonKeeping (const juce::String& text, const std::vector<std::string>& names, juce::var& out)
{
    return parse (text, &names, out);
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
    write (out, v, 0, allOnOneLine, maximumDecimalPlaces, std::numeric_limits<size_t>::max());
    return juce::String (out); // all ASCII: everything else is escaped
}

bool toJson (const juce::var& v, bool allOnOneLine, int maximumDecimalPlaces, size_t maximumBytes, std::string& out)
{
    out.clear();
    write (out, v, 0, allOnOneLine, maximumDecimalPlaces, maximumBytes);
    return out.size() <= maximumBytes;
}

} // namespace zevrin
