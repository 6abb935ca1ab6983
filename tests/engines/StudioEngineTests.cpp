/*
 * Tests the studio engine end to end by driving it the way a host processor does, calling
 * configure, setting the MIDI callback and calling process block after block, then checking the
 * notes it reports and the stereo samples it writes. MidiLog receives notes through the engine's
 * C-style callback and adds the current block's start to each offset, so that notes from a split
 * render compare equal to those from one long render. The helper configurations start either with
 * every layer muted (quietConfig, scheduleConfig) or with four busy layers (richConfig), and each
 * test unmutes or changes only what it examines. The tests cover configuration records, step
 * scheduling, rendering details, per-sample formulas worked out by hand, whole-engine determinism
 * and allocation, and comparison with stored golden renders.
 */
#include "engines/StudioEngine.h"

#include "tests/support/BlockSplit.h"
#include "tests/support/Golden.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/WorstCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using namespace zevrin;

// 2π to double precision, used both to build the test samples and to derive the expected low-pass
// coefficient in the formula test.
constexpr double twoPi = 6.283185307179586;

// One reported note, with its sample position counted from the start of the whole render rather
// than from its block.
struct Note
{
    int64_t sample = 0;
    int note = 0;
    int channel = 0;
    double velocity = 0.0;
    double duration = 0.0;

    // Compares every field exactly, doubles included, because the determinism tests need identical
    // notes; EXPECT_EQ on vectors of Note relies on this operator.
    bool operator== (const Note& o) const
    {
        return sample == o.sample && note == o.note && channel == o.channel && velocity == o.velocity
            && duration == o.duration;
    }
};

// Collects the engine's MIDI notes with their position in the whole render.
struct MidiLog
{
    std::vector<Note> notes;
    // Set by render before each process call; emit adds it to the block-relative offset the engine
    // passes.
    int64_t blockStart = 0;

    // Static trampoline with the engine's callback signature. The context is the MidiLog pointer
    // that emission() stored, so the log must outlive every process or emitActiveMidi call made
    // with that emission.
    static void emit (void* context, int offset, int note, int channel, double velocity, double duration)
    {
        auto* self = static_cast<MidiLog*> (context);
        self->notes.push_back ({ self->blockStart + offset, note, channel, velocity, duration });
    }

    // Pairs this log with emit; render hands the engine a fresh copy of this pair before each
    // block.
    MidiEmission emission() { return { this, &MidiLog::emit }; }
};

struct Stereo
{
    // Left and right channels of a whole render, one float per output sample.
    std::vector<float> left, right;
};

// Renders like the processor does: configure, MIDI function, then process, block after block.
Stereo render (StudioEngine& engine, const StudioConfig& config, const std::vector<size_t>& blocks, MidiLog* log = nullptr)
{
    size_t total = 0;
    for (auto n : blocks)
        total += n;

    // The buffers start at +0.5 and -0.5, not zero, so a test can tell that process overwrote
    // every sample instead of adding to what was there; WithNothingSoundingTheOutputIsExactlyZero
    // depends on this.
    Stereo out { std::vector<float> (total, 0.5f), std::vector<float> (total, -0.5f) };
    // The lambda receives each block's offset into the whole render and its length, so the same
    // helper serves single-block and split renders.
    test::renderInBlocks (blocks, [&] (size_t offset, size_t n) {
        // The configuration is applied again before every block, as a processor would;
        // RoleChangeResetsTheEngineOtherChangesDoNot shows that reapplying unchanged or value-only
        // changes leaves the clock and voices running.
        engine.configure (config);
        // Without a log the emission is replaced by a default MidiEmission each block, so no
        // callback from an earlier render stays attached.
        engine.midiEmission = log != nullptr ? log->emission() : MidiEmission {};
        // blockStart must be set before process, because emit reads it during that call; notes of
        // block two at offset 10 of a 64-sample first block are logged at 74.
        if (log != nullptr)
            log->blockStart = (int64_t) offset;
        // Each block writes only its own slice of the whole buffers.
        engine.process (out.left.data() + offset, out.right.data() + offset, n);
    });
    return out;
}

// One-block form: the whole length in a single process call.
Stereo render (StudioEngine& engine, const StudioConfig& config, size_t total, MidiLog* log = nullptr)
{
    return render (engine, config, std::vector<size_t> { total }, log);
}

// A studio configuration whose layers are all silent and, once unmuted, play every step.
StudioConfig quietConfig()
{
    // Enabled, but every layer muted; probability 1 and evolution 0 make each step play and each
    // pattern repeat unchanged, so an unmuted layer gives predictable notes.
    StudioConfig config;
    config.enabled = true;
    for (auto& layer : config.layers)
    {
        layer.mute = 1;
        layer.probability = 1.0;
        layer.evolution = 0.0;
    }
    return config;
}

// Builds a mono test sample: a sine of amplitude 0.8 that completes hz cycles every 16000 frames,
// the recorded rate implied by the three output samples per frame that the sample playback test
// measures at 48 kHz.
SharedStudioSample makeTestSample (size_t frames, double hz)
{
    StudioSample data (frames);
    for (size_t k = 0; k < frames; ++k)
        data[k] = (float) (0.8 * std::sin (twoPi * hz * (double) k / 16000.0));
    // makeStudioSample wraps the frames in a shared handle; the use_count checks below count
    // references to it.
    return makeStudioSample (std::move (data));
}

// All four layers busy, both buses in use, every kind of modulation.
StudioConfig richConfig (const SharedStudioSample& sample)
{
    // A fixed seed of 4242 keeps every render of this configuration repeatable, which the
    // determinism and block-size tests compare bit for bit.
    StudioConfig config;
    config.enabled = true;
    config.generator.seed = 4242;
    config.generator.tempo = 160.0;
    config.generator.scale = 2;
    config.generator.root = 5;
    config.chordBars = 1;

    // A six-step sequencer on the saw source; evolution 0.5 and probability 0.9 let some cycles
    // vary and some steps rest.
    auto& seq = config.layers[0];
    seq.source = StudioEngine::saw;
    seq.role = StudioEngine::sequencer;
    seq.rate = 0;
    seq.length = 6;
    seq.evolution = 0.5;
    seq.probability = 0.9;
    seq.release = 0.3;
    seq.pan = -0.3;
    seq.tone = 0.7;
    for (int i = 0; i < 6; ++i)
        seq.steps[(size_t) i].degree = (i * 3) % 7 - 2;

    // An FM bell arpeggiator on bus 1, walking up and down (direction 2) over two octaves.
    auto& arp = config.layers[1];
    arp.source = StudioEngine::fmBell;
    arp.role = StudioEngine::arpeggiator;
    arp.rate = 0;
    arp.direction = 2;
    arp.arpOctaves = 2;
    arp.release = 0.2;
    arp.tone = 0.6;
    arp.bus = 1;
    arp.pan = 0.4;

    // A sample-player drone on bus 2, one octave down, holding the shared sample.
    auto& drone = config.layers[2];
    drone.source = StudioEngine::samplePlayer;
    drone.role = StudioEngine::drone;
    drone.bus = 2;
    drone.gain = 0.6;
    drone.octave = -1;
    drone.attack = 0.05;
    drone.sample = sample;

    // A snare beats layer; degrees i % 3 give 0, 1, 2 repeating, so each drum choice comes up.
    auto& beats = config.layers[3];
    beats.source = StudioEngine::snare;
    beats.role = StudioEngine::beats;
    beats.rate = 0;
    beats.release = 0.1;
    beats.attack = 0.005;
    for (int i = 0; i < 8; ++i)
        beats.steps[(size_t) i].degree = i % 3;

    // Each module entry is type, enabled flag, then four parameters; bus A chains delay into
    // saturation and bus B chorus into reverb.
    config.busA.count = 2;
    config.busA.modules[0] = { ModularEngine::delay, true, { { 0.02, 0.5, 0.8, 0.4 } } };
    config.busA.modules[1] = { ModularEngine::saturation, true, { { 0.3, 0.8, 0.5, 0.6 } } };
    config.busB.count = 2;
    config.busB.modules[0] = { ModularEngine::chorus, true, { { 0.4, 0.5, 0.5, 0.5 } } };
    config.busB.modules[1] = { ModularEngine::reverb, true, { { 0.5, 0.6, 0.3, 0.4 } } };

    // Modulation fields are source, layer, parameter, rate, depth; sources 0, 1, 2 are lfo,
    // envelope and random and parameters 0 to 3 are gain, pan, tone and pitch, matching the
    // constants of the formula test.
    config.modulationCount = 4;
    config.modulations[0] = { 0, 0, 1, 3.0, 0.8 }; // lfo -> pan of layer 0
    config.modulations[1] = { 2, 1, 2, 6.0, 0.7 }; // random -> tone of layer 1
    config.modulations[2] = { 1, 0, 3, 0.0, 0.1 }; // envelope -> pitch of layer 0
    config.modulations[3] = { 0, 2, 0, 1.5, 0.5 }; // lfo -> gain of layer 2
    return config;
}

