/*
 * Exercises PageServer, a loopback HTTP server that serves one web view's resources under a random
 * secret path and checks each request's Host header. It puts a bridge script into the root HTML
 * document, takes batches of page events by POST to run on the message thread, and streams emitted
 * events to connected pages. The PageServerTest fixture builds a server whose resource provider
 * knows two paths and logs every path asked for, and whose listeners record each event with the
 * thread it ran on. Requests go through httplib clients wrapped in test::whilePumping, or through
 * RawConnection sockets for clients that misbehave, while PageStream keeps the event stream open
 * on its own thread. Load tests hold many slow or junk connections open and check that the page is
 * still answered, stalled clients are cut off and the server's thread count stays bounded.
 */
#include "platform/PageServer.h"

#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace zevrin;
using namespace std::chrono_literals;

namespace
{

// Copies with the string's own size, so the NUL bytes inside pictureText survive.
WebResource resource (const std::string& text, const char* mime)
{
    WebResource r;
    r.mimeType = mime;
    r.data.resize (text.size());
    std::memcpy (r.data.data(), text.data(), text.size());
    return r;
}

// Holds an absolute reference in CSS and another in an img tag, both of which the server must move
// under the secret root. The protocol-relative one must stay as written.
const std::string pageText = "<!DOCTYPE html><html><head><style>body{background:url(/materials/m.png)}"
                             "a{background:url(//elsewhere/x.png)}</style></head>"
                             "<body><img src=\"/materials/m.png\"><p>hello</p></body></html>";
// Built with an explicit length of 14 because the literal holds NUL bytes; from the pointer alone
// the string would end after its first eight bytes.
const std::string pictureText = std::string ("\x89PNG\r\n\x1a\n\0\0rest", 14);

// A view's server with two resources and a listener that records every event it gets.
struct PageServerTest : ::testing::Test
{
    struct Received
    {
        juce::String name;
        juce::var payload;
        bool onMessageThread;
    };

    test::MessageThread messageThread;
    std::vector<Received> received;
    // Every path the provider is asked for, in order and as it sees them, that is, without the
    // secret prefix.
    std::vector<juce::String> requestedPaths;
    std::unique_ptr<PageServer> server;

    // integration defaults to true here. The provider answers only "/" and "/materials/m.png" and
    // returns nullopt for any other path.
    WebViewOptions options (bool integration = true)
    {
        auto record = [this] (const char* name)
        {
            return [this, name] (const juce::var& payload)
            {
                received.push_back ({ name, payload, juce::MessageManager::getInstance()->isThisTheMessageThread() });
            };
        };

        return WebViewOptions()
            .withNativeIntegrationEnabled (integration)
            .withResourceProvider ([this] (const juce::String& path) -> std::optional<WebResource>
            {
                requestedPaths.push_back (path);

                if (path == "/")
                    return resource (pageText, "text/html");
                if (path == "/materials/m.png")
                    return resource (pictureText, "image/png");
                return std::nullopt;
            })
            .withEventListener ("first", record ("first"))
            .withEventListener ("second", record ("second"));
    }

    void SetUp() override
    {
        server = std::make_unique<PageServer> (options());
        // A fatal failure in SetUp skips the test body, so no test runs against a server that did
        // not start.
        ASSERT_TRUE (server->isRunning());
    }

    std::string secretPath() const
    {
        // getSubPath gives the root's path without its leading slash, such as "<secret>/", so
        // callers put "/" in front of it.
        return juce::URL (server->getResourceProviderRoot()).getSubPath().toStdString();
    }

    httplib::Client client() const
    {
        // A fresh client per call; 5-second timeouts make a server that never answers fail the
        // request instead of hanging the test.
        httplib::Client c ("127.0.0.1", server->getPort());
        c.set_connection_timeout (5);
        c.set_read_timeout (5);
        return c;
    }

    httplib::Result get (const std::string& path, const httplib::Headers& headers = {})
    {
        return test::whilePumping ([&] { return client().Get (path, headers); });
    }

