// JSON into our own value type, JsonDocument. nlohmann's SAX reader does the tokenising; we keep
// the values ourselves so that numbers keep their exact value and object keys their order. A
// juce::var is built from a document through the framework's public calls only. The writer is in
// JsonWriter.cpp.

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
    const auto count = size();

    if (isObject())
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

} // namespace zevrin