// Returns the engine by value, so each test gets its own engine prepared for the rate before any
// configure call.
StudioEngine prepared (double sampleRate)
{
    StudioEngine engine;
    engine.prepare (sampleRate);
    return engine;
}

// Counts voices in the pool that report themselves sounding; used to check how many voices a layer
// holds.
int sounding (const StudioEngine& engine)
{
    int count = 0;
    for (const auto& voice : engine.getVoices())
        count += voice.sounding() ? 1 : 0;
    return count;
}

// Largest absolute value in the half-open range from..to; an empty range gives 0.
float peak (const std::vector<float>& x, size_t from, size_t to)
{
    float m = 0.0f;
    for (size_t i = from; i < to; ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}

//==============================================================================
// Configuration records

TEST (StudioConfig, DefaultsDescribeFourIdenticalSineSequencers)
{
    const StudioConfig config;
    EXPECT_FALSE (config.enabled);
    EXPECT_EQ (config.generator, GenerativeConfig {});
    EXPECT_EQ (config.chordCount, 4);
    EXPECT_EQ (config.chordBars, 4);
    EXPECT_EQ (config.modulationCount, 0);
    // Default progression of chord degrees; only the first chordCount entries are used, as the
    // progression test with a count of three shows.
    EXPECT_EQ (config.chords, (std::array<int, 8> { { 0, 3, 4, 2, 0, 0, 0, 0 } }));
    EXPECT_EQ (config.busA.count, 0);
    EXPECT_EQ (config.busB.count, 0);
    // An unused bus slot must equal a default module, here the sixth of the bus.
    EXPECT_EQ (config.busA.modules[5], ModuleConfig {});

    for (const auto& layer : config.layers)
    {
        EXPECT_EQ (layer.source, 0);
        EXPECT_EQ (layer.role, 0);
        EXPECT_EQ (layer.direction, 0);
        EXPECT_EQ (layer.arpOctaves, 1);
        EXPECT_EQ (layer.mute, 0);
        EXPECT_EQ (layer.octave, 0);
        EXPECT_EQ (layer.pitch, 0);
        EXPECT_EQ (layer.length, 8);
        EXPECT_EQ (layer.rate, 1);
        EXPECT_EQ (layer.bus, 0);
        EXPECT_EQ (layer.gain, 0.5);
        EXPECT_EQ (layer.pan, 0.0);
        EXPECT_EQ (layer.tone, 0.5);
        EXPECT_EQ (layer.attack, 0.01);
        EXPECT_EQ (layer.release, 1.0);
        EXPECT_EQ (layer.probability, 0.8);
        EXPECT_EQ (layer.evolution, 0.15);
        EXPECT_EQ (layer.sample, nullptr);
        for (const auto& step : layer.steps)
        {
            EXPECT_TRUE (step.on);
            EXPECT_EQ (step.degree, 0);
            EXPECT_EQ (step.velocity, 0.75);
            EXPECT_EQ (step.probability, 1.0);
        }
    }

    for (const auto& modulation : config.modulations)
    {
        EXPECT_EQ (modulation.source, 0);
        EXPECT_EQ (modulation.layer, 0);
        EXPECT_EQ (modulation.parameter, 0);
        EXPECT_EQ (modulation.rate, 0.2);
        EXPECT_EQ (modulation.depth, 0.2);
    }
}

TEST (StudioConfig, CopiesShareSamplesWithoutCopyingOrAllocating)
{
    // 32000 frames, large enough that copying the frames would need an allocation the check below
    // would catch.
    auto sample = makeTestSample (32000, 220.0);
    const auto* data = sample->data();

    StudioConfig original;
    original.layers[0].sample = sample;
    original.layers[3].sample = sample;
    // Three owners: the local handle and layers 0 and 3.
    EXPECT_EQ (sample.use_count(), 3);

    {
        StudioConfig copy;
        const auto allocations = test::allocationsDuring ([&] { copy = original; });
        // Copy assignment only adds references to the shared sample, so no memory is allocated.
        EXPECT_EQ (allocations, 0u);
        // The copy adds one reference per layer holding the sample: 3 + 2 = 5.
        EXPECT_EQ (sample.use_count(), 5);
        EXPECT_EQ (copy.layers[0].sample->data(), data);

        // Assigning a configuration without samples releases the references it held.
        copy = StudioConfig {};
        EXPECT_EQ (copy.layers[0].sample, nullptr);
        EXPECT_EQ (sample.use_count(), 3);

        const StudioConfig constructed (original);
        // Copy construction adds the same two references.
        EXPECT_EQ (sample.use_count(), 5);
    }
    // Leaving the scope destroys both copies and drops their references.
    EXPECT_EQ (sample.use_count(), 3);

    // The engine holds one more reference per layer while it plays the configuration.
    auto engine = prepared (48000.0);
    // Configuring the engine adds one reference for each of the two layers with the sample,
    // keeping it alive while it plays.
    engine.configure (original);
    EXPECT_EQ (sample.use_count(), 5);
    // An empty configuration makes the engine drop those references.
    engine.configure (StudioConfig {});
    EXPECT_EQ (sample.use_count(), 3);
}

//==============================================================================
// Pattern scheduling

// At 16000 Hz and 120 BPM a step lasts 2000 samples.
constexpr double scheduleRate = 16000.0;
// 120 BPM at 16000 Hz is 8000 samples per beat, and a step is a quarter of that; a layer rate r
// plays every 2^r steps, so rate 1 is every 2000 × 2 samples and rate 4 once a bar.
constexpr int64_t stepSamples = 2000;

// Owns a fresh engine and its log; run renders the requested steps in one block and returns every
// note logged so far, since the log is never cleared.
struct ScheduledRun
{
    StudioEngine engine = prepared (scheduleRate);
    MidiLog log;

    std::vector<Note> run (const StudioConfig& config, int steps)
    {
        render (engine, config, (size_t) (steps * stepSamples), &log);
        return log.notes;
    }
};

// Fixes the tempo at 120 so that stepSamples holds.
StudioConfig scheduleConfig()
{
    auto config = quietConfig();
    config.generator.tempo = 120.0;
    return config;
}

TEST (StudioSchedule, QuarterNoteSequencerPlaysItsPatternEveryFourSteps)
{
    auto config = scheduleConfig();
    auto& layer = config.layers[1];
    layer.mute = 0;
    // Rate 2 plays every fourth step, so 20 steps give notes on steps 0, 4, 8, 12 and 16.
    layer.rate = 2;
    layer.length = 4;
    layer.pitch = 3;
    for (int i = 0; i < 4; ++i)
        layer.steps[(size_t) i].degree = i;

    ScheduledRun r;
    // The fifth note wraps to pattern index 0, since the length is 4.
    const auto notes = r.run (config, 20);

    // Root 2 + 48 + minor pentatonic 0, 3, 5, 7, plus the pitch shift of 3 in MIDI only.
    const int expected[] = { 53, 56, 58, 60, 53 };
    ASSERT_EQ (notes.size(), 5u);
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ (notes[i].sample, (int64_t) i * 4 * stepSamples);
        EXPECT_EQ (notes[i].note, expected[i]);
        // The MIDI channel is the layer index, 1 here.
        EXPECT_EQ (notes[i].channel, 1);
        EXPECT_EQ (notes[i].velocity, 0.75);
        // The duration in seconds is the layer's attack plus its release, both at their defaults.
        EXPECT_DOUBLE_EQ (notes[i].duration, 0.01 + 1.0);
    }
}

