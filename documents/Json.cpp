// JSON into and out of juce::var. nlohmann's SAX reader does the tokenising; we build the vars
// ourselves so that numbers keep their exact value and object keys keep their order. The writer
// lays text out as juce::JSON::toString does, but writes doubles so that they read back exactly.

#include "documents/Documents.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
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

// Arrays are given their exact size at once: reserving through the public interface takes half
// again plus eight, and trimming after costs a second allocation and a move of every element.
template <typename Element, auto member>
struct ArrayStorageAccess
{
    friend juce::ArrayBase<Element, juce::DummyCriticalSection>& storageOf (juce::Array<Element>& array) { return array.*member; }
};

juce::ArrayBase<juce::var, juce::DummyCriticalSection>& storageOf (juce::Array<juce::var>&);
juce::ArrayBase<NamedValue, juce::DummyCriticalSection>& storageOf (juce::Array<NamedValue>&);
template struct ArrayStorageAccess<juce::var, &juce::Array<juce::var>::values>;
template struct ArrayStorageAccess<NamedValue, &juce::Array<NamedValue>::values>;

// A document's outermost array is read straight into its own storage, which is then cut to size
// where it lies (the allocator shrinks a block without moving or copying it) rather than copied
// into a second block of exact size: for a long array, that copy touched as much fresh memory as
// the array itself. Reached like the members above.
using VarStorage = juce::ArrayBase<juce::var, juce::DummyCriticalSection>;

template <auto heap, auto allocated>
struct VarStorageAccess
{
    friend juce::HeapBlock<juce::var>& heapOf (VarStorage& storage) { return storage.*heap; }
    friend int& allocatedOf (VarStorage& storage) { return storage.*allocated; }
};

