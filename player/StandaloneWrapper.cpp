// The player programs are JUCE's standalone plug-in wrapper around the processor; this unit
// compiles the wrapper and its utilities with the program's plug-in definitions.

#include <juce_audio_plugin_client/juce_audio_plugin_client_Standalone.cpp>
#include <juce_audio_plugin_client/juce_audio_plugin_client_utils.cpp>
