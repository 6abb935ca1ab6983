// The delivery worker's loop against a small web service on 127.0.0.1: pairing by device code,
// token polling, expiry, disconnection, revocation and synchronisation, with the real secret store
// (these tests run inside a private session bus with an unlocked keyring).

#include "library/LibraryWorker.h"

#include "documents/Documents.h"
#include "platform/Credential.h"
#include "tests/documents/Fixtures.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
// Fixed ids the service reports; the tests compare the delivered item and the stored credential
// against them.
const juce::String accountId = "7d1f3a52-0c4e-4b8a-9e21-5f6a7b8c9d0e";
const juce::String creationId = "2a9c4e61-3b7d-4f08-8c15-d6e7f8a9b0c1";
// Built on desktopTokenPrefix so the worker treats it as a usable token; a stored token without
// that prefix leaves the worker disconnected.
const juce::String goodToken = juce::String (zevrin::desktopTokenPrefix) + "c0ffee0123456789";
// 64 characters, the device code length the worker accepts; start replies with 63 or 65 characters
// are refused in a test below.
const juce::String deviceCode = juce::String::repeatedString ("d", 64);

// U+2026 built from its UTF-8 bytes; the busy statuses end with this single character, not three
// dots.
const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
// Statuses are compared as whole strings, so any wording change in the worker must be made here
// too.
const juce::String pairingStatus = "No copying needed. Check the matching code in your browser, then confirm.";
const juce::String pairingFailedStatus = "Could not reach Zevrin. Check your connection and try again. Desktop access is not available on private preview websites.";
const juce::String upToDateStatus = "Your library is up to date. Open a player in your music software and choose My creations.";

juce::String json (const juce::var& value)
{
    return zevrin::toJson (value, false, 15);
}

// Builds a JSON object from key/value pairs in order; a repeated key keeps its last value.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        o->setProperty (key, value);
    return juce::var (o);
}

/** The desktop part of the web service, as far as pairing and a one-creation library go. Every
    reply can be changed by a test; every request is recorded. */
class FakeService
{
public:
    // Every handler takes the mutex, logs the request and then answers from the current reply
    // fields, so a change() from the test thread is seen whole or not at all.
    FakeService()
    {
        server.Post ("/api/desktop/pair/start", [this] (const httplib::Request& request, httplib::Response& response)
        {
            std::lock_guard<std::mutex> lock (mutex);
            record (request);
            response.status = pairStartStatus;
            response.set_content (pairStartBody.toStdString(), "application/json");
        });
        server.Post ("/api/desktop/pair/token", [this] (const httplib::Request& request, httplib::Response& response)
        {
            std::lock_guard<std::mutex> lock (mutex);
            record (request);
            response.status = tokenStatus;
            response.set_content (tokenBody.toStdString(), "application/json");
        });
        server.Post ("/api/desktop/disconnect", [this] (const httplib::Request& request, httplib::Response& response)
        {
            std::lock_guard<std::mutex> lock (mutex);
            record (request);
            response.status = 200;
            response.set_content ("{}", "application/json");
        });
        // Answers with libraryStatus but always with the current listing body, so a 401 or 503
        // still carries a listing.
        server.Get ("/api/desktop/library", [this] (const httplib::Request& request, httplib::Response& response)
        {
            std::lock_guard<std::mutex> lock (mutex);
            record (request);
            response.status = libraryStatus;
            response.set_content (listing().toStdString(), "application/json");
        });
        // Any id of hex digits and dashes gets the same creation file; the id in the path is not
        // checked.
        server.Get (R"(/api/desktop/document/([0-9a-f-]+))", [this] (const httplib::Request& request, httplib::Response& response)
        {
            std::lock_guard<std::mutex> lock (mutex);
            record (request);
            response.status = 200;
            response.set_content (creationFile().toStdString(), "application/json");
        });
        // Reports of installed creations are logged and acknowledged with an empty object.
        server.Post ("/api/desktop/installed", [this] (const httplib::Request& request, httplib::Response& response)
        {
            std::lock_guard<std::mutex> lock (mutex);
            record (request);
            response.status = 200;
            response.set_content ("{}", "application/json");
        });

        // A free loopback port per fixture, so each test gets its own server and origin() names
        // it.
        port = server.bind_to_any_port ("127.0.0.1");
        // The listen loop runs on its own thread for the service's lifetime.
        thread = std::thread ([this] { server.listen_after_bind(); });
        // Bound already: connections queue until the loop runs.
    }

