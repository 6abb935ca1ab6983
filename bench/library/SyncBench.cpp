// A synchronisation pass over a library of 200 creations of every kind (about 3 KB to 93 KB each,
// the size set by their faceplate artwork):
//   - first pass into an empty library folder and a pass with nothing new, with the web service
//     answered from memory, so only our own work is timed (validation, checksums, file writes
//     flushed to disk, index);
//   - the same two passes over HTTP on loopback against tools/fake-library-service.py through the
//     real client, for 200 creations and for 2,000 (a listing carries at most 200 entries, so ten
//     accounts of 200, one pass each through the same client). "connections" counts the TCP
//     connections the service saw during the timed passes.
// Wall-clock times: part of a pass waits for the disk (every file is flushed), which CPU time would
// not show.

#include "documents/Documents.h"
#include "library/LibraryFolder.h"
#include "library/LibraryWorker.h"
#include "library/Sync.h"
#include "tests/documents/Fixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace zevrin
{
namespace
{
constexpr int creationCount = 200;
const juce::String token = "zdt_bench_token";
const juce::String accountId = "0000b0b0-abcd-4000-8000-000000000001";

struct Creation
{
    juce::String id, kind, name, document;
    int revision = 1;
};

juce::String kindOf (const juce::var& document)
{
    return document.hasProperty ("generator") || document.hasProperty ("synth") ? "instrument" : "effect";
}

/** Artwork of about the given size, as the page stores it: a base64 data link (the validator
    checks the encoding, not the picture). */
juce::String artwork (int characters, std::mt19937& random)
{
    juce::MemoryBlock bytes (static_cast<size_t> (characters / 4 * 3));
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = static_cast<char> (random() & 0xff);
    return "data:image/png;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

/** The fixed library: the five document kinds in turn (delay and modular are effects, generative,
    studio and synth instruments: 80 effects, 120 instruments), each with faceplate artwork of
    2 KB to ~88 KB (log-uniform, so small ones dominate as they would in a real library). */
const std::vector<Creation>& library()
{
    static const std::vector<Creation> creations = []
    {
        juce::String (*const makers[])() = { test::delayDocument, test::modularDocument, test::generativeDocument,
                                             test::studioDocument, test::synthDocument };
        const char* const labels[] = { "Echo", "Patch", "Tide", "Session", "Pluck" };
        std::mt19937 random (1414);
        std::uniform_real_distribution<double> logSize (std::log (2000.0), std::log (88000.0));
        std::vector<Creation> result;
        for (int n = 0; n < creationCount; ++n)
        {
            const int k = n % 5;
            const auto name = juce::String (labels[k]) + " " + juce::String (n + 1);
            const auto art = artwork (static_cast<int> (std::exp (logSize (random))), random);
            const auto document = test::edited (makers[k](), [&] (juce::var& d)
            {
                d.getDynamicObject()->setProperty ("name", name);
                auto* appearance = d["appearance"].getDynamicObject();
                auto* faceplate = new juce::DynamicObject();
                faceplate->setProperty ("finish", "custom");
                faceplate->setProperty ("fit", "cover");
                faceplate->setProperty ("text", "light");
                faceplate->setProperty ("opacity", 0.8);
                faceplate->setProperty ("x", 50);
                faceplate->setProperty ("y", 40);
                faceplate->setProperty ("colour", "#202428");
                faceplate->setProperty ("image", art);
                faceplate->setProperty ("imageName", "cover.png");
                appearance->setProperty ("faceplate", juce::var (faceplate));
            });
            juce::var parsed;
            if (! validate (document, parsed).wasOk())
            {
                std::fprintf (stderr, "bench library: %s does not validate: %s\n", name.toRawUTF8(),
                              validate (document, parsed).getErrorMessage().toRawUTF8());
                std::abort();
            }
            result.push_back ({ juce::String::formatted ("%08x-abcd-4000-8000-%012x", n + 1, n * 7 + 1),
                                kindOf (parsed), name, document, 1 + n % 4 });
        }
        return result;
    }();
    return creations;
}

juce::String deliveredFile (const Creation& c)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("format", "zevrin-licensed-v1");
    o->setProperty ("id", c.id);
    o->setProperty ("revision", c.revision);
    o->setProperty ("document", c.document);
    return toJson (juce::var (o), false, 15);
}

juce::String listingBody (bool installed)
{
    juce::Array<juce::var> entries;
    for (const auto& c : library())
    {
        auto* e = new juce::DynamicObject();
        e->setProperty ("id", c.id);
        e->setProperty ("revision", c.revision);
        e->setProperty ("kind", c.kind);
        e->setProperty ("name", c.name);
        e->setProperty ("checksum", checksum (c.document));
        e->setProperty ("installed", installed);
        entries.add (juce::var (e));
    }
    auto* body = new juce::DynamicObject();
    body->setProperty ("accountId", accountId);
    body->setProperty ("email", "bench@example.com");
    body->setProperty ("creations", entries);
    return toJson (juce::var (body), false, 15);
}

/** The web service answered from prepared texts: the listing (everything installed once every
    creation was reported, as the service would say) and each delivered file. */
struct MemoryService
{
    std::map<juce::String, juce::String> files; // "id?revision=r" -> delivered file
    juce::String fresh = listingBody (false), settled = listingBody (true);
    std::set<juce::String> reported;
    int downloads = 0;

    MemoryService()
    {
        for (const auto& c : library())
            files[c.id + "?revision=" + juce::String (c.revision)] = deliveredFile (c);
    }

    HttpRequest request()
    {
        return [this] (const juce::String& method, const juce::String& path, const juce::String& t,
                       const juce::String& body) -> HttpReply
        {
            if (t != token)
                return { 401, "{}" };
            if (method == "GET" && path == "/api/desktop/library")
                return { 200, reported.size() == library().size() ? settled : fresh };
            if (method == "GET" && path.startsWith ("/api/desktop/document/"))
            {
                const auto found = files.find (path.fromFirstOccurrenceOf ("/api/desktop/document/", false, false));
                if (found == files.end())
                    return { 404, "{}" };
                ++downloads;
                return { 200, found->second };
            }
            if (method == "POST" && path == "/api/desktop/installed")
            {
                reported.insert (parseJson (body)["creationId"].toString());
                return { 200, "{}" };
            }
            return { 404, "{}" };
        };
    }
};

juce::Result check (const juce::String& document)
{
    juce::var scratch;
    return validate (document, scratch);
}

/** A library folder with a random name (benchmarks run side by side), removed with the object. */
struct ScratchLibrary
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("zevrin-sync-bench-" + juce::Uuid().toString());
    juce::File root = folder.getChildFile ("Zevrin").getChildFile ("Library");
    ~ScratchLibrary() { folder.deleteRecursively(); }
};

void setCounters (benchmark::State& state)
{
    juce::int64 bytes = 0, smallest = std::numeric_limits<juce::int64>::max(), largest = 0;
    for (const auto& c : library())
    {
        const auto size = static_cast<juce::int64> (c.document.getNumBytesAsUTF8());
        bytes += size;
        smallest = std::min (smallest, size);
        largest = std::max (largest, size);
    }
    state.counters["creations"] = creationCount;
    state.counters["documentsMB"] = static_cast<double> (bytes) / 1e6;
    state.counters["smallestKB"] = static_cast<double> (smallest) / 1e3;
    state.counters["largestKB"] = static_cast<double> (largest) / 1e3;
}

bool syncedAll (const juce::File& root)
{
    return readLibrary (root).size() == creationCount;
}

void BM_SyncFirstPassInMemory (benchmark::State& state)
{
    library();
    for (auto _ : state)
    {
        state.PauseTiming();
        MemoryService service;
        auto request = service.request();
        auto scratch = std::make_unique<ScratchLibrary>();
        state.ResumeTiming();

        const auto result = syncLibrary (request, check, token, accountId, scratch->root);

        state.PauseTiming();
        if (result.result.failed() || service.downloads != creationCount || ! syncedAll (scratch->root))
            state.SkipWithError (("pass failed: " + result.result.getErrorMessage()).toRawUTF8());
        scratch.reset();
        state.ResumeTiming();
    }
    setCounters (state);
}

void BM_SyncUnchangedPassInMemory (benchmark::State& state)
{
    MemoryService service;
    auto request = service.request();
    ScratchLibrary scratch;
    if (syncLibrary (request, check, token, accountId, scratch.root).result.failed())
        state.SkipWithError ("first pass failed");
    service.downloads = 0;
    for (auto _ : state)
    {
        const auto result = syncLibrary (request, check, token, accountId, scratch.root);
        if (result.result.failed())
            state.SkipWithError ("pass failed");
    }
    if (service.downloads != 0)
        state.SkipWithError ("an unchanged pass downloaded");
    setCounters (state);
}

// Where the CPU time of a pass goes: the parts of it that do not touch the disk, over the same 200
// documents (each pass also parses every delivered file and document once more).
void BM_ValidateLibrary (benchmark::State& state)
{
    for (auto _ : state)
        for (const auto& c : library())
            benchmark::DoNotOptimize (check (c.document).wasOk());
    setCounters (state);
}

void BM_ChecksumLibrary (benchmark::State& state)
{
    for (auto _ : state)
        for (const auto& c : library())
            benchmark::DoNotOptimize (checksum (c.document));
    setCounters (state);
}

void BM_ParseDeliveredFiles (benchmark::State& state)
{
    std::vector<juce::String> files;
    for (const auto& c : library())
        files.push_back (deliveredFile (c));
    for (auto _ : state)
        for (const auto& f : files)
            benchmark::DoNotOptimize (parseJson (licensedDocument (f)));
    setCounters (state);
}

/** tools/fake-library-service.py as a child process (it stops by itself when we go), logging every
    request with the connection it came on. */
struct FakeService
{
    ScratchLibrary scratch;
    juce::ChildProcess process;
    int port = 0;

    explicit FakeService (const juce::var& fixture)
    {
        const auto fixtureFile = scratch.folder.getChildFile ("fixture.json");
        if (! atomicText (fixtureFile, toJson (fixture, false, 15)))
            return;
        const juce::StringArray command { ZEVRIN_PYTHON3, ZEVRIN_SOURCE_DIR "/tools/fake-library-service.py",
                                          "--fixture", fixtureFile.getFullPathName(),
                                          "--log", logFile().getFullPathName(), "--lifetime", "900" };
        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return;
        juce::String line;
        char c = 0;
        while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
            line += c;
        port = line.fromFirstOccurrenceOf ("PORT ", false, false).getIntValue();
    }

    ~FakeService()
    {
        process.kill();
        process.waitForProcessToFinish (5000);
    }

    juce::File logFile() const { return scratch.folder.getChildFile ("log.jsonl"); }

    /** Requests logged from the given one on, and the distinct connections they came on. */
    std::pair<int, int> requestsAndConnections (int from = 0) const
    {
        juce::StringArray lines;
        logFile().readLines (lines);
        lines.removeEmptyStrings();
        lines.removeRange (0, from);
        std::set<juce::String> connections;
        for (const auto& line : lines)
            connections.insert (parseJson (line)["connection"].toString());
        return { lines.size(), static_cast<int> (connections.size()) };
    }
};

/** A user with more creations than one listing may carry: accounts of 200 creations each (the
    same library under every account, in its own account folder), synchronised one after the other
    through one client. */
struct BenchAccount
{
    juce::String token, accountId;
};

BenchAccount benchAccount (int k)
{
    if (k == 0)
        return { token, accountId };
    return { token + "_" + juce::String (k), juce::String::formatted ("0000b0b0-abcd-4000-8000-%012x", k + 1) };
}

juce::var serviceFixture (int accounts)
{
    juce::Array<juce::var> creations;
    for (const auto& c : library())
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", c.id);
        o->setProperty ("revision", c.revision);
        o->setProperty ("kind", c.kind);
        o->setProperty ("name", c.name);
        o->setProperty ("document", c.document);
        creations.add (juce::var (o));
    }
    juce::Array<juce::var> list;
    for (int k = 0; k < accounts; ++k)
    {
        auto* account = new juce::DynamicObject();
        account->setProperty ("token", benchAccount (k).token);
        account->setProperty ("accountId", benchAccount (k).accountId);
        account->setProperty ("email", "bench@example.com");
        account->setProperty ("creations", creations);
        list.add (juce::var (account));
    }
    auto* fixture = new juce::DynamicObject();
    fixture->setProperty ("accounts", list);
    return juce::var (fixture);
}