TEST (StudioSchedule, ChordProgressionMovesTheRootEveryChordBars)
{
    auto config = scheduleConfig();
    config.chordBars = 1;
    config.chordCount = 3;
    config.chords = { { 0, 3, 6, 0, 0, 0, 0, 0 } };
    config.generator.scale = 1;
    auto& layer = config.layers[0];
    layer.mute = 0;
    // chordBars 1 moves to the next chord each bar, so each of the four notes gets the next chord,
    // and chordCount 3 wraps the fourth back to degree 0.
    layer.rate = 4; // one note per bar

    ScheduledRun r;
    const auto notes = r.run (config, 64);
    ASSERT_EQ (notes.size(), 4u);
    // D major: degree 0, 3, 6, then back to 0.
    EXPECT_EQ (notes[0].note, 50);
    // Degree 3 of D major is G: 50 + 5 = 55; degree 6 is C#: 50 + 11 = 61.
    EXPECT_EQ (notes[1].note, 55);
    EXPECT_EQ (notes[2].note, 61);
    EXPECT_EQ (notes[3].note, 50);
}

TEST (StudioSchedule, EvolutionDecidesWhetherCyclesRepeatOrShift)
{
    auto config = scheduleConfig();
    config.chordBars = 8;
    config.generator.scale = 1;
    auto& layer = config.layers[0];
    layer.mute = 0;
    layer.rate = 0;
    layer.length = 4;
    layer.probability = 0.6; // some steps rest, decided afresh only on varied cycles
    for (int i = 0; i < 4; ++i)
        layer.steps[(size_t) i].degree = 7 + i;

    // Groups notes into 4-step cycles by their sample position, keeping the step within the cycle
    // and the note; 32 steps give 8 cycles.
    const auto cycles = [] (const std::vector<Note>& notes) {
        std::vector<std::vector<std::pair<int64_t, int>>> byCycle (8);
        for (const auto& n : notes)
        {
            const auto step = n.sample / stepSamples;
            byCycle[(size_t) (step / 4)].push_back ({ step % 4, n.note });
        }
        return byCycle;
    };

    {
        // With evolution 0 every cycle must repeat cycle 0 exactly, including which steps rest at
        // probability 0.6.
        layer.evolution = 0.0;
        ScheduledRun r;
        const auto byCycle = cycles (r.run (config, 32));
        for (size_t c = 1; c < byCycle.size(); ++c)
            EXPECT_EQ (byCycle[c], byCycle[0]) << "cycle " << c;
    }

    {
        layer.evolution = 1.0;
        // Probability 1 makes every step sound, so each varied cycle holds exactly four notes and
        // only the shift changes.
        layer.probability = 1.0;
        ScheduledRun r;
        const auto byCycle = cycles (r.run (config, 32));
        const auto seed = (uint32_t) config.generator.seed;
        const int major[] = { 0, 2, 4, 5, 7, 9, 11 };
        bool someShift = false;
        for (uint32_t c = 0; c < 8; ++c)
        {
            // Reproduces the engine's per-cycle shift: floor(draw × 5) - 2 lies in -2..2, drawn
            // with the layer index as lane and the cycle as counter; cycle 0 is never shifted.
            const int shift = c == 0 ? 0 : (int) std::floor (musicalRandom::draw (seed, 0, c, 0xe3d4de23u) * 5.0) - 2;
            someShift = someShift || shift != 0;
            ASSERT_EQ (byCycle[c].size(), 4u) << "cycle " << c;
            for (int i = 0; i < 4; ++i)
            {
                const int d = 7 + i + shift;
                // Degrees stay at least 5, so % and / need no negative handling; d = 9 gives 2 +
                // 48 + major[2] + 12 = 66.
                EXPECT_EQ (byCycle[c][(size_t) i].second, 2 + 48 + major[d % 7] + (d / 7) * 12) << "cycle " << c;
            }
        }
        // Guards against a seed whose draws all happen to give a shift of 0, which would make the
        // check meaningless.
        EXPECT_TRUE (someShift);
    }
}

TEST (StudioSchedule, ArpeggiatorWalksTheTriadInEachDirection)
{
    struct Case
    {
        int direction, octaves;
        // The triad of degree 0 is root, third and fifth, 0, 4 and 7 semitones, repeated 12
        // semitones up for each extra octave.
        std::vector<int> semitones; // above root + 48 in D major, chord degree 0
    };
    const Case cases[] = {
        { 2, 2, { 0, 4, 7, 12, 16, 19, 16, 12, 7, 4, 0, 4 } }, // indexes 0..5, 4..0, 1 (period 10)
        { 0, 1, { 0, 4, 7, 0, 4, 7 } },
        { 1, 1, { 7, 4, 0, 7, 4, 0 } },
        { 2, 1, { 0, 4, 7, 4, 0, 4 } },
        { 1, 3, { 31, 28, 24, 19, 16, 12, 7, 4, 0, 31 } },
    };

    for (const auto& c : cases)
    {
        auto config = scheduleConfig();
        config.generator.scale = 1;
        auto& layer = config.layers[2];
        layer.mute = 0;
        layer.role = StudioEngine::arpeggiator;
        layer.rate = 0;
        // A length of 5 would cut any pattern-based walk short, so matching notes prove the
        // arpeggio index follows the step count.
        layer.length = 5; // the arpeggio follows the layer step, not the pattern index
        layer.direction = c.direction;
        layer.arpOctaves = c.octaves;
        for (auto& step : layer.steps)
            step.degree = 3; // ignored by the arpeggiator

        ScheduledRun r;
        // Rate 0 plays every step, so the step count equals the number of expected notes.
        const auto notes = r.run (config, (int) c.semitones.size());
        ASSERT_EQ (notes.size(), c.semitones.size());
        for (size_t i = 0; i < notes.size(); ++i)
            EXPECT_EQ (notes[i].note, 50 + c.semitones[i]) << "direction " << c.direction << " step " << i;
    }
}

TEST (StudioSchedule, BeatsChooseTheDrumByStepDegree)
{
    auto config = scheduleConfig();
    auto& layer = config.layers[0];
    layer.mute = 0;
    layer.role = StudioEngine::beats;
    layer.source = StudioEngine::snare;
    layer.rate = 0;
    layer.length = 5;
    // The drum follows the degree taken modulo 3 with negative values wrapped: -1 acts as 2 and -2
    // as 1, giving notes 42, 36, 38, 42, 38.
    const int degrees[] = { -1, 0, 1, 2, -2 };
    for (int i = 0; i < 5; ++i)
        layer.steps[(size_t) i].degree = degrees[i];

    ScheduledRun r;
    const auto notes = r.run (config, 5);
    const int expectedNotes[] = { 42, 36, 38, 42, 38 };
    // Source numbers the voices switch to for notes 36, 38 and 42 respectively.
    const int expectedSources[] = { 9, 7, 8, 9, 8 };
    ASSERT_EQ (notes.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (notes[i].note, expectedNotes[i]) << i;
        // Beats layers report on channel 9 whatever their layer index.
        EXPECT_EQ (notes[i].channel, 9);
    }

    // The voices play the chosen drums.
    std::vector<int> overrides;
    // Voices are read in pool order, so the comparison also requires that the pool fills in step
    // order.
    for (const auto& voice : r.engine.getVoices())
        if (voice.sounding())
            overrides.push_back (voice.sourceOverride);
    EXPECT_EQ (overrides, std::vector<int> (std::begin (expectedSources), std::end (expectedSources)));

    // A Beats layer on a pitched source keeps its source and sends note 36.
    layer.source = StudioEngine::sine;
    ScheduledRun pitched;
    const auto sineNotes = pitched.run (config, 2);
    ASSERT_EQ (sineNotes.size(), 2u);
    EXPECT_EQ (sineNotes[0].note, 36);
    // -1 in sourceOverride means the voice keeps the layer's own source.
    EXPECT_EQ (pitched.engine.getVoices()[0].sourceOverride, -1);
}

TEST (StudioSchedule, ChordsSendATriadLastingOneStepPlusRelease)
{
    auto config = scheduleConfig();
    config.generator.scale = 1;
    auto& layer = config.layers[3];
    layer.mute = 0;
    layer.role = StudioEngine::chords;
    // Rate 1 fires on steps 0 and 2 of the four, giving two triads of three notes each.
    layer.rate = 1;
    layer.release = 0.5;
    layer.steps[0].degree = 1;
    layer.steps[1].degree = 5;
    layer.steps[1].velocity = 0.4;

    ScheduledRun r;
    const auto notes = r.run (config, 4);
    ASSERT_EQ (notes.size(), 6u);
    // D major, degree 1 (E G B) then degree 5 (B D F#).
    const int expected[] = { 52, 55, 59, 59, 62, 66 };
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (notes[i].note, expected[i]);
        EXPECT_EQ (notes[i].channel, 3);
        EXPECT_EQ (notes[i].sample, i < 3 ? 0 : 2 * stepSamples);
        // The step lasts 2 × 2000 samples at 16 kHz, 0.25 s, and the release is added.
        EXPECT_DOUBLE_EQ (notes[i].duration, 0.25 + 0.5); // an eighth at 120 BPM, plus the release
        // Each triad uses its own step's velocity.
        EXPECT_EQ (notes[i].velocity, i < 3 ? 0.75 : 0.4);
    }
}

