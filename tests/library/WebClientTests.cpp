// LibraryWorker::http against the fake web service: headers, local refusals, the reply cap,
// redirects and statuses, broken transfers and the stop request.

#include "documents/Documents.h"
#include "library/LibraryFolder.h"
#include "library/LibraryWorker.h"
#include "tests/library/LibraryFixtures.h"

#include <gtest/gtest.h>

#include <thread>

namespace zevrin::test
{
namespace
{
const juce::String token = "zdt_client";
const juce::String account = uuid (1);
const juce::String libraryPath = "/api/desktop/library";

struct ClientRig
{
    FakeService service;
    LibraryWorker client { service.origin() };

    void setFaults (const juce::Array<juce::var>& faults)
    {
        auto a = object ({ { "token", token }, { "accountId", account }, { "email", "a@example.com" },
                           { "creations", juce::Array<juce::var>() } });
        service.setFixture (object ({ { "accounts", array ({ a }) }, { "faults", faults } }));
    }
};

juce::var fault (const juce::String& kind, std::initializer_list<std::pair<const char*, juce::var>> more = {},
                 const juce::String& match = "GET /api/desktop/library")
{
    auto f = object ({ { "match", match }, { "fault", kind } });
    for (const auto& [name, value] : more)
        f.getDynamicObject()->setProperty (name, value);
    return f;
}
} // namespace

TEST (WebClient, GetSendsAcceptVersionAndTokenButNoContentType)
{
    ClientRig rig;
    rig.setFaults ({});
    const auto reply = rig.client.http ("GET", libraryPath, token, "ignored");
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (parseJson (reply.body)["accountId"].toString(), account);

    const auto requests = rig.service.requests();
    ASSERT_EQ (requests.size(), 1);
    const auto headers = requests[0]["headers"];
    EXPECT_EQ (requests[0]["method"].toString(), "GET");
    EXPECT_EQ (requests[0]["body"].toString(), "");
    EXPECT_EQ (headers["Accept"].toString(), "application/json");
    EXPECT_EQ (headers["X-Zevrin-Desktop-Version"].toString(), "0.9.0");
    EXPECT_EQ (headers["Authorization"].toString(), "Bearer " + token);
    EXPECT_FALSE (headers.hasProperty ("Content-Type"));
}

TEST (WebClient, PostWithoutTokenSendsBodyAndContentTypeButNoAuthorization)
{
    ClientRig rig;
    rig.setFaults ({});
    const juce::String body = juce::String::fromUTF8 ("{\n  \"deviceCode\": \"caf\xc3\xa9\"\n}");
    const auto reply = rig.client.http ("POST", "/api/desktop/pair/token", {}, body);
    EXPECT_EQ (reply.status, 400); // the fake service knows no such device code

    const auto requests = rig.service.requests();
    ASSERT_EQ (requests.size(), 1);
    const auto headers = requests[0]["headers"];
    EXPECT_EQ (requests[0]["method"].toString(), "POST");
    EXPECT_EQ (requests[0]["body"].toString(), body);
    EXPECT_EQ (headers["Content-Type"].toString(), "application/json");
    EXPECT_EQ (headers["Accept"].toString(), "application/json");
    EXPECT_FALSE (headers.hasProperty ("Authorization"));
}

// Only Host and the user agent come from the transport itself; nothing else of its own (no
// "Accept: */*", no "Expect: 100-continue" before a larger body, no encodings) joins our lines.
TEST (WebClient, HeaderBlockIsExactlyOursInItsOrder)
{
    ClientRig rig;
    rig.setFaults ({});
    struct Case { const char* what; juce::String method, path, token, body, names; };
    const Case cases[] = {
        { "GET with a token", "GET", libraryPath, token, {},
          "Host User-Agent Accept X-Zevrin-Desktop-Version Authorization" },
        { "GET without a token", "GET", libraryPath, {}, {},
          "Host User-Agent Accept X-Zevrin-Desktop-Version" },
        { "POST without a token", "POST", "/api/desktop/pair/token", {}, "{}",
          "Host User-Agent Accept X-Zevrin-Desktop-Version Content-Type Content-length" },
        { "POST with a token and a 4,000-byte body", "POST", "/api/desktop/installed", token,
          "{\"x\": \"" + juce::String::repeatedString ("y", 3990) + "\"}",
          "Host User-Agent Accept X-Zevrin-Desktop-Version Authorization Content-Type Content-length" },
    };
    for (const auto& c : cases)
    {
        const int before = rig.service.requests().size();
        rig.client.http (c.method, c.path, c.token, c.body);
        const auto requests = rig.service.requests();
        ASSERT_EQ (requests.size(), before + 1) << c.what;
        const auto& request = requests.getReference (before);
        juce::StringArray names;
        if (auto* headers = request["headers"].getDynamicObject())
            for (const auto& property : headers->getProperties())
                names.add (property.name.toString());
        EXPECT_EQ (names.joinIntoString (" "), c.names) << c.what;
        EXPECT_EQ (request["body"].toString(), c.body) << c.what;
        EXPECT_EQ (request["headers"]["Accept"].toString(), "application/json") << c.what;
        EXPECT_TRUE (request["headers"]["User-Agent"].toString().startsWith ("curl/")) << c.what;
        if (c.method == "POST")
        {
            EXPECT_EQ (request["headers"]["Content-length"].toString(), juce::String (static_cast<int> (c.body.getNumBytesAsUTF8())))
                << c.what;
        }
    }
}

TEST (WebClient, RefusesLocallyWithoutTouchingTheNetwork)
{
    ClientRig rig;
    rig.setFaults ({});
    struct Case { const char* what; juce::String method, path, token; };
    const Case cases[] = {
        { "outside the prefix", "GET", "/api/other/library", token },
        { "prefix without its slash", "GET", "/api/desktop", token },
        { "absolute URL", "GET", "http://127.0.0.1:1/api/desktop/library", token },
        { "dot segments", "GET", "/api/desktop/../admin", token },
        { "encoded dot segments", "GET", "/api/desktop/%2e%2e/admin", token },
        { "line break in the path", "GET", "/api/desktop/library\r\nX-Evil: 1", token },
        { "line break in the token", "GET", libraryPath, "zdt_a\r\nX-Evil: 1" },
        { "another method", "DELETE", libraryPath, token },
    };
    for (const auto& c : cases)
    {
        const auto reply = rig.client.http (c.method, c.path, c.token, {});
        EXPECT_EQ (reply.status, 0) << c.what;
        EXPECT_TRUE (reply.body.isEmpty()) << c.what;
    }
    EXPECT_TRUE (rig.service.requestLines().isEmpty());
}

TEST (WebClient, StopRequestedBeforehandMeansNoRequest)
{
    ClientRig rig;
    rig.setFaults ({});
    rig.client.signalThreadShouldExit();
    const auto reply = rig.client.http ("GET", libraryPath, token, {});
    EXPECT_EQ (reply.status, 0);
    EXPECT_TRUE (rig.service.requestLines().isEmpty());
}

TEST (WebClient, RepliesComeBackWithTheirStatusAndBody)
{
    ClientRig rig;
    for (int status : { 401, 403, 410, 500 })
    {
        rig.setFaults ({ fault ("status", { { "status", status }, { "body", "{\"error\":\"e" + juce::String (status) + "\"}" } }) });
        const auto reply = rig.client.http ("GET", libraryPath, token, {});
        EXPECT_EQ (reply.status, status);
        EXPECT_EQ (reply.body, "{\"error\":\"e" + juce::String (status) + "\"}");
    }
}

TEST (WebClient, RedirectIsReturnedAndNotFollowed)
{
    ClientRig rig;
    rig.setFaults ({ fault ("redirect", { { "location", "/redirected-target" }, { "body", "moved" } }) });
    const auto reply = rig.client.http ("GET", libraryPath, token, {});
    EXPECT_EQ (reply.status, 302);
    EXPECT_EQ (reply.body, "moved");
    EXPECT_EQ (rig.service.requestLines(), juce::StringArray (juce::Array<juce::String> { "GET " + libraryPath }));
}

TEST (WebClient, BodiesUpToTheCapAreReturnedWhole)
{
    ClientRig rig;
    rig.setFaults ({ fault ("size", { { "bytes", 850000 } }) });
    auto reply = rig.client.http ("GET", libraryPath, token, {});
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body.getNumBytesAsUTF8(), 850000u);
    EXPECT_EQ (parseJson (reply.body)["accountId"].toString(), account);

