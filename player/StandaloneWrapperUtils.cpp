// The wrapper's shared plug-in utilities, compiled with the program's plug-in definitions.

#include <juce_audio_plugin_client/juce_audio_plugin_client_utils.cpp>
