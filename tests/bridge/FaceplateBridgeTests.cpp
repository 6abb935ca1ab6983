/*
 * Tests the faceplate side of the editor: which paths its resources answer, how a page height is
 * read from a payload, how page controls reach a Player, and the bridge as a page meets it over
 * HTTP. The plain tests call the faceplate functions directly. The fixtures share a message thread
 * and a Player loaded with a fixture document. FaceplateBridgeTest also posts event batches,
 * checks that they are handled in order, checks that the creation is pushed only after "ready" and
 * only when it changed, and reads the push from the event stream.
 */
#include "editor/FaceplateBridge.h"

#include "documents/Documents.h"
#include "player/Player.h"
#include "tests/documents/Fixtures.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <limits>

using namespace zevrin;
using namespace std::chrono_literals;

namespace
{

// Builds an object var from name and value pairs, so that payloads and events can be written
// inline.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (auto& [name, value] : members)
        o->setProperty (name, value);
    return juce::var (o);
}

// Copies a resource's bytes as they are, with no terminator needed, so they can be compared with a
// file or a string.
std::string text (const WebResource& r)
{
    return std::string (reinterpret_cast<const char*> (r.data.data()), r.data.size());
}

// Reads a whole file under the source tree as raw bytes, for a byte-for-byte comparison with what
// is served.
std::string fileText (const char* relativePath)
{
    juce::MemoryBlock block;
    juce::File (ZEVRIN_SOURCE_DIR).getChildFile (relativePath).loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

//==============================================================================
TEST (FaceplateResources, ServesExactlyTheThreePaths)
{
    // Clears any test override, so the built-in page is what gets served.
    faceplate::setDocumentForTesting (std::nullopt);

    auto page = faceplate::resource ("/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html");
    EXPECT_FALSE (page->data.empty());
    // The data carries the page text only, so its last byte is page text and not a zero.
    EXPECT_NE (page->data.back(), std::byte { 0 });  // no terminating NUL

    const std::pair<const char*, const char*> pictures[] {
        { "/materials/aged-metal.png", "editor/materials/aged-metal.png" },
        { "/materials/machined-knob.png", "editor/materials/machined-knob.png" },
    };

    // Each picture must match its file on disk byte for byte.
    for (auto [path, file] : pictures)
    {
        auto picture = faceplate::resource (path);
        ASSERT_TRUE (picture.has_value()) << path;
        EXPECT_EQ (picture->mimeType, "image/png");
        EXPECT_TRUE (text (*picture) == fileText (file)) << path;
    }

    // Near misses must all be refused: a changed case, a trailing slash, a query, surrounding
    // spaces and dot segments. Paths match exactly.
    for (const char* other : { "", "/index.html", "/faceplate.html", "//", "/materials/", "/materials/aged-metal.png/",
                               "/materials/Aged-metal.png", "/materials/aged-metal.PNG", "/Materials/machined-knob.png",
                               "/materials/machined-knob.png?x", " /", "/ ", "/materials/../faceplate.html" })
        EXPECT_FALSE (faceplate::resource (other).has_value()) << other;
}

TEST (FaceplateResources, TestProgramsCanServeTheirOwnPage)
{
    // After the override is cleared, the built-in page comes back, so the override does not stick.
    faceplate::setDocumentForTesting ("<!DOCTYPE html><p>test page</p>");
    EXPECT_EQ (text (*faceplate::resource ("/")), "<!DOCTYPE html><p>test page</p>");
    faceplate::setDocumentForTesting (std::nullopt);
    EXPECT_NE (text (*faceplate::resource ("/")), "<!DOCTYPE html><p>test page</p>");
}

TEST (FaceplateHeight, TruncatesAndClamps)
{
    // Heights are cut down to whole numbers and clamped to 300..1000, so 612.9 gives 612, 120
    // gives 300 and 4000 gives 1000. Huge values such as 2^40 and 1e300 clamp to 1000. A string, a
    // bool, a void value, a missing value or a non-object all give 300, so "612" is not parsed.
    const std::pair<juce::var, int> cases[] {
        { object ({ { "value", 120 } }), 300 },
        { object ({ { "value", 4000 } }), 1000 },
        { object ({ { "value", 612.9 } }), 612 },
        { object ({ { "value", 999.99 } }), 999 },
        { object ({ { "value", 700 } }), 700 },
        { object ({ { "value", juce::int64 (1) << 40 } }), 1000 },
        { object ({ { "value", 1.0e300 } }), 1000 },
        { object ({ { "value", -5 } }), 300 },
        { object ({ { "value", "612" } }), 300 },
        { object ({ { "value", true } }), 300 },
        { object ({ { "value", juce::var() } }), 300 },
        { object ({}), 300 },
        { juce::var ("not an object"), 300 },
    };

    // On failure, the payload is printed as JSON.
    for (const auto& [payload, expected] : cases)
        EXPECT_EQ (faceplate::pageHeightFrom (payload), expected) << toJson (payload, true, 17);
}

//==============================================================================
struct FaceplateControlTest : ::testing::Test
{
    // Declared before the player, so the message thread exists for the player's whole life and
    // outlives it.
    test::MessageThread messageThread;
    Player player;

    juce::var exported() { return parseJson (player.exportCreation()); }

    void load (const juce::String& document)
    {
        // An ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE (player.loadCreation (document).wasOk());
    }
};

TEST_F (FaceplateControlTest, StudioTargetsApplyOnlyWhenDeclaredAndInRange)
{
    // A second, knob control for the display-only target fx.0.0 in one variant.
    const auto withKnobToo = test::edited (test::studioDocument(), [] (juce::var& d)
    {
        test::at (d, "studio/controls").append (parseJson (R"({"kind":"knob","label":"Drive","target":"fx.0.0","page":0})"));
    });

    // path is a slash-separated route into the exported creation. stored is what must be there
    // afterwards, which is the fixture's value when the change is refused.
    struct Case
    {
        const char* what;
        bool knobForDisplayTarget;
        const char* target;
        double value;
        bool applied;
        const char* path;
        double stored;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    // Tempo is held in 40..160 and checked before rounding: 159.7 is accepted and stored as 160,
    // while 160.5 is refused and leaves the fixture's 84. A display-only declaration does not
    // allow a write, but the same target with a knob does.
    const Case cases[] {
        { "in range, rounded by the writer", false, "tempo", 159.7, true, "generator/tempo", 160 },
        { "lower bound", false, "tempo", 40, true, "generator/tempo", 40 },
        { "just above the range", false, "tempo", 160.5, false, "generator/tempo", 84 },
        { "below the range", false, "tempo", 39.9, false, "generator/tempo", 84 },
        { "not a number", false, "tempo", nan, false, "generator/tempo", 84 },
        { "infinite", false, "tempo", inf, false, "generator/tempo", 84 },
        { "declared only by a display", false, "fx.0.0", 0.9, false, "modules/0/values/0", 0.25 },
        { "declared by a display and a knob", true, "fx.0.0", 0.9, true, "modules/0/values/0", 0.9 },
        { "valid target nobody declares", false, "fx.0.1", 0.9, false, "modules/0/values/1", 0.5 },
        { "bus value", false, "a.0.0", 0.75, true, "studio/buses/0/0/values/0", 0.75 },
    };

    for (const auto& c : cases)
    {
        // Reloading the document for each case makes every case start from the fixture.
        load (c.knobForDisplayTarget ? withKnobToo : test::studioDocument());
        const bool applied = faceplate::applyControl (player, object ({ { "target", c.target }, { "value", c.value } }));
        EXPECT_EQ (applied, c.applied) << c.what;

        // Numeric segments index arrays and other segments name properties: "modules/0/values/0"
        // means modules[0].values[0].
        const auto segments = juce::StringArray::fromTokens (c.path, "/", "");
        auto value = exported();
        for (auto& s : segments)
            value = s.containsOnly ("0123456789") ? value[s.getIntValue()] : value.getProperty (s, {});
        EXPECT_NEAR ((double) value, c.stored, 1e-6) << c.what;  // macro values pass through a float
    }
}

TEST_F (FaceplateControlTest, SynthControlsApplyInZeroToOneOnly)
{
    struct Case
    {
        const char* target;
        juce::var value;
        bool applied;
    };

    // Synth values are accepted in 0..1 with both ends included. A case is refused when it is NaN,
    // names a parameter with no control, names an unknown node, or uses "Synth", because the
    // prefix is case-sensitive.
    const Case cases[] {
        { "synth.1.0", 1.0, true },
        { "synth.1.0", 0.0, true },
        { "synth.1.0", 1.0001, false },
        { "synth.1.0", -0.1, false },
        { "synth.1.0", std::numeric_limits<double>::quiet_NaN(), false },
        { "synth.1.2", 0.5, false },   // node 1 has no control for parameter 2
        { "synth.9.0", 0.5, false },
        { "synth.2.0", 0.25, true },
        { "Synth.2.0", 0.25, false },
    };

    for (const auto& c : cases)
    {
        load (test::synthDocument());
        // The export taken before the call lets each refused case prove that nothing changed.
        const auto before = player.exportCreation();
        EXPECT_EQ (faceplate::applyControl (player, object ({ { "target", c.target }, { "value", c.value } })), c.applied)
            << c.target << " " << toJson (c.value, true, 17);

        if (! c.applied)
        {
            EXPECT_EQ (player.exportCreation(), before) << c.target;
        }
    }

    // The value comes back from the processor as it holds it.
    load (test::synthDocument());
    ASSERT_TRUE (faceplate::applyControl (player, object ({ { "target", "synth.2.0" }, { "value", 0.25 } })));
    // Target synth.2.0 is read back from nodes[1].values[0].
    EXPECT_NEAR ((double) exported()["synth"]["nodes"][1]["values"][0], 0.25, 1e-6);

    // A missing value counts as 0, which is in range.
    ASSERT_TRUE (faceplate::applyControl (player, object ({ { "target", "synth.2.0" } })));
    EXPECT_NEAR ((double) exported()["synth"]["nodes"][1]["values"][0], 0.0, 1e-6);
}

//==============================================================================
// The bridge as the page reaches it: over HTTP, with listeners on the message thread.
struct FaceplateBridgeTest : ::testing::Test
{
    // handled records event names in the order the bridge's listener received them.
    test::MessageThread messageThread;
    Player player;
    std::vector<juce::String> handled;
    std::unique_ptr<FaceplateBridge> bridge;

    void SetUp() override
    {
        // The test page is set before the bridge is built and cleared only after the bridge is
        // destroyed.
        faceplate::setDocumentForTesting ("<!DOCTYPE html><html><body>test page</body></html>");
        ASSERT_TRUE (player.loadCreation (test::studioDocument()).wasOk());
        bridge = std::make_unique<FaceplateBridge> (player, [this] (const juce::String& name) { handled.push_back (name); });
    }

    void TearDown() override
    {
        bridge.reset();
        faceplate::setDocumentForTesting (std::nullopt);
    }

    // The bridge's pages live under the path of its root URL. A request outside that path gets
    // 403, as the first test here shows.
    std::string root() const { return "/" + juce::URL (bridge->getRootUrl()).getSubPath().toStdString(); }

    void send (const std::vector<std::pair<const char*, juce::var>>& events)
    {
        juce::Array<juce::var> batch;
        for (auto& [name, payload] : events)
            batch.add (object ({ { "name", name }, { "payload", payload } }));

        // count is taken before posting, so the wait below looks for exactly this batch's events.
        const auto body = toJson (batch, true, 17).toStdString();
        const auto count = handled.size() + events.size();
        // The message thread keeps being pumped while the client blocks, so listeners that run
        // there cannot stall the request.
        auto result = test::whilePumping ([&]
        {
            return httplib::Client ("127.0.0.1", bridge->getServer().getPort())
                .Post (root() + PageServer::eventPostPath, body, "application/json");
        });
        ASSERT_TRUE (result);
        ASSERT_EQ (result->status, 204);
        // The 204 reply is not the end of the work: the test waits until every sent event has
        // reached the listener.
        ASSERT_TRUE (test::pumpUntil ([&] { return handled.size() >= count; }));
    }
};

TEST_F (FaceplateBridgeTest, ServesThePageWithTheBridgeAndRefusesOtherPaths)
{
    httplib::Client client ("127.0.0.1", bridge->getServer().getPort());
    auto page = test::whilePumping ([&] { return client.Get (root()); });
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    // The page served carries the bridge script as well as the page text.
    EXPECT_NE (page->body.find ("window.__JUCE__"), std::string::npos);
    EXPECT_NE (page->body.find ("test page"), std::string::npos);

    // Under the root, only the page itself is served; other names get 404.
    for (const auto& path : std::vector<std::string> { root() + "faceplate.html", root() + "materials/Aged-metal.png", root() + "materials" })
    {
        auto other = test::whilePumping ([&] { return client.Get (path); });
        ASSERT_TRUE (other);
        EXPECT_EQ (other->status, 404) << path;
    }

    auto withoutSecret = test::whilePumping ([&] { return client.Get ("/materials/aged-metal.png"); });
    ASSERT_TRUE (withoutSecret);
    EXPECT_EQ (withoutSecret->status, 403);
}

TEST_F (FaceplateBridgeTest, ReadyHeightAndSwitchesInTheOrderSent)
{
    // The last height wins: 612.9 gives 612, and the earlier 120 is overwritten. tempoSync sent as
    // "true" or as 1 is not a boolean and leaves the switch off.
    send ({ { "height", object ({ { "value", 450 } }) },
            { "ready", object ({}) },
            { "height", object ({ { "value", 120 } }) },
            { "height", object ({ { "value", 612.9 } }) },
            { "midiOut", object ({ { "enabled", true } }) },
            { "tempoSync", object ({ { "enabled", "true" } }) },
            { "tempoSync", object ({ { "enabled", 1 } }) } });

    EXPECT_EQ (handled, (std::vector<juce::String> { "height", "ready", "height", "height", "midiOut", "tempoSync", "tempoSync" }));
    EXPECT_TRUE (bridge->pageReady);
    EXPECT_EQ (bridge->pageHeight, 612);

    const auto performance = parseJson (player.exportCreation())["performance"];
    EXPECT_TRUE ((bool) performance["midiOut"]);
    EXPECT_FALSE ((bool) performance["tempoSync"]);  // a text or a number is no boolean

    send ({ { "tempoSync", object ({ { "enabled", true } }) } });
    EXPECT_TRUE ((bool) parseJson (player.exportCreation())["performance"]["tempoSync"]);
}

TEST_F (FaceplateBridgeTest, PushesTheCreationOnlyAfterReadyAndOnlyWhenItChanged)
{
    std::vector<juce::var> sent;
    // PageState is built from the bridge's own fields, so a "ready" event the bridge receives is
    // seen by push.
    faceplate::PageState state { bridge->pageReady, bridge->pageHeight, bridge->lastCreationJson };
    auto push = [&] { return faceplate::pushCreation (player, state, [&] (const juce::var& p) { sent.push_back (p); }); };

    EXPECT_FALSE (push());  // the page has not said "ready"

    send ({ { "ready", object ({}) } });
    player.hostTempo = 133.5;
    EXPECT_TRUE (push());
    EXPECT_FALSE (push());  // nothing changed
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0]["name"].toString(), "Spool Garden");
    EXPECT_EQ ((double) sent[0]["nativeHostTempo"], 133.5);

    // A reloaded page says "ready" again and gets the same creation again.
    send ({ { "ready", object ({}) } });
    // A second "ready" makes the same creation go out again even though nothing changed.
    EXPECT_TRUE (push());
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (toJson (sent[1], true, 17), toJson (sent[0], true, 17));

    // An accepted control comes back in the next push, in the processor's form; one outside the
    // range brings nothing.
    send ({ { "control", object ({ { "target", "tempo" }, { "value", 159.7 } }) } });
    EXPECT_TRUE (push());
    ASSERT_EQ (sent.size(), 3u);
    EXPECT_EQ ((double) sent[2]["generator"]["tempo"], 160.0);

    send ({ { "control", object ({ { "target", "tempo" }, { "value", 160.5 } }) } });
    // A refused control leaves the creation unchanged, so nothing is pushed.
    EXPECT_FALSE (push());

    // The host tempo alone is a change too.
    player.hostTempo = 90.0;
    EXPECT_TRUE (push());
    EXPECT_EQ ((double) sent.back()["nativeHostTempo"], 90.0);
}