    rig.setFaults ({ fault ("size", { { "bytes", 850001 } }) });
    reply = rig.client.http ("GET", libraryPath, token, {});
    EXPECT_EQ (reply.status, 0);
    EXPECT_TRUE (reply.body.isEmpty());
}

TEST (WebClient, BrokenTransfersGiveNoReply)
{
    ClientRig rig;
    struct Case { const char* what; juce::var fault; };
    const Case cases[] = {
        { "body cut short", fault ("truncate") },
        { "body cut after one byte", fault ("truncate", { { "keep", 1 } }) },
        { "endless body", fault ("endless") },
    };
    for (const auto& c : cases)
    {
        rig.setFaults ({ c.fault });
        const auto reply = rig.client.http ("GET", libraryPath, token, {});
        EXPECT_EQ (reply.status, 0) << c.what;
        EXPECT_TRUE (reply.body.isEmpty()) << c.what;
    }

    // Each broken transfer left no half-read connection behind: the next request gets its reply.
    rig.setFaults ({});
    EXPECT_EQ (rig.client.http ("GET", libraryPath, token, {}).status, 200);

    // Nobody listening.
    LibraryWorker nowhere { "http://127.0.0.1:1" };
    EXPECT_EQ (nowhere.http ("GET", libraryPath, token, {}).status, 0);
}

