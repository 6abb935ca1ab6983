// Destroying the delivery worker while its synchronisation waits on a slow or silent web service
// (tools/fake-library-service.py): the request in flight gives up at the stop request, the pass
// ends and the thread finishes by itself inside the destructor's 20-second wait.
// These tests run inside a private session bus with an unlocked keyring (the stored credential).

#include "library/LibraryWorker.h"

#include "documents/Documents.h"
#include "platform/Credential.h"
#include "tests/documents/Fixtures.h"
#include "tests/library/LibraryFixtures.h"

#include <gtest/gtest.h>

#include <mutex>

namespace zevrin::test
{
namespace
{
const juce::String accountId = uuid (7);
const juce::String token = juce::String (desktopTokenPrefix) + "shutdown0123";

juce::var creation (int n, const juce::String& document)
{
    const auto name = "Echo " + juce::String (n);
    return object ({ { "id", uuid (200 + n) }, { "revision", 1 }, { "kind", "effect" }, { "name", name },
                     { "document", renamed (document, name) } });
}

juce::var fixture (const juce::var& fault)
{
    auto account = object ({ { "token", token }, { "accountId", accountId }, { "email", "ada@example.com" },
                             { "creations", array ({ creation (1, delayDocument()), creation (2, delayDocument()) }) } });
    return object ({ { "accounts", array ({ account }) }, { "faults", array ({ fault }) } });
}

/** The last snapshot the worker published. */
struct LastView
{
    void set (const LibraryView& v)
    {
        std::lock_guard<std::mutex> lock (mutex);
        view = v;
        ++count;
    }

    std::pair<LibraryView, int> get() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return { view, count };
    }

    mutable std::mutex mutex;
    LibraryView view;
    int count = 0;
};
} // namespace

TEST (WorkerShutdown, EndsASlowOrSilentRequestWithinTheWait)
{
    const juce::String secondDocument = "GET /api/desktop/document/" + uuid (202);
    struct Case
    {
        const char* what;
        juce::var fault;
        juce::String waitsOn; // the request line the worker is stuck in
        juce::String status;  // the pass's message once the request gave up
    };
    const Case cases[] = {
        // 200 bytes a second for 20,000 bytes: a hundred seconds, and fast enough for the transport.
        { "listing dripping", object ({ { "match", "GET /api/desktop/library" }, { "fault", "drip" },
                                        { "bytesPerSecond", 200 }, { "bytes", 20000 } }),
          "GET /api/desktop/library", "Offline. Your installed creations are still ready to play." },
        { "listing never answered", object ({ { "match", "GET /api/desktop/library" }, { "fault", "hang" },
                                              { "seconds", 120 } }),
          "GET /api/desktop/library", "Offline. Your installed creations are still ready to play." },
        // Mid-pass, on the connection the listing and the first download kept open.
        { "second download dripping", object ({ { "match", secondDocument }, { "fault", "drip" },
                                                { "bytesPerSecond", 200 }, { "bytes", 20000 } }),
          secondDocument + "?revision=1", "Could not download a creation. Your previous library is unchanged." },
    };

    for (const auto& c : cases)
    {
        clearDesktopCredential();
        ASSERT_TRUE (writeDesktopCredential (
            toJson (object ({ { "token", token }, { "accountId", accountId }, { "email", "ada@example.com" } }), false, 15)));
        FakeService service;
        service.setFixture (fixture (c.fault));
        ScratchFolder scratch;
        LastView last;

        auto worker = std::make_unique<LibraryWorker> (service.origin());
        worker->libraryRoot = scratch.folder;
        worker->onView = [&last] (const LibraryView& v) { last.set (v); };
        worker->startThread(); // connected from the stored credential: a pass starts at once

        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (! service.requestLines().contains (c.waitsOn) && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (20);
        ASSERT_TRUE (service.requestLines().contains (c.waitsOn)) << c.what;
        juce::Thread::sleep (1500); // well into the slow reply
        ASSERT_TRUE (last.get().first.busy) << c.what;

        const auto started = juce::Time::getMillisecondCounter();
        worker.reset();
        const auto took = juce::Time::getMillisecondCounter() - started;

        // Inside the wait, and the pass came to its end on its own (the thread was not killed in
        // the middle of the request): its last snapshot is the pass's outcome.
        EXPECT_LT (took, 20000u) << c.what;
        const auto [view, count] = last.get();
        EXPECT_FALSE (view.busy) << c.what;
        EXPECT_EQ (view.status, c.status) << c.what;
        EXPECT_GE (count, 3) << c.what; // start, pass begins, pass ends
    }
    clearDesktopCredential();
}

} // namespace zevrin::test