    // stop() makes listen_after_bind return; without it join would wait forever.
    ~FakeService()
    {
        server.stop();
        thread.join();
    }

    // Base URL handed to the worker; every confirmation link the tests build starts with it.
    juce::String origin() const { return "http://127.0.0.1:" + juce::String (port); }

    struct Request
    {
        juce::String method, path, authorization, body;
    };

    // Copies, under the lock, every logged request whose path equals path exactly, in arrival
    // order.
    std::vector<Request> requests (const juce::String& path) const
    {
        std::lock_guard<std::mutex> lock (mutex);
        std::vector<Request> matching;
        for (const auto& r : log)
            if (r.path == path)
                matching.push_back (r);
        return matching;
    }

    size_t count (const juce::String& path) const { return requests (path).size(); }

    // Runs c with the service mutex held, so no reply is built from half-changed fields; c must
    // not call requests or count, which lock the same non-recursive mutex.
    template <typename Change>
    void change (Change&& c)
    {
        std::lock_guard<std::mutex> lock (mutex);
        c (*this);
    }

    // Replies; change them through change().
    int pairStartStatus = 200;
    // Empty until a test calls pairingBody; tests that pair set it first.
    juce::String pairStartBody;
    // 428 with authorization_pending is the default, so a started pairing keeps polling until a
    // test confirms it.
    int tokenStatus = 428; // still waiting for the user
    juce::String tokenBody = "{\"error\":\"authorization_pending\"}";
    int libraryStatus = 200;
    // When false the listing has no creations, which gives the empty-library status.
    bool listCreation = true;

    // Turns the token poll into a 200 carrying token, account and email; the worker stores this
    // whole body as its credential.
    void confirmPairing (const juce::String& token = goodToken)
    {
        change ([&] (FakeService& s)
        {
            s.tokenStatus = 200;
            s.tokenBody = json (object ({ { "token", token }, { "accountId", accountId }, { "email", "ada@example.com" } }));
        });
    }

    static juce::String document() { return zevrin::test::modularDocument(); }

    static juce::String creationFile()
    {
        return json (object ({ { "format", "zevrin-licensed-v1" }, { "document", document() } }));
    }

private:
    // Called by the library handler with the mutex held; lists the one creation at revision 3,
    // with the checksum of the exact document served, marked as not installed.
    juce::String listing() const
    {
        juce::Array<juce::var> creations;
        if (listCreation)
            creations.add (object ({ { "id", creationId }, { "checksum", zevrin::checksum (document()) },
                                     { "kind", "effect" }, { "revision", 3 }, { "name", "Afterglow" },
                                     { "installed", false } }));
        return json (object ({ { "accountId", accountId }, { "creations", creations } }));
    }

    // Caller holds the mutex; the Authorization header is logged so tests can check which token a
    // request carried, empty when none.
    void record (const httplib::Request& request)
    {
        log.push_back ({ request.method, request.path, request.get_header_value ("Authorization"), request.body });
    }

    // Mutable so the const requests() can lock it.
    mutable std::mutex mutex;
    std::vector<Request> log;
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

/** Every snapshot the worker publishes, and every link it asks to open. */
class Recorder
{
public:
    // Notifies after releasing the lock, so a woken waitFor can take the mutex at once.
    void add (const LibraryView& view)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            views.push_back (view);
        }
        changed.notify_all();
    }

    // No notify: links are only read through openedLinks and never waited for.
    void addLink (const juce::String& url)
    {
        std::lock_guard<std::mutex> lock (mutex);
        links.add (url);
    }

    /** Waits (up to 20 s) for a snapshot that satisfies test; returns it, or fails. */
    template <typename Test>
    LibraryView waitFor (Test&& test, const char* what)
    {
        std::unique_lock<std::mutex> lock (mutex);
        // checked counts snapshots already tested, so each one is tested once however often the
        // wait wakes, spurious wakeups included.
        size_t checked = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        for (;;)
        {
            // test runs with the mutex held and must not call back into the recorder.
            for (; checked < views.size(); ++checked)
                if (test (views[checked]))
                    return views[checked];
            // On timeout the failure names the last status and a default LibraryView is returned,
            // so the caller's checks fail instead of hanging.
            if (changed.wait_until (lock, deadline) == std::cv_status::timeout)
            {
                ADD_FAILURE() << "no snapshot where " << what << "; last status: "
                              << (views.empty() ? juce::String ("none") : views.back().status);
                return {};
            }
        }
    }

    LibraryView waitForStatus (const juce::String& status)
    {
        // Also requires busy to be false, so a status shown while work is still going does not
        // count.
        return waitFor ([&] (const LibraryView& v) { return v.status == status && ! v.busy; }, status.toRawUTF8());
    }

    std::vector<LibraryView> all() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return views;
    }

    juce::StringArray openedLinks() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return links;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<LibraryView> views;
    juce::StringArray links;
};

class DeliveryWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A credential left by another test or run would make the worker connect at start.
        zevrin::clearDesktopCredential();
        ASSERT_TRUE (root.createDirectory());
    }

    void TearDown() override
    {
        // The worker thread stops first, before its credential is cleared and its folder removed.
        worker.reset();
        zevrin::clearDesktopCredential();
        root.deleteRecursively();
    }

    void pairingBody (const juce::String& link)
    {
        service.change ([&] (FakeService& s)
        {
            // The 64-character device code, the user code KQ4-7TZ and the given link make a usable
            // start reply.
            s.pairStartBody = json (object ({ { "deviceCode", deviceCode }, { "userCode", "KQ4-7TZ" }, { "verificationUrl", link } }));
        });
    }

    // A link on the service's own origin with the #connect= fragment, the form the worker opens;
    // other hosts, a missing #, or a host that only begins with the origin are not opened.
    juce::String confirmationLink() const { return service.origin() + "/#connect=KQ4-7TZ"; }

    /** Pairs with a confirmation carrying token, which must end the pairing with the credential
        message, disconnected, with nothing stored. */
    void expectPairingRefusesToken (const juce::String& token)
    {
        pairingBody (confirmationLink());
        service.confirmPairing (token);
        // start() comes after the replies are set, so the first poll already gets the
        // confirmation.
        start();
        worker->sendCommand (LibraryWorker::connectCommand);
        const auto ended = recorder->waitForStatus ("Could not save your secure connection. Check access to your system credential store and connect again.");
        EXPECT_FALSE (ended.connected);
        EXPECT_TRUE (ended.userCode.isEmpty());
        EXPECT_TRUE (zevrin::readDesktopCredential().isEmpty());
    }

    /** A fresh worker (and recorder) with short waits, on the fake service and a temporary folder. */
    void start (LibraryWorker::Timings timings = { 40, 40, 60000, 600000 })
    {
        // The old worker goes before the old recorder, whose raw pointer its callbacks hold.
        worker.reset();
        recorder = std::make_unique<Recorder>();
        worker = std::make_unique<LibraryWorker> (service.origin());
        // Timings, folder and callbacks are set before startThread, while no other thread reads
        // them; tests shorten the third value to repeat passes quickly and the fourth to make a
        // code expire.
        worker->timings = timings;
        worker->libraryRoot = root;
        worker->onView = [r = recorder.get()] (const LibraryView& v) { r->add (v); };
        worker->openLink = [r = recorder.get()] (const juce::String& url) { r->addLink (url); };
        worker->startThread();
    }

    void storeCredential (const juce::String& token)
    {
        // Stores the same JSON shape a confirmed pairing returns, so the worker starts as if
        // already paired.
        ASSERT_TRUE (zevrin::writeDesktopCredential (
            json (object ({ { "token", token }, { "accountId", accountId }, { "email", "ada@example.com" } }))));
    }

    // Members are destroyed in reverse order: worker before recorder, and service, declared first,
    // outlives both.
    FakeService service;
    std::unique_ptr<Recorder> recorder;
    // createTempFile only names a path; SetUp creates the directory.
    juce::File root = juce::File::createTempFile ("zevrin-library");
    std::unique_ptr<LibraryWorker> worker;
};

TEST_F (DeliveryWorker, StartsDisconnectedWithTheInitialViewAndNoRequest)
{
    start();
    // The first snapshot of all, taken before any command.
    const auto first = recorder->waitFor ([] (const LibraryView&) { return true; }, "a first snapshot");
    EXPECT_EQ (first.status, "Connect your account to bring your creations here.");
    EXPECT_FALSE (first.connected);
    EXPECT_FALSE (first.busy);
    EXPECT_TRUE (first.items.isEmpty());
    // The pause then shows that no pass starts without a credential.
    juce::Thread::sleep (200);
    EXPECT_EQ (service.count ("/api/desktop/library"), 0u);
}

