#pragma once

#include <juce_core/juce_core.h>

namespace zevrin
{

struct FactoryCreation
{
    const char* name;
    const char* text;
};

/** The built-in creations, by name. */
extern const FactoryCreation factoryCreations[];
extern const int numFactoryCreations;

/** The effect build's initial working document, before anything is loaded. */
extern const char* const firstDelayDocument;

/** The instrument build's default creation, the studio creation "Spool Garden". */
extern const char* const studioDefault;

/** The text of a built-in creation, or an empty string. */
juce::String factoryCreation (const juce::String& name);

} // namespace zevrin
