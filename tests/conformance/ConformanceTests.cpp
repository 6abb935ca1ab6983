// The checks a plug-in validator runs against a processor, written against our own Player and
// compiled once per build (effect and instrument): programs and parameters, state round trips,
// processing across rates and block sizes, automation in small sub-blocks, bus layouts, parameter
// changes from another thread, and real-time safety for every kind of creation.

#include "player/Player.h"

#include "tests/documents/Fixtures.h"
#include "tests/support/BlockSplit.h"
#include "tests/support/RealtimeCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace zevrin;
using namespace zevrin::test;

namespace
{
// One entry per creation kind: a label for traces and a function that returns the creation's
// document text. Every per-kind test calls document() afresh for each player it loads.
struct Kind
{
    // Shown in SCOPED_TRACE output, and compared with "delay" and "modular" to decide whether a
    // kind is an effect that needs input to sound.
    const char* name;
    juce::String (*document)();
};

// The five kinds that every per-kind test loops over. An entry added here goes through the state,
// rate, automation, threading and real-time checks.
const Kind kinds[] = {
    { "delay", delayDocument },
    { "modular", modularDocument },
    { "generative", generativeDocument },
    { "studio", studioDocument },
    { "synth", synthDocument },
};

// Serialises the player into a fresh block. The round-trip test compares two such blocks byte for
// byte.
juce::MemoryBlock stateOf (Player& player)
{
    juce::MemoryBlock block;
    player.getStateInformation (block);
    return block;
}

// In instrument builds this is 0 (BusLayouts expects no inputs), so fillInput writes nothing and
// effects receive silence.
int inputChannels (const Player& player) { return player.getTotalNumInputChannels(); }

// A block of input: a tone with a click, in every input channel, then silence in its second half so
// that decaying tails are exercised too.
void fillInput (juce::AudioBuffer<float>& buffer, int64_t start, int inputs)
{
    // Cleared first so that channels at or past `inputs`, and the silent half of each period, stay
    // at zero.
    buffer.clear();
    for (int ch = 0; ch < inputs; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // t is the absolute sample position, so the tone runs on unbroken across blocks of any
            // size. For example, sample 10 of a block starting at 512 has t = 522.
            const auto t = start + i;
            // The period is 24000 samples, tone for the first 12000: at 48 kHz that is 0.25 s of
            // sound then 0.25 s of silence. Every 4410th sample adds a 0.5 click, and at t = 0 the
            // sine is 0, so that sample is exactly 0.5.
            if (t % 24000 < 12000)
                buffer.setSample (ch, i, (float) (0.4 * std::sin ((double) t * 0.031 * (ch + 1)) + (t % 4410 == 0 ? 0.5 : 0.0)));
        }
}

// Counts samples that a host would complain about: NaN, infinite or subnormal.
struct BadSamples
{
    // Totals that accumulate across every scan() call of one render.
    int nonFinite = 0, subnormal = 0;
    float peak = 0.0f;

    void scan (const juce::AudioBuffer<float>& buffer, int n)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
            {
                const auto v = buffer.getSample (ch, i);
                // Non-finite samples are counted and skipped, so a NaN or infinity never reaches
                // std::max and peak stays meaningful.
                if (! std::isfinite (v))
                {
                    ++nonFinite;
                    continue;
                }
                // Subnormal samples are counted but still take part in the peak.
                if (std::fpclassify (v) == FP_SUBNORMAL)
                    ++subnormal;
                peak = std::max (peak, std::abs (v));
            }
    }
};