TEST_F (DeliveryWorker, PairingConfirmedInTheBrowserDeliversTheLibrary)
{
    pairingBody (confirmationLink());
    start();
    worker->sendCommand (LibraryWorker::connectCommand);

    // Both snapshots must appear: a busy one while the browser is opened, then the idle pairing
    // one.
    recorder->waitFor ([] (const LibraryView& v) { return v.busy && v.status == "Opening your browser to connect" + ellipsis; }, "opening");
    const auto pairing = recorder->waitForStatus (pairingStatus);
    EXPECT_EQ (pairing.userCode, "KQ4-7TZ");
    EXPECT_EQ (pairing.verificationUrl, confirmationLink());
    EXPECT_FALSE (pairing.connected);

    // The start request names this computer and build; the first token poll follows at once.
    const auto startRequest = service.requests ("/api/desktop/pair/start").at (0);
    const auto sent = zevrin::parseJson (startRequest.body);
    EXPECT_EQ (sent["platform"].toString(), "linux");
    EXPECT_EQ (sent["version"].toString(), "0.9.0");
    EXPECT_EQ ((int) sent["protocol"], 2);
    EXPECT_EQ (sent["name"].toString(), juce::SystemStats::getComputerName());
    EXPECT_TRUE (startRequest.authorization.isEmpty());

    // Still waiting: the worker keeps polling with the device code.
    while (service.count ("/api/desktop/pair/token") < 3)
        juce::Thread::sleep (10);
    // Each poll body carries the device code from the start reply.
    EXPECT_EQ (zevrin::parseJson (service.requests ("/api/desktop/pair/token").at (0).body)["deviceCode"].toString(), deviceCode);
    // The confirmation link was opened exactly once, despite several polls.
    EXPECT_EQ (recorder->openedLinks(), juce::StringArray (confirmationLink()));

    service.confirmPairing();
    // Once confirmed, the pairing fields are cleared and the account shows the email from the
    // token reply.
    const auto confirmed = recorder->waitForStatus ("Connected. Receiving your creations" + ellipsis);
    EXPECT_TRUE (confirmed.connected);
    EXPECT_EQ (confirmed.account, "ada@example.com");
    EXPECT_TRUE (confirmed.userCode.isEmpty());
    EXPECT_TRUE (confirmed.verificationUrl.isEmpty());

    const auto done = recorder->waitForStatus (upToDateStatus);
    ASSERT_EQ (done.items.size(), 1);
    EXPECT_EQ (done.items[0].id, creationId);
    EXPECT_EQ (done.items[0].name, "Afterglow");
    EXPECT_EQ (done.items[0].revision, 3);

    // The whole confirmed reply is the stored credential; the library requests carry its token.
    juce::String confirmedBody;
    // Read through change() because tokenBody is guarded by the service mutex.
    service.change ([&] (FakeService& s) { confirmedBody = s.tokenBody; });
    EXPECT_EQ (zevrin::readDesktopCredential(), confirmedBody);
    EXPECT_EQ (service.requests ("/api/desktop/library").at (0).authorization, "Bearer " + goodToken);
    // One installed report follows the pass that delivered the creation.
    EXPECT_EQ (service.count ("/api/desktop/installed"), 1u);

    // Polling stopped with the confirmation.
    const auto polls = service.count ("/api/desktop/pair/token");
    // A pause much longer than the 40 ms waits would show any further poll.
    juce::Thread::sleep (200);
    EXPECT_EQ (service.count ("/api/desktop/pair/token"), polls);
}

TEST_F (DeliveryWorker, StoredCredentialConnectsAtStart)
{
    storeCredential (goodToken);
    start();
    const auto first = recorder->waitFor ([] (const LibraryView&) { return true; }, "a first snapshot");
    // With a credential the very first snapshot is already connected and checking.
    EXPECT_EQ (first.status, "Checking your Zevrin library" + ellipsis);
    EXPECT_TRUE (first.connected);
    EXPECT_EQ (first.account, "ada@example.com");
    EXPECT_EQ (recorder->waitForStatus (upToDateStatus).items.size(), 1);
}

