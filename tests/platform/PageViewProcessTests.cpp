#include "platform/PageViewProcess.h"

#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

using namespace zevrin;
using namespace std::chrono_literals;

namespace
{

// Stands in for the page view program: writes what it was given (arguments and open descriptors)
// beside itself, reports a plug, answers frame requests, and ends at the end of its channel
// (unless told to linger) or at once (when told to quit).
const char* fakeProgram = R"(#!/usr/bin/env python3
import json, os, socket, sys, time
args = sys.argv[1:]
folder = os.path.dirname(os.path.abspath(sys.argv[0]))
fds = {}
for fd in os.listdir("/proc/self/fd"):
    try:
        target = os.readlink("/proc/self/fd/" + fd)
    except OSError:
        continue
    if not target.startswith("/proc/"):
        fds[int(fd)] = target
with open(os.path.join(folder, "given.json"), "w") as f:
    json.dump({"args": args, "fds": sorted(fds), "parent": os.getppid()}, f)
if os.environ.get("ZEVRIN_FAKE_PAGE_VIEW") == "quit":
    sys.exit(1)
channel = socket.socket(fileno=int(args[args.index("--channel") + 1]))
channel.send(b"plug 4242")
while True:
    message = channel.recv(65536)
    if not message:
        break
    if message.startswith(b"frame "):
        channel.send(message)
open(os.path.join(folder, "channel-closed"), "w").close()
if os.environ.get("ZEVRIN_FAKE_PAGE_VIEW") == "linger":
    time.sleep(60)
)";

// Signal 0 only checks whether the id can be signalled. Any failure other than ESRCH, such as
// EPERM, counts as the process still being there.
bool processGone (int pid)
{
    // Reaped, not a zombie: the id no longer names a process.
    return kill (pid, 0) != 0 && errno == ESRCH;
}

class PageViewProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT in SetUp stops the test before anything is launched if the folder could not be
        // made.
        ASSERT_TRUE (folder.createDirectory());
        program = folder.getChildFile ("zevrin-page-view");
        // Writing with "\n" endings keeps the shebang line free of a carriage return, which would
        // otherwise become part of the interpreter's name.
        ASSERT_TRUE (program.replaceWithText (fakeProgram, false, false, "\n"));
        chmod (program.getFullPathName().toRawUTF8(), 0755);
        unsetenv ("ZEVRIN_FAKE_PAGE_VIEW");
    }

    void TearDown() override
    {
        unsetenv ("ZEVRIN_FAKE_PAGE_VIEW");
        folder.deleteRecursively();
    }

    // The callbacks capture this and only store or count values. The tests read these fields after
    // pumping, never inside the callbacks. The colour and size given here come back in the
    // arguments as "#111f27" and "872x500", so the alpha byte is not passed on.
    std::unique_ptr<PageViewProcess> start()
    {
        PageViewProcess::Callbacks callbacks;
        callbacks.plugReady = [this] (unsigned long id) { plug = id; };
        callbacks.frameDrawn = [this] (int token) { frame = token; };
        callbacks.ended = [this] { ++ended; };
        return std::make_unique<PageViewProcess> (program, "http://127.0.0.1:1/secret/", juce::Colour (0xff111f27), 872, 500,
                                                  std::move (callbacks));
    }

    juce::var given() const { return juce::JSON::parse (folder.getChildFile ("given.json")); }

    test::MessageThread messageThread;
    // getNonexistentChildFile picks a name that does not exist yet, so a folder left behind by an
    // earlier run is never reused.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zevrin-page-view-test", "");
    juce::File program;
    // ended is a counter rather than a flag, so a second report of the same ending would show up
    // as 2.
    unsigned long plug = 0;
    int frame = 0, ended = 0;
};

} // namespace