TEST_F (FaceplateBridgeTest, StreamsTheCreationToTheConnectedPage)
{
    std::atomic<bool> stop { false };
    std::string streamed;
    std::mutex lock;

    // The reader holds a GET open on the event stream. Its callback returns false once stop is
    // set, and that ends the request.
    std::thread reader ([&]
    {
        httplib::Client ("127.0.0.1", bridge->getServer().getPort())
            .Get (root() + PageServer::eventStreamPath, [&] (const char* data, size_t length)
            {
                std::lock_guard<std::mutex> l (lock);
                streamed.append (data, length);
                return ! stop.load();
            });
    });

    // The test waits for the page to connect first; a push made before that would reach no reader.
    ASSERT_TRUE (test::pumpUntil ([&] { return bridge->getServer().connectedPages() == 1; }));
    send ({ { "ready", object ({}) } });
    ASSERT_TRUE (bridge->pushCreation());

    const auto arrived = [&]
    {
        std::lock_guard<std::mutex> l (lock);
        // A message is complete once a blank line follows its "data: " line.
        return streamed.find ("\n\n", streamed.find ("data: ")) != std::string::npos;
    };
    ASSERT_TRUE (test::pumpUntil (arrived));
    stop = true;
    // This extra event makes the callback run once more, see stop and return, so join does not
    // hang.
    bridge->getServer().emitEvent ("wake", juce::var());
    reader.join();

    // The 6 skips the "data: " prefix itself.
    const auto start = streamed.find ("data: ") + 6;
    const auto message = parseJson (juce::String (streamed.substr (start, streamed.find ("\n\n", start) - start)));
    EXPECT_EQ (message["name"].toString(), "creation");
    EXPECT_EQ (message["payload"]["name"].toString(), "Spool Garden");
    EXPECT_TRUE (message["payload"].hasProperty ("nativeHostTempo"));
}

} // namespace
