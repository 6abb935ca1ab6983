// The VST3 plug-in: JUCE's VST3 wrapper around the processor, compiled with the plug-in's definitions.

#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>