TEST_F (PageViewProcessTest, StartsTheProgramWithItsChannelAndHearsItsMessages)
{
    auto process = start();
    ASSERT_TRUE (process->isRunning());
    const int pid = process->getProcessId();

    ASSERT_TRUE (test::pumpUntil ([&] { return plug == 4242; }));
    process->requestFrame (7);
    ASSERT_TRUE (test::pumpUntil ([&] { return frame == 7; }));

    const auto g = given();
    EXPECT_EQ ((int) g["parent"], (int) getpid());
    // The channel is descriptor 3, the first one after the standard streams.
    const juce::StringArray expected { "--channel", "3", "--parent", juce::String (getpid()), "--url", "http://127.0.0.1:1/secret/",
                                       "--background", "#111f27", "--size", "872x500" };
    ASSERT_EQ (g["args"].size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (g["args"][i].toString(), expected[i]) << i;

    // Only the channel and the standard streams: nothing else this process holds.
    EXPECT_EQ (juce::JSON::toString (g["fds"], true), "[0, 1, 2, 3]");

    // Closing the channel ends the program, and it is waited for.
    process.reset();
    // The marker is written only after recv returned an empty message, that is, once the channel
    // was closed from this side.
    EXPECT_TRUE (folder.getChildFile ("channel-closed").existsAsFile());
    // Destruction must have waited for the child. A child that was not waited for would remain a
    // zombie, and processGone would return false.
    EXPECT_TRUE (processGone (pid));
    // An ending caused by destroying the process object is not reported through the ended
    // callback.
    EXPECT_EQ (ended, 0);
}

TEST_F (PageViewProcessTest, AProgramThatEndsByItselfIsReportedAndReaped)
{
    setenv ("ZEVRIN_FAKE_PAGE_VIEW", "quit", 1);
    auto process = start();
    ASSERT_TRUE (process->isRunning());
    const int pid = process->getProcessId();

    // The exit is noticed without any request from the test. The count must reach exactly 1.
    ASSERT_TRUE (test::pumpUntil ([&] { return ended == 1; }));
    EXPECT_FALSE (process->isRunning());
    process.reset();
    EXPECT_TRUE (processGone (pid));
}

TEST_F (PageViewProcessTest, AProgramThatOutstaysItsChannelIsKilled)
{
    setenv ("ZEVRIN_FAKE_PAGE_VIEW", "linger", 1);
    auto process = start();
    const int pid = process->getProcessId();
    ASSERT_TRUE (test::pumpUntil ([&] { return plug == 4242; }));

    process.reset();
    EXPECT_TRUE (processGone (pid));
}

TEST_F (PageViewProcessTest, AMissingProgramDoesNotStart)
{
    // The fixture's program path is replaced before start(), so the launch is tried on a file that
    // does not exist.
    program = folder.getChildFile ("nothing-here");
    auto process = start();
    EXPECT_FALSE (process->isRunning());
    // A launch that fails reports process id 0 and not running.
    EXPECT_EQ (process->getProcessId(), 0);
}

// The temporary tree has bin beside lib/zevrin, the same layout as an install. Each step adds a
// candidate or removes its execute bit and checks which file is chosen.
TEST (PageViewProgramSearch, LooksBesideTheModuleThenInLibZevrin)
{
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zevrin-page-view-search", "");
    const auto bin = root.getChildFile ("bin");
    const auto beside = bin.getChildFile (PageViewProcess::programName);
    const auto installed = root.getChildFile ("lib/zevrin").getChildFile (PageViewProcess::programName);
    ASSERT_TRUE (bin.createDirectory());
    ASSERT_TRUE (installed.getParentDirectory().createDirectory());

    // The files are never run. Only their presence and their mode bits matter to the search.
    const auto make = [] (const juce::File& f, int mode)
    {
        f.replaceWithText ("#!/bin/sh\n", false, false, "\n");
        chmod (f.getFullPathName().toRawUTF8(), (mode_t) mode);
    };

    // Before either file exists, the search returns a default-constructed File.
    EXPECT_EQ (PageViewProcess::findProgramFrom (bin), juce::File());

    make (installed, 0755);
    EXPECT_EQ (PageViewProcess::findProgramFrom (bin), installed);

    // Once the file in bin exists and can be run, it wins over the one in lib/zevrin.
    make (beside, 0755);
    EXPECT_EQ (PageViewProcess::findProgramFrom (bin), beside);

    // A file that cannot be run is passed over.
    chmod (beside.getFullPathName().toRawUTF8(), 0644);
    EXPECT_EQ (PageViewProcess::findProgramFrom (bin), installed);
    chmod (installed.getFullPathName().toRawUTF8(), 0644);
    // With neither candidate executable, the search again gives a default-constructed File.
    EXPECT_EQ (PageViewProcess::findProgramFrom (bin), juce::File());
    root.deleteRecursively();
}

TEST (PageViewProgramSearch, FindsTheBuiltProgramFromThisTestProgram)
{
    // The build puts the program in lib/zevrin of the build tree, as an install does beside bin.
    const auto found = PageViewProcess::findProgram();
    EXPECT_TRUE (found.existsAsFile());
    EXPECT_EQ (found.getFileName(), juce::String (PageViewProcess::programName));
    EXPECT_EQ (found.getParentDirectory().getFileName(), "zevrin");
}
