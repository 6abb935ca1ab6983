#pragma once

// Small checks on parsed JSON values that every rule set of the validator uses, and the rule sets'
// entry points on our own document type. Internal to the documents library.
//
// The rules read a JsonDocument rather than a juce::var: a refused text never has a var built for
// it (the framework's objects search their members on every addition, so a var of an object with
// tens of thousands of members takes seconds to build), and wide objects cost one comparison of
// their member count. An Item reads the way a juce::var read from the same text would: the same
// conversions to numbers and texts, a missing member or entry reads as a void var does.

#include "documents/ControlTargets.h"
#include "documents/Documents.h"

#include <cmath>
#include <initializer_list>
#include <optional>

namespace zevrin::rules
{

inline juce::Result fail (const char* message) { return juce::Result::fail (message); }

/** A value of a parsed document, or nothing (a member or entry that is not there). */
class Item
{
public:
    using Kind = JsonDocument::Kind;

    Item() = default;
    Item (const JsonDocument::Value& v) : value (v) {}

    bool exists() const noexcept   { return value.has_value(); }
    bool isString() const noexcept { return is (Kind::text); }
    bool isBool() const noexcept   { return is (Kind::boolean); }
    bool isArray() const noexcept  { return is (Kind::array); }
    bool isObject() const noexcept { return is (Kind::object); }

    /** An int, int64 or double, as juce::var counts numbers; never a bool or a text. */
    bool isNumber() const noexcept { return value && value->isNumber(); }

    /** As (double) of the var. */
    double toDouble() const { return value ? value->toDouble() : 0.0; }

    /** As (int) of the var, for values already checked to be whole and in range. */
    int toInt() const
    {
        if (! value)
            return 0;

        switch (value->kind())
        {
            case Kind::integer: return (int) value->integer();
            case Kind::real:    return (int) value->real();
            case Kind::boolean: return value->boolean() ? 1 : 0;
            case Kind::text:    return toString().getIntValue();
            case Kind::null:
            case Kind::array:
            case Kind::object:  break;
        }

        return 0;
    }

    bool toBool() const noexcept { return isBool() && value->boolean(); }

    /** As the var's toString() for texts, numbers and bools; empty for anything else (a
        container's var text names its kind, which no rule's word or pattern matches either). */
    juce::String toString() const
    {
        if (isString())
        {
            const auto text = value->text();
            return juce::String::fromUTF8 (text.data(), (int) text.size());
        }

        if (isNumber() || isBool())
            return value->toVar().toString();

        return {};
    }

    /** An array's entry count; 0 for anything else. */
    int size() const noexcept { return isArray() ? (int) value->size() : 0; }

    /** An array's entry, or nothing. */
    Item operator[] (int index) const noexcept
    {
        return juce::isPositiveAndBelow (index, size()) ? Item ((*value)[(size_t) index]) : Item();
    }

    /** An object's member, or nothing. */
    Item operator[] (const char* name) const noexcept
    {
        if (! isObject())
            return {};

        const auto index = value->indexOf (name);
        return index < value->size() ? Item ((*value)[index]) : Item();
    }

    /** The entries of an array, for range-for. */
    struct Entries
    {
        struct Iterator
        {
            const Item* array;
            int index;
            Item operator*() const { return (*array)[index]; }
            Iterator& operator++() { ++index; return *this; }
            bool operator!= (const Iterator& other) const { return index != other.index; }
        };

        const Item& array;
        Iterator begin() const { return { &array, 0 }; }
        Iterator end() const   { return { &array, array.size() }; }
    };

    Entries entries() const noexcept { return { *this }; }

    /** True when this is an object with exactly these keys (case-sensitive). */
    bool hasExactly (std::initializer_list<const char*> keys) const noexcept
    {
        if (! isObject() || value->size() != keys.size())
            return false;

        for (auto* key : keys)
            if (value->indexOf (key) == value->size())
                return false;

        return true;
    }

    /** As the var compared with juce::var (n), this on the left: 5, 5.0, "5" and true all match 5. */
    bool looselyEquals (int n) const
    {
        if (! value)
            return false;

        switch (value->kind())
        {
            case Kind::integer: return value->integer() == n;
            case Kind::real:    return std::abs ((double) n - value->real()) < std::numeric_limits<double>::epsilon();
            case Kind::boolean: return (n != 0) == value->boolean();
            case Kind::text:    return toString() == juce::String (n);
            case Kind::null:
            case Kind::array:
            case Kind::object:  break;
        }

        return false;
    }

private:
    bool is (Kind kind) const noexcept { return value && value->kind() == kind; }

    std::optional<JsonDocument::Value> value;
};

inline Item member (const Item& object, const char* name) { return object[name]; }

inline bool exact (const Item& value, std::initializer_list<const char*> keys) { return value.hasExactly (keys); }

inline bool number (const Item& v) { return v.isNumber(); }

inline bool finiteNumber (const Item& v)
{
    return number (v) && std::isfinite (v.toDouble());
}

inline bool within (const Item& v, double low, double high)
{
    const auto x = v.toDouble();
    return finiteNumber (v) && x >= low && x <= high;
}

inline bool whole (const Item& v)
{
    const auto x = v.toDouble();
    return std::floor (x) == x;
}

inline bool wholeWithin (const Item& v, double low, double high)
{
    return within (v, low, high) && whole (v);
}

inline bool arrayOf (const Item& v, int minimum, int maximum)
{
    return v.isArray() && v.size() >= minimum && v.size() <= maximum;
}

/** No control characters. */
inline bool printable (const juce::String& text)
{
    for (auto c : text)
        if (c < 0x20 || c == 0x7f)
            return false;

    return true;
}

/** A text that is not blank and has at most limit characters, counted before trimming. */
inline bool boundedText (const Item& v, int limit)
{
    if (! v.isString())
        return false;

    const auto text = v.toString();
    return text.trim().isNotEmpty() && text.length() <= limit;
}

inline bool oneOf (const juce::String& text, std::initializer_list<const char*> words)
{
    for (auto* word : words)
        if (text == word)
            return true;

    return false;
}

inline bool oneOf (const Item& v, std::initializer_list<const char*> words)
{
    return oneOf (v.toString(), words);
}

/** A creation id: 1 to 64 characters of a-z, 0-9 and "-", not starting with "-". */
inline bool validId (const Item& v)
{
    if (! v.isString())
        return false;

    const auto id = v.toString();
    return id.length() >= 1 && id.length() <= 64 && ! id.startsWithChar ('-')
           && id.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
}

/** The rules' view of a var that a caller built: its JSON text (every double written so that it
    reads back to the same value) read into storage. Nothing when v is no object or array. */
Item itemOf (const juce::var& v, JsonDocument& storage);

//==============================================================================
// The rule sets.

/** What the graph rules check of a document's own kind: all of it, or nothing for the upgrade copy
    of a synth (which holds a modular document's members by construction), or only the generator
    for the copy of a studio document (a generative document's members by construction). */
enum class GraphDocument { asGiven, synthCopy, studioCopy };

juce::Result graphRules (const Item& document, GraphDocument kind);
juce::Result studioRules (const Item& document);
juce::Result appearanceRules (const Item& appearance);
juce::Result synthRules (const Item& synth, SynthConfig& out);

/** The list lengths of a studio document that its control targets depend on. */
StudioLists studioLists (const Item& document);

} // namespace zevrin::rules