TEST_F (DeliveryWorker, StoredCredentialWithoutTheTokenFormStartsDisconnectedButNamesTheAccount)
{
    // Lacks desktopTokenPrefix, so the stored token is not used, although the account name still
    // is.
    storeCredential ("abcd0123456789");
    start();
    const auto first = recorder->waitFor ([] (const LibraryView&) { return true; }, "a first snapshot");
    EXPECT_FALSE (first.connected);
    EXPECT_EQ (first.account, "ada@example.com");
    EXPECT_EQ (first.status, "Connect your account to bring your creations here.");
    juce::Thread::sleep (200);
    EXPECT_EQ (service.count ("/api/desktop/library"), 0u);
}

TEST_F (DeliveryWorker, UnusablePairingStartRepliesStartNoPairing)
{
    struct Case { int status; int codeLength; };
    // 500 and 404 fail by status; 63 and 65 fail by the length of an otherwise complete reply.
    for (const auto c : { Case { 500, 64 }, Case { 200, 63 }, Case { 200, 65 }, Case { 404, 64 } })
    {
        SCOPED_TRACE (juce::String (c.status) + " / " + juce::String (c.codeLength));
        service.change ([&] (FakeService& s)
        {
            s.pairStartStatus = c.status;
            s.pairStartBody = json (object ({ { "deviceCode", juce::String::repeatedString ("e", c.codeLength) },
                                              { "userCode", "AAA-BBB" }, { "verificationUrl", confirmationLink() } }));
        });
        // Counted before this case's worker starts, so only its own polls would raise it.
        const auto polls = service.count ("/api/desktop/pair/token");
        start();
        worker->sendCommand (LibraryWorker::connectCommand);
        // Uses waitFor rather than waitForStatus, so busy is checked separately below.
        const auto failed = recorder->waitFor ([&] (const LibraryView& v) { return v.status == pairingFailedStatus; }, "start failed");
        EXPECT_TRUE (failed.userCode.isEmpty());
        EXPECT_FALSE (failed.busy);
        juce::Thread::sleep (150);
        EXPECT_EQ (service.count ("/api/desktop/pair/token"), polls);
        EXPECT_TRUE (recorder->openedLinks().isEmpty());
    }
}

TEST_F (DeliveryWorker, ForeignConfirmationLinkIsNotOpenedButThePairingGoesOn)
{
    // Another host, a path instead of a fragment, and a host that merely begins with the origin's
    // text.
    for (const auto& link : { juce::String ("https://elsewhere.example/#connect=KQ4-7TZ"),
                              service.origin() + "/connect=KQ4-7TZ",
                              service.origin() + ".evil.example/#connect=KQ4-7TZ" })
    {
        SCOPED_TRACE (link);
        pairingBody (link);
        start();
        worker->sendCommand (LibraryWorker::connectCommand);
        recorder->waitForStatus (pairingStatus);
        // Two more polls after the pairing status show the pairing went on without opening
        // anything.
        const auto polls = service.count ("/api/desktop/pair/token");
        while (service.count ("/api/desktop/pair/token") < polls + 2)
            juce::Thread::sleep (10);
        EXPECT_TRUE (recorder->openedLinks().isEmpty());
    }
}

TEST_F (DeliveryWorker, PairingEndsWhenTheServiceRefusesTheCode)
{
    // Both 401 and 410 end the pairing with the same message.
    for (const auto status : { 401, 410 })
    {
        SCOPED_TRACE (status);
        // The body carries no error field, so the status alone decides.
        service.change ([&] (FakeService& s) { s.tokenStatus = status; s.tokenBody = "{}"; });
        pairingBody (confirmationLink());
        start();
        worker->sendCommand (LibraryWorker::connectCommand);
        const auto ended = recorder->waitForStatus ("The connection expired or was revoked. Connect again.");
        EXPECT_TRUE (ended.userCode.isEmpty());
        EXPECT_TRUE (ended.verificationUrl.isEmpty());
        EXPECT_FALSE (ended.connected);
        const auto polls = service.count ("/api/desktop/pair/token");
        juce::Thread::sleep (200);
        EXPECT_EQ (service.count ("/api/desktop/pair/token"), polls);
    }
}