// Renders `seconds` of audio through the player in blocks of the given sizes (cycled), each block
// handed to processBlock as a buffer of exactly that many samples, as hosts do.
BadSamples render (Player& player, double seconds, const std::vector<int>& sizes,
                   const std::function<void (int64_t)>& beforeBlock = {})
{
    // Total length in samples. For example, 0.6 s at 44100 Hz gives 26460.
    const auto total = (int64_t) (seconds * player.getSampleRate());
    // storage is as long as the largest size, so every block fits in it. sizes must not be empty,
    // because max_element would then be dereferenced at end.
    const auto largest = *std::max_element (sizes.begin(), sizes.end());
    juce::AudioBuffer<float> storage (2, largest);
    juce::MidiBuffer midi;
    BadSamples bad;
    size_t next = 0;
    for (int64_t done = 0; done < total;)
    {
        // Sizes are used in turn, and the last block is trimmed. With { 1024 } and 26460 samples:
        // 25 full blocks make 25600, and the last block is 860.
        const auto n = (int) std::min<int64_t> (sizes[next++ % sizes.size()], total - done);
        // Wraps storage's pointers with exactly n samples, so processBlock sees getNumSamples() ==
        // n without any reallocation between blocks.
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, n);
        fillInput (block, done, inputChannels (player));
        // Cleared each block, so the chord's note-ons are sent once at done == 0 and no note-off
        // ever follows.
        midi.clear();
        // A chord held through the render, for creations that play from the keys.
        if (done == 0)
            for (const int note : { 60, 64, 67 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        // Runs after the input is written and before processing, and receives the block's absolute
        // start sample.
        if (beforeBlock)
            beforeBlock (done);
        player.processBlock (block, midi);
        bad.scan (block, n);
        done += n;
    }
    return bad;
}

// The rate and block size are set before prepareToPlay. Tests load their creation only after this.
std::unique_ptr<Player> preparedPlayer (double rate, int blockSize)
{
    auto player = std::make_unique<Player>();
    player->setRateAndBufferSizeDetails (rate, blockSize);
    player->prepareToPlay (rate, blockSize);
    return player;
}

// 64 sizes from 1 to largest, fixed by the seed; render cycles through them. The callers seed with
// the rate, so each rate gets its own sequence, shared by all kinds.
std::vector<int> randomSizes (uint32_t seed, int largest)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> size (1, largest);
    std::vector<int> sizes (64);
    for (auto& s : sizes)
        s = size (random);
    return sizes;
}
} // namespace

//==============================================================================
TEST (Conformance, ProgramsAreConsistent)
{
    Player player;
    ASSERT_GE (player.getNumPrograms(), 1);
    const auto current = player.getCurrentProgram();
    EXPECT_GE (current, 0);
    EXPECT_LT (current, player.getNumPrograms());
    // Selects each program in turn; each one must have a non-empty name.
    for (int p = 0; p < player.getNumPrograms(); ++p)
    {
        player.setCurrentProgram (p);
        EXPECT_TRUE (player.getProgramName (p).isNotEmpty());
    }
    EXPECT_FALSE (player.getName().isEmpty());
    EXPECT_GE (player.getTailLengthSeconds(), 0.0);
}

