#include "library/LibraryFolder.h"

#include "documents/Documents.h"

#include <juce_cryptography/juce_cryptography.h>

#include <limits>
#include <string>
#include <vector>

namespace zevrin
{
namespace
{
bool onlyLowerHex (const juce::String& text)
{
    return text.containsOnly ("0123456789abcdef");
}

// Only the members the reader looks at are built; the file is still checked as a whole. An index
// may be as large as a reply and hold any other members (tens of thousands of names cost far more
// to build than to read past), and the players read it every second.
juce::var parseFile (const juce::File& file, const std::vector<std::string>& names)
{
    // A missing or unreadable file reads as empty text, which parses to a void value.
    if (! file.existsAsFile())
        return {};
    juce::var parsed;
    parseJsonKeeping (file.loadFileAsString(), names, parsed);
    return parsed;
}

} // namespace

juce::File libraryFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Zevrin")
        .getChildFile ("Library");
}

int entryRevision (const juce::var& value)
{
    if (value.isDouble())
    {
        const double d = static_cast<double> (value);
        if (! (d < 2147483648.0 && d > -2147483649.0)) // also refuses NaN
            return 0;
    }
    if (value.isInt64())
    {
        const auto n = static_cast<juce::int64> (value);
        if (n > std::numeric_limits<int>::max() || n < std::numeric_limits<int>::min())
            return 0;
    }
    return static_cast<int> (value);
}

bool safeUuid (const juce::String& text)
{
    if (text.length() != 36)
        return false;
    for (int position : { 8, 13, 18, 23 })
        if (text[position] != '-')
            return false;
    const auto digits = text.removeCharacters ("-");
    return digits.length() == 32 && onlyLowerHex (digits);
}

bool safeChecksum (const juce::String& text)
{
    return text.length() == 64 && onlyLowerHex (text);
}

juce::String checksum (const juce::String& text)
{
    return juce::SHA256 (text.toUTF8()).toHexString();
}

juce::File creationFile (const juce::File& accountFolder, const juce::String& id, int revision,
                         const juce::String& sum)
{
    return accountFolder.getChildFile (id).getChildFile (juce::String (revision) + "-" + sum
                                                         + ".zevrin.licensed");
}

juce::String itemKey (const LibraryItem& item)
{
    return item.accountId + "/" + item.id + "/" + juce::String (item.revision) + "/" + item.checksum;
}

juce::Array<LibraryItem> readLibrary (const juce::File& root)
{
    juce::Array<LibraryItem> items;

    const auto active = parseFile (root.getChildFile ("active.json"), { "accountId" });
    const auto accountId = active.getProperty ("accountId", {}).toString();
    // Checked before the id names a folder: nothing else may become a path here.
    if (! safeUuid (accountId))
        return items;

    const auto accountFolder = root.getChildFile (accountId);
    const auto index = parseFile (accountFolder.getChildFile ("index.json"),
                                  { "creations", "id", "checksum", "kind", "revision", "name" });
    const auto* creations = index.getProperty ("creations", {}).getArray();
    if (creations == nullptr || creations->size() > maxLibraryEntries)
        return items;

    for (const auto& entry : *creations)
    {
        const auto id = entry.getProperty ("id", {}).toString();
        const auto sum = entry.getProperty ("checksum", {}).toString();
        const auto kind = entry.getProperty ("kind", {}).toString();
        const int revision = entryRevision (entry.getProperty ("revision", {}));

        if (! safeUuid (id) || ! safeChecksum (sum) || revision <= 0
            || (kind != "instrument" && kind != "effect"))
            continue;

        const auto file = creationFile (accountFolder, id, revision, sum);
        if (! file.existsAsFile() || file.getSize() > maxCreationFileBytes)
            continue;

        LibraryItem item;
        item.accountId = accountId;
        item.id = id;
        item.name = entry.getProperty ("name", {}).toString().substring (0, 80);
        item.kind = kind;
        item.checksum = sum;
        item.revision = revision;
        item.file = file;
        items.add (std::move (item));
    }
    return items;
}

} // namespace zevrin
