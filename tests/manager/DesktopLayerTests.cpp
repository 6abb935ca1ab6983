// The library manager's two small desktop layers: opening links through the desktop's opener
// without a shell, and the per-user single-instance channel. (These tests run with a private
// runtime folder, so the channel's socket and lock are their own.)

#include "platform/Browser.h"
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace
{
/** Puts an xdg-open stand-in first on PATH that appends each argument it gets to a file. */
class OpenerStandIn
{
public:
    OpenerStandIn()
    {
        folder.createDirectory();
        auto opener = folder.getChildFile ("xdg-open");
        opener.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >>\"" + record.getFullPathName() + "\"; done\n", false, false, "\n");
        opener.setExecutePermission (true);
        oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    ~OpenerStandIn()
    {
        setenv ("PATH", oldPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    /** The arguments recorded so far, once the opener has had time to run. */
    juce::StringArray opened (int expected) const
    {
        for (int i = 0; i < 200 && linesIn (record) < expected; ++i)
            juce::Thread::sleep (10);
        juce::StringArray lines;
        lines.addLines (record.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

private:
    static int linesIn (const juce::File& f)
    {
        juce::StringArray lines;
        lines.addLines (f.loadFileAsString());
        lines.removeEmptyStrings();
        return lines.size();
    }

    juce::File folder = juce::File::createTempFile ("opener");
    juce::File record = folder.getChildFile ("opened.txt");
    juce::String oldPath;
};

TEST (OpenInBrowser, HandsAPlainLinkToTheOpenerAsOneArgument)
{
    OpenerStandIn opener;
    const juce::String link = "https://zevrin.example.com/#connect=AB12-CD34?x=1&y=(2)";
    EXPECT_TRUE (zevrin::openInBrowser (link));
    EXPECT_EQ (opener.opened (1), juce::StringArray (link));
}

TEST (OpenInBrowser, RefusesLinksThatAreNotPlainWebLinks)
{
    OpenerStandIn opener;
    for (const auto* link : { "file:///etc/passwd", "javascript:alert(1)", "zevrin.example.com/#connect=A",
                              "https://x.example/$(touch pwned)", "https://x.example/`id`", "https://x.example/a b",
                              "https://x.example/\"q\"", "https://x.example/'q'", "https://x.example/\\n",
                              "https://x.example/\nsecond", "-https://x.example/", "" })
        EXPECT_FALSE (zevrin::openInBrowser (juce::String::fromUTF8 (link))) << link;
    EXPECT_FALSE (zevrin::openInBrowser (juce::String::fromUTF8 ("https://x.example/caf\xc3\xa9")));

    // Nothing reached the opener: a plain link sent afterwards is the only one recorded.
    EXPECT_TRUE (zevrin::openInBrowser ("https://x.example/ok"));
    EXPECT_EQ (opener.opened (1), juce::StringArray ("https://x.example/ok"));
}

TEST (OpenInBrowser, ReportsAMissingOpener)
{
    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    const auto empty = juce::File::createTempFile ("no-opener");
    empty.createDirectory();
    setenv ("PATH", empty.getFullPathName().toRawUTF8(), 1);
    EXPECT_FALSE (zevrin::openInBrowser ("https://x.example/"));
    setenv ("PATH", oldPath.toRawUTF8(), 1);
    empty.deleteRecursively();
}

TEST (InstanceChannel, SocketLivesInThePrivateRuntimeFolder)
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    ASSERT_TRUE (runtime.isNotEmpty()) << "run inside tools/keyring-session.sh";
    EXPECT_EQ (zevrin::InstanceChannel::socketPath ("Zevrin Library Test"), runtime + "/zevrin-library-test.socket");
}

TEST (InstanceChannel, OnlyTheFirstClaimHolds)
{
    const juce::String name = "Zevrin Claim Test";
    EXPECT_TRUE (zevrin::InstanceChannel::claim (name));
    EXPECT_FALSE (zevrin::InstanceChannel::claim (name)); // a second launch sees the lock
    EXPECT_TRUE (zevrin::InstanceChannel::claim (name + " Other"));
}

TEST (InstanceChannel, LaterLaunchReachesTheRunningInstance)
{
    const juce::String name = "Zevrin Channel Test";
    EXPECT_FALSE (zevrin::InstanceChannel::activateRunningInstance (name)); // nobody listens yet

    // A socket file left behind by a crashed instance answers nobody and is replaced.
    juce::File (zevrin::InstanceChannel::socketPath (name)).replaceWithText ("stale");

    std::atomic<int> activations { 0 };
    {
        zevrin::InstanceChannel channel (name, [&] { ++activations; });
        ASSERT_TRUE (channel.isListening());
        EXPECT_TRUE (zevrin::InstanceChannel::activateRunningInstance (name));
        EXPECT_TRUE (zevrin::InstanceChannel::activateRunningInstance (name));
        EXPECT_EQ (activations.load(), 2);
    }

    // Gone with the instance: the socket is removed and later launches start their own.
    EXPECT_FALSE (juce::File (zevrin::InstanceChannel::socketPath (name)).exists());
    EXPECT_FALSE (zevrin::InstanceChannel::activateRunningInstance (name));
    EXPECT_EQ (activations.load(), 2);
}
} // namespace
