#include "library/Sync.h"

namespace zevrin
{

SyncResult syncLibrary (const HttpRequest&, const DocumentCheck&, const juce::String&,
                        const juce::String&, const juce::File&)
{
    return {};
}

bool atomicText (const juce::File&, const juce::String&) { return false; }

juce::String licensedDocument (const juce::String&) { return {}; }

} // namespace zevrin
