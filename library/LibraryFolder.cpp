#include "library/LibraryFolder.h"

#include "documents/Documents.h"

#include <juce_cryptography/juce_cryptography.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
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
// to build than to read past). whole, when given, tells whether the bytes were one JSON text.
juce::var parseText (const juce::MemoryBlock& bytes, const std::vector<std::string>& names, bool* whole)
{
    juce::var parsed;
    const auto result = parseJsonKeeping (juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()),
                                          names, parsed);
    if (whole != nullptr)
        *whole = result.wasOk();
    return parsed;
}

/** Reads the file through one open handle to its end, so that a file replaced meanwhile gives its
    old bytes or its new ones, never the one cut to the other's size. Nothing is stored while the
    bytes are those of `known`: the result is empty then. Otherwise it holds the bytes read (none
    when the file cannot be opened). */
std::optional<juce::MemoryBlock> readChanged (const juce::File& file, const juce::MemoryBlock* known)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
    {
        if (known != nullptr && known->isEmpty())
            return std::nullopt;
        return juce::MemoryBlock();
    }

    const auto* knownBytes = known != nullptr ? static_cast<const char*> (known->getData()) : nullptr;
    const size_t knownSize = known != nullptr ? known->getSize() : 0;
    size_t same = 0; // leading bytes equal to the known ones, not yet stored
    std::optional<juce::MemoryBlock> changed;
    size_t used = 0;
    char piece[16384];

    const auto store = [&] (const char* data, size_t size)
    {
        if (! changed.has_value())
        {
            // Room for the file as its path's size says now: a hint only, the handle's bytes decide.
            changed.emplace (std::max ((size_t) std::max<juce::int64> (in.getTotalLength(), 0), same + size));
            if (same > 0)
                std::memcpy (changed->getData(), knownBytes, same);
            used = same;
        }
        if (size == 0)
            return;
        if (used + size > changed->getSize())
            changed->setSize (std::max (changed->getSize() * 2, used + size));
        std::memcpy (static_cast<char*> (changed->getData()) + used, data, size);
        used += size;
    };

    for (;;)
    {
        const auto got = in.read (piece, (int) sizeof (piece));
        if (got <= 0)
            break;

        if (! changed.has_value() && knownBytes != nullptr && same + (size_t) got <= knownSize
            && std::memcmp (piece, knownBytes + same, (size_t) got) == 0)
        {
            same += (size_t) got;
            continue;
        }
        store (piece, (size_t) got);
    }

    if (! changed.has_value())
    {
        if (known != nullptr && same == knownSize)
            return std::nullopt;
        store (piece, 0); // the file ends before the known bytes do
    }
    changed->setSize (used);
    return changed;
}

// The players read the library every second and its files change only when a sync pass replaces
// them, so what the reader made of the last bytes read from each file is kept with those bytes: a
// file that still holds them costs a read and a comparison instead of a parse and its checks. The
// bytes themselves are compared, not sizes or times, so a file replaced within one clock tick is
// never taken for the old one. Bytes that are no whole JSON text are never kept: the writer only
// stores whole texts, so those come from a file being written in place or a read cut short, and the
// next read looks again. Kept values are never changed once stored, and every caller holds its own
// reference to what it got, so any number of threads may read at once.
template <typename Value>
class KeptReads
{
public:
    /** make (bytes, whole) -> Value, setting whole to false for bytes that are no whole text. */
    template <typename Make>
    std::shared_ptr<const Value> read (const juce::File& file, Make&& make)
    {
        const auto path = file.getFullPathName();
        std::shared_ptr<const Kept> kept;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (const auto& slot : slots)
                if (slot.path == path)
                    kept = slot.kept;
        }

        auto bytes = readChanged (file, kept != nullptr ? &kept->bytes : nullptr);
        if (! bytes.has_value())
            return { kept, &kept->value };

