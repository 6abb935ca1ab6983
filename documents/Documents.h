#pragma once

// The documents library's one public header: the creation validator, its small tests, the exact
// JSON reader and writer, and the rule sets the validator dispatches to. Every program and every
// other subsystem calls these; no file keeps a private copy of a rule.

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace zevrin
{

struct SynthConfig; // engines/SynthConfig.h

//==============================================================================
// JSON into and out of juce::var, exact for every double and 64-bit integer (JUCE 7's own reader
// and writer are not). Used wherever a creation, a runtime-changes object or a library file is
// parsed or written.

/** Parses text whose top level is an object or an array, like juce::JSON::parse. Returns a void
    var on any syntax error or trailing garbage. Numbers keep their exact value: integers that fit
    in 32 or 64 bits become int or int64, everything else a double. Object key order is kept; a
    repeated key keeps its first place and its last value. Strict JSON: empty keys, texts holding
    U+0000, numbers beyond the double range and nesting deeper than 512 are refused. */
juce::var parseJson (const juce::String& text);

/** Same, with a failure result instead of a void var. */
juce::Result parseJson (const juce::String& text, juce::var& out);

/** Same, but objects at every depth keep only the members named in names: the others are read and
    checked as everywhere else (so the same texts are refused), then dropped without being built.
    For readers that take a few members from a text that may hold many others. */
juce::Result parseJsonKeeping (const juce::String& text, const std::vector<std::string>& names, juce::var& out);

/** Writes v in the framework's layout (one line with ", " and ": ", or multi-line with two-space
    indents and CRLF breaks). Doubles use the framework's notation (exponent form at or above 1e6
    and at or below 1e-5) with the shortest digits that read back to the same value, and at most
    maximumDecimalPlaces digits after the point: plain decimals that need more move to the exponent
    form when that fits, and only a value no form can hold is rounded. With 17 places every double
    reads back bit for bit. Whole doubles keep ".0"; integers stay integers. Non-finite doubles,
    and values JSON cannot hold, are written as null. The output is ASCII: other characters are
    backslash-u escapes, as the framework writes them. */
juce::String toJson (const juce::var& v, bool allOnOneLine, int maximumDecimalPlaces);

/** Writes the same text into out unless it would be longer than maximumBytes. The writer stops at
    the next value once out has passed that length, and returns false; out then holds the text up
    to that point (past maximumBytes by at most one number or text and its indent), which the
    caller drops. */
bool toJson (const juce::var& v, bool allOnOneLine, int maximumDecimalPlaces, size_t maximumBytes, std::string& out);

//==============================================================================
/** The single gate for creation documents. On success out holds the parse of the whole text. */
juce::Result validate (const juce::String& text, juce::var& out);

/** True when value is an object with exactly these keys (case-sensitive). */
bool exact (const juce::var& value, std::initializer_list<const char*> keys);

/** True when value is a JSON number (int, int64 or double); never bool, text or anything else. */
bool number (const juce::var& value);

/** Rules of modular and generative documents, and of the synth and studio upgrade copies. */
juce::Result validateModular (const juce::var& document);

/** Rules of the studio object ("Invalid instrument design."). */
juce::Result validateStudio (const juce::var& document);

/** Rules of the appearance object. */
juce::Result validateAppearance (const juce::var& appearance);

/** Checks a synth patch and reads it into out; out is only usable after a success. */
juce::Result readSynth (const juce::var& synth, SynthConfig& out);

} // namespace zevrin
