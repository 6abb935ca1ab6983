#include "player/FactoryCreations.h"

namespace zevrin
{

const char* const firstDelayDocument =
    R"({"schemaVersion": 1, "engine": "zevrin-delay-v1", "id": "first-delay", "name": "First Delay", )"
    R"("parameters": {"timeMs": 420, "feedback": 0.4, "mix": 0.3}, "appearance": {"accent": "#50d6c2"}})";

const FactoryCreation factoryCreations[] = {
    { "Afterglow",
      R"({"schemaVersion": 2, "engine": "zevrin-modular-v1", "id": "afterglow", "name": "Afterglow", )"
      R"("description": "Dusty tape echoes drift gently into a soft room.", )"
      R"("modules": [)"
      R"({"type": "saturation", "enabled": true, "values": [0.3, 0.5, 0.65, 0.7]}, )"
      R"({"type": "chorus", "enabled": true, "values": [0.08, 0.32, 0.65, 0.3]}, )"
      R"({"type": "delay", "enabled": true, "values": [0.22, 0.57, 0.42, 0.35]}, )"
      R"({"type": "reverb", "enabled": true, "values": [0.7, 0.7, 0.6, 0.3]}], )"
      R"("macros": [)"
      R"({"label": "Age", "module": 0, "parameter": 0}, )"
      R"({"label": "Drift", "module": 1, "parameter": 1}, )"
      R"({"label": "Echoes", "module": 2, "parameter": 1}, )"
      R"({"label": "Space", "module": 3, "parameter": 3}], )"
      R"("appearance": {"accent": "#d3f178"}})" },
};

const int numFactoryCreations = static_cast<int> (sizeof (factoryCreations) / sizeof (factoryCreations[0]));

juce::String factoryCreation (const juce::String& name)
{
    for (int i = 0; i < numFactoryCreations; ++i)
        if (name == factoryCreations[i].name)
            return juce::String::fromUTF8 (factoryCreations[i].text);
    return {};
}

} // namespace zevrin
