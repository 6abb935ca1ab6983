// Synchronisation passes through the real client against the fake web service: write order,
// unchanged passes, every failure message and the folder each failure leaves behind.

#include "documents/Documents.h"
#include "library/LibraryFolder.h"
#include "library/LibraryWorker.h"
#include "library/Sync.h"
#include "tests/documents/Fixtures.h"
#include "tests/library/LibraryFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

namespace zevrin::test
{
namespace
{
// The one account in every fixture: the service accepts tokenA for it, and a pass names accountA
// unless told otherwise.
const juce::String accountA = uuid (1);
const juce::String tokenA = "zdt_token_a";

// These are the exact error texts a pass returns, compared by expectFailure. Only expired is
// paired with revoked.
const char* const expired = "Your connection expired. Connect your account again.";
const char* const offline = "Offline. Your installed creations are still ready to play.";
const char* const unverified = "The library response could not be verified.";
const char* const invalidEntry = "An invalid library entry was rejected.";
const char* const downloadFailed = "Could not download a creation. Your previous library is unchanged.";
const char* const damaged = "This creation needs a newer player, or its download was damaged. Your previous library is unchanged.";
const char* const metadata = "Creation metadata did not match its download.";
const char* const creationWrite = "Could not save the licensed creation.";
const char* const indexWrite = "Could not save your library index.";
const char* const activeWrite = "Could not select your account library.";

// One creation as the service offers it. creationVar copies installed, entry and file into the
// fixture only when they are not void.
struct Creation
{
    juce::String id, kind, name, document;
    int revision = 1;
    juce::var installed {}; // void: the service decides
    juce::var entry {};     // members replacing the listing entry's
    juce::var file {};      // a whole delivered file instead of the wrapped document
};

// The document is renamed to match the listed name, so each n gives its own document and checksum.
// Default revisions are 1 for effects, 3 for synths and 2 for generative creations, and the
// expected request paths rely on these.
Creation effect (int n = 1, int revision = 1)
{
    return { uuid (100 + n), "effect", "Echo " + juce::String (n), renamed (delayDocument(), "Echo " + juce::String (n)), revision };
}

Creation synth (int n = 2, int revision = 3)
{
    return { uuid (100 + n), "instrument", "Pluck " + juce::String (n), renamed (synthDocument(), "Pluck " + juce::String (n)), revision };
}

Creation generative (int n = 3, int revision = 2)
{
    return { uuid (100 + n), "instrument", "Tide " + juce::String (n), renamed (generativeDocument(), "Tide " + juce::String (n)), revision };
}

juce::var creationVar (const Creation& c)
{
    auto v = object ({ { "id", c.id }, { "revision", c.revision }, { "kind", c.kind }, { "name", c.name },
                       { "document", c.document } });
    if (! c.installed.isVoid())
        v.getDynamicObject()->setProperty ("installed", c.installed);
    if (! c.entry.isVoid())
        v.getDynamicObject()->setProperty ("entry", c.entry);
    if (! c.file.isVoid())
        v.getDynamicObject()->setProperty ("file", c.file);
    return v;
}

// A fixture with a single account holding tokenA, accountA and the creations in order.
// listingOverride becomes that account's "listing" member, and faults are passed on as given.
juce::var fixture (const juce::Array<Creation>& creations, const juce::Array<juce::var>& faults = {},
                   const juce::var& listingOverride = {})
{
    juce::Array<juce::var> list;
    for (const auto& c : creations)
        list.add (creationVar (c));
    auto account = object ({ { "token", tokenA }, { "accountId", accountA }, { "email", "a@example.com" },
                             { "creations", list } });
    if (! listingOverride.isVoid())
        account.getDynamicObject()->setProperty ("listing", listingOverride);
    juce::Array<juce::var> faultList (faults);
    return object ({ { "accounts", array ({ account }) }, { "faults", faultList } });
}

// match is compared against "METHOD path" of each request; the tests use path prefixes and "*".
// kind names the fault, and more adds members such as a status, a byte count or an id.
juce::var fault (const juce::String& match, const juce::String& kind,
                 std::initializer_list<std::pair<const char*, juce::var>> more = {})
{
    auto f = object ({ { "match", match }, { "fault", kind } });
    for (const auto& [name, value] : more)
        f.getDynamicObject()->setProperty (name, value);
    return f;
}

const juce::String listingMatch = "GET /api/desktop/library";
const juce::String documentMatch = "GET /api/desktop/document/";

/** Every file under a folder with its content, for "nothing changed" comparisons. */
std::map<juce::String, juce::String> snapshot (const juce::File& root)
{
    std::map<juce::String, juce::String> files;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
        files[entry.getFile().getRelativePathFrom (root)] = entry.getFile().loadFileAsString();
    return files;
}

juce::StringArray keys (const juce::Array<LibraryItem>& items)
{
    juce::StringArray result;
    for (const auto& item : items)
        result.add (itemKey (item));
    return result;
}

// Where a pass stores c for accountA, named from the checksum of its document text.
juce::File fileOf (const juce::File& root, const Creation& c)
{
    return creationFile (root.getChildFile (accountA), c.id, c.revision, checksum (c.document));
}

/** The fake service, a client pointed at it, and a scratch library folder. */
struct SyncRig
{
    // service is declared first so that it is running, with its port known, when client is built
    // from service.origin().
    FakeService service;
    LibraryWorker client { service.origin() };
    ScratchFolder scratch;
    // The library root starts out absent and two levels deep, so a pass must create it.
    juce::File root = scratch.folder.getChildFile ("Zevrin").getChildFile ("Library");
    // When set, it is called with method and path before each request goes out, so it sees the
    // disk as it stood just before that request.
    std::function<void (const juce::String&, const juce::String&)> onRequest;

