// The instrument build in the real-time harness: every creation kind at 44.1, 48 and 96 kHz with
// random block sizes, transport changes and bypassed blocks, with external MIDI switched on through
// the test seam. Nothing may allocate or block, the output stays finite, and the external output
// gets exactly the block's outgoing MIDI, and only for generator creations.

#include "player/Player.h"

#include "documents/Documents.h"
#include "player/FactoryCreations.h"
#include "tests/documents/Fixtures.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/BlockSplit.h"
#include "tests/support/RealtimeCheck.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace zevrin;
using namespace zevrin::test;

namespace
{
/** Records what would go to the virtual output into fixed storage, so that the audio thread's
    calls allocate nothing. */
struct FixedReceiver : Player::ExternalMidiReceiver
{
    // Stores the first three raw bytes and pads shorter messages with zeros. Past 65536 messages
    // nothing more is stored, but count still grows, so the totals compared later stay exact.
    void sendMessageNow (const juce::MidiMessage& m) override
    {
        if (count < messages.size())
        {
            const auto* d = m.getRawData();
            messages[count] = { d[0], m.getRawDataSize() > 1 ? d[1] : 0, m.getRawDataSize() > 2 ? d[2] : 0 };
        }
        ++count;
    }

    // Fixed in size so that recording never allocates. The receiver is built with make_unique,
    // which keeps this large array off the stack.
    std::array<std::array<int, 3>, 1 << 16> messages {};
    size_t count = 0;
};

// Adds a performance object with the given switches, tempo 120 and division 0.5. Documents whose
// engine starts with "zevrin-delay" come back unedited.
juce::String withPerformance (const juce::String& text, bool midiOut, bool tempoSync)
{
    return edited (text, [&] (juce::var& d)
    {
        if (d["engine"].toString().startsWith ("zevrin-delay"))
            return;
        auto perf = juce::var (new juce::DynamicObject());
        perf.getDynamicObject()->setProperty ("midiOut", midiOut);
        perf.getDynamicObject()->setProperty ("tempoSync", tempoSync);
        perf.getDynamicObject()->setProperty ("tempo", 120);
        perf.getDynamicObject()->setProperty ("division", 0.5);
        d.getDynamicObject()->setProperty ("performance", perf);
    });
}

// Raises the generator's tempo and density so that notes come often within the run.
juce::String busyGenerative()
{
    return edited (generativeDocument(), [] (juce::var& d)
    {
        auto* g = d["generator"].getDynamicObject();
        g->setProperty ("tempo", 160);
        g->setProperty ("density", 1.0);
    });
}

struct Kind
{
    const char* name;
    juce::String text;
    // Marks the kinds whose blocks must send their outgoing MIDI externally; all other kinds must
    // send nothing.
    bool generator;
};
} // namespace

TEST (InstrumentRealtime, EveryKindAtEveryRateAndBlockSizeAllocatesNothingAndSendsOnlyGeneratorMidi)
{
    const Kind kinds[] = {
        { "delay", delayDocument(), false },
        { "modular", modularDocument(), false },
        { "generative", busyGenerative(), true },
        { "studio default", juce::String::fromUTF8 (studioDefault), true },
        { "studio", studioDocument(), true },
        { "synth", synthDocument(), false },
    };
    for (const auto& kind : kinds)
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE (testing::Message() << kind.name << " at " << rate << " Hz");
            Player player;
            FakePlayHead head;
            auto receiver = std::make_unique<FixedReceiver>();
            player.setPlayHeadOverride (&head);
            // The maximum block of 2048 matches the storage buffer and the largest block size used
            // below.
            player.prepareToPlay (rate, 2048);
            player.setExternalMidi (true, receiver.get());
            ASSERT_TRUE (player.loadCreation (withPerformance (kind.text, true, true)).wasOk());

            // The run opens with the extremes (a single sample, then a full 2048) before the
            // random sizes. These are generated for about two seconds of samples at the current
            // rate.
            auto blocks = std::vector<size_t> { 1, 2048, 3, 1 };
            const auto random = randomBlocks ((size_t) (rate * 2.0), 2048, 99);
            blocks.insert (blocks.end(), random.begin(), random.end());

            juce::AudioBuffer<float> storage (2, 2048);
            juce::MidiBuffer midi;
            // MIDI storage is reserved before allocations are counted, so adding events inside the
            // loop must not grow it.
            midi.ensureSize (1 << 16);
            double ppq = 0.0;
            size_t outgoing = 0, nonFinite = 0;
            float peak = 0.0f;

            const auto allocations = allocationsDuring ([&]
            {
                for (size_t b = 0; b < blocks.size(); ++b)
                {
                    const int n = (int) blocks[b];
                    // Blocks cycle through 50 steps. Steps 0–39 play, tempo is 120 for steps 0–24
                    // and 95 after, and step 45 (while stopped) is processed bypassed.
                    const auto step = b % 50;
                    const bool playing = step < 40;
                    head.set (step < 25 ? 120.0 : 95.0, ppq, playing);
                    juce::AudioBuffer<float> view (storage.getArrayOfWritePointers(), 2, n);
                    fillSignal (view, 0); // the instrument ignores it: it clears its buffer first
                    midi.clear();
                    // A note-on at sample 0 every seventh block, pitch 48 to 71, and an
                    // all-notes-off on the last sample of blocks where b % 7 == 3.
                    if (b % 7 == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (int) (b % 24), (juce::uint8) 100), 0);
                    if (b % 7 == 3)
                        midi.addEvent (juce::MidiMessage::allNotesOff (1), n - 1);

                    const auto before = receiver->count;
                    if (step == 45)
                        player.processBlockBypassed (view, midi);
                    else
                        player.processBlock (view, midi);
                    // After processing, midi holds the block's outgoing MIDI. A generator kind
                    // must have sent exactly that many messages, and any other kind none.
                    const auto sent = receiver->count - before;
                    if (kind.generator)
                        EXPECT_EQ (sent, (size_t) midi.getNumEvents());
                    else
                        EXPECT_EQ (sent, 0u);
                    outgoing += (size_t) midi.getNumEvents();

                    // The bypassed block's audio is not checked.
                    if (step != 45)
                        for (int ch = 0; ch < 2; ++ch)
                            for (int i = 0; i < n; ++i)
                            {
                                const auto x = view.getSample (ch, i);
                                nonFinite += std::isfinite (x) ? 0 : 1;
                                peak = std::max (peak, std::abs (x));
                            }
                    // The song position advances only while playing. For example, 512 samples at
                    // 48 kHz and 120 BPM add 512 / 48000 × 2 ≈ 0.0213 quarter notes.
                    if (playing)
                        ppq += ((double) n / rate) * (step < 25 ? 120.0 : 95.0) / 60.0;
                }
            });

            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (nonFinite, 0u);
            if (kind.generator)
            {
                EXPECT_GT (receiver->count, 0u);
                // Counting continues past the receiver's storage, so this total matches every
                // outgoing event in the run.
                EXPECT_EQ (receiver->count, outgoing);
                EXPECT_GT (peak, 0.0f);
            }
        }
}