TEST (StudioSchedule, NotesFoldIntoTheMidiRangeByOctaves)
{
    struct Case
    {
        int root, scale, octave, role, degree, pitch, voiceNote, midiNote;
    };
    const Case cases[] = {
        // 11 + 48 + 10 + (4 + 2) × 12 = 141 → 129 → 117
        { 11, 0, 2, StudioEngine::sequencer, 24, 0, 117, 117 },
        // 0 + 36 + 7 + (−3 − 2) × 12 = −17 → −5 → 7
        { 0, 0, -2, StudioEngine::bass, -12, 0, 7, 7 },
        // negative degrees fall into lower octaves: degree −1 of D major is C# one octave down
        { 2, 1, 0, StudioEngine::sequencer, -1, 0, 49, 49 },
        // the MIDI pitch shift is clamped, not folded
        { 11, 0, 2, StudioEngine::sequencer, 24, 12, 117, 127 },
    };

    for (const auto& c : cases)
    {
        auto config = scheduleConfig();
        config.generator.root = c.root;
        config.generator.scale = c.scale;
        auto& layer = config.layers[0];
        layer.mute = 0;
        layer.role = c.role;
        layer.octave = c.octave;
        layer.pitch = c.pitch;
        layer.steps[0].degree = c.degree;

        ScheduledRun r;
        const auto notes = r.run (config, 1);
        ASSERT_EQ (notes.size(), 1u);
        EXPECT_EQ (notes[0].note, c.midiNote) << "degree " << c.degree;
        // Voice frequency follows the folded voice note with 440 Hz at note 69; in the last case
        // the voice stays at 117 while the MIDI note is clamped to 127.
        EXPECT_NEAR (r.engine.getVoices()[0].frequency, 440.0 * std::pow (2.0, (c.voiceNote - 69) / 12.0), 1e-9);
    }
}

TEST (StudioSchedule, MutedAndSilentLayersSendNoMidi)
{
    auto config = scheduleConfig();
    config.layers[0].mute = 0;
    // Gain 0 still plays voices, but they are silent and send no MIDI.
    config.layers[0].gain = 0.0; // plays, but silently and without MIDI
    config.layers[1].role = StudioEngine::drone; // muted drone: holds its voice without MIDI
    // A muted sequencer starts no voice at all, unlike the muted drone above it.
    config.layers[2].role = StudioEngine::sequencer; // muted: no voice at all

    ScheduledRun r;
    auto out = render (r.engine, config, 4 * (size_t) stepSamples, &r.log);
    EXPECT_TRUE (r.log.notes.empty());

    const auto& voices = r.engine.getVoices();
    int drones = 0, silent = 0;
    for (const auto& voice : voices)
    {
        if (! voice.sounding())
            continue;
        drones += voice.layer == 1 ? 1 : 0;
        silent += voice.layer == 0 ? 1 : 0;
        EXPECT_NE (voice.layer, 2);
    }
    EXPECT_EQ (drones, 1);
    // With the default rate 1 the steps fire at 0 and 4000 samples; each lasts 1.01 s, longer than
    // the 0.5 s render, so both still sound.
    EXPECT_EQ (silent, 2); // steps 0 and 2 of layer 0 still sound (1.01 s each)
    // Only the gain-0 layer is unmuted, so the mix must be exactly zero.
    EXPECT_EQ (peak (out.left, 0, out.left.size()), 0.0f);

    r.log.notes.clear();
    r.engine.midiEmission = r.log.emission();
    // Replaying active notes still skips the silent and muted voices.
    r.engine.emitActiveMidi();
    EXPECT_TRUE (r.log.notes.empty());
}

TEST (StudioSchedule, DronesStartOnStepZeroAndAfterEveryTimelineReset)
{
    auto config = scheduleConfig();
    auto& layer = config.layers[0];
    layer.mute = 0;
    layer.role = StudioEngine::drone;
    layer.octave = 1;
    layer.pitch = -2;

    ScheduledRun r;
    auto notes = r.run (config, 6);
    ASSERT_EQ (notes.size(), 1u);
    // Root 2 plus one octave (12) plus the drone's base of 36, shifted down 2 semitones.
    EXPECT_EQ (notes[0].note, 2 + 12 + 36 - 2);
    EXPECT_EQ (notes[0].velocity, 0.8);
    // A drone's note has no end, so its duration is infinite.
    EXPECT_EQ (notes[0].duration, std::numeric_limits<double>::infinity());
    EXPECT_EQ (sounding (r.engine), 1);

    // A plain alignment does not restart the drone, not even on a later step 0 …
    r.engine.timeline (1.0, false);
    EXPECT_EQ (r.engine.getClock().step, 4u);
    r.log.notes.clear();
    render (r.engine, config, 3 * (size_t) stepSamples, &r.log);
    EXPECT_TRUE (r.log.notes.empty());

    // … a reset does, on the first step that fires, whatever its number.
    r.engine.timeline (2.1, true);
    EXPECT_EQ (sounding (r.engine), 0);
    EXPECT_EQ (r.engine.getClock().step, 9u);
    EXPECT_TRUE (r.engine.getDroneRetrigger());
    r.log.notes.clear();
    render (r.engine, config, 3 * (size_t) stepSamples, &r.log);
    ASSERT_EQ (r.log.notes.size(), 1u);
    // Step 9 lies at 2.25 quarters, 0.6 of a step past 2.1, and 0.6 × 2000 = 1200 samples.
    EXPECT_EQ (r.log.notes[0].sample, 1200); // 9 − 8.4 = 0.6 of a step later
    EXPECT_FALSE (r.engine.getDroneRetrigger());
    EXPECT_EQ (sounding (r.engine), 1);
}

TEST (StudioSchedule, FullVoicePoolStealsTheVoiceNearestItsEndButKeepsDrones)
{
    auto config = scheduleConfig();
    config.layers[0].mute = 0;
    config.layers[0].role = StudioEngine::drone;
    auto& chordsLayer = config.layers[1];
    chordsLayer.mute = 0;
    chordsLayer.role = StudioEngine::chords;
    chordsLayer.rate = 0;
    // An 8-second release means none of the chord voices end inside the 30 steps, so the pool must
    // fill and steal.
    chordsLayer.release = 8.0;

    ScheduledRun r;
    // Rate 0 chords put three notes on each of the 30 steps.
    r.run (config, 30); // 1 drone + 90 chord notes through 64 voices
    EXPECT_EQ (r.log.notes.size(), 91u);
    // The pool holds 64 voices and remains full.
    EXPECT_EQ (sounding (r.engine), 64);

    int drones = 0;
    double oldestChordAge = 0.0;
    for (const auto& voice : r.engine.getVoices())
    {
        drones += voice.layer == 0 ? 1 : 0;
        if (voice.layer == 1)
            oldestChordAge = std::max (oldestChordAge, voice.age);
    }
    EXPECT_EQ (drones, 1);
    // The last 63 chord notes survive: 21 steps of three, the oldest from step 9.
    EXPECT_EQ (oldestChordAge, (double) ((30 - 9) * stepSamples));
}

TEST (StudioSchedule, EmitActiveMidiRepeatsSoundingNotesWithTheirRemainingTime)
{
    auto config = scheduleConfig();
    config.layers[0].mute = 0;
    config.layers[0].role = StudioEngine::drone;
    config.layers[0].pitch = 1;
    config.layers[1].mute = 0;
    config.layers[1].rate = 0;
    config.layers[1].pitch = -5;
    config.layers[1].steps[0].velocity = 0.3;
    // Turning off step 1 keeps the 3000-sample render, 1.5 steps, to a single note per layer.
    config.layers[1].steps[1].on = false;
    config.layers[2].mute = 0;
    config.layers[2].role = StudioEngine::beats;
    config.layers[2].source = StudioEngine::hiHat;
    config.layers[2].rate = 0;
    config.layers[2].steps[1].on = false;

    ScheduledRun r;
    // Three notes sound: the drone, the sequencer note and the hi-hat.
    render (r.engine, config, 3000, &r.log);
    const auto played = r.log.notes;
    ASSERT_EQ (played.size(), 3u);

    r.log.notes.clear();
    r.engine.emitActiveMidi();
    const auto& again = r.log.notes;
    ASSERT_EQ (again.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        // Replayed notes all sit at offset 0 of the current block.
        EXPECT_EQ (again[i].sample, 0);
        EXPECT_EQ (again[i].note, played[i].note);
        EXPECT_EQ (again[i].channel, played[i].channel);
        EXPECT_NEAR (again[i].velocity, played[i].velocity, 1e-12);
        if (std::isinf (played[i].duration))
            EXPECT_TRUE (std::isinf (again[i].duration));
        else
            EXPECT_NEAR (again[i].duration, played[i].duration - 3000.0 / scheduleRate, 1e-9);
    }

    // Without a MIDI function nothing is sent.
    r.engine.midiEmission = {};
    // With a default emission nothing reaches the log, which keeps its three notes.
    r.engine.emitActiveMidi();
    EXPECT_EQ (r.log.notes.size(), 3u);
}

