#pragma once

// Small checks on parsed JSON values that every rule set of the validator uses. Internal to the
// documents library.

#include "documents/Documents.h"

#include <cmath>
#include <initializer_list>

namespace zevrin::rules
{

inline juce::Result fail (const char* message) { return juce::Result::fail (message); }

/** The named member of an object, or a void value when v is no object or lacks it. */
inline const juce::var& member (const juce::var& object, const char* name)
{
    static const juce::var none;

    if (auto* o = object.getDynamicObject())
        return o->getProperty (name);

    return none;
}

inline bool finiteNumber (const juce::var& v)
{
    return number (v) && std::isfinite ((double) v);
}

inline bool within (const juce::var& v, double low, double high)
{
    const auto x = (double) v;
    return finiteNumber (v) && x >= low && x <= high;
}

inline bool whole (const juce::var& v)
{
    const auto x = (double) v;
    return std::floor (x) == x;
}

inline bool wholeWithin (const juce::var& v, double low, double high)
{
    return within (v, low, high) && whole (v);
}

inline bool arrayOf (const juce::var& v, int minimum, int maximum)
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
inline bool boundedText (const juce::var& v, int limit)
{
    return v.isString() && v.toString().trim().isNotEmpty() && v.toString().length() <= limit;
}

inline bool oneOf (const juce::String& text, std::initializer_list<const char*> words)
{
    for (auto* word : words)
        if (text == word)
            return true;

    return false;
}

inline bool oneOf (const juce::var& v, std::initializer_list<const char*> words)
{
    return oneOf (v.toString(), words);
}

/** A creation id: 1 to 64 characters of a-z, 0-9 and "-", not starting with "-". */
inline bool validId (const juce::var& v)
{
    if (! v.isString())
        return false;

    const auto id = v.toString();
    return id.length() >= 1 && id.length() <= 64 && ! id.startsWithChar ('-')
           && id.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
}

} // namespace zevrin::rules