// The system's certificate store decides whom the client talks to: a service whose certificate
// nobody there vouches for never receives the request, nor the token in it.
TEST (WebClient, HttpsServiceWithAnUntrustedCertificateGetsNothing)
{
    ScratchFolder keys;
    const auto certificate = keys.folder.getChildFile ("certificate.pem");
    const auto key = keys.folder.getChildFile ("key.pem");
    juce::ChildProcess openssl;
    ASSERT_TRUE (openssl.start (juce::StringArray { "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                    "-keyout", key.getFullPathName(), "-out", certificate.getFullPathName(),
                                                    "-days", "2", "-subj", "/CN=127.0.0.1",
                                                    "-addext", "subjectAltName=IP:127.0.0.1" },
                                juce::ChildProcess::wantStdErr));
    openssl.readAllProcessOutput();
    ASSERT_TRUE (certificate.existsAsFile() && key.existsAsFile());

    FakeService service (certificate, key);
    ASSERT_TRUE (service.origin().startsWith ("https://127.0.0.1:"));
    service.setFixture (object ({ { "accounts", array ({ object ({ { "token", token }, { "accountId", account },
                                                                   { "creations", juce::Array<juce::var>() } }) }) } }));
    LibraryWorker client { service.origin() };
    const auto reply = client.http ("GET", libraryPath, token, {});
    EXPECT_EQ (reply.status, 0);
    EXPECT_TRUE (reply.body.isEmpty());
    EXPECT_TRUE (service.requestLines().isEmpty());
}

