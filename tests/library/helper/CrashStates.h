#pragma once

// The two states the crash writer alternates between, shared by the writer and the test that
// kills it.

#include "library/Sync.h"

#include <juce_core/juce_core.h>

namespace zevrin::test
{

/** Two texts of different sizes and contents (state 0 and 1), with line breaks. */
juce::String crashText (long state);

/** One full synchronisation pass of listing 0 or 1 into root, with the documents in memory. */
SyncResult syncCrashState (const juce::File& root, int state);

/** The item keys readLibrary lists after a complete pass of that state. */
juce::StringArray crashStateKeys (const juce::File& root, int state);

} // namespace zevrin::test
