#include "library/LibraryFolder.h"

namespace zevrin
{

juce::File libraryFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Zevrin").getChildFile ("Library");
}

juce::Array<LibraryItem> readLibrary (const juce::File&) { return {}; }
juce::String itemKey (const LibraryItem&) { return {}; }
bool safeUuid (const juce::String&) { return false; }
juce::String checksum (const juce::String&) { return {}; }
bool safeChecksum (const juce::String&) { return false; }
juce::File creationFile (const juce::File& accountFolder, const juce::String& id, int revision,
                         const juce::String& sum)
{
    return accountFolder.getChildFile (id).getChildFile (juce::String (revision) + "-" + sum + ".zevrin.licensed");
}

} // namespace zevrin
