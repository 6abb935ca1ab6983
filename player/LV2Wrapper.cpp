// The LV2 plug-in: JUCE's LV2 wrapper around the processor, compiled with the plug-in's definitions.

#include <juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp>