/** Requests made through the client and the wall-clock time spent inside it. */
struct HttpTally
{
    int requests = 0;
    double seconds = 0;
};

/** One pass per account through the real client; the reason when one failed, else empty. */
juce::String syncAccounts (LibraryWorker& client, int accounts, const juce::File& root, HttpTally& tally)
{
    HttpRequest request = [&] (const juce::String& method, const juce::String& path, const juce::String& t,
                               const juce::String& body)
    {
        ++tally.requests;
        const auto started = std::chrono::steady_clock::now();
        auto reply = client.http (method, path, t, body);
        tally.seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        return reply;
    };
    for (int k = 0; k < accounts; ++k)
    {
        const auto result = syncLibrary (request, check, benchAccount (k).token, benchAccount (k).accountId, root);
        if (result.result.failed())
            return "pass failed: " + result.result.getErrorMessage();
    }
    return {};
}

/** The last account is the active one and lists every creation; every account folder holds one
    file per creation. */
bool syncedAll (const juce::File& root, int accounts)
{
    if (! syncedAll (root))
        return false;
    for (int k = 0; k < accounts; ++k)
        if (root.getChildFile (benchAccount (k).accountId)
                .findChildFiles (juce::File::findFiles, true, "*.zevrin.licensed").size() != creationCount)
            return false;
    return true;
}