    httplib::Result postEvents (const std::string& body, const std::string& path = {})
    {
        // Without an explicit path, events go to the secret root plus eventPostPath.
        const auto target = path.empty() ? "/" + secretPath() + PageServer::eventPostPath : path;
        return test::whilePumping ([&] { return client().Post (target, body, "application/json"); });
    }

    /** The page's event stream, read on a thread of its own until the object goes. */
    struct PageStream
    {
        explicit PageStream (PageServerTest& t) : test (t) {}

        ~PageStream() { close(); }

        // The reader's callback runs only when stream data arrives, so after stop is set an event
        // is emitted to make the server write once more. The callback then returns false, the Get
        // ends and the thread can be joined.
        void close()
        {
            stop = true;
            test.server->emitEvent ("wake", juce::var (3));
            if (reader.joinable())
                reader.join();
        }

        std::string text()
        {
            std::lock_guard<std::mutex> l (lock);
            return streamed;
        }

        bool contains (const std::string& part) { return text().find (part) != std::string::npos; }

        PageServerTest& test;
        std::atomic<bool> stop { false };
        std::mutex lock;
        std::string streamed;
        // Declared last, so test, stop, lock and streamed exist before the thread starts using
        // them. The Get blocks for as long as the stream lasts, and each chunk is appended under
        // lock because text() reads streamed from the test's thread.
        std::thread reader { [this]
        {
            test.client().Get ("/" + test.secretPath() + PageServer::eventStreamPath, [this] (const char* data, size_t length)
            {
                std::lock_guard<std::mutex> l (lock);
                streamed.append (data, length);
                return ! stop.load();
            });
        } };
    };
};

TEST_F (PageServerTest, ServesOnLoopbackUnderAPerViewSecretOfAtLeast128Bits)
{
    const auto root = server->getResourceProviderRoot();
    EXPECT_TRUE (root.startsWith ("http://127.0.0.1:" + juce::String (server->getPort()) + "/"));
    EXPECT_TRUE (root.endsWith ("/"));

    const auto secret = juce::String (secretPath()).trimCharactersAtEnd ("/");
    EXPECT_GE (secret.length(), 32);  // hex digits: 4 bits each
    EXPECT_TRUE (secret.containsOnly ("0123456789abcdef"));

    // A second server built from the same options must get its own secret; the two roots are
    // compared on the part after the port.
    PageServer other (options());
    EXPECT_NE (other.getResourceProviderRoot().fromLastOccurrenceOf (":", false, false).fromFirstOccurrenceOf ("/", false, false),
               root.fromLastOccurrenceOf (":", false, false).fromFirstOccurrenceOf ("/", false, false));
}

TEST_F (PageServerTest, RefusesRequestsWithoutTheSecretOrWithAForeignHost)
{
    const auto port = std::to_string (server->getPort());
    const auto secret = secretPath();  // "<secret>/"
    const auto ownHost = "127.0.0.1:" + port;

    struct Case
    {
        const char* what;
        std::string path;
        std::string host;
        int status;
    };

    const std::vector<Case> cases {
        { "own page", "/" + secret, ownHost, 200 },
        { "own picture", "/" + secret + "materials/m.png", ownHost, 200 },
        { "no secret", "/", ownHost, 403 },
        { "no secret, resource path", "/materials/m.png", ownHost, 403 },
        { "secret without its slash", "/" + secret.substr (0, secret.size() - 1), ownHost, 403 },
        { "secret one digit short", "/" + secret.substr (1), ownHost, 403 },
        { "another secret", "/" + std::string (secret.size() - 1, 'a') + "/", ownHost, 403 },
        { "secret in the query only", "/?s=" + secret, ownHost, 403 },
        { "rebound name", "/" + secret, "attacker.example:" + port, 403 },
        { "localhost name", "/" + secret, "localhost:" + port, 403 },
        { "other port", "/" + secret, "127.0.0.1:1", 403 },
        { "no port", "/" + secret, "127.0.0.1", 403 },
        { "empty host", "/" + secret, "", 403 },
    };

    for (const auto& c : cases)
    {
        auto result = get (c.path, { { "Host", c.host } });
        ASSERT_TRUE (result) << c.what;
        EXPECT_EQ (result->status, c.status) << c.what;

        // A refusal carries no body, so nothing of a page or resource comes back with a 403.
        if (c.status != 200)
        {
            EXPECT_TRUE (result->body.empty()) << c.what;
        }
    }

    // Refused requests never reach the resource provider.
    EXPECT_EQ (requestedPaths, (std::vector<juce::String> { "/", "/materials/m.png" }));

    // Page events without the secret or from a foreign host are dropped unread.
    auto noSecret = postEvents (R"([{"name":"first","payload":{}}])", std::string ("/") + PageServer::eventPostPath);
    ASSERT_TRUE (noSecret);
    EXPECT_EQ (noSecret->status, 403);

    auto foreign = test::whilePumping ([&]
    {
        return client().Post ("/" + secret + PageServer::eventPostPath, { { "Host", "attacker.example:" + port } },
                              R"([{"name":"first","payload":{}}])", "application/json");
    });
    ASSERT_TRUE (foreign);
    EXPECT_EQ (foreign->status, 403);

    // Accepted events would reach the listeners through the message thread, so messages are pumped
    // for 50 ms before checking that none arrived.
    test::pumpMessages (50ms);
    EXPECT_TRUE (received.empty());
}

TEST_F (PageServerTest, AnswersNotFoundForEveryPathTheProviderDoesNotKnow)
{
    const auto root = "/" + secretPath();

    // Near misses of the known path (another case, an extra or doubled slash, dot segments),
    // percent-encoded ones and unknown names must each get 404, never the picture.
    for (const std::string rest : { "index.html", "materials/M.png", "materials/m.png/", "materials//m.png",
                                    "materials/../materials/m.png", "%2e%2e/etc/passwd", "__bridge/other",
                                    // Decoded paths that are no well-formed text: overlong, cut short, a NUL.
                                    "%C0%80%C0%80%C0%80%C0%80", "materials/m.png%E2", "materials/m.png%00" })
    {
        auto result = get (root + rest);
        ASSERT_TRUE (result) << rest;
        EXPECT_EQ (result->status, 404) << rest;
    }

    // Events travel by POST only on their own path.
    auto wrongPost = postEvents ("[]", root + "materials/m.png");
    ASSERT_TRUE (wrongPost);
    EXPECT_EQ (wrongPost->status, 404);
}

TEST_F (PageServerTest, SendsNoCorsHeaders)
{
    const auto root = "/" + secretPath();
    const httplib::Headers fromElsewhere { { "Origin", "http://attacker.example" } };

    // Covers a served page, a served picture, a 404, a 403 without the secret and a preflight
    // OPTIONS request, so no answer of any kind may carry Access-Control- headers.
    std::vector<httplib::Result> results;
    results.push_back (get (root, fromElsewhere));
    results.push_back (get (root + "materials/m.png", fromElsewhere));
    results.push_back (get (root + "nothing", fromElsewhere));
    results.push_back (get ("/", fromElsewhere));
    results.push_back (test::whilePumping ([&]
    {
        return client().Options (root + PageServer::eventPostPath,
                                 { { "Origin", "http://attacker.example" }, { "Access-Control-Request-Method", "POST" } });
    }));

    for (auto& result : results)
    {
        ASSERT_TRUE (result);

        for (const auto& [name, value] : result->headers)
            EXPECT_FALSE (juce::String (name).startsWithIgnoreCase ("Access-Control-")) << name;
    }
}

TEST_F (PageServerTest, ServesResourcesByteExactAndTheRootDocumentWithTheBridgeScript)
{
    const auto root = "/" + secretPath();

    auto picture = get (root + "materials/m.png");
    ASSERT_TRUE (picture);
    EXPECT_EQ (picture->body, pictureText);
    EXPECT_EQ (picture->get_header_value ("Content-Type"), "image/png");

    auto page = get (root);
    ASSERT_TRUE (page);
    EXPECT_EQ (page->get_header_value ("Content-Type"), "text/html");
    const auto& body = page->body;

    // The doctype stays first (a script before it would switch the page to quirks mode), the
    // bridge follows, then the page's own text.
    EXPECT_EQ (body.rfind ("<!DOCTYPE html>", 0), 0u);
    const auto script = body.find ("window.__JUCE__ = {");
    const auto pageHead = body.find ("<html>");
    ASSERT_NE (script, std::string::npos);
    ASSERT_NE (pageHead, std::string::npos);
    EXPECT_LT (script, pageHead);

    // Absolute references move under the secret root; others stay as they are.
    EXPECT_NE (body.find ("url(" + root + "materials/m.png)"), std::string::npos);
    EXPECT_NE (body.find ("src=\"" + root + "materials/m.png\""), std::string::npos);
    EXPECT_NE (body.find ("url(//elsewhere/x.png)"), std::string::npos);
    EXPECT_NE (body.find ("<p>hello</p>"), std::string::npos);
}

TEST (PageServerDocument, LeavesDocumentsWithoutIntegrationUntouched)
{
    test::MessageThread messageThread;
    // No withNativeIntegrationEnabled here: the document must come back byte for byte, and the
    // event path must not exist.
    PageServer server (WebViewOptions().withResourceProvider ([] (const juce::String&) -> std::optional<WebResource>
    {
        return resource ("<html>plain</html>", "text/html");
    }));

    const auto path = juce::URL (server.getResourceProviderRoot()).getSubPath().toStdString();
    auto result = test::whilePumping ([&] { return httplib::Client ("127.0.0.1", server.getPort()).Get ("/" + path); });
    ASSERT_TRUE (result);
    EXPECT_EQ (result->body, "<html>plain</html>");

    auto events = test::whilePumping ([&]
    {
        return httplib::Client ("127.0.0.1", server.getPort()).Post ("/" + path + PageServer::eventPostPath, "[]", "application/json");
    });
    ASSERT_TRUE (events);
    EXPECT_EQ (events->status, 404);
}

TEST_F (PageServerTest, RunsPageEventsOnTheMessageThreadInTheOrderSent)
{
    // Many small requests and some batches, sent one after the other as the page's script does.
    const auto root = "/" + secretPath();
    constexpr int requests = 60;

    auto statuses = test::whilePumping ([&]
    {
        std::vector<int> codes;
        // One client sends every request, each after the previous one's answer, as the page's
        // script does.
        auto c = client();

        for (int i = 0; i < requests; ++i)
        {
            juce::String body;

            // Every third request (i = 0, 3, 6, ...) carries first with n = 2i, an unknown name,
            // and second with n = 2i + 1; the others carry only second with 2i. The unknown entry
            // is dropped, so 60 requests yield 60 + 20 = 80 events.
            if (i % 3 == 0)
                body << "[{\"name\":\"first\",\"payload\":{\"n\":" << (2 * i) << "}},"
                     << "{\"name\":\"unknown\",\"payload\":{}},"
                     << "{\"name\":\"second\",\"payload\":{\"n\":" << (2 * i + 1) << "}}]";
            else
                body << "[{\"name\":\"second\",\"payload\":{\"n\":" << (2 * i) << "}}]";

            auto r = c.Post (root + PageServer::eventPostPath, body.toStdString(), "application/json");
            codes.push_back (r ? r->status : -1);
        }

        return codes;
    });

    for (auto status : statuses)
        EXPECT_EQ (status, 204);

    const size_t expected = requests + requests / 3;
    ASSERT_TRUE (test::pumpUntil ([&] { return received.size() >= expected; }));
    // After the expected count is reached, another 20 ms of pumping lets any surplus event show up
    // before the exact count is checked.
    test::pumpMessages (20ms);
    ASSERT_EQ (received.size(), expected);

    int last = -1;

    for (const auto& event : received)
    {
        EXPECT_TRUE (event.onMessageThread);
        const int n = event.payload["n"];
        // n rising across all events shows that the order of requests, and of entries within a
        // batch, is kept.
        EXPECT_GT (n, last);
        // Worked: n = 6 comes from i = 3, and 6 / 2 = 3 is a multiple of three, so it is first. n
        // = 7 is odd, so second; n = 8 gives 8 / 2 = 4, so second.
        EXPECT_EQ (event.name, (n % 2 == 1 || (n / 2) % 3 != 0) ? juce::String ("second") : juce::String ("first"));
        last = n;
    }
}

TEST_F (PageServerTest, RefusesMalformedEventBatches)
{
    for (const std::string body : { "", "{\"name\":\"first\"}", "[{\"name\":\"first\",", "not json" })
    {
        auto result = postEvents (body);
        ASSERT_TRUE (result) << body;
        EXPECT_EQ (result->status, 400) << body;
    }

    // Entries without a usable name are skipped; the rest of the batch still arrives.
    auto result = postEvents (R"([{"payload":{}},{"name":7},{"name":"first","payload":{"ok":true}}])");
    ASSERT_TRUE (result);
    EXPECT_EQ (result->status, 204);
    ASSERT_TRUE (test::pumpUntil ([&] { return ! received.empty(); }));
    test::pumpMessages (20ms);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_TRUE ((bool) received[0].payload["ok"]);
}

TEST_F (PageServerTest, StreamsEventsToConnectedPagesOnly)
{
    server->emitEvent ("early", juce::var (1));  // nobody listens yet: lost

    PageStream stream (*this);

    // Emitting only once the stream counts as connected keeps the following events from being lost
    // as early was.
    ASSERT_TRUE (test::pumpUntil ([&] { return server->connectedPages() == 1; }));

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("text", "two\nlines");
    payload->setProperty ("value", 0.1);
    server->emitEvent ("creation", juce::var (payload));
    server->emitEvent ("second", juce::var (2));

    // Server-sent event framing: each event is one "data: " line of JSON followed by a blank line.
    // The newline inside the text is escaped as \n, so it cannot end the line.
    const std::string first = "data: {\"name\": \"creation\", \"payload\": {\"text\": \"two\\nlines\", \"value\": 0.1}}\n\n";
    const std::string second = "data: {\"name\": \"second\", \"payload\": 2}\n\n";

    ASSERT_TRUE (test::pumpUntil ([&] { return stream.contains (second); }));
    stream.close();

    const auto streamed = stream.text();
    EXPECT_EQ (streamed.find ("early"), std::string::npos);
    EXPECT_LT (streamed.find (first), streamed.find (second));
    EXPECT_TRUE (test::pumpUntil ([&] { return server->connectedPages() == 0; }));
}

namespace
{
/** A raw client connection to the server, for clients no library would write. */
struct RawConnection
{
    explicit RawConnection (int port)
    {
        socket = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = socket >= 0 && ::connect (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    }

    ~RawConnection()
    {
        if (socket >= 0)
            ::close (socket);
    }

    void send (const std::string& text) const
    {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error instead
        // of SIGPIPE. MSG_DONTWAIT keeps a full buffer from blocking the sending thread. The
        // result is ignored, since the tests judge only the server's reaction.
        [[maybe_unused]] auto sent = ::send (socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    /** True once the server has ended the connection (end of stream or reset); reads and drops
        whatever it sent before. */
    bool closedByServer() const
    {
        char buffer[4096];

        for (;;)
        {
            // Nonblocking read: 0 means the server ended the stream. EAGAIN, EWOULDBLOCK or EINTR
            // mean still open, while any other error, such as a reset, counts as closed. Positive
            // counts loop again to drain what was sent.
            const auto got = ::recv (socket, buffer, sizeof (buffer), MSG_DONTWAIT);

            if (got == 0)
                return true;
            if (got < 0)
                return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        }
    }

    int socket = -1;
    bool connected = false;
};
} // namespace

TEST_F (PageServerTest, ServesThePageWhileManySlowConnectionsAreOpen)
{
    const auto port = server->getPort();
    const auto root = "/" + secretPath();
    // A complete GET for the page. The slow clients send it one byte per second, so each head
    // takes as many seconds as it has bytes.
    const std::string head = "GET " + root + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port) + "\r\n\r\n";

    const auto timedPage = [&]
    {
        const auto start = std::chrono::steady_clock::now();
        auto page = get (root);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE (page && page->status == 200);
        return micros;
    };
    const auto alone = timedPage();

    // 64 local clients sending their request heads one byte a second, 16 that send nothing, and
    // one that showed the secret but sends its body just as slowly.
    std::vector<std::unique_ptr<RawConnection>> slow, idle;
    for (int i = 0; i < 80; ++i)
    {
        // One in five goes to idle: 16 idle and 64 slow of the 80.
        auto& group = i % 5 == 4 ? idle : slow;
        group.push_back (std::make_unique<RawConnection> (port));
        ASSERT_TRUE (group.back()->connected);
    }

    RawConnection slowBody (port);
    ASSERT_TRUE (slowBody.connected);
    // Declares a 100-byte body, then supplies one byte per second.
    slowBody.send ("POST " + root + PageServer::eventPostPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port)
                   + "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n");

