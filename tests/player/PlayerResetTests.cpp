// Every cause of a reset in the processor (loading, restoring, a bypassed block, switching tempo sync,
// a host loop jump) leaves it rendering bit for bit what a new processor renders that has just
// loaded the same creation, however long the tails in its lines were: the engines empty their
// lines by bookkeeping, and no stale sample may come back. The effect build, so that the delay and
// the chain hear the input.

#include "player/Player.h"

#include "tests/documents/Fixtures.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/BlockSplit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace zevrin;
using namespace zevrin::test;

namespace
{
juce::String withPerformance (const juce::String& text, bool tempoSync)
{
    return edited (text, [&] (juce::var& d)
    {
        auto perf = juce::var (new juce::DynamicObject());
        perf.getDynamicObject()->setProperty ("midiOut", false);
        perf.getDynamicObject()->setProperty ("tempoSync", tempoSync);
        perf.getDynamicObject()->setProperty ("tempo", 120);
        perf.getDynamicObject()->setProperty ("division", 0.5);
        d.getDynamicObject()->setProperty ("performance", perf);
    });
}

juce::String savedState (const juce::String& creation)
{
    Player source;
    EXPECT_TRUE (source.loadCreation (creation).wasOk());
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block.toBase64Encoding();
}

// One processor with its host: a play head at 120 bpm that the test can move, and an input signal
// and MIDI notes that depend only on the sample position since `start`.
struct Host
{
    explicit Host (double r) : rate (r)
    {
        player->setPlayHeadOverride (&head);
        player->setRateAndBufferSizeDetails (rate, 1024);
        player->prepareToPlay (rate, 1024);
        midi.ensureSize (4096);
    }

    // Renders seconds of audio in random blocks and returns what came out.
    std::vector<float> render (double seconds, unsigned seed)
    {
        const auto total = (size_t) (seconds * rate);
        std::vector<float> out;
        out.reserve (2 * total);
        size_t done = 0;
        for (const auto n : randomBlocks (total, 1024, seed))
        {
            juce::AudioBuffer<float> buffer (2, (int) n);
            fillSignal (buffer, (int64_t) done);
            midi.clear();
            // A chord every 0.4 s, released 0.3 s later, for the synth.
            const auto period = (size_t) (0.4 * rate);
            for (size_t i = done; i < done + n; ++i)
            {
                if (i % period == 0)
                    for (int note : { 48, 55, 60, 64 })
                        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), (int) (i - done));
                if (i % period == (size_t) (0.3 * rate))
                    for (int note : { 48, 55, 60, 64 })
                        midi.addEvent (juce::MidiMessage::noteOff (1, note), (int) (i - done));
            }
            head.set (120.0, ppq, true);
            player->processBlock (buffer, midi);
            ppq += (double) n / rate * 2.0;
            for (int ch = 0; ch < 2; ++ch)
                out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);
            done += n;
        }
        return out;
    }

    double rate;
    double ppq = 0.0;
    std::unique_ptr<Player> player = std::make_unique<Player>();
    FakePlayHead head;
    juce::MidiBuffer midi;
};

void restore (Player& player, const juce::String& state)
{
    juce::MemoryBlock block;
    block.fromBase64Encoding (state);
    player.setStateInformation (block.getData(), (int) block.getSize());
}

bool identical (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
} // namespace

TEST (PlayerReset, EveryCauseRendersLikeANewProcessor)
{
    struct Kind
    {
        const char* name;
        juce::String text;
    };
    const Kind kinds[] = {
        { "delay", delayDocument() },
        { "modular", modularDocument() },
        { "generative", generativeDocument() },
        { "studio", studioDocument() },
        { "synth", synthDocument() },
    };

    struct Cause
    {
        const char* name;
        bool tempoSync; // the creation as the new processor loads it
        std::function<void (Host&, const juce::String& creation)> apply;
    };
    const Cause causes[] = {
        { "load", false, [] (Host& h, const juce::String& c) { ASSERT_TRUE (h.player->loadCreation (c).wasOk()); } },
        { "restore", false, [] (Host& h, const juce::String& c) { restore (*h.player, savedState (c)); } },
        { "bypass", false, [] (Host& h, const juce::String&)
          {
              juce::AudioBuffer<float> buffer (2, 256);
              juce::MidiBuffer midi;
              h.player->processBlockBypassed (buffer, midi);
          } },
        // The host starts from the top as sync comes on, as the new processor's host does.
        { "tempo sync switched on", true, [] (Host& h, const juce::String&)
          {
              h.player->setTempoSync (true);
              h.ppq = 0.0;
          } },
        { "loop jump", true, [] (Host& h, const juce::String&) { h.ppq = 0.0; } },
    };

    // The engine tests cover the rates; one is enough to follow every cause through the processor.
    for (const double rate : { 48000.0 })
        for (const auto& kind : kinds)
            for (const auto& cause : causes)
            {
                const bool isDelay = juce::String (kind.name) == "delay";
                if (cause.tempoSync && isDelay)
                    continue; // delay creations have no performance settings
                SCOPED_TRACE (testing::Message() << kind.name << ", " << cause.name << " at " << rate << " Hz");

                const auto creation = isDelay ? kind.text : withPerformance (kind.text, cause.tempoSync);
                // Long tails first: the modular creation fills the chain, then the creation itself
                // (with tempo sync as before the cause) fills its own engines.
                Host used (rate);
                ASSERT_TRUE (used.player->loadCreation (modularDocument()).wasOk());
                used.render (2.1, 1);
                const bool syncSwitched = juce::String (cause.name) == "tempo sync switched on";
                const auto before = isDelay || ! syncSwitched ? creation : withPerformance (kind.text, false);
                ASSERT_TRUE (used.player->loadCreation (before).wasOk());
                used.render (2.3, 2);
                cause.apply (used, creation);

                Host fresh (rate);
                ASSERT_TRUE (fresh.player->loadCreation (creation).wasOk());

                const auto a = used.render (2.2, 3);
                const auto b = fresh.render (2.2, 3);
                EXPECT_TRUE (identical (a, b));
            }
}