TEST_F (DeliveryWorker, ServerErrorsWhilePollingAreIgnoredUntilConfirmation)
{
    // A 500 with a non-JSON body on every poll.
    service.change ([] (FakeService& s) { s.tokenStatus = 500; s.tokenBody = "oops"; });
    pairingBody (confirmationLink());
    start();
    worker->sendCommand (LibraryWorker::connectCommand);
    recorder->waitForStatus (pairingStatus);
    while (service.count ("/api/desktop/pair/token") < 3)
        juce::Thread::sleep (10);
    // The status is unchanged after three failed polls.
    EXPECT_EQ (recorder->all().back().status, pairingStatus);
    service.confirmPairing();
    EXPECT_TRUE (recorder->waitForStatus (upToDateStatus).connected);
}

TEST_F (DeliveryWorker, UnconfirmedCodeExpiresAndPollingStops)
{
    pairingBody (confirmationLink());
    // A fourth timing of 300 ms lets the code expire within the test.
    start ({ 40, 40, 60000, 300 });
    worker->sendCommand (LibraryWorker::connectCommand);
    const auto expired = recorder->waitForStatus ("The connection code expired. Click Connect account to start again.");
    EXPECT_TRUE (expired.userCode.isEmpty());
    EXPECT_TRUE (expired.verificationUrl.isEmpty());
    const auto polls = service.count ("/api/desktop/pair/token");
    EXPECT_GE (polls, 1u);
    juce::Thread::sleep (200);
    EXPECT_EQ (service.count ("/api/desktop/pair/token"), polls);
}

TEST_F (DeliveryWorker, UnusableConfirmationEndsThePairingWithTheCredentialMessage)
{
    // A token without the prefix, and an empty token.
    for (const auto& token : { juce::String ("abcd-no-prefix"), juce::String() })
    {
        SCOPED_TRACE (token);
        expectPairingRefusesToken (token);
    }
}

TEST_F (DeliveryWorker, PairingKeepsNoTokenTheClientWouldRefuseToSend)
{
    // A CR LF followed by a header line.
    const juce::String injected ("zdt_x\r\nX-Injected: 1");
    // Line breaks, a space, a tab, a DEL and a non-ASCII letter; each must be unsendable.
    const juce::String tokens[] = {
        injected,
        goodToken + "\nX-Injected: 1",
        "zdt_two words",
        "zdt_tab\there",
        goodToken + "\x7f",
        juce::String::fromUTF8 ("zdt_caf\xc3\xa9"),
    };

    // The rule is the client's own: a usable token reaches the service, none of these does.
    LibraryWorker client (service.origin());
    // The client calls http directly without starting its thread; the good token shows the route
    // counts one request.
    EXPECT_EQ (client.http ("GET", "/api/desktop/library", goodToken, {}).status, 200);
    ASSERT_EQ (service.count ("/api/desktop/library"), 1u);

    for (const auto& token : tokens)
    {
        SCOPED_TRACE (token.replace ("\r", "<CR>").replace ("\n", "<LF>"));
        EXPECT_FALSE (zevrin::sendableToken (token));
        // Status 0 means the request never left the client, as the unchanged count confirms.
        EXPECT_EQ (client.http ("GET", "/api/desktop/library", token, {}).status, 0);
        EXPECT_EQ (service.count ("/api/desktop/library"), 1u);

        expectPairingRefusesToken (token);
        // Stops the pairing worker before the next token, so its snapshots and requests do not mix
        // with the next case.
        worker.reset();
        EXPECT_EQ (service.count ("/api/desktop/library"), 1u);
    }

    // Such a token stored by an earlier version counts as no token: not connected, no passes.
    storeCredential (injected);
    start();
    const auto first = recorder->waitFor ([] (const LibraryView&) { return true; }, "a first snapshot");
    EXPECT_FALSE (first.connected);
    EXPECT_EQ (first.account, "ada@example.com");
    juce::Thread::sleep (200);
    // Still the single listing from the direct call at the start.
    EXPECT_EQ (service.count ("/api/desktop/library"), 1u);
}