TEST (StudioSchedule, RoleChangeResetsTheEngineOtherChangesDoNot)
{
    auto config = scheduleConfig();
    config.layers[0].mute = 0;
    config.layers[0].bus = 0;
    config.busA.count = 1;
    // A reverb on bus A gives a long tail that a reset must also clear.
    config.busA.modules[0] = { ModularEngine::reverb, true, { { 0.8, 0.9, 0.2, 0.8 } } };

    ScheduledRun r;
    // 4100 samples pass the steps at 0, 2000 and 4000, so the clock now waits for step 3.
    render (r.engine, config, 4100);
    EXPECT_EQ (r.engine.getClock().step, 3u);

    // A value change keeps voices, clock and tails.
    config.layers[0].gain = 0.7;
    config.layers[0].tone = 0.2;
    r.engine.configure (config);
    EXPECT_EQ (r.engine.getClock().step, 3u);
    // Both default-rate notes from steps 0 and 2 still sound after the value change.
    EXPECT_EQ (sounding (r.engine), 2);

    // A role change (of a muted layer here) stops everything and restarts at step 0.
    config.layers[0].mute = 1;
    config.layers[2].role = StudioEngine::beats;
    // Any role change resets, even for a layer that is muted.
    r.engine.configure (config);
    EXPECT_EQ (sounding (r.engine), 0);
    EXPECT_EQ (r.engine.getClock().step, 0u);
    // The reset also returns the sample counter to zero.
    EXPECT_EQ (r.engine.getSampleCounter(), 0u);

    // The reverb tail is gone too: with every layer muted the output is exactly silent.
    const auto out = render (r.engine, config, 1000);
    // Every layer is muted and the reset cleared the reverb state, so nothing may come out at all.
    EXPECT_EQ (peak (out.left, 0, 1000), 0.0f);
    EXPECT_EQ (peak (out.right, 0, 1000), 0.0f);
}

//==============================================================================
// Rendering

TEST (StudioRender, DroneSineHoldsAmplitudeAfterItsAttack)
{
    auto config = quietConfig();
    auto& layer = config.layers[0];
    layer.mute = 0;
    layer.role = StudioEngine::drone;
    layer.source = StudioEngine::sine;
    layer.bus = 2;
    layer.gain = 1.0;
    layer.tone = 1.0;
    layer.attack = 0.01;

    // A default rate makes the drone base of 36 plus root 2, D at 73.4 Hz.
    auto engine = prepared (48000.0);
    const auto out = render (engine, config, 24000);
    // 73.4 Hz through a 15 kHz low-pass: peak 0.12 × sqrt(0.5), then tanh.
    const auto expected = std::tanh (0.12 * std::sqrt (0.5));
    EXPECT_NEAR (peak (out.left, 4000, 24000), expected, expected * 0.002);
    EXPECT_NEAR (peak (out.right, 4000, 24000), expected, expected * 0.002);
    // The attack rises linearly over 480 samples.
    EXPECT_LT (peak (out.left, 0, 240), expected * 0.51);
}

TEST (StudioRender, SequencerNoteFallsRightAfterItsAttack)
{
    auto config = quietConfig();
    // At 40 BPM and 48 kHz a step is 18000 samples, and the default rate 1 plays every 36000,
    // beyond the 24000-sample window.
    config.generator.tempo = 40.0; // one note in the window
    auto& layer = config.layers[0];
    layer.mute = 0;
    layer.source = StudioEngine::noise;
    layer.tone = 1.0;
    layer.gain = 1.0;
    layer.bus = 2;
    layer.attack = 0.1;
    layer.release = 0.2;

    auto engine = prepared (48000.0);
    const auto out = render (engine, config, 24000);
    const auto windowPeak = [&] (double from, double to) { return peak (out.left, (size_t) (from * 48000), (size_t) (to * 48000)); };
    // The noise rises until the attack ends at 0.1 s, then falls through the 0.2 s release.
    EXPECT_GT (windowPeak (0.09, 0.11), windowPeak (0.14, 0.16) * 1.5);
    EXPECT_GT (windowPeak (0.14, 0.16), windowPeak (0.24, 0.26) * 2.0);
    // Attack and release end at 0.3 s, after which the voice must be finished.
    EXPECT_EQ (windowPeak (0.3001, 0.5), 0.0f); // attack + release over: the voice ended
    EXPECT_EQ (sounding (engine), 0);
}

TEST (StudioRender, PanIsEqualPowerAndClamped)
{
    struct Case
    {
        double pan;
        int panModulationDepthSign; // >0: envelope pushes pan past +1; <0: an lfo swings it past -1
        bool leftSilent, rightSilent;
    };
    const Case cases[] = {
        { -1.0, 0, false, true },
        { 1.0, 0, true, false },
        { 0.8, 1, true, false },
        { -0.9, -1, false, true },
    };

    for (const auto& c : cases)
    {
        auto config = quietConfig();
        auto& layer = config.layers[1];
        layer.mute = 0;
        layer.role = StudioEngine::drone;
        layer.source = StudioEngine::triangle;
        layer.bus = 2;
        layer.pan = c.pan;
        if (c.panModulationDepthSign != 0)
        {
            config.modulationCount = 1;
            // Pan modulation of layer 1 at depth 1: the envelope, 1 after the attack, pushes pan
            // 0.8 to 1.8, which must clamp to full right; the lfo case swings both ways, so only
            // finiteness is checked.
            config.modulations[0] = { c.panModulationDepthSign > 0 ? 1 : 0, 1, 1, 2.0, 1.0 };
        }

        auto engine = prepared (44100.0);
        const auto out = render (engine, config, 22050);
        // 1000 samples is past the 441-sample attack at 44.1 kHz.
        const size_t from = 1000; // after the attack
        if (c.panModulationDepthSign >= 0)
        {
            EXPECT_EQ (peak (out.left, from, 22050) == 0.0f, c.leftSilent) << c.pan;
            EXPECT_EQ (peak (out.right, from, 22050) == 0.0f, c.rightSilent) << c.pan;
        }
        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
    }
}

TEST (StudioRender, SamplePlaybackLoopsForDronesAndEndsForOtherRoles)
{
    // 1600 frames at the sample's 16 kHz recording rate last 0.1 s.
    const auto sample = makeTestSample (1600, 440.0); // 0.1 s

    for (int role : { (int) StudioEngine::drone, (int) StudioEngine::sequencer })
    {
        auto config = quietConfig();
        config.generator.root = 0;
        config.generator.scale = 1;
        config.generator.tempo = 40.0;
        auto& layer = config.layers[0];
        layer.mute = 0;
        layer.role = role;
        layer.source = StudioEngine::samplePlayer;
        layer.sample = sample;
        layer.bus = 2;
        layer.tone = 1.0;
        layer.gain = 1.0;
        layer.release = 8.0;
        layer.rate = 4; // no second note in the window
        // The drone base note is 12 lower than the sequencer's, so octave 2 and octave 1 give the
        // same C4 with root 0.
        layer.octave = role == StudioEngine::drone ? 2 : 1; // both play C4 = 261.63 Hz, the recorded pitch

        auto engine = prepared (48000.0);
        const auto out = render (engine, config, 3000);
        // At the recorded pitch a frame spans three output samples.
        EXPECT_NEAR (engine.getVoices()[0].samplePosition, 1000.0, 1e-6);

        // Looping keeps the drone audible, while the sequencer's sample ends after 4800 output
        // samples and its tail is silent.
        const auto later = render (engine, config, 48000);
        const auto tail = peak (later.left, 20000, 48000);
        if (role == StudioEngine::drone)
            EXPECT_GT (tail, 0.05f);
        else
            EXPECT_LT (tail, 1.0e-6f);
        // The long release keeps the sequencer voice sounding even after its sample has run out.
        EXPECT_EQ (engine.getVoices()[0].sounding(), true);
        (void) out;
    }

    // A sample voice without a sample is silent.
    auto config = quietConfig();
    config.layers[0].mute = 0;
    config.layers[0].role = StudioEngine::drone;
    config.layers[0].source = StudioEngine::samplePlayer;
    config.layers[0].bus = 2;
    auto engine = prepared (48000.0);
    const auto out = render (engine, config, 4800);
    // Without a sample the player voice outputs nothing.
    EXPECT_EQ (peak (out.left, 0, 4800), 0.0f);
}