TEST (Conformance, ParametersBehaveAsHostsExpect)
{
    Player player;
    std::set<juce::String> identifiers;
    for (auto* parameter : player.getParameters().processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        ASSERT_NE (withId, nullptr);
        SCOPED_TRACE (withId->paramID.toStdString());
        // insert() returns false in .second for an identifier already seen.
        EXPECT_TRUE (identifiers.insert (withId->paramID).second) << "identifiers are unique";
        EXPECT_TRUE (parameter->getName (64).isNotEmpty());

        const auto defaultValue = parameter->getDefaultValue();
        EXPECT_GE (defaultValue, 0.0f);
        EXPECT_LE (defaultValue, 1.0f);

        for (const float v : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
        {
            parameter->setValueNotifyingHost (v);
            const auto stored = parameter->getValue();
            EXPECT_GE (stored, 0.0f);
            EXPECT_LE (stored, 1.0f);
            // Only near-continuous parameters (1000 or more steps) must keep the exact value;
            // stepped ones may land on a step.
            if (parameter->getNumSteps() >= 1000)
            {
                EXPECT_NEAR (stored, v, 1.0e-4f);
            }

            // The text a host shows reads back to the same value.
            const auto text = parameter->getText (stored, 64);
            EXPECT_TRUE (text.isNotEmpty());
            // The 0.02 tolerance on the normalised value allows for rounding in the displayed
            // text.
            EXPECT_NEAR (parameter->getValueForText (text), stored, 0.02f) << text;
        }
    }
    // The player exposes exactly nine parameters.
    EXPECT_EQ (identifiers.size(), 9u);
}

TEST (Conformance, StateRoundTripsAfterRandomisingEveryParameter)
{
    // Fixed seed 7 makes runs repeatable. The generator is shared across kinds, so each kind
    // receives different values.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.name);
        auto player = preparedPlayer (48000.0, 512);
        ASSERT_TRUE (player->loadCreation (kind.document()).wasOk());
        for (auto* parameter : player->getParameters().processor.getParameters())
            parameter->setValueNotifyingHost (unit (random));
        // Processing 0.05 s before saving makes the saved state reflect a player that has already
        // run.
        render (*player, 0.05, { 512 });

        const auto saved = stateOf (*player);
        auto restored = preparedPlayer (48000.0, 512);
        // The restored player is never given the creation directly, so it must come back from the
        // state alone.
        restored->setStateInformation (saved.getData(), (int) saved.getSize());

        EXPECT_EQ (stateOf (*restored), saved) << "byte-identical after a restore";
        const auto& from = player->getParameters().processor.getParameters();
        const auto& to = restored->getParameters().processor.getParameters();
        ASSERT_EQ (from.size(), to.size());
        // Parameters are paired by index, which relies on both players listing them in the same
        // order.
        for (int i = 0; i < from.size(); ++i)
            EXPECT_FLOAT_EQ (to[i]->getValue(), from[i]->getValue()) << from[i]->getName (64);
    }
}

TEST (Conformance, EveryKindRendersCleanlyAtEveryRateAndBlockSize)
{
    for (const auto& kind : kinds)
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const int blockSize : { 64, 128, 256, 512, 1024, 0 })
            {
                SCOPED_TRACE (juce::String (kind.name) + " at " + juce::String (rate) + " Hz, block "
                              + (blockSize == 0 ? juce::String ("random") : juce::String (blockSize)));
                // A block size of 0 stands for random sizes up to 1024; the player is prepared for
                // that largest size.
                const auto largest = blockSize == 0 ? 1024 : blockSize;
                auto player = preparedPlayer (rate, largest);
                ASSERT_TRUE (player->loadCreation (kind.document()).wasOk());
                const auto sizes = blockSize == 0 ? randomSizes ((uint32_t) rate, largest) : std::vector<int> { blockSize };
                const auto bad = render (*player, 0.6, sizes);
                EXPECT_EQ (bad.nonFinite, 0);
                EXPECT_EQ (bad.subnormal, 0);

                // Effects only sound where the build has an input.
                const bool effect = juce::String (kind.name) == "delay" || juce::String (kind.name) == "modular";
                if (! effect || inputChannels (*player) > 0)
                    EXPECT_GT (bad.peak, 1.0e-3f) << "the creation is heard";
            }
}

TEST (Conformance, AutomationInSmallSubBlocksStaysClean)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.name);
        // Prepared for 32-sample blocks, the size of every block rendered below.
        auto player = preparedPlayer (48000.0, 32);
        ASSERT_TRUE (player->loadCreation (kind.document()).wasOk());
        const auto& parameters = player->getParameters().processor.getParameters();

        // Every 32 samples one parameter jumps somewhere new, as a host's automation lane would
        // deliver it between sub-blocks.
        const auto bad = render (*player, 1.0, { 32 }, [&] (int64_t)
        {
            // One parameter, picked at random, changes per 32-sample block: 1500 jumps in the
            // second rendered at 48 kHz.
            auto* parameter = parameters[(int) (random() % (unsigned) parameters.size())];
            parameter->setValueNotifyingHost (unit (random));
        });
        EXPECT_EQ (bad.nonFinite, 0);
        EXPECT_EQ (bad.subnormal, 0);
    }
}

TEST (Conformance, BusLayouts)
{
    Player player;
    using Set = juce::AudioChannelSet;
    // A disabled input set adds no input bus at all, which is how instrument layouts are written.
    auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        if (! in.isDisabled())
            l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };

