#pragma once

// The documents library's one public header: the creation validator, its small tests, the exact
// JSON reader and writer, and the rule sets the validator dispatches to. Every program and every
// other subsystem calls these; no file keeps a private copy of a rule.

#include <juce_core/juce_core.h>

#include <initializer_list>

namespace zevrin
{

struct SynthConfig; // engines/SynthConfig.h

//==============================================================================
// JSON into and out of juce::var, exact for every double and 64-bit integer (JUCE 7's own reader
// and writer are not). Used wherever a creation, a runtime-changes object or a library file is
// parsed or written.

/** Parses text whose top level is an object or an array, like juce::JSON::parse. Returns a void
    var on any syntax error or trailing garbage. Numbers keep their exact value: integers that fit
    in 32 or 64 bits become int or int64, everything else a double. Object key order is kept. */
juce::var parseJson (const juce::String& text);

/** Same, with a failure result instead of a void var. */
juce::Result parseJson (const juce::String& text, juce::var& out);

/** Writes v in the framework's layout (one line, or indented multi-line). Doubles are written as
    the shortest text that reads back to the same value, with at most maximumDecimalPlaces
    decimals; whole doubles keep ".0"; integers stay integers. */
juce::String toJson (const juce::var& v, bool allOnOneLine, int maximumDecimalPlaces);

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