void setHttpCounters (benchmark::State& state, const HttpTally& tally, std::pair<int, int> logged)
{
    const int requests = tally.requests;
    setCounters (state);
    const auto accounts = static_cast<double> (state.range (0)) / creationCount;
    state.counters["creations"] = static_cast<double> (state.range (0));
    state.counters["documentsMB"] = state.counters["documentsMB"] * accounts;
    state.counters["requests"] = requests;
    state.counters["connections"] = logged.second;
    // Time inside the client per request: the transport's share, apart from the disk's.
    state.counters["clientMsPerRequest"] = requests > 0 ? 1000.0 * tally.seconds / requests : 0.0;
}

// First pass into an empty library folder: a listing, a download and an installed report for every
// creation. A fresh service each time: it remembers the installed reports of the last pass.
void BM_SyncFirstPassLoopbackHttp (benchmark::State& state)
{
    library();
    const int accounts = static_cast<int> (state.range (0)) / creationCount;
    const auto fixture = serviceFixture (accounts);
    HttpTally tally;
    std::pair<int, int> logged;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto service = std::make_unique<FakeService> (fixture);
        if (service->port <= 0)
        {
            state.SkipWithError ("the fake web service did not start");
            break;
        }
        auto client = std::make_unique<LibraryWorker> ("http://127.0.0.1:" + juce::String (service->port));
        auto scratch = std::make_unique<ScratchLibrary>();
        tally = {};
        state.ResumeTiming();

        const auto error = syncAccounts (*client, accounts, scratch->root, tally);

        state.PauseTiming();
        logged = service->requestsAndConnections();
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());
        else if (tally.requests != accounts * (1 + 2 * creationCount) || ! syncedAll (scratch->root, accounts))
            state.SkipWithError ("the pass did not deliver every creation");
        client.reset();
        scratch.reset();
        service.reset();
        state.ResumeTiming();
    }
    setHttpCounters (state, tally, logged);
}

