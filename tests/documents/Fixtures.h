#pragma once

// Small valid creation documents of every kind, as one-line JSON texts, for tests that start from a
// document that passes and change one thing.

#include <juce_core/juce_core.h>

#include <functional>

namespace zevrin::test
{

/** "First Delay": a plain delay document. */
juce::String delayDocument();

/** "Afterglow": the built-in modular document (four modules, four macros). */
juce::String modularDocument();

/** A generative document with a faceplate (empty artwork) and two modules. */
juce::String generativeDocument();

/** A studio document: four layers of 32 steps, four chords over 4 bars, a delay on bus A and a
    reverb on bus B, one LFO modulation of layer 2's pan, two pages and eleven controls covering
    every kind of control target. */
juce::String studioDocument();

/** The largest studio creation the size limit lets in: the studio document with four full
    64,000-byte samples, padded with spaces to exactly 500,000 bytes of text. */
juce::String largestStudioCreation();

/** The studio creation that holds the most line memory the document rules let in: the studio
    document with six delay modules after the layers, four on each bus, and four full samples. */
juce::String studioAtCapsDocument();

/** A synth document: oscillator into filter into output, with a 16-step melody and four controls. */
juce::String synthDocument();

/** The synth document with lines: its filter made a space node, and two echo nodes between it and
    the output. */
juce::String synthWithLinesDocument();

/** Parses text, lets edit change the parsed document, and writes it back as one-line JSON. */
juce::String edited (const juce::String& text, const std::function<void (juce::var&)>& edit);

/** The object or array at a "/"-separated path of member names and array indices ("studio/voices/1"),
    for edits; a void var when the path names nothing. */
juce::var at (const juce::var& document, const juce::String& path);

/** Sets the last element of path (a member name or an array index) inside the container the rest
    of the path names. */
void set (const juce::var& document, const juce::String& path, const juce::var& value);

/** Removes the member named by the last element of path. */
void remove (const juce::var& document, const juce::String& path);

/** An array of count copies of value. */
juce::var repeated (const juce::var& value, int count);

} // namespace zevrin::test
