// The wrappers' shared plug-in utilities, compiled with each product's plug-in definitions.

#include <juce_audio_plugin_client/juce_audio_plugin_client_utils.cpp>