// A pass with nothing new: the listing only (every creation reported installed), each present file
// checked and written again.
void BM_SyncUnchangedPassLoopbackHttp (benchmark::State& state)
{
    library();
    const int accounts = static_cast<int> (state.range (0)) / creationCount;
    FakeService service (serviceFixture (accounts));
    if (service.port <= 0)
    {
        state.SkipWithError ("the fake web service did not start");
        return;
    }
    LibraryWorker client ("http://127.0.0.1:" + juce::String (service.port));
    ScratchLibrary scratch;
    HttpTally tally;
    if (const auto error = syncAccounts (client, accounts, scratch.root, tally); error.isNotEmpty())
    {
        state.SkipWithError (("first pass: " + error).toRawUTF8());
        return;
    }
    const auto before = service.requestsAndConnections();
    int passes = 0;
    tally = {};
    for (auto _ : state)
    {
        if (const auto error = syncAccounts (client, accounts, scratch.root, tally); error.isNotEmpty())
        {
            state.SkipWithError (error.toRawUTF8());
            break;
        }
        ++passes;
    }
    if (tally.requests != passes * accounts)
        state.SkipWithError ("a pass with nothing new made more requests than the listing");
    const auto logged = service.requestsAndConnections (before.first);
    const int perPass = passes > 0 ? tally.requests / passes : 0;
    tally.seconds = passes > 0 ? tally.seconds / passes : 0;
    tally.requests = perPass;
    setHttpCounters (state, tally, logged);
}
} // namespace
} // namespace zevrin

BENCHMARK (zevrin::BM_SyncFirstPassInMemory)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);
BENCHMARK (zevrin::BM_SyncUnchangedPassInMemory)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);
BENCHMARK (zevrin::BM_ValidateLibrary)->Unit (benchmark::kMillisecond);
BENCHMARK (zevrin::BM_ChecksumLibrary)->Unit (benchmark::kMillisecond);
BENCHMARK (zevrin::BM_ParseDeliveredFiles)->Unit (benchmark::kMillisecond);
// Over loopback HTTP: 200 creations (one account) and 2,000 (ten accounts of 200). The mean of a few
// passes: the disk's flushes vary from one pass to the next.
BENCHMARK (zevrin::BM_SyncFirstPassLoopbackHttp)->Arg (200)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);
BENCHMARK (zevrin::BM_SyncFirstPassLoopbackHttp)->Arg (2000)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (zevrin::BM_SyncUnchangedPassLoopbackHttp)->Arg (200)->Arg (2000)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
