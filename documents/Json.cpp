// JSON into and out of our own value type, JsonDocument. nlohmann's SAX reader does the
// tokenising; we keep the values ourselves so that numbers keep their exact value and object keys
// their order. A juce::var is built from a document through the framework's public calls only. The
// writer lays text out as juce::JSON::toString does, but writes doubles so that they read back
// exactly; it writes documents and vars alike.

#include "documents/Documents.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevrin
{
namespace
{

// Deep enough for any real document, shallow enough that building a var from it or writing it
// (both recursive) can never exhaust the stack.
constexpr size_t maxNestingDepth = 512;

using Json = nlohmann::json;
using Kind = JsonDocument::Kind;

constexpr uint32_t nowhere = std::numeric_limits<uint32_t>::max();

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

/** Every name kept in the document, numbered in the order first met, in one block of text. */
class Names
{
public:
    uint32_t idOf (const std::string& name)
    {
        if (spans.size() * 2 >= table.size())
            grow();

        const auto mask = table.size() - 1;
        const auto hash = std::hash<std::string_view>() (name);

        for (auto slot = hash & mask;; slot = (slot + 1) & mask)
        {
            const auto entry = table[slot];

            if (entry == empty)
            {
                const auto id = (uint32_t) spans.size();
                spans.push_back ({ (uint32_t) text.size(), (uint32_t) name.size() });
                text += name;
                places.push_back (nowhere);
                table[slot] = entryOf (hash, id);
                return id;
            }

            if (entry == entryOf (hash, (uint32_t) entry) && view ((uint32_t) entry) == name)
                return (uint32_t) entry;
        }
    }

    /** Where in the open objects' members this name was last set, or nowhere. */
    uint32_t& place (uint32_t id) { return places[id]; }

    void moveInto (std::string& names, std::vector<std::pair<uint32_t, uint32_t>>& nameSpans)
    {
        names = std::move (text);
        nameSpans = std::move (spans);
    }

private:
    std::string text;
    std::vector<std::pair<uint32_t, uint32_t>> spans; // each name's offset and length in text
    std::vector<uint32_t> places;
    // Open addressing: each name's number, under the top half of its hash so that most other
    // names are passed over without comparing their text; or empty.
    std::vector<uint64_t> table;
    static constexpr uint64_t empty = ~uint64_t (0);

    static uint64_t entryOf (size_t hash, uint32_t id) { return (uint64_t (hash) & ~uint64_t (0xffffffff)) | id; }

    std::string_view view (uint32_t id) const { return { text.data() + spans[id].first, spans[id].second }; }

    void grow()
    {
        table.assign (std::max<size_t> (64, table.size() * 2), empty);
        const auto mask = table.size() - 1;

        for (uint32_t id = 0; id < (uint32_t) spans.size(); ++id)
        {
            const auto hash = std::hash<std::string_view>() (view (id));
            auto slot = hash & mask;

            while (table[slot] != empty)
                slot = (slot + 1) & mask;

            table[slot] = entryOf (hash, id);
        }
    }
};

/** Appends, growing by doubling up to a few thousand entries and then at once to most: growing a
    long vector by doubling would copy every entry and touch about twice the memory. The room is
    address space, mapped in only where it is used. */
template <typename Entry>
void pushOnto (std::vector<Entry>& entries, const Entry& entry, size_t most)
{
    constexpr size_t doublingUpTo = 4096;

    if (entries.size() == entries.capacity() && entries.size() >= doublingUpTo)
        entries.reserve (std::max (most, entries.size() * 2));

    entries.push_back (entry);
}

} // namespace

//==============================================================================
class JsonDocument::Reader final : public nlohmann::json_sax<Json>
{
public:
    /** keep: when not null, objects (at every depth) keep only the members of these names; the
        others are read and checked like the rest, then dropped without being kept. */
    Reader (JsonDocument& d, const std::vector<std::string>* keepNames) : document (d), keep (keepNames) {}

    /** The size of the text: every value takes at least two bytes with its separator, and no text
        value is longer than the text that holds it. */
    void reserveFor (size_t bytes)
    {
        stack.reserve (std::min (maxNestingDepth + 1, bytes / 2 + 2));
        document.texts.reserve (bytes);
        mostValues = bytes / 2 + 2;
    }

    void finish() { names.moveInto (document.names, document.nameSpans); }

    bool haveResult = false;
    juce::String error;

    bool null() override                                  { return add (Node()); }
    bool boolean (bool value) override                    { Node n; n.kind = Kind::boolean; n.boolean = value; return add (n); }
    bool number_integer (number_integer_t value) override { return add (integer (value)); }

    bool number_unsigned (number_unsigned_t value) override
    {
        if (value <= (number_unsigned_t) std::numeric_limits<int64_t>::max())
            return add (integer ((int64_t) value));

        return add (real ((double) value));
    }

    bool number_float (number_float_t value, const string_t& literal) override
    {
        if (dropping())
            return add (Node());

        return add (real (readFloat (value, literal)));
    }

    bool string (string_t& value) override
    {
        if (! checkText (value))
            return false;

        if (dropping())
            return add (Node());

        Node n;
        n.kind = Kind::text;
        n.first = document.texts.size();
        n.count = (uint32_t) value.size();
        document.texts += value;
        return add (n);
    }

    bool binary (binary_t&) override { return fail ("Binary values are not JSON"); }

    bool start_object (std::size_t) override { return dropping() ? skipInto() : push (false); }
    bool start_array (std::size_t) override  { return dropping() ? skipInto() : push (true); }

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
            top.key = names.idOf (name);

        return true;
    }

    bool end_object() override { return skipDepth > 0 ? skipOut() : close (Kind::object); }
    bool end_array() override  { return skipDepth > 0 ? skipOut() : close (Kind::array); }

    bool parse_error (std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
    {
        if (error.isEmpty())
            error = "JSON error at byte " + juce::String ((juce::int64) position) + ": " + juce::String (e.what());

        return false;
    }

private:
    struct Frame
    {
        size_t start;           // this container's first entry in pending
        bool isArray;
        bool dropValue = false; // the name whose value comes next is not kept
        uint32_t key = 0;       // that name
    };

    JsonDocument& document;
    const std::vector<std::string>* keep = nullptr;
    std::vector<Frame> stack;
    std::vector<Node> pending; // the entries of every open container, innermost last
    Names names;
    size_t skipDepth = 0; // levels of containers inside a dropped value
    size_t mostValues = 0;

    static Node integer (int64_t value) { Node n; n.kind = Kind::integer; n.integer = value; return n; }
    static Node real (double value)     { Node n; n.kind = Kind::real; n.real = value; return n; }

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
        return skipDepth > 0 || (! stack.empty() && ! stack.back().isArray && stack.back().dropValue);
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

    bool push (bool isArray)
    {
        if (stack.size() >= maxNestingDepth)
            return fail ("JSON nested too deeply");

        stack.push_back ({ pending.size(), isArray });
        return true;
    }

    bool add (const Node& value)
    {
        if (stack.empty())
            return fail ("Expected '{' or '['"); // a bare value at the top

        if (dropping())
            return true;

        return pushValue (value);
    }

    /** The innermost container is complete: its entries move together into the document. */
    bool close (Kind kind)
    {
        const auto start = stack.back().start;

        // The names' places go back to what they were before this object opened, newest first.
        if (kind == Kind::object)
            for (size_t i = pending.size(); i-- > start;)
                names.place (pending[i].name) = pending[i].previous;

        auto& nodes = document.nodes;
        Node container;
        container.kind = kind;
        container.count = (uint32_t) (pending.size() - start);
        container.first = nodes.size();

        if (nodes.capacity() - nodes.size() < container.count && ! nodes.empty())
            nodes.reserve (std::max (nodes.size() + container.count,
                                     nodes.size() < 4096 ? nodes.size() * 2 : std::max (mostValues, nodes.size() * 2)));

        if (nodes.empty() && start == 0)
        {
            nodes.swap (pending); // a flat array or object: its entries are in place already
        }
        else
        {
            nodes.insert (nodes.end(), pending.begin() + (std::ptrdiff_t) start, pending.end());
            pending.resize (start);
        }

        stack.pop_back();
        return pushValue (container);
    }

    /** Gives a value to the innermost open container, or makes it the document's root. */
    bool pushValue (Node value)
    {
        if (stack.empty())
        {
            document.nodes.push_back (value);
            document.rootNode = (uint32_t) (document.nodes.size() - 1);
            haveResult = true;
            return true;
        }

        auto& top = stack.back();

        if (top.isArray)
        {
            pushOnto (pending, value, mostValues);
            return true;
        }

        // A repeat keeps its first place and takes its last value.
        auto& place = names.place (top.key);

        if (place != nowhere && place >= top.start)
        {
            auto& member = pending[place];
            value.name = member.name;
            value.previous = member.previous;
            member = value;
            return true;
        }

        value.name = top.key;
        value.previous = place;
        pushOnto (pending, value, mostValues);
        place = (uint32_t) (pending.size() - 1);
        return true;
    }
};

//==============================================================================
JsonDocument::Kind JsonDocument::Value::kind() const noexcept { return document->nodes[node].kind; }
bool JsonDocument::Value::boolean() const noexcept            { return document->nodes[node].boolean; }
int64_t JsonDocument::Value::integer() const noexcept         { return document->nodes[node].integer; }
double JsonDocument::Value::real() const noexcept             { return document->nodes[node].real; }

std::string_view JsonDocument::Value::text() const noexcept
{
    const auto& n = document->nodes[node];
    return { document->texts.data() + n.first, n.count };
}

double JsonDocument::Value::toDouble() const
{
    switch (kind())
    {
        case Kind::boolean: return boolean() ? 1.0 : 0.0;
        case Kind::integer: return (double) integer();
        case Kind::real:    return real();
        case Kind::text:    return juce::String::fromUTF8 (text().data(), (int) text().size()).getDoubleValue();
        case Kind::null:
        case Kind::array:
        case Kind::object:  break;
    }

    return 0.0;
}

size_t JsonDocument::Value::size() const noexcept
{
    const auto& n = document->nodes[node];
    return n.kind == Kind::array || n.kind == Kind::object ? n.count : 0;
}

JsonDocument::Value JsonDocument::Value::operator[] (size_t index) const noexcept
{
    return { *document, (uint32_t) (document->nodes[node].first + index) };
}

std::string_view JsonDocument::Value::nameAt (size_t index) const noexcept
{
    const auto& span = document->nameSpans[document->nodes[document->nodes[node].first + index].name];
    return { document->names.data() + span.first, span.second };
}

size_t JsonDocument::Value::indexOf (std::string_view name) const noexcept
{
    const auto count = isObject() ? size() : 0;

    for (size_t i = 0; i < count; ++i)
        if (nameAt (i) == name)
            return i;

    return count;
}

juce::var JsonDocument::Value::toVar() const { return document->varOf (node); }

const std::vector<juce::Identifier>& JsonDocument::identifiersOfNames() const
{
    if (identifiers.size() == nameSpans.size())
        return identifiers;

    // The framework pools names in one sorted array and inserts each new one in its place, moving
    // every name after it. Made in that same order (bytes, which for UTF-8 is the order of the
    // characters), each new name goes in after the last one added, so it moves only names that
    // were pooled before and sort after it, not the document's own: a reply of ~100,000 names
    // in a random order would otherwise move billions.
    std::vector<uint32_t> order (nameSpans.size());
    std::iota (order.begin(), order.end(), 0u);
    const auto nameOf = [this] (uint32_t id) { return std::string_view (names.data() + nameSpans[id].first, nameSpans[id].second); };
    std::sort (order.begin(), order.end(), [&] (uint32_t a, uint32_t b) { return nameOf (a) < nameOf (b); });

    identifiers.assign (nameSpans.size(), juce::Identifier());

    for (const auto id : order)
    {
        const auto name = nameOf (id);
        identifiers[id] = juce::Identifier (juce::CharPointer_UTF8 (name.data()), juce::CharPointer_UTF8 (name.data() + name.size()));
    }

    return identifiers;
}

juce::var JsonDocument::varOf (uint32_t index) const
{
    const auto& n = nodes[index];

    switch (n.kind)
    {
        case Kind::null:    break;
        case Kind::boolean: return juce::var (n.boolean);
        case Kind::integer: return integerVar (n.integer);
        case Kind::real:    return juce::var (n.real);
        case Kind::text:    return juce::var (juce::String::fromUTF8 (texts.data() + n.first, (int) n.count));

        case Kind::array:
        {
            juce::Array<juce::var> entries;
            entries.ensureStorageAllocated ((int) n.count);

            for (uint32_t i = 0; i < n.count; ++i)
                entries.add (varOf ((uint32_t) n.first + i));

            entries.minimiseStorageOverheads();
            return juce::var (std::move (entries));
        }

        case Kind::object:
        {
            // The reader left each name once, so set() only ever adds; it searches every member
            // it holds first, which makes an object of n members cost n² comparisons here.
            const auto& ids = identifiersOfNames();
            juce::DynamicObject::Ptr object (new juce::DynamicObject());
            auto& properties = object->getProperties();

            for (uint32_t i = 0; i < n.count; ++i)
            {
                const auto child = (uint32_t) n.first + i;
                properties.set (ids[nodes[child].name], varOf (child));
            }

            return juce::var (object.get());
        }
    }

    return {};
}

namespace
{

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
const juce::var& entryOf (const juce::Array<juce::var>& entries, int i) { return entries.getReference (i); }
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
Value entryOf (const Value& v, int i)                      { return v[(size_t) i]; }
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

template <typename Entries>
void writeArray (std::string& out, const Entries& array, int indent, bool oneLine, int places, size_t limit)
{
    out += '[';
    const int count = sizeOf (array);

    if (count > 0)
    {
        if (! oneLine)
            out += newLine;

        for (int i = 0; i < count; ++i)
        {
            if (out.size() > limit)
                return;

            if (! oneLine)
                writeSpaces (out, indent + indentSize);

            write (out, entryOf (array, i), indent + indentSize, oneLine, places, limit);

            if (out.size() > limit)
                return; // nor close what is open

            if (i < count - 1)
                out += oneLine ? ", " : ",\r\n";
            else if (! oneLine)
                out += newLine;
        }

        if (! oneLine)
            writeSpaces (out, indent);
    }

    out += ']';
}

template <typename Members>
void writeObject (std::string& out, const Members& properties, int indent, bool oneLine, int places, size_t limit)
{
    // Unlike an array, an empty object still breaks its line in the multi-line form, as JUCE does.
    out += '{';

    if (! oneLine)
        out += newLine;

    const int count = sizeOf (properties);

    for (int i = 0; i < count; ++i)
    {
        if (out.size() > limit)
            return;

        if (! oneLine)
            writeSpaces (out, indent + indentSize);

        writeNameOf (out, properties, i);
        out += ": ";
        write (out, valueOf (properties, i), indent + indentSize, oneLine, places, limit);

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
        case Kind::array:   writeArray (out, entriesOf (v), indent, oneLine, places, limit); break;
        case Kind::object:  writeObject (out, membersOf (v), indent, oneLine, places, limit); break;
    }
}

juce::Result parse (const juce::String& text, const std::vector<std::string>* keep, JsonDocument& out)
{
    out = JsonDocument();
    JsonDocument::Reader reader (out, keep);
    bool parsed = false;

    try
    {
        // The text's own UTF-8, read in place rather than copied.
        const auto* utf8 = text.toRawUTF8();
        const auto length = std::strlen (utf8);

        // Sizes and places are kept in 32 bits.
        if (length >= std::numeric_limits<uint32_t>::max() / 2)
            return juce::Result::fail ("JSON text too long");

        reader.reserveFor (length);
        parsed = Json::sax_parse (utf8, utf8 + length, &reader, nlohmann::detail::input_format_t::json, true, false);
    }
    catch (const std::exception& e)
    {
        parsed = false;

        if (reader.error.isEmpty())
            reader.error = e.what();
    }

    if (! parsed || ! reader.haveResult)
    {
        out = JsonDocument();
        return juce::Result::fail (reader.error.isNotEmpty() ? reader.error : juce::String ("Invalid JSON"));
    }

    reader.finish();
    return juce::Result::ok();
}

juce::Result parse (const juce::String& text, const std::vector<std::string>* keep, juce::var& out)
{
    JsonDocument document;
    const auto result = parse (text, keep, document);
    out = result.wasOk() ? document.root().toVar() : juce::var();
    return result;
}

} // namespace

//==============================================================================
juce::Result parseJson (const juce::String& text, JsonDocument& out)
{
    return parse (text, nullptr, out);
}

juce::Result parseJsonKeeping (const juce::String& text, const std::vector<std::string>& names, JsonDocument& out)
{
    return parse (text, &names, out);
}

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
    parseJson (text, result);
    return result;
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

bool toJson (const JsonDocument::Value& v, bool allOnOneLine, int maximumDecimalPlaces, size_t maximumBytes, std::string& out,
             std::string_view leftOut)
{
    out.clear();

    if (v.isObject() && ! leftOut.empty())
        writeObject (out, MembersBut { v, v.indexOf (leftOut) }, 0, allOnOneLine, maximumDecimalPlaces, maximumBytes);
    else
        write (out, v, 0, allOnOneLine, maximumDecimalPlaces, maximumBytes);

    return out.size() <= maximumBytes;
}

} // namespace zevrin
