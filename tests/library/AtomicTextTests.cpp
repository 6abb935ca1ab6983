// atomicText on its own, and a writer process killed at random moments: the target holds the old
// or the new text and the reader lists the old or the new library, never a mixture.

#include "library/LibraryFolder.h"
#include "library/Sync.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/library/helper/CrashStates.h"

#include <gtest/gtest.h>

#include <iostream>

namespace zevrin::test
{
namespace
{
/** Starts the crash writer, waits until its loop runs, lets it write for a random while and
    kills it with SIGKILL. */
void killWriterMidway (const juce::String& mode, const juce::File& target, juce::Random& random)
{
    juce::ChildProcess writer;
    ASSERT_TRUE (writer.start (juce::StringArray { ZEVRIN_CRASH_WRITER, mode, target.getFullPathName() },
                               juce::ChildProcess::wantStdOut));
    char ready[6] = {};
    ASSERT_EQ (writer.readProcessOutput (ready, 6), 6);
    juce::Thread::sleep (random.nextInt ({ 0, 40 }));
    ASSERT_TRUE (writer.isRunning()) << "the writer stopped by itself";
    writer.kill();
    writer.waitForProcessToFinish (10000);
}
} // namespace

TEST (AtomicText, WritesUtf8WithUnixLineBreaksAndCreatesFolders)
{
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("a/b/c/file.json");
    const auto text = juce::String::fromUTF8 ("{\r\n  \"name\": \"caf\xc3\xa9\"\r\n}\rend\n");
    ASSERT_TRUE (atomicText (target, text));
    juce::MemoryBlock bytes;
    target.loadFileAsData (bytes);
    EXPECT_EQ (bytes.toString(), juce::String::fromUTF8 ("{\n  \"name\": \"caf\xc3\xa9\"\n}\nend\n"));
    EXPECT_NE (static_cast<const unsigned char*> (bytes.getData())[0], 0xef); // no byte-order mark

    ASSERT_TRUE (atomicText (target, "second"));
    EXPECT_EQ (target.loadFileAsString(), "second");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    ASSERT_TRUE (atomicText (target, ""));
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (target.getSize(), 0);
}

TEST (AtomicText, FailsWithoutLeavingATemporaryFile)
{
    ScratchFolder scratch;
    // A folder in the target's place: the replacement fails, the folder stays.
    const auto blocked = scratch.folder.getChildFile ("blocked.json");
    blocked.getChildFile ("inside").createDirectory();
    EXPECT_FALSE (atomicText (blocked, "text"));
    EXPECT_TRUE (blocked.isDirectory());
    // A file in a parent folder's place.
    const auto noFolder = scratch.folder.getChildFile ("plain/target.json");
    scratch.folder.getChildFile ("plain").replaceWithText ("x");
    EXPECT_FALSE (atomicText (noFolder, "text"));
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST (AtomicText, KilledWriterLeavesTheOldOrTheNewText)
{
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("target.txt");
    const auto text0 = crashText (0).replace ("\r\n", "\n");
    const auto text1 = crashText (1).replace ("\r\n", "\n");
    ASSERT_NE (text0.length(), text1.length());
    juce::Random random (1234);
    int seen[2] = {};
    for (int round = 0; round < 25; ++round)
    {
        killWriterMidway ("text", target, random);
        const auto now = target.loadFileAsString();
        const bool old = now == text0, fresh = now == text1;
        ASSERT_TRUE (old || fresh) << "round " << round << ": " << now.length() << " characters";
        ++seen[fresh ? 1 : 0];
    }
    // Each temporary file left behind is a kill that landed between its creation and the rename.
    const int midWrite = scratch.folder.getNumberOfChildFiles (juce::File::findFiles, "target_temp*");
    RecordProperty ("oldText", seen[0]);
    RecordProperty ("newText", seen[1]);
    RecordProperty ("killedMidWrite", midWrite);
    std::cout << "kills: " << seen[0] << " old, " << seen[1] << " new, " << midWrite << " mid-write\n";
}

TEST (AtomicText, KilledSynchronisationLeavesTheOldOrTheNewLibrary)
{
    ScratchFolder scratch;
    const auto root = scratch.folder.getChildFile ("Library");
    ASSERT_TRUE (syncCrashState (root, 0).result.wasOk());
    const auto keys0 = crashStateKeys (root, 0);
    const auto keys1 = crashStateKeys (root, 1);

    const auto temporaries = [&root]
    {
        int count = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*_temp*", juce::File::findFiles))
            count += entry.getFile().exists() ? 1 : 0;
        return count;
    };

    juce::Random random (99);
    int seen[2] = {};
    int midWrite = 0;
    for (int round = 0; round < 25; ++round)
    {
        killWriterMidway ("library", root, random);
        juce::StringArray listed;
        for (const auto& item : readLibrary (root))
            listed.add (itemKey (item));
        const bool old = listed == keys0, fresh = listed == keys1;
        ASSERT_TRUE (old || fresh) << "round " << round << ": " << listed.joinIntoString (", ");
        ++seen[fresh ? 1 : 0];
        // A kill between creating a temporary file and the rename leaves it; the next pass, in
        // the next round's writer, removes it again.
        midWrite += temporaries();
    }

    ASSERT_TRUE (syncCrashState (root, 0).result.wasOk());
    EXPECT_EQ (temporaries(), 0);
    RecordProperty ("oldLibrary", seen[0]);
    RecordProperty ("newLibrary", seen[1]);
    RecordProperty ("killedMidWrite", midWrite);
    std::cout << "kills: " << seen[0] << " old, " << seen[1] << " new, " << midWrite << " mid-write\n";
}

} // namespace zevrin::test