juce::HeapBlock<juce::var>& heapOf (VarStorage&);
int& allocatedOf (VarStorage&);
template struct VarStorageAccess<&VarStorage::elements, &VarStorage::numAllocated>;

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

    // Each new name with the place it goes in the pool (the index of the first pooled name after it).
    std::vector<std::pair<int, size_t>> additions;
    int i = 0;

    for (size_t j = 0; j < names.size(); ++j)
    {
        int order = 1;

        while (i < strings.size() && (order = comparePooled (names[j], strings.getReference (i))) > 0)
            ++i;

        if (i < strings.size() && order == 0)
        {
            pooled[j] = strings.getReference (i++);
            continue;
        }

        const auto& name = names[j];
        pooled[j] = juce::String (juce::CharPointer_UTF8 (name.data()), juce::CharPointer_UTF8 (name.data() + name.size()));
        additions.emplace_back (i, j);
    }

    // A document of known names leaves the pool as it is.
    if (additions.empty())
        return;

    juce::Array<juce::String> merged;
    merged.ensureStorageAllocated (strings.size() + (int) additions.size());
    int next = 0;

    for (const auto& [place, j] : additions)
    {
        while (next < place)
            merged.add (std::move (strings.getReference (next++)));

        merged.add (pooled[j]);
    }

    while (next < strings.size())
        merged.add (std::move (strings.getReference (next++)));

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

    /** The size of the text: a stack that outgrows its first few thousand entries is given room
        at once for the most this text can hold, as growing it by doubling would copy every entry
        and touch about twice the memory. Every value takes at least two bytes with its separator,
        every member six ("k":0,), every object three; the room is address space, mapped in only
        where it is used. */
    void reserveFor (size_t bytes)
    {
        stack.reserve (std::min (maxNestingDepth + 1, bytes / 2 + 2));
        mostValues = bytes / 2 + 2;
        mostMembers = bytes / 6 + 2;
        mostObjects = bytes / 3 + 2;
    }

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

        return push (false);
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
            top.key = names.idOf (name);

        return true;
    }

    bool end_object() override
    {
        if (skipDepth > 0)
            return skipOut();

        // The object is built now with its members in place; their names are given once the whole
        // text has been read, with every new name pooled in one go (see nameObjects).
        const auto start = stack.back().start;
        const auto count = members.size() - start;
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        auto& values = valuesOf (object->getProperties());
        storageOf (values).setAllocatedSize ((int) count);

        for (size_t i = start; i < members.size(); ++i)
        {
            auto& m = members[i];
            values.add (NamedValue (juce::Identifier(), std::move (m.value)));
            pushOnto (memberNames, m.name, mostMembers);
        }

        // The names' places go back to what they were before this object opened, newest first.
        for (size_t i = members.size(); i-- > start;)
            names.place (members[i].name) = members[i].previousPlace;

        members.resize (start);
        stack.pop_back();
        pushOnto (finished, object, mostObjects);
        return pushValue (juce::var (object.get()));
    }

    /** Gives every object read the names of its members. */
    void nameObjects()
    {
        auto identifiers = names.pooled();

        // A name's last member takes its Identifier rather than a copy (each copy and each
        // release is an atomic count on the pooled text).
        std::vector<uint32_t> uses (identifiers.size());

        for (const auto name : memberNames)
            ++uses[name];

        size_t next = 0;

        for (auto& object : finished)
        {
            for (auto& member : valuesOf (object->getProperties()))
            {
                const auto name = memberNames[next++];

                if (--uses[name] == 0)
                    member.name = std::move (identifiers[name]);
                else
                    member.name = identifiers[name];
            }
        }

        finished.clear();
    }

    bool start_array (std::size_t) override
    {
        if (dropping())
            return skipInto();

        return push (true);
    }

    bool end_array() override
    {
        if (skipDepth > 0)
            return skipOut();

        if (stack.size() == 1)
        {
            auto& storage = storageOf (outermost);

            if (storage.size() < storage.capacity())
            {
                // A var is its type and a value: moving its bytes moves it.
                heapOf (storage).realloc ((size_t) std::max (1, storage.size()));
                allocatedOf (storage) = std::max (1, storage.size());
            }

            stack.pop_back();
            return pushValue (juce::var (std::move (outermost)));
        }

        // One allocation of just the size needed (an array grows by half again plus eight).
        const auto start = stack.back().start;
        juce::Array<juce::var> array;
        storageOf (array).setAllocatedSize ((int) (elements.size() - start));

        for (size_t i = start; i < elements.size(); ++i)
            array.add (std::move (elements[i]));

        elements.resize (start);
        stack.pop_back();
        return pushValue (juce::var (std::move (array)));
    }

    bool parse_error (std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
    {
        if (error.isEmpty())
            error = "JSON error at byte " + juce::String ((juce::int64) position) + ": " + juce::String (e.what());

        return false;
    }

private:
    static constexpr uint32_t nowhere = std::numeric_limits<uint32_t>::max();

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
                    spans.push_back ({ text.size(), name.size() });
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

        /** Each name's Identifier, by number. */
        std::vector<juce::Identifier> pooled() const
        {
            std::vector<juce::Identifier> identifiers (spans.size());

            // The distinct names in the pool's order (for valid UTF-8, the order of their bytes).
            // Most names differ in their first eight bytes, compared here as one number (names
            // hold no NUL, so the zeros that pad a short one sort it first, as its end would),
            // sorted a byte at a time; only names that share those eight bytes are compared whole.
            struct Sorted
            {
                uint64_t prefix;
                uint32_t id;
            };

            const auto count = spans.size();
            std::vector<Sorted> sorted (count), spare (count);
            std::vector<std::array<uint32_t, 256>> histograms (8);

            for (uint32_t id = 0; id < (uint32_t) count; ++id)
            {
                const auto name = view (id);
                uint64_t prefix = 0;

                for (size_t i = 0; i < 8; ++i)
                    prefix = (prefix << 8) | (i < name.size() ? (uint8_t) name[i] : 0u);

                sorted[id] = { prefix, id };

                for (size_t b = 0; b < 8; ++b)
                    ++histograms[b][(prefix >> (8 * b)) & 255];
            }

            for (size_t b = 0; b < 8 && count > 1; ++b)
            {
                auto& histogram = histograms[b];

                if (histogram[(sorted[0].prefix >> (8 * b)) & 255] == count)
                    continue; // every name has the same byte here

                uint32_t next = 0;

                for (auto& entry : histogram)
                    next += std::exchange (entry, next);

                for (const auto& entry : sorted)
                    spare[histogram[(entry.prefix >> (8 * b)) & 255]++] = entry;

                sorted.swap (spare);
            }

            for (size_t first = 0; first < count;)
            {
                auto last = first + 1;

                while (last < count && sorted[last].prefix == sorted[first].prefix)
                    ++last;

                if (last - first > 1)
                    std::sort (sorted.begin() + (std::ptrdiff_t) first, sorted.begin() + (std::ptrdiff_t) last,
                               [this] (const Sorted& a, const Sorted& b) { return view (a.id) < view (b.id); });

                first = last;
            }

            // A few new names go into the pool cheaply one by one; many are merged into it at once.
            constexpr size_t mergeFrom = 64;

            if (sorted.size() >= mergeFrom)
            {
                std::vector<std::string_view> texts;
                texts.reserve (sorted.size());

                for (const auto& entry : sorted)
                    texts.push_back (view (entry.id));

                std::vector<juce::String> pooledTexts;
                poolNames (texts, pooledTexts);

                for (size_t i = 0; i < sorted.size(); ++i)
                    pooledNameOf (identifiers[sorted[i].id]) = std::move (pooledTexts[i]);
            }
            else
            {
                for (const auto& [prefix, id] : sorted)
                {
                    const auto name = view (id);
                    identifiers[id] = juce::Identifier (juce::CharPointer_UTF8 (name.data()), juce::CharPointer_UTF8 (name.data() + name.size()));
                }
            }

            return identifiers;
        }

    private:
        std::string text;
        std::vector<std::pair<size_t, size_t>> spans; // each name's offset and length in text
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

    // A member of an open object. Its name's previous place is restored when the object closes, so
    // that a name's place always points into the innermost open object that set it.
    struct Member
    {
        uint32_t name;
        uint32_t previousPlace;
        juce::var value;
    };

    struct Frame
    {
        size_t start;           // this container's first entry in elements or members
        bool isArray;
        bool dropValue = false; // the name whose value comes next is not kept
        uint32_t key = 0;       // that name
    };

    const std::vector<std::string>* keep = nullptr;
    std::vector<Frame> stack;

    // The entries of every open container, innermost last.
    std::vector<juce::var> elements;
    std::vector<Member> members;

    Names names;
    std::vector<juce::DynamicObject::Ptr> finished; // every object read, in the order closed
    std::vector<uint32_t> memberNames;              // their members' names, in the same order
    size_t skipDepth = 0; // levels of containers inside a dropped value
    size_t mostValues = 0, mostMembers = 0, mostObjects = 0;
    juce::Array<juce::var> outermost; // the entries of the outermost array, when it is one

    template <typename Entry, typename Value>
    static void pushOnto (std::vector<Entry>& entries, Value&& value, size_t most)
    {
        constexpr size_t doublingUpTo = 4096;

        if (entries.size() == entries.capacity() && entries.size() >= doublingUpTo)
            entries.reserve (std::max (most, entries.size() * 2));

        entries.push_back (std::forward<Value> (value));
    }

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

    bool add (juce::var&& value)
    {
        if (stack.empty())
            return fail ("Expected '{' or '['"); // a bare value at the top

        if (dropping())
            return true;

        return pushValue (std::move (value));
    }

    /** Gives a value to the innermost open container, or makes it the result. */
    bool pushValue (juce::var&& value)
    {
        if (stack.empty())
        {
            result = std::move (value);
            haveResult = true;
            return true;
        }

        auto& top = stack.back();

        if (top.isArray && stack.size() == 1)
        {
            // Room for the whole text once the array outgrows a few thousand entries, as for the
            // stacks; the array's own growth would copy it every time.
            auto& storage = storageOf (outermost);

            if (storage.size() == storage.capacity())
                storage.setAllocatedSize ((int) (storage.size() < 4096 ? std::max (16, storage.size() * 2)
                                                                       : std::max (mostValues, (size_t) storage.size() * 2)));

            outermost.add (std::move (value));
            return true;
        }

        if (top.isArray)
        {
            pushOnto (elements, std::move (value), mostValues);
            return true;
        }

        // A repeat keeps its first place and takes its last value (whatever the framework would
        // deem equal).
        auto& place = names.place (top.key);

        if (place != nowhere && place >= top.start)
        {
            members[place].value = std::move (value);
            return true;
        }

        pushOnto (members, Member { top.key, place, std::move (value) }, mostMembers);
        place = (uint32_t) (members.size() - 1);
        return true;
    }

    bool push (bool isArray)
    {
        if (stack.size() >= maxNestingDepth)
            return fail ("JSON nested too deeply");

        stack.push_back ({ isArray ? elements.size() : members.size(), isArray });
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
        // The text's own UTF-8, read in place rather than copied.
        const auto* utf8 = text.toRawUTF8();
        const auto length = std::strlen (utf8);
        builder.reserveFor (length);
        parsed = Json::sax_parse (utf8, utf8 + length, &builder, nlohmann::detail::input_format_t::json, true, false);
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
