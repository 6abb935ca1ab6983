// libFuzzer target: the library folder reader. Each input is read in memory as an account's
// index.json and as active.json (the two steps of zevrin::readLibrary that look at bytes), and
// one input in 64 (picked by its bytes, so a run repeats) also goes through the files: written once
// as the account's index.json (beside a fixed active.json) and once as active.json (beside a fixed
// index) of a scratch library folder, which zevrin::readLibrary reads each time. The folder holds
// the creation files of the seed index's entries, one of exactly 850000 bytes and one of 850001
// bytes. The reader looks at creation files by existence and size only, so their content is not
// fuzzed. Every item listed must keep the folder's rules: a safe id and checksum, a positive
// revision, a known kind, at most 80 characters of name, and a file inside the account folder
// (which, for what readLibrary lists, exists and fits the cap).

#include "library/LibraryFolder.h"

#include <cstddef>
#include <cstdint>

namespace
{
const juce::String account = "0f1e2d3c-4b5a-4697-8877-665544332211";
const juce::String activeText = "{\n  \"accountId\": \"" + account + "\"\n}";

// The entries of fuzz/corpus/library/index.json whose creation files exist.
struct SeedFile
{
    const char* id;
    int revision;
    const char* checksum;
    juce::int64 bytes;
};

const SeedFile seedFiles[] = {
    { "3a9c1b7e-5d2f-4e8a-9b6c-1f0e2d3c4b5a", 3, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", 1200 },
    { "b7e4a2c9-0f13-4d6b-8a5e-2c9d7f1b3e60", 1, "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb", 850000 },
    { "c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f", 12, "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d", 850001 },
};

struct ScratchLibrary
{
    ScratchLibrary()
    {
        const auto accountFolder = root.getChildFile (account);
        accountFolder.createDirectory();
        activeFile.replaceWithText (activeText);

        for (const auto& seed : seedFiles)
        {
            const auto file = zevrin::creationFile (accountFolder, seed.id, seed.revision, seed.checksum);
            file.getParentDirectory().createDirectory();
            juce::MemoryBlock content ((size_t) seed.bytes, true);
            file.replaceWithData (content.getData(), content.getSize());
        }

        fixedIndex = juce::File (ZEVRIN_LIBRARY_SEED_INDEX).loadFileAsString();
    }

    ~ScratchLibrary() { root.deleteRecursively(); }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("zevrin-library-fuzz", "", false);
    juce::File activeFile = root.getChildFile ("active.json");
    juce::File indexFile = root.getChildFile (account).getChildFile ("index.json");
    juce::String fixedIndex;
};

void write (const juce::File& file, const uint8_t* data, size_t size)
{
    // Whole bytes as they stand: the reader must cope with anything a damaged disk could hold.
    if (size == 0)
    {
        file.deleteFile();
        file.create();
        return;
    }

    file.replaceWithData (data, size);
}

void checkItem (const zevrin::LibraryItem& item, const juce::File& root)
{
    const auto accountFolder = root.getChildFile (item.accountId);

    if (! zevrin::safeUuid (item.accountId) || ! zevrin::safeUuid (item.id)
        || ! zevrin::safeChecksum (item.checksum) || item.revision <= 0
        || (item.kind != "instrument" && item.kind != "effect") || item.name.length() > 80
        || item.file != zevrin::creationFile (accountFolder, item.id, item.revision, item.checksum)
        || ! item.file.isAChildOf (accountFolder))
        __builtin_trap();
}

void checkItems (const juce::Array<zevrin::LibraryItem>& items, const juce::File& root)
{
    if (items.size() > zevrin::maxLibraryEntries)
        __builtin_trap();

    for (const auto& item : items)
    {
        checkItem (item, root);
        if (! item.file.existsAsFile() || item.file.getSize() > zevrin::maxCreationFileBytes)
            __builtin_trap();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static ScratchLibrary library;

    const juce::MemoryBlock bytes (data, size);
    const auto accountFolder = library.root.getChildFile (account);
    const auto entries = zevrin::indexEntries (bytes, accountFolder, account);

    if (entries.size() > (size_t) zevrin::maxLibraryEntries)
        __builtin_trap();
    for (const auto& item : entries)
        checkItem (item, library.root);

    // Whatever the bytes name, readLibrary checks it before it becomes a path.
    const auto named = zevrin::activeAccountId (bytes);
    if (zevrin::safeUuid (named) && ! library.root.getChildFile (named).isAChildOf (library.root))
        __builtin_trap();

    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    if (hash % 64 != 0)
        return 0;

    // The input as the account's index.
    write (library.indexFile, data, size);
    checkItems (zevrin::readLibrary (library.root), library.root);

    // The input as the active-account file, beside the seed index.
    library.indexFile.replaceWithText (library.fixedIndex);
    write (library.activeFile, data, size);
    checkItems (zevrin::readLibrary (library.root), library.root);
    library.activeFile.replaceWithText (activeText);

    return 0;
}
