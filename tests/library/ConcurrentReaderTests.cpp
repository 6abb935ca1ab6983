// The library reader from several threads at once while a sync replaces the index and the active
// account: every read must list exactly one library the writer ever wrote. The sanitizer stage
// (tools/sanitizer-test.sh) runs it longer through ZEVRIN_STRESS_SECONDS.

#include "library/LibraryFolder.h"
#include "library/Sync.h"
#include "documents/Documents.h"
#include "tests/library/LibraryFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zevrin::test
{
namespace
{
double stressSeconds()
{
    if (const char* text = std::getenv ("ZEVRIN_STRESS_SECONDS"))
        if (const auto seconds = std::atof (text); seconds > 0)
            return seconds;
    return 2.0;
}

/** One index text of `count` entries named after `label`, padded so that a read takes long enough
    to meet a replacement, and the library it must list. */
struct Version
{
    juce::String account;
    juce::String indexText;
    juce::String listed; // what a read of this version gives, as signature() writes it
};

juce::String signature (const juce::Array<LibraryItem>& items)
{
    juce::String text;
    for (const auto& item : items)
        text << itemKey (item) << "|" << item.name << "|" << item.file.getFullPathName() << "\n";
    return text;
}

Version version (const juce::File& root, const juce::String& account, int count, const juce::String& label,
                 int paddingBytes)
{
    juce::Array<juce::var> entries;
    juce::Array<LibraryItem> items;
    for (int i = 0; i < count; ++i)
    {
        LibraryItem item;
        item.accountId = account;
        item.id = uuid (100 + i);
        item.name = label + " " + juce::String (i);
        item.kind = i % 2 == 0 ? "effect" : "instrument";
        item.checksum = checksum (item.name);
        item.revision = 1 + i;
        item.file = creationFile (root.getChildFile (account), item.id, item.revision, item.checksum);
        item.file.getParentDirectory().createDirectory();
        item.file.replaceWithText ("{}");
        items.add (item);
        entries.add (object ({ { "id", item.id }, { "checksum", item.checksum }, { "kind", item.kind },
                               { "revision", item.revision }, { "name", item.name } }));
    }
    const auto index = object ({ { "accountId", account }, { "creations", entries },
                                 { "padding", juce::String::repeatedString ("p", paddingBytes) } });
    return { account, toJson (index, true, 15), signature (items) };
}
} // namespace

TEST (LibraryReaderConcurrency, ReadersSeeExactlyTheOldOrTheNewLibraryWhileASyncReplacesIt)
{
    ScratchFolder scratch;
    const auto root = scratch.folder.getChildFile ("Library");
    const auto first = uuid (1), second = uuid (2);

    // Two versions of each account's index, of different lengths, so a read cut to the other's
    // size is no whole text.
    const Version versions[] = {
        version (root, first, 3, "First", 300000),   version (root, first, 7, "First again", 100000),
        version (root, second, 5, "Second", 200000), version (root, second, 2, "Second again", 400000),
    };
    std::set<juce::String> legal;
    for (const auto& v : versions)
        legal.insert (v.listed);

    const auto activeText = [] (const juce::String& account)
    {
        return toJson (object ({ { "accountId", account } }), true, 15);
    };
    ASSERT_TRUE (atomicText (root.getChildFile (first + "/index.json"), versions[0].indexText));
    ASSERT_TRUE (atomicText (root.getChildFile ("active.json"), activeText (first)));

    // A second library folder, read by one reader only, so that what the reader keeps for the first
    // is pushed out and read again while the others still hold it.
    ScratchFolder otherScratch;
    const auto otherRoot = otherScratch.folder.getChildFile ("Library");
    const auto other = version (otherRoot, first, 4, "Other", 1000);
    ASSERT_TRUE (atomicText (otherRoot.getChildFile (first + "/index.json"), other.indexText));
    ASSERT_TRUE (atomicText (otherRoot.getChildFile ("active.json"), activeText (first)));

    // The sync's own writer flushes every file to disk; this one only replaces them, as fast as it can.
    const auto replace = [] (const juce::File& target, const juce::String& text)
    {
        juce::TemporaryFile temporary (target);
        return temporary.getFile().replaceWithText (text, false, false, "\n")
            && temporary.overwriteTargetFileWithTemporary();
    };

    std::atomic<bool> stop { false };
    std::atomic<long> reads { 0 }, strange { 0 }, writes { 0 };
    juce::String firstStrange;
    std::mutex strangeLock;

    // As a sync pass writes: the account's index first, then active.json naming that account.
    std::thread writer ([&]
    {
        for (int round = 1; ! stop; ++round)
        {
            const auto& v = versions[round % 4];
            replace (root.getChildFile (v.account + "/index.json"), v.indexText);
            replace (root.getChildFile ("active.json"), activeText (v.account));
            ++writes;
        }
    });

    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back ([&, r]
        {
            while (! stop)
            {
                const bool readOther = r == 3 && reads % 2 == 0;
                const auto listed = signature (readLibrary (readOther ? otherRoot : root));
                ++reads;
                if (readOther ? listed != other.listed : legal.count (listed) == 0)
                {
                    if (strange++ == 0)
                    {
                        const std::lock_guard<std::mutex> l (strangeLock);
                        firstStrange = listed;
                    }
                }
            }
        });

    std::this_thread::sleep_for (std::chrono::duration<double> (stressSeconds()));
    stop = true;
    writer.join();
    for (auto& t : readers)
        t.join();

    std::cout << reads << " reads beside " << writes << " sync writes in " << stressSeconds() << " s\n";
    EXPECT_GT (writes.load(), 0);
    EXPECT_EQ (strange.load(), 0) << "first unexpected listing:\n" << firstStrange;

    // Once the writer stops, every reader lists the last library written.
    const auto& last = versions[writes % 4];
    EXPECT_EQ (signature (readLibrary (root)), last.listed);
}

} // namespace zevrin::test