        // Made outside the lock, so that one reader's parse never holds up the others.
        auto made = std::make_shared<Kept>();
        bool whole = true;
        made->value = make (*bytes, whole);
        made->bytes = std::move (*bytes);

        if (whole)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            auto& slot = slotFor (path);
            slot.path = path;
            slot.kept = made;
        }
        return { made, &made->value };
    }

private:
    struct Kept
    {
        juce::MemoryBlock bytes;
        Value value;
    };

    struct Slot
    {
        juce::String path;
        std::shared_ptr<const Kept> kept;
        juce::uint64 lastStored = 0;
    };

    // A file keeps its slot; another file takes the one stored longest ago.
    Slot& slotFor (const juce::String& path)
    {
        Slot* chosen = &slots[0];
        for (auto& slot : slots)
        {
            if (slot.path == path)
            {
                chosen = &slot;
                break;
            }
            if (slot.lastStored < chosen->lastStored)
                chosen = &slot;
        }
        chosen->lastStored = ++stores;
        return *chosen;
    }

    std::mutex mutex;
    std::array<Slot, 2> slots; // a program reads one library folder, rarely two
    juce::uint64 stores = 0;
};

juce::String activeAccount (const juce::File& root)
{
    static KeptReads<juce::String> reads;
    return *reads.read (root.getChildFile ("active.json"), [] (const juce::MemoryBlock& bytes, bool& whole)
    {
        return activeAccountId (bytes, &whole);
    });
}

std::shared_ptr<const std::vector<LibraryItem>> listedEntries (const juce::File& accountFolder,
                                                               const juce::String& accountId)
{
    static KeptReads<std::vector<LibraryItem>> reads;
    return reads.read (accountFolder.getChildFile ("index.json"), [&] (const juce::MemoryBlock& bytes, bool& whole)
    {
        return indexEntries (bytes, accountFolder, accountId, &whole);
    });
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

juce::String activeAccountId (const juce::MemoryBlock& bytes, bool* whole)
{
    return parseText (bytes, { "accountId" }, whole).getProperty ("accountId", {}).toString();
}

std::vector<LibraryItem> indexEntries (const juce::MemoryBlock& bytes, const juce::File& accountFolder,
                                       const juce::String& accountId, bool* whole)
{
    std::vector<LibraryItem> listed;
    const auto index = parseText (bytes, { "creations", "id", "checksum", "kind", "revision", "name" }, whole);
    const auto* creations = index.getProperty ("creations", {}).getArray();
    if (creations == nullptr || creations->size() > maxLibraryEntries)
        return listed;

    for (const auto& entry : *creations)
    {
        LibraryItem item;
        item.id = entry.getProperty ("id", {}).toString();
        item.checksum = entry.getProperty ("checksum", {}).toString();
        item.kind = entry.getProperty ("kind", {}).toString();
        item.revision = entryRevision (entry.getProperty ("revision", {}));

        if (! safeUuid (item.id) || ! safeChecksum (item.checksum) || item.revision <= 0
            || (item.kind != "instrument" && item.kind != "effect"))
            continue;

        item.accountId = accountId;
        item.name = entry.getProperty ("name", {}).toString().substring (0, 80);
        item.file = creationFile (accountFolder, item.id, item.revision, item.checksum);
        listed.push_back (std::move (item));
    }
    return listed;
}

juce::Array<LibraryItem> readLibrary (const juce::File& root)
{
    juce::Array<LibraryItem> items;

    const auto accountId = activeAccount (root);
    // Checked before the id names a folder: nothing else may become a path here.
    if (! safeUuid (accountId))
        return items;

    // Held here for the loop: another thread's read may replace what the reader keeps meanwhile.
    const auto listed = listedEntries (root.getChildFile (accountId), accountId);

    // The entries' files are looked at on every read: they come and go without the index changing.
    for (const auto& item : *listed)
        if (item.file.existsAsFile() && item.file.getSize() <= maxCreationFileBytes)
            items.add (item);

    return items;
}

} // namespace zevrin