    // Ends the helper thread however the test ends.
    std::atomic<bool> stop { false };
    std::thread trickle;
    // Its destructor runs however the test leaves this scope, a failed ASSERT included, and joins
    // trickle. Declared after the connections and the thread object, it is destroyed before them,
    // so the thread never outlives what it uses and no joinable std::thread is destroyed.
    struct Finish
    {
        std::function<void()> run;
        ~Finish() { run(); }
    } finish { [&]
    {
        stop = true;
        if (trickle.joinable())
            trickle.join();
    } };

    trickle = std::thread ([&]
    {
        // at % head.size() walks through the head and wraps, so each pass sends every slow client
        // its next byte. The pause is one second in 10 ms steps, so stop is noticed within about
        // 10 ms.
        for (size_t at = 0; ! stop; ++at)
        {
            for (auto& c : slow)
                c->send (head.substr (at % head.size(), 1));
            slowBody.send ("[");

            for (int i = 0; i < 100 && ! stop; ++i)
                std::this_thread::sleep_for (10ms);
        }
    });

    // Two rounds of bytes: every slow client is connected and has begun its head.
    std::this_thread::sleep_for (1500ms);

    // The limit is generous on purpose (a loaded machine); the figure itself is reported.
    const auto micros = timedPage();
    RecordProperty ("answerMicroseconds", (int) micros);
    RecordProperty ("answerMicrosecondsAlone", (int) alone);
    std::cout << "page answered in " << micros / 1000.0 << " ms beside 64 slow and 16 idle connections ("
              << alone / 1000.0 << " ms without them)\n";
    EXPECT_LT (micros, 5000000);