TEST (StudioRender, MutedVoicesRunOnSilently)
{
    auto config = quietConfig();
    auto& layer = config.layers[0];
    layer.mute = 0;
    layer.role = StudioEngine::drone;
    layer.source = StudioEngine::ostrelSuper;
    layer.bus = 2;

    auto audible = prepared (48000.0);
    auto muted = prepared (48000.0);
    // Both engines play the same first 1000 samples, so their voices start the second render in
    // identical states.
    render (audible, config, 1000);
    render (muted, config, 1000);

    auto mutedConfig = config;
    mutedConfig.layers[0].mute = 1;
    const auto a = render (audible, config, 5000);
    const auto m = render (muted, mutedConfig, 5000);
    EXPECT_GT (peak (a.left, 0, 5000), 0.01f);
    EXPECT_EQ (peak (m.left, 0, 5000), 0.0f);

    const auto& va = audible.getVoices()[0];
    const auto& vm = muted.getVoices()[0];
    // Muting only silences the output; the voice keeps advancing its age, phases and filter
    // exactly as if it were heard.
    EXPECT_EQ (va.age, vm.age);
    EXPECT_EQ (va.phase, vm.phase);
    EXPECT_EQ (va.oscillatorPhases, vm.oscillatorPhases);
    EXPECT_EQ (va.filterState, vm.filterState);
}

TEST (StudioRender, WithNothingSoundingTheOutputIsExactlyZero)
{
    auto engine = prepared (48000.0);
    const auto config = quietConfig();
    // With every layer muted the output must be zero, not the ±0.5 the buffers held before.
    const auto out = render (engine, config, 700); // overwrites the ±0.5 the buffers held
    EXPECT_EQ (peak (out.left, 0, 700), 0.0f);
    EXPECT_EQ (peak (out.right, 0, 700), 0.0f);

    // n = 0 leaves everything as it was.
    float l = 0.25f, r = 0.25f;
    // A zero-length call must neither write nor advance the sample counter.
    engine.process (&l, &r, 0);
    EXPECT_EQ (l, 0.25f);
    EXPECT_EQ (engine.getSampleCounter(), 700u);
}

TEST (StudioRender, EverySourceStaysBoundedAndFinite)
{
    // Each source gets a drone, a chords layer and two sequencers spread over all three buses,
    // with layer 3 high and layer 0 low.
    for (int source = 0; source <= 11; ++source) // 11 is no source: it plays the noise
    {
        auto config = quietConfig();
        config.generator.tempo = 160.0;
        for (int k = 0; k < 4; ++k)
        {
            auto& layer = config.layers[(size_t) k];
            layer.mute = 0;
            layer.source = source;
            layer.role = k == 0 ? StudioEngine::drone : k == 1 ? StudioEngine::chords : StudioEngine::sequencer;
            layer.rate = 0;
            layer.bus = k % 3;
            layer.gain = 1.0;
            layer.octave = k == 3 ? 2 : -1;
            layer.pitch = k == 3 ? 12 : 0;
            layer.tone = k * 0.33;
            // Each layer gets its own short sample, so the sample player also has material.
            layer.sample = makeTestSample (400, 300.0);
        }
        config.modulationCount = 2;
        config.modulations[0] = { 0, 3, 3, 8.0, 1.0 };  // a deep vibrato of the high layer
        config.modulations[1] = { 2, 0, 2, 8.0, 1.0 };  // random tone of the dark layer, negative at times

        auto engine = prepared (96000.0);
        // 96 kHz for 0.1 s, 9600 samples.
        const auto out = render (engine, config, 9600);
        float biggest = 0.0f;
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << "source " << source;
            biggest = std::max ({ biggest, std::abs (out.left[i]), std::abs (out.right[i]) });
        }
        EXPECT_LT (biggest, 1.0f) << "source " << source;
        // A lower bound ensures each source actually sounds.
        EXPECT_GT (biggest, 0.001f) << "source " << source;
    }
}

//==============================================================================
// One voice against values worked out by hand: the pitch and cut-off caps, the FM index and the
// modulation amounts

// What a drone on layer 0 (voice 0) holds after each sample and what came out, rendered one sample
// at a time.
struct VoiceProbe
{
    // Voice state and output after one sample.
    double age, phase, filterState;
    float left, right;
};

// Renders one sample per call, configuring before each, so the voice 0 state can be read after
// every sample.
std::vector<VoiceProbe> probeDrone (const StudioConfig& config, double rate, int samples)
{
    auto engine = prepared (rate);
    std::vector<VoiceProbe> probes;
    for (int i = 0; i < samples; ++i)
    {
        float left = 0.0f, right = 0.0f;
        engine.configure (config);
        engine.process (&left, &right, 1);
        const auto& voice = engine.getVoices()[0];
        probes.push_back ({ voice.age, voice.phase, voice.filterState, left, right });
    }
    return probes;
}