// A kept connection that the service closes after reading a POST, without answering: the body may
// have been acted on, so the POST is not sent again on a new connection; the next request is.
TEST (WebClient, PostLeftUnansweredOnAKeptConnectionIsNotSentAgain)
{
    ClientRig rig;
    rig.setFaults ({ fault ("hang", { { "seconds", 0 }, { "times", 1 } }, "POST /api/desktop/installed") });
    EXPECT_EQ (rig.client.http ("GET", libraryPath, token, {}).status, 200);

    const auto reply = rig.client.http ("POST", "/api/desktop/installed", token, "{}");
    EXPECT_EQ (reply.status, 0);
    EXPECT_TRUE (reply.body.isEmpty());

    EXPECT_EQ (rig.client.http ("POST", "/api/desktop/installed", token, "{}").status, 200);
    EXPECT_EQ (rig.service.requestLines(), juce::StringArray (juce::Array<juce::String> {
                   "GET " + libraryPath, "POST /api/desktop/installed", "POST /api/desktop/installed" }));
    const auto requests = rig.service.requests();
    ASSERT_EQ (requests.size(), 3);
    EXPECT_EQ (static_cast<int> (requests[0]["connection"]), 1);
    EXPECT_EQ (static_cast<int> (requests[1]["connection"]), 1);
    EXPECT_GT (static_cast<int> (requests[2]["connection"]), 1);
}

TEST (WebClient, SlowButSteadyReplyArrivesWhole)
{
    ClientRig rig;
    rig.setFaults ({ fault ("drip", { { "bytesPerSecond", 400 } }) });
    const auto reply = rig.client.http ("GET", libraryPath, token, {});
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (parseJson (reply.body)["accountId"].toString(), account);
}

// The transport gives up after twelve seconds without an answer, or below 2,000 bytes a second.
TEST (WebClient, SilentServerGivesNoReplyAfterTheTimeOut)
{
    ClientRig rig;
    rig.setFaults ({ fault ("hang", { { "seconds", 40 } }) });
    const auto started = juce::Time::getMillisecondCounter();
    const auto reply = rig.client.http ("GET", libraryPath, token, {});
    EXPECT_EQ (reply.status, 0);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 30000u);
}

TEST (WebClient, DripBelowTheTransportsFloorGivesNoReply)
{
    ClientRig rig;
    rig.setFaults ({ fault ("drip", { { "bytesPerSecond", 10 }, { "bytes", 2000 } }) });
    const auto reply = rig.client.http ("GET", libraryPath, token, {});
    EXPECT_EQ (reply.status, 0);
    EXPECT_TRUE (reply.body.isEmpty());
}

TEST (WebClient, TricklingReplyAtTheCapEndsAfterTheTimeOut)
{
    // 1,000 bytes a second of a reply at the cap: fourteen minutes if the transport let it run.
    ClientRig rig;
    rig.setFaults ({ fault ("drip", { { "bytesPerSecond", 1000 }, { "bytes", (int) maxCreationFileBytes } }) });
    const auto started = juce::Time::getMillisecondCounter();
    const auto reply = rig.client.http ("GET", libraryPath, token, {});
    EXPECT_EQ (reply.status, 0);
    EXPECT_TRUE (reply.body.isEmpty());
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 30000u);
}

TEST (WebClient, StopRequestEndsASlowReplyBetweenReads)
{
    ClientRig rig;
    // 200 bytes a second for 20,000 bytes: a hundred seconds if nobody stopped it.
    rig.setFaults ({ fault ("drip", { { "bytesPerSecond", 200 }, { "bytes", 20000 } }) });
    std::thread stopper ([&] { juce::Thread::sleep (1500); rig.client.signalThreadShouldExit(); });
    const auto started = juce::Time::getMillisecondCounter();
    const auto reply = rig.client.http ("GET", libraryPath, token, {});
    const auto took = juce::Time::getMillisecondCounter() - started;
    stopper.join();
    EXPECT_EQ (reply.status, 0);
    EXPECT_TRUE (reply.body.isEmpty());
    EXPECT_LT (took, 20000u); // inside the worker's shutdown wait
}

} // namespace zevrin::test