    // The page's own event stream opens and carries events, and its events arrive, meanwhile.
    PageStream stream (*this);
    ASSERT_TRUE (test::pumpUntil ([&] { return server->connectedPages() == 1; }, 5s));
    server->emitEvent ("second", juce::var (7));
    ASSERT_TRUE (test::pumpUntil ([&] { return stream.contains ("\"payload\": 7"); }, 5s));

    auto posted = postEvents (R"([{"name":"first","payload":{"n":1}}])");
    ASSERT_TRUE (posted);
    EXPECT_EQ (posted->status, 204);
    EXPECT_TRUE (test::pumpUntil ([&] { return received.size() == 1; }, 5s));

    // Heads and bodies that never complete are cut off: every slow or idle client ends up
    // disconnected, the slow ones while they are still sending.
    auto allClosed = [&]
    {
        // closedByServer is called before && so that every connection is read on every poll,
        // draining what the server sent, rather than stopping at the first open one.
        bool closed = slowBody.closedByServer();
        for (auto* group : { &slow, &idle })
            for (auto& c : *group)
                closed = c->closedByServer() && closed;
        return closed;
    };
    EXPECT_TRUE (test::pumpUntil (allClosed, 20s));
}

namespace
{
// Counts the entries of /proc/self/task, one per thread of this process on Linux, skipping "." and
// "..". Gives 0 if the directory cannot be opened.
int threadCount()
{
    int count = 0;
    if (auto* dir = ::opendir ("/proc/self/task"))
    {
        while (auto* entry = ::readdir (dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir (dir);
    }
    return count;
}
} // namespace

TEST_F (PageServerTest, AnswersThePageThroughBurstsOfConnectionsWithABoundedNumberOfThreads)
{
    constexpr int rounds = 5, burst = 1000;
    const auto port = server->getPort();
    const auto root = "/" + secretPath();

    // A burst holds a thousand descriptors on our side of the connections.
    rlimit files {};
    // Raises only the soft limit, and only when the hard limit allows 4096; otherwise the test
    // runs with the limit it has.
    if (::getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096 && files.rlim_max >= 4096)
    {
        files.rlim_cur = 4096;
        ::setrlimit (RLIMIT_NOFILE, &files);
    }

    const int baseline = threadCount(); // this thread and the server's reading thread among them
    std::atomic<int> peak { baseline };
    std::atomic<bool> stop { false }, pageTurn { false };
    std::thread sampler, hostile;
    struct Finish
    {
        std::function<void()> run;
        ~Finish() { run(); }
    } finish { [&]
    {
        stop = true;
        for (auto* t : { &sampler, &hostile })
            if (t->joinable())
                t->join();
    } };

    sampler = std::thread ([&]
    {
        while (! stop)
        {
            const int now = threadCount();
            // Stores now in peak only while it is larger; a failed exchange reloads seen, and the
            // condition is checked again.
            for (int seen = peak; now > seen && ! peak.compare_exchange_weak (seen, now);) {}
            std::this_thread::sleep_for (200us);
        }
    });

    // The page's event stream stays open through every burst.
    PageStream stream (*this);
    ASSERT_TRUE (test::pumpUntil ([&] { return server->connectedPages() == 1; }, 5s));

    const std::string ownHost = "Host: 127.0.0.1:" + std::to_string (port) + "\r\n";
    int pagesAnswered = 0, eventsAnswered = 0;

    for (int round = 0; round < rounds; ++round)
    {
        // Local clients that send nothing, half a head, a head without the secret, or no HTTP at
        // all; the idle ones go away halfway through, the rest at the end of the round.
        hostile = std::thread ([&]
        {
            std::vector<std::unique_ptr<RawConnection>> connections;
            for (int i = 0; i < burst && ! stop; ++i)
            {
                connections.push_back (std::make_unique<RawConnection> (port));
                // Four kinds in turn by i % 4: 0 sends nothing, 1 sends a page head cut off inside
                // its Host line, 2 a complete head without the secret, and 3 bytes that are no
                // HTTP.
                switch (i % 4)
                {
                    case 0: break;
                    case 1: connections.back()->send ("GET " + root + " HTTP/1.1\r\nHo"); break;
                    case 2: connections.back()->send ("GET / HTTP/1.1\r\n" + ownHost + "\r\n"); break;
                    default: connections.back()->send (std::string ("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)); break;
                }
                // Halfway, at i = 500, the main thread is released to request the page while the
                // burst goes on. The connections at indices 0, 4, 8, and so on, the ones that sent
                // nothing, are closed then; the rest stay open until the vector goes at the end of
                // the thread.
                if (i == burst / 2)
                {
                    pageTurn = true;
                    for (size_t c = 0; c < connections.size(); c += 4)
                        connections[c].reset();
                }
            }
        });

        // Spins until the burst is halfway, then clears the flag for the next round.
        while (! pageTurn)
            std::this_thread::yield();
        pageTurn = false;

        const auto page = get (root);
        pagesAnswered += page && page->status == 200 && page->body.find ("<p>hello</p>") != std::string::npos ? 1 : 0;
        // As the page's bridge script does, a POST that got no reply at all goes again.
        auto posted = postEvents ("[{\"name\":\"first\",\"payload\":{\"n\":" + std::to_string (round) + "}}]");
        // Retries only when there was no reply at all, up to five attempts in total; a reply of
        // any status is kept and checked.
        for (int attempt = 1; attempt < 5 && ! posted; ++attempt)
            posted = postEvents ("[{\"name\":\"first\",\"payload\":{\"n\":" + std::to_string (round) + "}}]");
        eventsAnswered += posted && posted->status == 204 ? 1 : 0;
        // Joined before the next round, since assigning a new thread to a joinable std::thread
        // would call std::terminate.
        hostile.join();
    }

    // Every answered POST must produce exactly one event; a retried batch that also ran the first
    // time would break the equality.
    ASSERT_TRUE (test::pumpUntil ([&] { return received.size() == (size_t) eventsAnswered; }, 5s));
    server->emitEvent ("second", juce::var (7));
    const bool streamKept = test::pumpUntil ([&] { return stream.contains ("\"payload\": 7"); }, 5s);

    stop = true;
    sampler.join();

    // Beside the baseline: the sampler, the stream's reader, the burst's thread and the thread
    // that makes the page's requests.
    const int helpers = 4;
    // Worked: a baseline of 3 and a peak of 20 leave 20 - 3 - 4 = 13 threads credited to the
    // server, which must be at most 16.
    const int serverThreads = peak - baseline - helpers;
    RecordProperty ("peakThreads", peak.load());
    std::cout << rounds << " bursts of " << burst << " connections: page answered " << pagesAnswered << "/" << rounds
              << ", events " << eventsAnswered << "/" << rounds << ", threads peaked at " << peak << " (" << baseline
              << " before, so at most " << serverThreads << " worker threads)\n";

    EXPECT_EQ (pagesAnswered, rounds);
    EXPECT_EQ (eventsAnswered, rounds);
    EXPECT_TRUE (streamKept);
    EXPECT_LE (serverThreads, 16);
}

TEST (PageServerLifetime, StopsWithAPageConnectedAndDropsLateEvents)
{
    test::MessageThread messageThread;
    int calls = 0;
    auto server = std::make_unique<PageServer> (WebViewOptions()
        .withNativeIntegrationEnabled()
        .withEventListener ("first", [&] (const juce::var&) { ++calls; }));

    const auto port = server->getPort();
    const auto path = "/" + juce::URL (server->getResourceProviderRoot()).getSubPath().toStdString();

    std::thread reader ([&]
    {
        httplib::Client c ("127.0.0.1", port);
        // The callback never asks to stop, so the Get returns only when the server ends the stream
        // or the connection fails.
        c.Get (path + PageServer::eventStreamPath, [] (const char*, size_t) { return true; });
    });

    ASSERT_TRUE (test::pumpUntil ([&] { return server->connectedPages() == 1; }));

    // An event that has reached the message queue but not yet run when the server goes.
    auto posted = httplib::Client ("127.0.0.1", port).Post (path + PageServer::eventPostPath,
                                                            R"([{"name":"first","payload":{}}])", "application/json");
    ASSERT_TRUE (posted);

    server.reset();  // must not wait for the open stream
    reader.join();

    test::pumpMessages (20ms);
    // The queued event's message is pumped only after the server is gone, and its listener must
    // not have run.
    EXPECT_EQ (calls, 0);
}

} // namespace
