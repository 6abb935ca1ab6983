/*
 * Tests the player as an instrument: its name, buses and default working document, and silence
 * with no creation selected. Through a recording receiver it checks that external MIDI carries
 * generator notes only while MIDI out is on, flushes note-offs when MIDI out turns off or the
 * block is bypassed, and stays empty for synth and modular creations. It also tests the default
 * studio creation without allocation and the virtual output port, which exists only where the
 * system has a sequencer device.
 */
#include "player/Player.h"

#include "documents/Documents.h"
#include "player/FactoryCreations.h"
#include "tests/documents/Fixtures.h"
#include "tests/support/RealtimeCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zevrin;
using namespace zevrin::test;

namespace
{
// push_back allocates, so this receiver is used only where allocations are not counted.
struct RecordingReceiver : Player::ExternalMidiReceiver
{
    std::vector<juce::MidiMessage> messages;
    void sendMessageNow (const juce::MidiMessage& m) override { messages.push_back (m); }
};

// Unlike its realtime counterpart, this edit applies to every document, with tempo sync always
// off.
juce::String withPerformance (const juce::String& text, bool midiOut)
{
    return edited (text, [&] (juce::var& d)
    {
        auto perf = juce::var (new juce::DynamicObject());
        perf.getDynamicObject()->setProperty ("midiOut", midiOut);
        perf.getDynamicObject()->setProperty ("tempoSync", false);
        perf.getDynamicObject()->setProperty ("tempo", 120);
        perf.getDynamicObject()->setProperty ("division", 0.5);
        d.getDynamicObject()->setProperty ("performance", perf);
    });
}

// A generative creation fast and dense enough to play notes within a second.
juce::String busyGenerative (bool midiOut)
{
    return withPerformance (edited (generativeDocument(), [] (juce::var& d)
    {
        auto* g = d["generator"].getDynamicObject();
        g->setProperty ("tempo", 160);
        g->setProperty ("density", 1.0);
    }), midiOut);
}

// Before each test the player is prepared at 48 kHz with 512-sample blocks, and its external MIDI
// goes to the recording receiver.
struct Instrument : ::testing::Test
{
    void SetUp() override
    {
        player.prepareToPlay (48000.0, 512);
        player.setExternalMidi (true, &receiver);
    }

    // Renders blocks and returns every outgoing MIDI message.
    std::vector<juce::MidiMessage> run (int blocks)
    {
        std::vector<juce::MidiMessage> out;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            // Each block starts with an empty MIDI buffer, so after processBlock it holds only the
            // player's outgoing messages.
            juce::MidiBuffer midi;
            player.processBlock (buffer, midi);
            for (const auto m : midi)
                out.push_back (m.getMessage());
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    EXPECT_TRUE (std::isfinite (buffer.getSample (ch, i)));
        }
        return out;
    }

    Player player;
    RecordingReceiver receiver;
};
} // namespace