TEST (StudioVoiceFormulas, CapsBranchesAndModulationAmountsMatchHandWorkedValues)
{
    // Modulation sources and parameters as the engine numbers them; none means no modulation slot
    // is used.
    constexpr int none = -1, envelope = 1, random = 2;
    constexpr int gain = 0, pan = 1, tone = 2, pitch = 3;
    // Frequency ratio of n semitones.
    const auto semitones = [] (double n) { return std::pow (2.0, n / 12.0); };

    struct Case
    {
        const char* what;
        double rate;
        int source;
        int root, octave, pitch;
        double tone, gain, pan;
        int modulationSource, modulationParameter; // the envelope of a drone is 1 after its attack
        double depth;
        uint32_t seed;
        // Worked out by hand (the drone sounds 440 × 2^((root + 12 × octave − 33) / 12) Hz):
        double hz;        // after the pitch shift and its cap
        double cutoffHz;  // after its cap
        double fmIndex;   // FM bell only
        double gainUsed, panUsed;
    };
    const Case cases[] = {
        { "tone 1 under the cut-off cap", 48000, StudioEngine::sine, 9, 0, 0, 1.0, 1.0, 0.0, none, 0, 0, 1974, 110.0, 15000.0, 0, 1.0, 0.0 },
        { "tone 1 held at 0.45 x 32 kHz", 32000, StudioEngine::sine, 9, 0, 0, 1.0, 1.0, 0.0, none, 0, 0, 1974, 110.0, 14400.0, 0, 1.0, 0.0 },
        { "tone 0.9 held at 0.45 x 16 kHz", 16000, StudioEngine::sine, 9, 0, 0, 0.9, 1.0, 0.0, none, 0, 0, 1974, 110.0, 7200.0, 0, 1.0, 0.0 },
        { "tone 0.5 held at 0.45 x 1 kHz", 1000, StudioEngine::sine, 9, 0, 0, 0.5, 1.0, 0.0, none, 0, 0, 1974, 110.0, 450.0, 0, 1.0, 0.0 },
        { "tone 0.5 is 1500 Hz", 44100, StudioEngine::sine, 9, 0, 0, 0.5, 1.0, 0.0, none, 0, 0, 1974, 110.0, 1500.0, 0, 1.0, 0.0 },
        { "tone 0 is 150 Hz", 48000, StudioEngine::sine, 9, 0, 0, 0.0, 1.0, 0.0, none, 0, 0, 1974, 110.0, 150.0, 0, 1.0, 0.0 },
        { "pitch held at 0.4 x 2 kHz", 2000, StudioEngine::sine, 11, 2, 12, 0.0, 1.0, 0.0, none, 0, 0, 1974, 800.0, 150.0, 0, 1.0, 0.0 },
        { "pitch under its cap", 2000, StudioEngine::sine, 9, 2, 7, 0.0, 1.0, 0.0, none, 0, 0, 1974, 440.0 * semitones (7), 150.0, 0, 1.0, 0.0 },
        { "pitch modulation: 12 semitones per unit of depth", 48000, StudioEngine::sine, 9, 0, 0, 1.0, 1.0, 0.0, envelope, pitch, 0.5, 1974, 110.0 * semitones (6), 15000.0, 0, 1.0, 0.0 },
        { "pitch modulation up to the cap", 1000, StudioEngine::sine, 9, 1, 0, 0.0, 1.0, 0.0, envelope, pitch, 1.0, 1974, 400.0, 150.0, 0, 1.0, 0.0 },
        { "tone modulation: half the depth", 48000, StudioEngine::sine, 9, 0, 0, 0.3, 1.0, 0.0, envelope, tone, 0.4, 1974, 110.0, 1500.0, 0, 1.0, 0.0 },
        { "tone modulated past 1 counts as 1", 96000, StudioEngine::sine, 9, 0, 0, 0.9, 1.0, 0.0, envelope, tone, 0.6, 1974, 110.0, 15000.0, 0, 1.0, 0.0 },
        { "gain modulation: half the depth", 48000, StudioEngine::sine, 9, 0, 0, 1.0, 0.5, 0.0, envelope, gain, 0.4, 1974, 110.0, 15000.0, 0, 0.7, 0.0 },
        { "gain modulated past 1 is clamped", 48000, StudioEngine::sine, 9, 0, 0, 1.0, 0.8, 0.0, envelope, gain, 1.0, 1974, 110.0, 15000.0, 0, 1.0, 0.0 },
        { "pan modulation: the depth itself", 48000, StudioEngine::sine, 9, 0, 0, 1.0, 1.0, -0.2, envelope, pan, 0.6, 1974, 110.0, 15000.0, 0, 1.0, 0.4 },
        { "FM index twice the tone", 48000, StudioEngine::fmBell, 9, 0, 0, 0.25, 1.0, 0.0, none, 0, 0, 1974, 110.0, 150.0 * std::pow (100.0, 0.25), 0.5, 1.0, 0.0 },
        { "FM index held at 2", 48000, StudioEngine::fmBell, 9, 0, 0, 0.9, 1.0, 0.0, envelope, tone, 0.6, 1974, 110.0, 15000.0, 2.0, 1.0, 0.0 },
        // Seed 1's random level for layer 0 is 2 × 0.0807 − 1: the tone becomes 0.1 − 0.42 < 0.
        { "FM index 0 and 150 Hz at a negative tone", 48000, StudioEngine::fmBell, 9, 0, 0, 0.1, 1.0, 0.0, random, tone, 1.0, 1, 110.0, 150.0, 0.0, 1.0, 0.0 },
    };

    // A failed sample ends its own case only.
    const auto check = [&] (const Case& c)
    {
        auto config = quietConfig();
        config.generator.root = c.root;
        config.generator.seed = (int) c.seed;
        auto& layer = config.layers[0];
        layer.mute = 0;
        layer.role = StudioEngine::drone;
        layer.source = c.source;
        layer.octave = c.octave;
        layer.pitch = c.pitch;
        layer.tone = c.tone;
        layer.gain = c.gain;
        layer.pan = c.pan;
        layer.bus = 2;
        layer.attack = 0.005;
        if (c.modulationSource != none)
        {
            config.modulationCount = 1;
            config.modulations[0] = { c.modulationSource, 0, c.modulationParameter, 0.01, c.depth };
        }
        if (c.modulationSource == random)
        {
            // Guards the assumption of the last case: the random level must be low enough to push
            // the tone below zero, or the expected values do not apply.
            ASSERT_LT (musicalRandom::draw (c.seed, 0, 0, musicalRandom::purpose::studioRandomModulation), 0.3);
        }

        const auto sr = c.rate;
        // First sample index at which this probe and the one before lie fully past the 5 ms
        // attack, so the envelope is 1 in both.
        const auto firstAfterAttack = (int) std::ceil (0.005 * sr) + 1;
        const auto probes = probeDrone (config, sr, firstAfterAttack + 200);
        // Coefficient of a one-pole low-pass at the expected cut-off.
        const auto a = std::exp (-twoPi * c.cutoffHz / sr);

        for (size_t i = (size_t) firstAfterAttack; i < probes.size(); ++i)
        {
            const auto& before = probes[i - 1];
            const auto& now = probes[i];

            auto phaseError = now.phase - (before.phase + c.hz / sr);
            // Phase wraps at 1, so the error is taken modulo 1 before comparing.
            phaseError -= std::round (phaseError);
            ASSERT_NEAR (phaseError, 0.0, 1.0e-9) << "phase step at sample " << i;

            const auto theta = twoPi * now.phase;
            // Time since the note started in seconds; age counts samples including the current
            // one, hence the minus 1.
            const auto t = (now.age - 1.0) / sr;
            // The FM bell's modulator runs at twice the carrier phase and its index decays as
            // e^(-3t).
            const auto x = c.source == StudioEngine::fmBell ? std::sin (theta + std::exp (-3.0 * t) * c.fmIndex * std::sin (2.0 * theta))
                                                            : std::sin (theta);
            // Checks the filter recurrence y = a·y_prev + (1 - a)·x against the stored state.
            ASSERT_NEAR (now.filterState, a * before.filterState + (1.0 - a) * x, 1.0e-9) << "tone low-pass at sample " << i;

            const auto v = c.gainUsed * now.filterState * 0.12; // envelope 1, amplitude 0.8 × 0.15
            // Equal-power pan: left gain sqrt((1 - pan)/2), right sqrt((1 + pan)/2), then tanh
            // applied to the float value; 2e-7 allows float rounding.
            ASSERT_NEAR (now.left, std::tanh ((float) (std::sqrt ((1.0 - c.panUsed) * 0.5) * v)), 2.0e-7) << "left at sample " << i;
            ASSERT_NEAR (now.right, std::tanh ((float) (std::sqrt ((1.0 + c.panUsed) * 0.5) * v)), 2.0e-7) << "right at sample " << i;
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        check (c);
    }
}

//==============================================================================
// Whole-engine properties

TEST (StudioEngineRun, SameConfigurationAndSeedGiveIdenticalSoundAndNotes)
{
    // The rich configuration with its own sample; the same one feeds both engines.
    const auto config = richConfig (makeTestSample (4000, 330.0));

    MidiLog logA, logB;
    auto a = prepared (48000.0);
    auto b = prepared (48000.0);
    const auto outA = render (a, config, 24000, &logA);
    const auto outB = render (b, config, 24000, &logB);
    EXPECT_EQ (outA.left, outB.left);
    EXPECT_EQ (outA.right, outB.right);
    EXPECT_EQ (logA.notes, logB.notes);
    EXPECT_GT (logA.notes.size(), 10u);

    // After a reset the engine plays the same again.
    a.reset();
    MidiLog logAgain;
    const auto again = render (a, config, 24000, &logAgain);
    EXPECT_EQ (again.left, outA.left);
    EXPECT_EQ (logAgain.notes, logA.notes);

    // Another seed plays other music.
    auto other = config;
    other.generator.seed = 4243;
    MidiLog logOther;
    auto c = prepared (48000.0);
    render (c, other, 24000, &logOther);
    // A seed one higher must already change the notes.
    EXPECT_NE (logOther.notes, logA.notes);
}

TEST (StudioEngineRun, OutputDoesNotDependOnBlockSize)
{
    const auto sample = makeTestSample (3000, 500.0);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto config = richConfig (sample);
        // 0.4 s at each rate.
        const auto total = (size_t) (rate * 0.4);

        MidiLog wholeLog;
        auto whole = prepared (rate);
        const auto reference = render (whole, config, total, &wholeLog);

        for (unsigned seed : { 1u, 2u })
        {
            MidiLog splitLog;
            auto split = prepared (rate);
            // Random block sizes up to 700 and up to 64, seeded, must reproduce the single-block
            // output and notes exactly.
            const auto out = render (split, config, test::randomBlocks (total, seed == 1 ? 700 : 64, seed), &splitLog);
            ASSERT_EQ (out.left, reference.left) << rate;
            ASSERT_EQ (out.right, reference.right) << rate;
            ASSERT_EQ (splitLog.notes, wholeLog.notes) << rate;
        }

        // 300 samples run as three chunks: the same as three calls of 128, 128 and 44.
        auto chunked = prepared (rate);
        // Blocks of 128, 128 and 44 against one block of 300.
        const auto chunks = render (chunked, config, std::vector<size_t> { 128, 128, 44 });
        auto single = prepared (rate);
        const auto one = render (single, config, 300);
        EXPECT_EQ (chunks.left, one.left);
        EXPECT_EQ (chunks.right, one.right);
    }
}

