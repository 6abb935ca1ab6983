#pragma once

// The library folder: the one thing the library manager and the players share. The library
// manager's synchronisation is its only writer; readLibrary is its only reader. Every program
// computes the location the same way and nothing else is stored there.
//
//   active.json                                        {"accountId": "<id>"}
//   <account id>/index.json                            the account's library listing
//   <account id>/<creation id>/<rev>-<sha256>.zevrin.licensed   one delivered creation version

#include <juce_core/juce_core.h>

#include <vector>

namespace zevrin
{

/** Largest creation file the system stores or lists, and the cap on every web service reply. */
constexpr juce::int64 maxCreationFileBytes = 850000;

/** Most entries an index may hold; an index with more lists nothing at all. */
constexpr int maxLibraryEntries = 200;

/** One installed creation version. A plain copyable value. */
struct LibraryItem
{
    juce::String accountId; // "accountId" of active.json
    juce::String id;        // the entry's creation id
    juce::String name;      // the entry's name, first 80 characters
    juce::String kind;      // "instrument" or "effect"
    juce::String checksum;  // 64 lower-case hex digits
    int revision = 0;
    juce::File file;        // the creation file's path
};

/** "Zevrin/Library" under the user's application-data folder (~/.config on Linux). */
juce::File libraryFolder();

/** The installed creation versions of the active account, in index order. Never fails, never
    throws: anything unusable simply gives fewer items, down to none. Any number of threads may
    call it at once. Each file is read through one open handle to its end, and the writer replaces
    each one whole, so a read sees the old or the new version of each file. A file whose bytes are
    those of the last read of it is not parsed again. */
juce::Array<LibraryItem> readLibrary (const juce::File& root);

/** The two steps of readLibrary that look only at a file's bytes (a missing file reads as no
    bytes). activeAccountId: the "accountId" active.json's bytes name, not yet checked. indexEntries:
    the entries of an index's bytes whose text passes every check, in index order, with the paths
    their creation files would have; readLibrary then keeps those whose files exist and fit. whole,
    when given, is set to whether the bytes were one whole JSON text. */
juce::String activeAccountId (const juce::MemoryBlock& bytes, bool* whole = nullptr);
std::vector<LibraryItem> indexEntries (const juce::MemoryBlock& bytes, const juce::File& accountFolder,
                                       const juce::String& accountId, bool* whole = nullptr);

/** accountId "/" id "/" revision "/" checksum: one exact creation version. */
juce::String itemKey (const LibraryItem& item);

/** Exactly the 36-character lower-case UUID text form (any version and variant digits). */
bool safeUuid (const juce::String& text);

/** SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits. */
juce::String checksum (const juce::String& text);

/** An entry's "revision" as an integer: the framework's value-to-integer conversion (a fraction
    truncates toward zero, a missing member gives 0), except that a number outside the int range
    gives 0 instead of overflowing. */
int entryRevision (const juce::var& value);

/** 64 characters, each one of "0123456789abcdef". */
bool safeChecksum (const juce::String& text);

/** The creation file of one version inside an account folder:
    accountFolder/id/<revision>-<checksum>.zevrin.licensed */
juce::File creationFile (const juce::File& accountFolder, const juce::String& id, int revision,
                         const juce::String& checksum);

} // namespace zevrin