#if ZEVRIN_INSTRUMENT
    EXPECT_EQ (player.getTotalNumInputChannels(), 0);
    EXPECT_EQ (player.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (player.isBusesLayoutSupported (layout (Set::disabled(), Set::stereo())));
    EXPECT_FALSE (player.isBusesLayoutSupported (layout (Set::disabled(), Set::mono())));
    EXPECT_FALSE (player.isBusesLayoutSupported (layout (Set::disabled(), Set::create5point1())));
#else
    EXPECT_EQ (player.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (player.isBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_TRUE (player.isBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    for (const auto& refused : { layout (Set::stereo(), Set::mono()), layout (Set::mono(), Set::mono()),
                                 layout (Set::create5point1(), Set::stereo()),
                                 layout (Set::stereo(), Set::create5point1()) })
        EXPECT_FALSE (player.isBusesLayoutSupported (refused));

    // A host that switches to a mono input still gets a clean stereo output.
    ASSERT_TRUE (player.setBusesLayout (layout (Set::mono(), Set::stereo())));
    // Prepared only after the layout change, so the player is prepared for the mono input it will
    // receive.
    player.setRateAndBufferSizeDetails (48000.0, 256);
    player.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (player.loadCreation (delayDocument()).wasOk());
    EXPECT_EQ (render (player, 0.3, { 256 }).nonFinite, 0);
#endif
}

TEST (Conformance, ParametersSetFromAnotherThreadWhileProcessing)
{
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.name);
        auto player = preparedPlayer (48000.0, 128);
        ASSERT_TRUE (player->loadCreation (kind.document()).wasOk());
        const auto& parameters = player->getParameters().processor.getParameters();

        // The automation thread keeps setting values until render on this thread returns and sets
        // stop.
        std::atomic<bool> stop { false };
        std::thread automation ([&]
        {
            std::mt19937 random (3);
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);
            while (! stop.load())
                for (auto* parameter : parameters)
                    parameter->setValue (unit (random));
        });
        const auto bad = render (*player, 0.5, { 128 });
        stop = true;
        automation.join();
        // Only non-finite output is checked here; subnormals and loudness are covered by the other
        // tests.
        EXPECT_EQ (bad.nonFinite, 0);
    }
}

TEST (Conformance, ProcessBlockIsRealtimeSafeForEveryKind)
{
    for (const auto& kind : kinds)
        for (const double rate : { 44100.0, 96000.0 })
        {
            SCOPED_TRACE (juce::String (kind.name) + " at " + juce::String (rate));
            auto player = preparedPlayer (rate, 512);
            // One 512-sample buffer and one MIDI buffer are reused for every block, so the
            // measured stages create no buffers of their own.
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            // MIDI storage is reserved before any measured stage, and midi is only cleared between
            // blocks.
            midi.ensureSize (4096);
            int64_t position = 0;
            auto blocks = [&] (int count)
            {
                for (int b = 0; b < count; ++b)
                {
                    fillInput (buffer, position, inputChannels (*player));
                    midi.clear();
                    player->processBlock (buffer, midi);
                    position += buffer.getNumSamples();
                }
            };

            // Pass-through first, then the creation: the first blocks after a load are the ones
            // that reconfigure the engines.
            EXPECT_EQ (allocationsDuring ([&] { blocks (4); }), 0u) << "before a selection";
            ASSERT_TRUE (player->loadCreation (kind.document()).wasOk());
            // 200 blocks of 512 samples make 102400 samples: about 2.3 s at 44100 Hz and about
            // 1.07 s at 96000 Hz.
            EXPECT_EQ (allocationsDuring ([&] { blocks (200); }), 0u) << "playing";
            player->reset();
            // reset and a bypassed block are measured in the same stage, which must also report no
            // allocations.
            EXPECT_EQ (allocationsDuring ([&] { blocks (4); player->processBlockBypassed (buffer, midi); }), 0u) << "reset and bypass";
        }
}