// The supersaw voices of a layer render alone, in pairs or in fours (the last group with spare
// lanes) depending on the processor; every path must give the bits of every other, also where
// voices end inside a group's stretch and where new ones are still in their attack.
TEST (StudioEngineRun, EveryVoicePathRendersTheSameBits)
{
    auto shortNotes = test::studioAtCaps();
    for (size_t k = 0; k < shortNotes.layers.size(); ++k)
    {
        auto& layer = shortNotes.layers[k];
        // Short releases and attacks per layer, with rates 0, 1, 2 and 0, so voices end and start
        // inside the rendered stretches.
        layer.release = 0.05 + 0.03 * (double) k;
        layer.attack = 0.005 + 0.02 * (double) k;
        layer.rate = (int) k % 3;
        layer.role = k == 3 ? StudioEngine::sequencer : StudioEngine::chords;
    }

    const struct
    {
        const char* name;
        StudioConfig config;
    } cases[] = { { "caps", test::studioAtCaps() }, { "short notes", shortNotes } };

    // Short blocks make short stretches, so that voices also end on a stretch's last sample.
    const int widest = prepared (44100.0).useVoicePath (StudioEngine::quadsInRegisters);
    for (const auto& c : cases)
    for (size_t longest : { 300u, 5u })
    {
        SCOPED_TRACE (c.name);
        SCOPED_TRACE (longest);
        auto reference = prepared (44100.0);
        const auto blocks = test::randomBlocks (66150, longest, 5);
        // The reference engine keeps the path it picked when prepared.
        const auto expected = render (reference, c.config, blocks);

        for (int path = StudioEngine::alone; path < widest; ++path)
        {
            SCOPED_TRACE (path);
            auto engine = prepared (44100.0);
            // Each path below the bound must be accepted as asked.
            ASSERT_EQ (engine.useVoicePath (path), path);
            const auto out = render (engine, c.config, blocks);
            EXPECT_EQ (out.left, expected.left);
            EXPECT_EQ (out.right, expected.right);
        }
    }
}

TEST (StudioEngineRun, ConfigureAndProcessDoNotAllocate)
{
    const auto sample = makeTestSample (32000, 200.0);
    auto config = richConfig (sample);
    for (auto& layer : config.layers)
        layer.sample = sample;
    auto changed = config;
    // A role change forces a reset inside configure, the heaviest path it can take.
    changed.layers[0].role = StudioEngine::chords; // forces a reset inside configure
    changed.busA.modules[0].type = ModularEngine::reverb;
    // Dropping a sample reference must not free memory, since the other configuration still holds
    // the sample.
    changed.layers[1].sample = nullptr;

    auto engine = prepared (48000.0);
    MidiLog log;
    // Reserved up front so the log's own push_back never allocates during the check.
    log.notes.reserve (4096);
    std::vector<float> left (512), right (512);

    const auto allocations = test::allocationsDuring ([&] {
        for (int block = 0; block < 40; ++block)
        {
            engine.configure (block < 20 ? config : changed);
            engine.midiEmission = log.emission();
            if (block == 30)
                engine.timeline (3.5, true);
            engine.process (left.data(), right.data(), left.size());
            if (block == 35)
                engine.emitActiveMidi();
        }
    });
    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (log.notes.size(), 0u);
    // The reserved capacity held all notes, so none of them caused an allocation.
    EXPECT_LE (log.notes.size(), 4096u);
}

TEST (StudioEngineRun, PrepareRejectsBadSampleRates)
{
    StudioEngine engine;
    // Zero, negative, too low, too high and NaN rates must each throw std::invalid_argument.
    for (double rate : { 0.0, -48000.0, 999.0, 400000.0, std::numeric_limits<double>::quiet_NaN() })
        EXPECT_THROW (engine.prepare (rate), std::invalid_argument) << rate;
    // After the failed calls the engine still reports 48000 Hz.
    EXPECT_EQ (engine.getSampleRate(), 48000.0);
}

//==============================================================================
// Golden renders

TEST (StudioGolden, FourLayersThroughBothBuses)
{
    auto engine = prepared (48000.0);
    const auto out = render (engine, richConfig (makeTestSample (2400, 660.0)), 9600);
    // expectMatchesGolden compares the interleaved stereo render with the stored render named
    // studio-mix.
    test::expectMatchesGolden ("studio-mix", test::interleave (out.left, out.right));
}

TEST (StudioGolden, SupersawChordsAndTriangleBass)
{
    auto config = quietConfig();
    config.generator.tempo = 150.0;
    config.generator.scale = 3;
    auto& chordsLayer = config.layers[0];
    chordsLayer.mute = 0;
    chordsLayer.role = StudioEngine::chords;
    chordsLayer.source = StudioEngine::ostrelSuper;
    chordsLayer.rate = 0;
    chordsLayer.release = 0.15;
    chordsLayer.tone = 0.8;
    chordsLayer.bus = 2;
    chordsLayer.steps[1].degree = 2;
    auto& bassLayer = config.layers[1];
    bassLayer.mute = 0;
    bassLayer.role = StudioEngine::bass;
    bassLayer.source = StudioEngine::triangle;
    bassLayer.rate = 0;
    bassLayer.pan = -0.5;
    bassLayer.bus = 1;
    bassLayer.steps[1].degree = -3;
    config.busB.count = 1;
    // Bus B saturation on the triangle bass.
    config.busB.modules[0] = { ModularEngine::saturation, true, { { 0.5, 0.5, 0.7, 0.5 } } };
    config.modulationCount = 1;
    config.modulations[0] = { 0, 0, 3, 5.0, 0.05 }; // vibrato on the chords

    auto engine = prepared (48000.0);
    const auto out = render (engine, config, 8000);
    test::expectMatchesGolden ("studio-chords-super", test::interleave (out.left, out.right));
}

TEST (StudioGolden, DrumsNoiseAndAir)
{
    auto config = quietConfig();
    config.generator.tempo = 160.0;
    auto& drums = config.layers[0];
    drums.mute = 0;
    drums.role = StudioEngine::beats;
    drums.source = StudioEngine::kick;
    drums.rate = 0;
    drums.bus = 2;
    drums.gain = 1.0;
    drums.tone = 1.0;
    for (int i = 0; i < 8; ++i)
        drums.steps[(size_t) i].degree = i;
    auto& air = config.layers[1];
    air.mute = 0;
    air.role = StudioEngine::drone;
    air.source = StudioEngine::airTexture;
    air.bus = 0;
    air.pan = 0.6;
    auto& bell = config.layers[2];
    bell.mute = 0;
    bell.role = StudioEngine::sequencer;
    bell.source = StudioEngine::fmBell;
    bell.rate = 1;
    bell.tone = 0.9;
    bell.bus = 0;
    config.busA.count = 1;
    config.busA.modules[0] = { ModularEngine::reverb, true, { { 0.3, 0.7, 0.5, 0.5 } } };
    config.modulationCount = 2;
    // Random tone on the air drone and envelope gain on the bell.
    config.modulations[0] = { 2, 1, 2, 8.0, 0.6 };
    config.modulations[1] = { 1, 2, 0, 0.0, 0.4 };

    auto engine = prepared (44100.0);
    const auto out = render (engine, config, 8000);
    test::expectMatchesGolden ("studio-drums", test::interleave (out.left, out.right));
}

// The creations at the caps (all 64 voices, twelve modulations, both buses full), rendered for a
// second in host-sized blocks, must stay within one float step of the renders stored before any
// speed work.
TEST (StudioGolden, CapsRenderAsBefore)
{
    const struct
    {
        const char* name;
        StudioConfig config;
    } cases[] = { { "studio-caps", test::studioAtCaps() },
                  { "studio-caps-all-sources", test::studioAllSources (makeTestSample (4000, 330.0)) } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        auto engine = prepared (48000.0);
        // Host-sized random blocks up to 512 samples over one second at 48 kHz.
        const auto out = render (engine, k.config, test::randomBlocks (48000, 512, 11));
        // Each interleaved sample may differ from the stored render by at most one float step.
        test::expectWithinFloatStepsOfGolden (k.name, test::interleave (out.left, out.right), 1);
    }
}

} // namespace