    SyncResult pass (const juce::String& token = tokenA, const juce::String& account = accountA)
    {
        auto request = [this] (const juce::String& method, const juce::String& path, const juce::String& t,
                               const juce::String& body)
        {
            if (onRequest)
                onRequest (method, path);
            return client.http (method, path, t, body);
        };
        // The pass's document check; the parsed value is discarded.
        auto check = [] (const juce::String& document)
        {
            juce::var scratchValue;
            return validate (document, scratchValue);
        };
        return syncLibrary (request, check, token, account, root);
    }

    juce::StringArray requestsSince (int first) const
    {
        auto lines = service.requestLines();
        // Drops the lines already counted, leaving only the requests made after that count.
        lines.removeRange (0, first);
        return lines;
    }
};

// Checks the failure, its exact message and the revoked flag together. revoked defaults to false,
// which every failure except expired expects.
void expectFailure (const SyncResult& result, const char* message, bool revoked = false)
{
    EXPECT_TRUE (result.result.failed());
    EXPECT_EQ (result.result.getErrorMessage(), message);
    EXPECT_EQ (result.revoked, revoked);
}
} // namespace

TEST (LibrarySync, FreshFolderGetsCreationFilesThenIndexThenActiveAccount)
{
    SyncRig rig;
    const Creation a = effect(), c = generative();
    Creation b = synth();
    // b is delivered as a whole licensed file rather than wrapped by the service, and the assert
    // confirms it carries CR LF.
    b.file = licensedFile (b.document);
    ASSERT_TRUE (b.file.toString().contains ("\r\n"));
    rig.service.setFixture (fixture ({ a, b, c }));

    // At each request, look at what is already on disk: downloads see the earlier creation files
    // but no index yet; the installed reports come after index and active account file.
    juce::StringArray seen;
    rig.onRequest = [&] (const juce::String& method, const juce::String& path)
    {
        juce::String state;
        for (const auto& cr : { a, b, c })
            state << (fileOf (rig.root, cr).existsAsFile() ? "1" : "0");
        state << (rig.root.getChildFile (accountA + "/index.json").existsAsFile() ? "I" : "-")
              << (rig.root.getChildFile ("active.json").existsAsFile() ? "A" : "-");
        // Keeps the last path segment without its query: "library", a creation id or "installed".
        seen.add (method + " " + path.upToFirstOccurrenceOf ("?", false, false).fromLastOccurrenceOf ("/", false, false)
                  + " " + state);
    };

    const auto result = rig.pass();
    ASSERT_TRUE (result.result.wasOk()) << result.result.getErrorMessage();
    EXPECT_FALSE (result.revoked);
    EXPECT_EQ (seen.joinIntoString ("\n"),
               juce::StringArray (juce::Array<juce::String> { "GET library 000--",
                                    "GET " + a.id + " 000--",
                                    "GET " + b.id + " 100--",
                                    "GET " + c.id + " 110--",
                                    "POST installed 111IA",
                                    "POST installed 111IA",
                                    "POST installed 111IA" })
                   .joinIntoString ("\n"));

    // Index before active account file, creation files before both (nanosecond stamps).
    namespace fs = std::filesystem;
    auto stamp = [] (const juce::File& f) { return fs::last_write_time (f.getFullPathName().toStdString()); };
    const auto index = rig.root.getChildFile (accountA + "/index.json");
    const auto active = rig.root.getChildFile ("active.json");
    for (const auto& cr : { a, b, c })
        EXPECT_LE (stamp (fileOf (rig.root, cr)), stamp (index));
    EXPECT_LE (stamp (index), stamp (active));

    // The stored files: the delivered text (LF only), the listing as received, the account.
    const auto requests = rig.service.requests();
    // b was delivered with CR LF line breaks.
    EXPECT_EQ (fileOf (rig.root, b).loadFileAsString(), licensedFile (b.document).replace ("\r\n", "\n"));
    EXPECT_EQ (licensedDocument (fileOf (rig.root, b).loadFileAsString()), b.document);
    EXPECT_FALSE (index.loadFileAsString().containsChar ('\r'));
    EXPECT_EQ (parseJson (index.loadFileAsString())["accountId"].toString(), accountA);
    // active.json is written pretty-printed, with a two-space indent and LF breaks.
    EXPECT_EQ (active.loadFileAsString(), "{\n  \"accountId\": \"" + accountA + "\"\n}");

    // What a player then does with an item: read its file, take the document, validate it.
    const auto items = readLibrary (rig.root);
    ASSERT_EQ (items.size(), 3);
    EXPECT_EQ (items[0].name, a.name);
    EXPECT_EQ (items[1].kind, "instrument");
    EXPECT_EQ (items[2].revision, 2);
    for (const auto& item : items)
    {
        juce::var parsed;
        const auto document = licensedDocument (item.file.loadFileAsString());
        EXPECT_TRUE (validate (document, parsed).wasOk()) << item.name;
        EXPECT_EQ (parsed["name"].toString(), item.name);
        // The stored document hashes to the checksum the index lists for it.
        EXPECT_EQ (checksum (document), item.checksum);
    }

    // The installed reports carry the listing's values, in listing order.
    juce::StringArray reports;
    for (const auto& r : requests)
        if (r["path"].toString() == "/api/desktop/installed")
        {
            const auto body = parseJson (r["body"].toString());
            reports.add (body["creationId"].toString() + " " + body["revision"].toString() + " "
                         + body["checksum"].toString());
            EXPECT_EQ (r["headers"]["Content-Type"].toString(), "application/json");
        }
    // Each report holds id, revision and checksum, in the listing order a, b, c.
    EXPECT_EQ (reports, juce::StringArray (juce::Array<juce::String> { a.id + " 1 " + checksum (a.document), b.id + " 3 " + checksum (b.document),
                                             c.id + " 2 " + checksum (c.document) }));
}

TEST (LibrarySync, SecondPassDownloadsNothingAndReportsOnlyWhatIsStillAsked)
{
    SyncRig rig;
    Creation a = effect(), b = synth(), c = generative();
    c.installed = false; // the service keeps asking for this one
    rig.service.setFixture (fixture ({ a, b, c }));
    ASSERT_TRUE (rig.pass().result.wasOk());
    const auto before = keys (readLibrary (rig.root));

    const int first = rig.service.requestLines().size();
    const auto result = rig.pass();
    ASSERT_TRUE (result.result.wasOk()) << result.result.getErrorMessage();
    // Only c is still asked for, so the second pass is one listing and one report, with no
    // download.
    EXPECT_EQ (rig.requestsSince (first), juce::StringArray ({ "GET /api/desktop/library", "POST /api/desktop/installed" }));
    EXPECT_EQ (keys (readLibrary (rig.root)), before);
}

TEST (LibrarySync, DamagedOrForeignPresentFilesAreDownloadedAgain)
{
    SyncRig rig;
    const Creation a = effect();
    rig.service.setFixture (fixture ({ a }));
    ASSERT_TRUE (rig.pass().result.wasOk());
    const auto file = fileOf (rig.root, a);
    const auto good = file.loadFileAsString();

    // Three damaged present files in turn: one holding a different document, text that is not
    // JSON, and a file with no format. Each must be fetched again and end up equal to the good
    // file.
    for (const auto& replacement : juce::StringArray { good.replace ("Echo 1", "Echo 9"), juce::String ("not a creation file"),
                                            juce::String ("{\"document\":\"x\"}") })
    {
        file.replaceWithText (replacement);
        const int first = rig.service.requestLines().size();
        ASSERT_TRUE (rig.pass().result.wasOk());
        EXPECT_TRUE (rig.requestsSince (first).contains ("GET /api/desktop/document/" + a.id + "?revision=1")) << replacement;
        EXPECT_EQ (file.loadFileAsString(), good);
    }
}

TEST (LibrarySync, EmptyLibraryWritesIndexAndAccountAndReportsNothing)
{
    SyncRig rig;
    rig.service.setFixture (fixture ({}));
    ASSERT_TRUE (rig.pass().result.wasOk());
    // An empty listing brings no downloads and no reports, yet the index and active.json are both
    // written.
    EXPECT_EQ (rig.service.requestLines(), juce::StringArray ({ "GET /api/desktop/library" }));
    EXPECT_TRUE (rig.root.getChildFile (accountA + "/index.json").existsAsFile());
    EXPECT_TRUE (rig.root.getChildFile ("active.json").existsAsFile());
    EXPECT_TRUE (readLibrary (rig.root).isEmpty());
}

// Failures before any entry is looked at: nothing is written at all, also over an existing library.
TEST (LibrarySync, ListingFailuresWriteNothing)
{
    struct Case
    {
        const char* what;
        juce::Array<juce::var> faults;
        juce::var listing;
        const char* message;
        bool revoked;
        // Defaults used by most cases; the unknown-token and upper-case-id cases override them.
        juce::String account = accountA;
        juce::String token = tokenA;
    };
    // 201 entries carrying only ids: one over the cap, so the listing is rejected as a whole.
    juce::Array<juce::var> tooMany;
    for (int i = 0; i < 201; ++i)
        tooMany.add (object ({ { "id", uuid (1000 + i) } }));

    // Status, redirect and transport faults give offline, except 401 and an unknown token, which
    // give expired with revoked. A listing for the wrong account, of the wrong shape, over 200
    // entries or not JSON gives unverified. 850001 bytes is one past the cap.
    const Case cases[] = {
        { "listing 401", { fault (listingMatch, "status", { { "status", 401 } }) }, {}, expired, true },
        { "unknown token", {}, {}, expired, true, accountA, "zdt_unknown" },
        { "listing 403", { fault (listingMatch, "status", { { "status", 403 } }) }, {}, offline, false },
        { "listing 410", { fault (listingMatch, "status", { { "status", 410 } }) }, {}, offline, false },
        { "listing 500", { fault (listingMatch, "status", { { "status", 500 } }) }, {}, offline, false },
        { "listing redirected", { fault (listingMatch, "redirect") }, {}, offline, false },
        { "listing cut short", { fault (listingMatch, "truncate") }, {}, offline, false },
        { "listing endless", { fault (listingMatch, "endless") }, {}, offline, false },
        { "listing of 850,001 bytes", { fault (listingMatch, "size", { { "bytes", 850001 } }) }, {}, offline, false },
        { "another account", {}, object ({ { "accountId", uuid (2) } }), unverified, false },
        { "account id missing", {}, object ({ { "accountId", juce::var() } }), unverified, false },
        { "connected id not a safe uuid", {}, object ({ { "accountId", accountA.toUpperCase() } }), unverified, false,
          accountA.toUpperCase() },
        { "creations an object", {}, object ({ { "creations", object ({ { "0", 1 } }) } }), unverified, false },
        { "creations missing", {}, object ({ { "creations", juce::var() } }), unverified, false },
        { "201 entries", {}, object ({ { "creations", tooMany } }), unverified, false },
        { "listing not JSON", { fault (listingMatch, "status", { { "status", 200 }, { "body", "<html>" } }) }, {}, unverified, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh rig per case, with a good first pass whose files must survive the failing pass
        // unchanged.
        SyncRig rig;
        // An earlier library that must survive untouched.
        rig.service.setFixture (fixture ({ effect() }));
        ASSERT_TRUE (rig.pass().result.wasOk());
        const auto before = snapshot (rig.root);

        rig.service.setFixture (fixture ({ effect(), synth() }, c.faults, c.listing));
        // The upper-case case passes that id both as the connected account and in the listing.
        expectFailure (rig.pass (c.token, c.account), c.message, c.revoked);
        EXPECT_EQ (snapshot (rig.root), before);
    }
}

TEST (LibrarySync, ListingOfExactlyTheCapIsAccepted)
{
    SyncRig rig;
    // The size fault pads the listing to exactly 850000 bytes. The index is written at that size
    // too, which shows the listing is stored as received.
    rig.service.setFixture (fixture ({ effect() }, { fault (listingMatch, "size", { { "bytes", 850000 } }) }));
    const auto result = rig.pass();
    EXPECT_TRUE (result.result.wasOk()) << result.result.getErrorMessage();
    EXPECT_EQ (rig.root.getChildFile (accountA + "/index.json").getSize(), 850000);
}

// Failures at an entry: the entries before it are written, index and active account stay as they
// were, so readers keep listing the previous library; nothing of the failing entry is written.
TEST (LibrarySync, EntryFailuresKeepThePreviousLibrary)
{
    const Creation first = effect (1);
    const Creation second = synth (2);

    struct Case
    {
        const char* what;
        std::function<void (Creation&)> change; // applied to the second entry
        juce::Array<juce::var> faults;
        const char* message;
    };
    // The members are copied into a juce::Array because an initializer_list's elements end with
    // the call, while the returned lambda runs later.
    auto entryWith = [] (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        return [members = juce::Array<std::pair<const char*, juce::var>> (members)] (Creation& c)
        {
            c.entry = object ({});
            for (const auto& [name, value] : members)
                c.entry.getDynamicObject()->setProperty (name, value);
        };
    };
    // A prefix that matches only the second creation's download.
    const auto secondDocument = "GET /api/desktop/document/" + second.id;

    // invalidEntry cases break a field of the second entry; "id repeated" and the duplicate fault
    // each give two entries the same id. Braced and upper-case ids keep 36 characters. Revision 7
    // is one the service does not hold, so its download fails. damaged cases spoil the delivered
    // file or its document, and metadata cases make the listing disagree with the download.
    const Case cases[] = {
        { "upper-case id", entryWith ({ { "id", second.id.toUpperCase() } }), {}, invalidEntry },
        { "id in braces", entryWith ({ { "id", "{" + second.id.substring (1, 35) + "}" } }), {}, invalidEntry },
        { "id repeated", entryWith ({ { "id", first.id } }), {}, invalidEntry },
        { "two entries with one id", [] (Creation&) {}, { fault (listingMatch, "duplicate", { { "id", first.id } }) }, invalidEntry },
        { "checksum of 63 digits", entryWith ({ { "checksum", checksum (second.document).substring (1) } }), {}, invalidEntry },
        { "upper-case checksum", entryWith ({ { "checksum", checksum (second.document).toUpperCase() } }), {}, invalidEntry },
        { "revision 0", entryWith ({ { "revision", 0 } }), {}, invalidEntry },
        { "revision -1", entryWith ({ { "revision", -1 } }), {}, invalidEntry },
        { "revision missing", entryWith ({ { "revision", juce::var() } }), {}, invalidEntry },
        { "kind with a capital", entryWith ({ { "kind", "Instrument" } }), {}, invalidEntry },
        { "id and kind missing", entryWith ({ { "id", juce::var() }, { "kind", juce::var() } }), {}, invalidEntry },
        { "document 500", [] (Creation&) {}, { fault (secondDocument, "status", { { "status", 500 } }) }, downloadFailed },
        { "document 401", [] (Creation&) {}, { fault (secondDocument, "status", { { "status", 401 } }) }, downloadFailed },
        { "document 403", [] (Creation&) {}, { fault (secondDocument, "status", { { "status", 403 } }) }, downloadFailed },
        { "document 410", [] (Creation&) {}, { fault (secondDocument, "status", { { "status", 410 } }) }, downloadFailed },
        { "document unknown to the service", entryWith ({ { "revision", 7 } }), {}, downloadFailed },
        { "document redirected", [] (Creation&) {}, { fault (secondDocument, "redirect") }, downloadFailed },
        { "document cut short", [] (Creation&) {}, { fault (secondDocument, "truncate") }, downloadFailed },
        { "document endless", [] (Creation&) {}, { fault (secondDocument, "endless") }, downloadFailed },
        { "document of 850,001 bytes", [] (Creation&) {}, { fault (secondDocument, "size", { { "bytes", 850001 } }) }, downloadFailed },
        { "wrong checksum", [] (Creation&) {}, { fault (listingMatch, "wrongChecksum", { { "id", second.id } }) }, damaged },
        { "format missing", [] (Creation& c) { c.file = toJson (object ({ { "document", c.document } }), false, 15); }, {}, damaged },
        { "format of another version", [] (Creation& c) { c.file = toJson (object ({ { "format", "zevrin-licensed-v2" }, { "document", c.document } }), false, 15); }, {}, damaged },
        { "document an object", [] (Creation& c) { c.file = "{\"format\":\"zevrin-licensed-v1\",\"document\":" + c.document + "}"; }, {}, damaged },
        { "document fails validation",
          [] (Creation& c) { c.document = edited (c.document, [] (juce::var& d) { d.getDynamicObject()->setProperty ("schemaVersion", 99); }); },
          {}, damaged },
        { "listed as an effect", [] (Creation&) {}, { fault (listingMatch, "kind", { { "id", second.id } }) }, metadata },
        { "name differs in letter case", [] (Creation&) {}, { fault (listingMatch, "name", { { "id", second.id } }) }, metadata },
        { "name differs", [] (Creation&) {}, { fault (listingMatch, "name", { { "id", second.id }, { "value", "Other" } }) }, metadata },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SyncRig rig;
        // The previous library: one older creation.
        const Creation old = generative (9);
        rig.service.setFixture (fixture ({ old }));
        ASSERT_TRUE (rig.pass().result.wasOk());
        const auto previous = keys (readLibrary (rig.root));
        const auto index = rig.root.getChildFile (accountA + "/index.json").loadFileAsString();
        const auto active = rig.root.getChildFile ("active.json").loadFileAsString();

        Creation changed = second;
        c.change (changed);
        const Creation third = effect (3);
        // The failing entry sits between first and third, so the test sees both what a pass writes
        // before a failure and what it never reaches.
        rig.service.setFixture (fixture ({ first, changed, third }, c.faults));
        const int before = rig.service.requestLines().size();
        expectFailure (rig.pass(), c.message);

        // first was downloaded before the failure and stays on disk. The second and third ids get
        // no folder at all.
        EXPECT_TRUE (fileOf (rig.root, first).existsAsFile());
        EXPECT_FALSE (rig.root.getChildFile (accountA + "/" + second.id).exists());
        EXPECT_FALSE (rig.root.getChildFile (accountA + "/" + third.id).exists());
        EXPECT_EQ (rig.root.getChildFile (accountA + "/index.json").loadFileAsString(), index);
        EXPECT_EQ (rig.root.getChildFile ("active.json").loadFileAsString(), active);
        EXPECT_EQ (keys (readLibrary (rig.root)), previous);
        // The pass stops at the failing entry: nothing for the third, no reports.
        for (const auto& line : rig.requestsSince (before))
        {
            EXPECT_FALSE (line.contains (third.id)) << line;
            EXPECT_FALSE (line.startsWith ("POST")) << line;
        }
    }
}

TEST (LibrarySync, KindFollowsGeneratorThenSynthMembers)
{
    struct Case { const char* what; Creation creation; const char* listedKind; bool ok; };
    // Kind is checked against the document. Synth and generator documents must be listed as
    // instrument and the delay as effect; any mismatch fails with metadata.
    const Case cases[] = {
        { "synth as instrument", synth(), "instrument", true },
        { "synth as effect", synth(), "effect", false },
        { "generator as instrument", generative(), "instrument", true },
        { "generator as effect", generative(), "effect", false },
        { "delay as effect", effect(), "effect", true },
        { "delay as instrument", effect(), "instrument", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SyncRig rig;
        auto creation = c.creation;
        creation.kind = c.listedKind;
        rig.service.setFixture (fixture ({ creation }));
        const auto result = rig.pass();
        if (c.ok)
            EXPECT_TRUE (result.result.wasOk()) << result.result.getErrorMessage();
        else
            expectFailure (result, metadata);
    }
}

TEST (LibrarySync, FailedInstalledReportsChangeNothing)
{
    SyncRig rig;
    rig.service.setFixture (fixture ({ effect (1), synth (2) },
                                     { fault ("POST /api/desktop/installed", "status", { { "status", 500 } }) }));
    const auto result = rig.pass();
    // A failed report does not fail the pass. Both reports are still sent, two in all, and both
    // items are listed.
    EXPECT_TRUE (result.result.wasOk());
    int reports = 0;
    for (const auto& line : rig.service.requestLines())
        reports += line == "POST /api/desktop/installed" ? 1 : 0;
    EXPECT_EQ (reports, 2);
    EXPECT_EQ (readLibrary (rig.root).size(), 2);
}

// A file standing where a folder or file must go makes each write step fail, whoever runs the test.
TEST (LibrarySync, WriteFailuresKeepWhatTheyMust)
{
    const Creation a = effect (1), b = synth (2);
    {
        SCOPED_TRACE ("creation file");
        SyncRig rig;
        rig.root.createDirectory();
        // A file standing in for the account folder makes the first creation write fail before the
        // index or active.json exist.
        rig.root.getChildFile (accountA).replaceWithText ("in the way");
        rig.service.setFixture (fixture ({ a, b }));
        expectFailure (rig.pass(), creationWrite);
        EXPECT_FALSE (rig.root.getChildFile ("active.json").exists());
    }
    {
        SCOPED_TRACE ("index of an empty library");
        SyncRig rig;
        rig.root.createDirectory();
        // With no creations the first write is the index, which fails on the same file.
        rig.root.getChildFile (accountA).replaceWithText ("in the way");
        rig.service.setFixture (fixture ({}));
        expectFailure (rig.pass(), indexWrite);
    }
    {
        SCOPED_TRACE ("index");
        SyncRig rig;
        rig.service.setFixture (fixture ({ a }));
        ASSERT_TRUE (rig.pass().result.wasOk());
        const auto before = keys (readLibrary (rig.root));
        const auto index = rig.root.getChildFile (accountA + "/index.json");
        const auto indexText = index.loadFileAsString();
        // A second account whose index path is a folder: its creation files land, the first
        // account stays active with its index.
        const juce::String accountB = uuid (2);
        // A folder with a child inside, at accountB's index.json path, cannot be replaced by the
        // index file.
        rig.root.getChildFile (accountB + "/index.json/keep").createDirectory();
        auto fx = fixture ({ a, b });
        auto account = fx["accounts"][0];
        // fx["accounts"][0] shares the DynamicObject with fx, so renaming the account to accountB
        // changes the fixture that is sent.
        account.getDynamicObject()->setProperty ("accountId", accountB);
        rig.service.setFixture (fx);
        expectFailure (rig.pass (tokenA, accountB), indexWrite);
        // b's file under accountB was written before the index step failed.
        EXPECT_TRUE (creationFile (rig.root.getChildFile (accountB), b.id, b.revision, checksum (b.document)).existsAsFile());
        EXPECT_EQ (index.loadFileAsString(), indexText);
        EXPECT_EQ (keys (readLibrary (rig.root)), before);
    }
    {
        SCOPED_TRACE ("active account");
        SyncRig rig;
        // active.json as a non-empty folder: creation files and the index are written, and only
        // the last step fails.
        rig.root.getChildFile ("active.json/keep").createDirectory();
        rig.service.setFixture (fixture ({ a, b }));
        expectFailure (rig.pass(), activeWrite);
        EXPECT_TRUE (fileOf (rig.root, b).existsAsFile());
        EXPECT_TRUE (rig.root.getChildFile (accountA + "/index.json").existsAsFile());
        // No report is sent for a library no player can see yet.
        EXPECT_FALSE (rig.service.requestLines().contains ("POST /api/desktop/installed"));
    }
}

TEST (LibrarySync, AnotherAccountReplacesTheActiveOneAndKeepsTheFirstAccountsFiles)
{
    SyncRig rig;
    rig.service.setFixture (fixture ({ effect (1) }));
    ASSERT_TRUE (rig.pass().result.wasOk());

    const juce::String accountB = uuid (2);
    auto fx = fixture ({ synth (2) });
    fx["accounts"][0].getDynamicObject()->setProperty ("accountId", accountB);
    rig.service.setFixture (fx);
    ASSERT_TRUE (rig.pass (tokenA, accountB).result.wasOk());

    const auto items = readLibrary (rig.root);
    ASSERT_EQ (items.size(), 1);
    EXPECT_EQ (items[0].accountId, accountB);
    // The first account's creation file stays on disk after the switch, though only accountB's
    // item is listed.
    EXPECT_TRUE (fileOf (rig.root, effect (1)).existsAsFile());
}

TEST (LibrarySync, PassRemovesTheTemporaryFilesOfAKilledPassAndNothingElse)
{
    SyncRig rig;
    const Creation a = effect();
    rig.service.setFixture (fixture ({ a }));
    ASSERT_TRUE (rig.pass().result.wasOk());

    const auto account = rig.root.getChildFile (accountA);
    const auto creationFolder = fileOf (rig.root, a).getParentDirectory();
    const auto creationName = fileOf (rig.root, a).getFileName();          // "1-<checksum>.zevrin.licensed"
    const auto creationStem = creationName.upToLastOccurrenceOf (".", false, false);

    // What a pass killed between creating its temporary file and the rename leaves: the names the
    // writer's temporary files get, one per target, and the numbered form of a taken name.
    juce::Array<juce::File> leftovers;
    // TemporaryFile only forms a name here. The file is created below with partial JSON, as a
    // killed write would leave it.
    for (const auto& target : { rig.root.getChildFile ("active.json"), account.getChildFile ("index.json"), fileOf (rig.root, a) })
        leftovers.add (juce::TemporaryFile (target).getFile());
    // Hand-made names of the same shape: a numbered variant, a longer hex run, and a creation name
    // with its .licensed extension.
    leftovers.add (rig.root.getChildFile ("active_temp7f3e2a1_2.json"));
    leftovers.add (account.getChildFile ("index_temp1a2b3c4d2.json"));
    leftovers.add (creationFolder.getChildFile (creationStem + "_tempffffffff.licensed"));

    // Files that only look alike, or sit where the writer never puts such a file, are not ours.
    const juce::Array<juce::File> kept {
        rig.root.getChildFile ("notes.txt"),
        rig.root.getChildFile ("active_temp.json"),
        rig.root.getChildFile ("active_tempxyz.json"),
        rig.root.getChildFile ("active_temp123456789.json.bak"),
        rig.root.getChildFile ("index_temp1a2b.json"),
        rig.root.getChildFile ("my_temp1a.json"),
        account.getChildFile ("active_temp1a2b.json"),
        account.getChildFile ("index_temp1a2b.txt"),
        creationFolder.getChildFile ("0" + creationStem + "_temp1a.licensed"),
        creationFolder.getChildFile (creationStem + "_temp1a.json"),
        creationFolder.getChildFile ("index_temp1a2b.json"),
        rig.root.getChildFile ("Backups/index_temp1a2b.json"),
        rig.root.getChildFile ("Backups/" + uuid (7) + "/" + creationStem + "_temp1a.licensed"),
    };

    for (const auto& file : leftovers)
    {
        // Confirms each leftover name has the _temp form before the pass is expected to remove it.
        ASSERT_TRUE (file.getFileName().contains ("_temp")) << file.getFullPathName();
        ASSERT_TRUE (file.replaceWithText ("{\"partial"));
    }
    for (const auto& file : kept)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("mine"));
    }
    // A folder with a temporary file's name is no file of ours either.
    const auto folderLikeATemporary = account.getChildFile ("index_temp9a9a.json");
    ASSERT_TRUE (folderLikeATemporary.createDirectory());

    const auto before = keys (readLibrary (rig.root));
    ASSERT_TRUE (rig.pass().result.wasOk());

    for (const auto& file : leftovers)
        EXPECT_FALSE (file.exists()) << file.getFullPathName();
    for (const auto& file : kept)
        EXPECT_EQ (file.loadFileAsString(), "mine") << file.getFullPathName();
    EXPECT_TRUE (folderLikeATemporary.isDirectory());
    // Clearing the leftovers leaves the listed library as it was.
    EXPECT_EQ (keys (readLibrary (rig.root)), before);

    // A pass that stops at once (no reply) still clears them.
    const auto again = juce::TemporaryFile (account.getChildFile ("index.json")).getFile();
    ASSERT_TRUE (again.replaceWithText ("{"));
    rig.service.setFixture (fixture ({ a }, { fault (listingMatch, "status", { { "status", 500 } }) }));
    expectFailure (rig.pass(), offline);
    EXPECT_FALSE (again.exists());
}

/** The connection number the service logged for each request so far, in order ("1 1 2"). */
juce::String connectionsOf (const FakeService& service)
{
    juce::StringArray numbers;
    for (const auto& r : service.requests())
        numbers.add (r["connection"].toString());
    return numbers.joinIntoString (" ");
}

TEST (LibrarySync, PassesShareOneKeptAliveConnection)
{
    SyncRig rig;
    Creation a = effect(), b = synth(), c = generative();
    c.installed = false; // the second pass reports it again: a POST on the kept connection too
    rig.service.setFixture (fixture ({ a, b, c }));
    // Both passes use the same rig.client, so the second pass's listing and report reuse the first
    // pass's connection: nine requests, all on connection 1.
    ASSERT_TRUE (rig.pass().result.wasOk());
    ASSERT_TRUE (rig.pass().result.wasOk());

    // listing, three downloads, three reports; then listing and one report
    EXPECT_EQ (connectionsOf (rig.service), "1 1 1 1 1 1 1 1 1");
}

// The service closes the kept connection right after a reply, without saying so: the next request
// opens a new one, nothing is sent twice and the pass completes.
TEST (LibrarySync, ConnectionDroppedBetweenRequestsIsReopened)
{
    const Creation a = effect(), b = synth(), c = generative();
    // The same seven requests must appear in every case, once each, so a dropped connection causes
    // no request to be sent twice.
    const juce::StringArray everyRequest (juce::Array<juce::String> { "GET /api/desktop/library",
                                            "GET /api/desktop/document/" + a.id + "?revision=1",
                                            "GET /api/desktop/document/" + b.id + "?revision=3",
                                            "GET /api/desktop/document/" + c.id + "?revision=2",
                                            "POST /api/desktop/installed", "POST /api/desktop/installed",
                                            "POST /api/desktop/installed" });
    struct Case
    {
        const char* what;
        juce::var drop;
        juce::String connections; // per request, in order
    };
    // drop closes the connection after the reply to the matching request. times 1 limits it to the
    // first report, and "*" drops after every request, so each of the seven requests opens a new
    // connection.
    const Case cases[] = {
        { "after the listing", fault (listingMatch, "drop"), "1 2 2 2 2 2 2" },
        { "after the second download", fault ("GET /api/desktop/document/" + b.id, "drop"), "1 1 1 2 2 2 2" },
        { "after the first report", fault ("POST /api/desktop/installed", "drop", { { "times", 1 } }), "1 1 1 1 1 2 2" },
        { "after every request", fault ("*", "drop"), "1 2 3 4 5 6 7" },
    };
    for (const auto& c_ : cases)
    {
        SyncRig rig;
        rig.service.setFixture (fixture ({ a, b, c }, { c_.drop }));
        const auto result = rig.pass();
        EXPECT_TRUE (result.result.wasOk()) << c_.what << ": " << result.result.getErrorMessage();
        EXPECT_EQ (rig.service.requestLines(), everyRequest) << c_.what;
        EXPECT_EQ (connectionsOf (rig.service), c_.connections) << c_.what;
        EXPECT_EQ (readLibrary (rig.root).size(), 3) << c_.what;
    }
}

} // namespace zevrin::test
