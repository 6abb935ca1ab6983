#pragma once

// Small edits of a parsed creation document that the live edits and the state restore share, so
// that a runtime change replayed at restore lands exactly where the live edit put it. Every
// accessor tolerates a document of any shape: the restore replays onto text it has not validated yet.

#include <juce_core/juce_core.h>

namespace zevrin::edits
{

/** A member of an object, or a void var for anything that is not an object. */
const juce::var& member (const juce::var& object, const juce::Identifier& name);

/** An element of an array, or a void var when there is no such element. */
const juce::var& element (const juce::var& array, int index);

/** The integer a number or text reads as (a double truncates, a text reads its leading digits),
    saturating at the int range instead of overflowing. 0 for anything else. */
int integerValue (const juce::var& value);
int integerValue (const juce::String& text);

/** Records one runtime change: a new key goes to the end, an existing key keeps its place. */
void recordChange (juce::var& changes, const juce::String& key, double value);

/** Sets element valueIndex of the "values" array of every "synth"/"nodes" entry whose "id" reads as
    nodeId: replaces the element, appends at or past the end, writes nothing for a negative index.
    Returns false when a matching node has no "values" array. */
bool writeSynthValue (const juce::var& document, int nodeId, int valueIndex, double value);

/** Sets "performance"/name, first inserting the default performance object when the document has
    none. */
void writePerformanceFlag (const juce::var& document, const juce::Identifier& name, bool on);

/** The generator member written by generator value index 0 to 3, or nullptr. */
const char* generatorKey (int index) noexcept;

} // namespace zevrin::edits
