// The player programs are JUCE's standalone plug-in wrapper around the processor; this unit
// compiles the wrapper with the program's plug-in definitions.

#include <juce_audio_plugin_client/juce_audio_plugin_client_Standalone.cpp>

#include "platform/TerminationSignals.h"

namespace
{
// Before main(), so that every thread the program starts inherits the blocked signals.
const bool quitsOnSignals = (zevrin::quitOnTerminationSignals(), true);
} // namespace