TEST (InstrumentBuild, IdentityBusesAndDefaultCreation)
{
    Player player;
    EXPECT_EQ (player.getName(), "Zevrin Fendral Player");
    EXPECT_EQ (player.getTotalNumInputChannels(), 0);
    EXPECT_EQ (player.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (player.hasSelection.load());
    // A fresh player has external MIDI off until setExternalMidi is called.
    EXPECT_FALSE (player.isExternalMidiOn()); // never inside the standalone program

    juce::var parsed;
    ASSERT_TRUE (validate (juce::String::fromUTF8 (studioDefault), parsed).wasOk());
    EXPECT_EQ (parsed["name"].toString(), "Spool Garden");
    EXPECT_EQ (player.workingDocument(), toJson (parsed, true, 17));

    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool supported; };
    // Any input layout is accepted, including disabled and 5.1, but the output must be stereo.
    const Case cases[] = {
        { Set::disabled(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::create5point1(), Set::stereo(), true },
        { Set::disabled(), Set::mono(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (player.isBusesLayoutSupported (layout), c.supported);
    }
}

TEST_F (Instrument, SilentWithoutSelectionAndSendsNothing)
{
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    buffer.setSample (0, 3, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
    player.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    // With no selection the output is silent and the incoming note-on is left in the buffer, yet
    // nothing is sent externally.
    EXPECT_EQ (midi.getNumEvents(), 1);
    EXPECT_TRUE (receiver.messages.empty());
}

TEST_F (Instrument, GeneratorNotesReachTheExternalOutputOnlyWithMidiOut)
{
    ASSERT_TRUE (player.loadCreation (busyGenerative (true)).wasOk());
    const auto out = run (200);
    int noteOns = 0;
    for (const auto& m : out)
        noteOns += m.isNoteOn() ? 1 : 0;
    EXPECT_GT (noteOns, 0);
    // The external output must receive the same messages as the block buffers, in the same order
    // and byte for byte.
    ASSERT_EQ (receiver.messages.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE (receiver.messages[i].getRawDataSize() == out[i].getRawDataSize()
                     && std::memcmp (receiver.messages[i].getRawData(), out[i].getRawData(), (size_t) out[i].getRawDataSize()) == 0);

    // Switching MIDI out off ends the sounding notes in the next block; after that nothing goes out.
    receiver.messages.clear();
    // Reloading with MIDI out off must release what was sounding. The next block may send only
    // note-offs, and the following 50 blocks send nothing.
    ASSERT_TRUE (player.loadCreation (busyGenerative (false)).wasOk());
    run (1);
    for (const auto& m : receiver.messages)
        EXPECT_TRUE (m.isNoteOff());
    receiver.messages.clear();
    run (50);
    EXPECT_TRUE (receiver.messages.empty());
}

TEST_F (Instrument, SynthAndModularCreationsSendNothingExternally)
{
    for (const auto& text : { withPerformance (synthDocument(), true), withPerformance (modularDocument(), true) })
    {
        receiver.messages.clear();
        ASSERT_TRUE (player.loadCreation (text).wasOk());
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 5);
        player.processBlock (buffer, midi);
        EXPECT_TRUE (receiver.messages.empty());
    }
}

TEST_F (Instrument, BypassSendsTheFlushedNoteOffs)
{
    ASSERT_TRUE (player.loadCreation (withPerformance (juce::String::fromUTF8 (studioDefault), true)).wasOk());
    auto played = run (400);
    int sounding = 0;
    for (const auto& m : played)
        sounding += m.isNoteOn() ? 1 : (m.isNoteOff() ? -1 : 0);
    ASSERT_GT (sounding, 0) << "the studio default should hold notes";

    receiver.messages.clear();
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    player.processBlockBypassed (buffer, midi);
    // A bypassed block must send exactly one note-off per held note.
    EXPECT_EQ ((int) receiver.messages.size(), sounding);
    for (const auto& m : receiver.messages)
        EXPECT_TRUE (m.isNoteOff());
}

TEST_F (Instrument, StudioDefaultPlaysAudioWithoutAllocating)
{
    // Loaded without a performance edit, the default creation must reach a peak above 0.001 within
    // 300 blocks and allocate nothing while rendering.
    ASSERT_TRUE (player.loadCreation (juce::String::fromUTF8 (studioDefault)).wasOk());
    float peak = 0.0f;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto allocations = allocationsDuring ([&]
    {
        for (int b = 0; b < 300; ++b)
        {
            midi.clear();
            player.processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, 512));
        }
    });
    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (peak, 0.001f);
}

TEST (InstrumentVirtualOutput, RealPortWhereTheSystemHasASequencer)
{
    if (! juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "no /dev/snd/seq on this machine: the virtual MIDI output cannot exist here";

    auto* output = Player::virtualMidiOutput();
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (output->getName(), "Zevrin MIDI Out");
    // Repeated calls return the same output object.
    EXPECT_EQ (Player::virtualMidiOutput(), output);
}

TEST (InstrumentVirtualOutput, MissingPortSendsNothingAndHarmsNothing)
{
    Player player;
    player.prepareToPlay (48000.0, 512);
    // With no receiver passed, the real port is used.
    player.setExternalMidi (true); // the real port, null where the system has no sequencer
    ASSERT_TRUE (player.loadCreation (busyGenerative (true)).wasOk());
    for (int b = 0; b < 50; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        player.processBlock (buffer, midi);
    }
    // The test passes as long as the 50 blocks run without crashing.
    SUCCEED();
}