TEST_F (DeliveryWorker, DisconnectForgetsTheConnectionAndKeepsTheFolder)
{
    storeCredential (goodToken);
    start();
    recorder->waitForStatus (upToDateStatus);

    worker->sendCommand (LibraryWorker::disconnectCommand);
    const auto gone = recorder->waitForStatus ("Disconnected. Reconnect this account to use its licensed creations.");
    EXPECT_FALSE (gone.connected);
    EXPECT_TRUE (gone.account.isEmpty());
    EXPECT_EQ (gone.items.size(), 1); // the folder still names the last account
    EXPECT_TRUE (zevrin::readDesktopCredential().isEmpty());

    // Disconnect is reported to the service with the old token and an empty JSON body.
    const auto disconnects = service.requests ("/api/desktop/disconnect");
    ASSERT_EQ (disconnects.size(), 1u);
    EXPECT_EQ (disconnects[0].authorization, "Bearer " + goodToken);
    EXPECT_EQ (disconnects[0].body, "{}");

    const auto listings = service.count ("/api/desktop/library");
    // No further passes after disconnecting.
    juce::Thread::sleep (200);
    EXPECT_EQ (service.count ("/api/desktop/library"), listings);
}

TEST_F (DeliveryWorker, RevokedTokenDisconnectsLocallyButKeepsTheAccountName)
{
    storeCredential (goodToken);
    // Every listing request now gets 401.
    service.change ([] (FakeService& s) { s.libraryStatus = 401; });
    start();
    const auto revoked = recorder->waitForStatus ("Your connection expired. Connect your account again.");
    EXPECT_FALSE (revoked.connected);
    EXPECT_EQ (revoked.account, "ada@example.com");
    EXPECT_TRUE (zevrin::readDesktopCredential().isEmpty());
    juce::Thread::sleep (200);
    // One listing only: after the 401 no pass is retried.
    EXPECT_EQ (service.count ("/api/desktop/library"), 1u);
}

TEST_F (DeliveryWorker, EmptyLibraryAndOfflineStatuses)
{
    storeCredential (goodToken);
    service.change ([] (FakeService& s) { s.listCreation = false; });
    // A third timing of 100 ms repeats passes quickly, so the 503 and the recovery both show
    // within the test.
    start ({ 40, 40, 100, 600000 });
    EXPECT_TRUE (recorder->waitForStatus ("Connected. Add a creation on the website and it will arrive here.").items.isEmpty());

    // A failing pass shows its message and the next pass follows on the interval.
    service.change ([] (FakeService& s) { s.libraryStatus = 503; });
    EXPECT_TRUE (recorder->waitForStatus ("Offline. Your installed creations are still ready to play.").connected);
    service.change ([] (FakeService& s) { s.libraryStatus = 200; s.listCreation = true; });
    EXPECT_EQ (recorder->waitForStatus (upToDateStatus).items.size(), 1);
}

TEST_F (DeliveryWorker, RefreshSynchronisesAtOnce)
{
    storeCredential (goodToken);
    start();
    recorder->waitForStatus (upToDateStatus);
    ASSERT_EQ (service.count ("/api/desktop/library"), 1u);

    worker->sendCommand (LibraryWorker::refreshCommand);
    // The second listing can only come from the refresh, as the pass interval here is 60 s.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (service.count ("/api/desktop/library") < 2 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);
    EXPECT_EQ (service.count ("/api/desktop/library"), 2u);
}

TEST_F (DeliveryWorker, LaterCommandReplacesOneNotYetTaken)
{
    storeCredential (goodToken);
    start ({ 60000, 60000, 60000, 600000 });
    recorder->waitForStatus (upToDateStatus);

    // Refresh, then disconnect before the worker wakes: only the disconnect happens.
    juce::Thread::sleep (100);
    // Stores the refresh as if queued but not yet taken; the disconnect sent next replaces it.
    worker->pendingCommand.store (LibraryWorker::refreshCommand);
    worker->sendCommand (LibraryWorker::disconnectCommand);
    recorder->waitForStatus ("Disconnected. Reconnect this account to use its licensed creations.");
    // Still one listing: the refresh never ran.
    EXPECT_EQ (service.count ("/api/desktop/library"), 1u);
}

TEST_F (DeliveryWorker, StopsPromptlyWhileWaiting)
{
    pairingBody (confirmationLink());
    // 60 s waits everywhere, so only a wake-up on destruction lets reset return quickly.
    start ({ 60000, 60000, 60000, 600000 });
    worker->sendCommand (LibraryWorker::connectCommand);
    recorder->waitForStatus (pairingStatus);
    worker.reset(); // would hang the test for a minute if the wait were not woken
    SUCCEED();
}
} // namespace
