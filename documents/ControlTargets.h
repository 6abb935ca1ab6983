#pragma once

// Control targets: the short text paths ("tempo", "chord.2", "v1.gain", "mod.0.rate", "fx.3.1",
// "a.0.2"...) through which studio panel controls, modulations, the faceplate page, runtime changes
// and the state restore all address one numeric value of a creation document. The grammar lives
// here once so that every caller agrees on ranges, steps and validity.

#include <juce_core/juce_core.h>

namespace zevrin
{

/** What a control target addresses: its range, its step (1 means whole numbers), the labels of its
    whole-numbered choices (for the values min, min + 1, ...) and whether it names an existing value.
    An invalid target keeps the initial range, step and labels. */
struct TargetInfo
{
    double min = 0.0;
    double max = 1.0;
    double step = 0.01;
    juce::StringArray choices;
    bool valid = true;
};

/** The lengths of a studio document's lists that decide whether an indexed target names a value:
    the chords, the modulations, the chain modules and each bus's modules. */
struct StudioLists
{
    int chords = 0;
    int modulations = 0;
    int modules = 0;
    int busModules[2] {};
};

/** The lists of document (0 for each that is missing or no list). */
StudioLists studioLists (const juce::var& document);

/** Resolves target against a document with these lists. Any thread. */
TargetInfo studioTarget (const StudioLists& lists, const juce::String& target);

/** Resolves target against document; never changes the document. Any thread. */
TargetInfo studioTarget (const juce::var& document, const juce::String& target);

/** Clamps value to the target's range, rounds it to a whole number (halves away from zero) when the
    step is 1, and stores it in document in place; an invalid target changes nothing. Setting a
    voice's role to Beats also switches a non-sample source to Kick. Meant for documents that passed
    validation as studio documents; missing containers are left alone rather than created. Whoever
    owns the document calls it (the player under its lock, or on a private copy). */
void studioWrite (juce::var& document, const juce::String& target, double value);

} // namespace zevrin
