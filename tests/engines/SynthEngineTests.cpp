/*
 * Tests for the synth engine. They build patches from node and cable lists and render them the way
 * a host would. The checks cover sequencer timing and note choice, voice envelopes and stealing,
 * node behaviour, bit-identical output across block splits and voice paths, allocation-free
 * playing, and golden renders. Most tests go through render: it prepares and configures an engine,
 * then for each host block reconfigures it, installs the note capture, applies due key events,
 * processes the segments between them and records every node's state. Capture and render share
 * blockStart, which turns each emitted note's block offset into an absolute sample position.
 */
#include "engines/SynthEngine.h"
#include "tests/support/BlockSplit.h"
#include "tests/support/Golden.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/WorstCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using zevrin::SynthConfig;
using zevrin::SynthEngine;

using namespace zevrin::test::synthNodes;

// One node of a patch: its type and the four values copied unchanged into the config.
struct NodeSpec
{
    int type;
    std::array<double, 4> values;
};

struct CableSpec
{
    // from and to are positions in the node list; target is -1 for the signal cables in this file
    // and a value index otherwise, as in the lfo cables of fullPatch.
    int from, to, target;
    double amount;
};

// Nodes are given in an order where every cable runs forwards, so that order is the processing order.
SynthConfig makePatch (const std::vector<NodeSpec>& nodes, const std::vector<CableSpec>& cables)
{
    // Only the first nodes.size() and cables.size() slots are filled; the counts tell the engine
    // how many to read.
    SynthConfig c;
    c.valid = true;
    c.nodeCount = (int) nodes.size();
    c.cableCount = (int) cables.size();
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        // Ids start at 100, so a test that confuses an id with a list position reads the wrong
        // node.
        c.nodes[i].id = 100 + (int) i;
        c.nodes[i].type = nodes[i].type;
        c.nodes[i].values = nodes[i].values;
        // Identity order, valid only while every cable runs forwards; fullPatch replaces it.
        c.order[i] = (int) i;
    }
    for (size_t i = 0; i < cables.size(); ++i)
        c.cables[i] = { cables[i].from, cables[i].to, cables[i].target, cables[i].amount };
    // The default envelope for every patch; some tests overwrite it with their own.
    c.envelope = { 0.01, 0.1, 0.6, 0.05 };
    return c;
}

// Plain output: Level 1, centre, input image kept.
constexpr std::array<double, 4> plainOutput { 1.0, 0.5, 0.5, 0.0 };

// Selector 0 picks the sine, and pitch 0.5 plays note 69 at 440 Hz (see OscillatorPitch); the
// oscillator feeds the output at full amount.
SynthConfig sinePatch (double pitch = 0.5)
{
    return makePatch ({ { oscillator, { 0.0, 1.0, pitch, 0.0 } }, { output, plainOutput } }, { { 0, 1, -1, 1.0 } });
}

// Mode 0 is keys, 1 arp and 2 melody in these tests. Each step is set to on, degree 0, velocity
// 0.8, gate 0.5, chance 1 and one repeat. At the defaults a step is 48000 × 60 / 120 / 4 = 6000
// samples at 48 kHz.
void setSequencer (SynthConfig& c, int mode, double tempo = 120.0, double division = 4.0)
{
    c.mode = mode;
    c.tempo = tempo;
    c.division = division;
    for (auto& s : c.steps)
        s = { true, 0, 0.8, 0.5, 1.0, 1 };
}

struct Event
{
    // Absolute sample position of the key event across the whole render.
    size_t at;
    int note;
    double velocity; // 0 = note off
};

struct Emitted
{
    long long at; // absolute sample position
    int note, channel;
    double velocity, duration;

    // Exact comparison, doubles included, because the determinism tests require identical notes
    // and not merely close ones.
    bool operator== (const Emitted& o) const
    {
        return at == o.at && note == o.note && channel == o.channel && velocity == o.velocity && duration == o.duration;
    }
};

struct Rendered
{
    std::vector<float> left, right;
    std::vector<Emitted> notes;
    // Every node's outputs and states after each host block, in double precision: a difference
    // of one double step in a voice kernel shows here even where the float samples round it away.
    std::vector<double> states;
};

// Gathers notes the engine emits during a render; notes must outlive the engine's use of it.
struct Capture
{
    std::vector<Emitted>* notes = nullptr;
    // Start of the current host block; render updates it before each block is processed.
    long long blockStart = 0;

    // Free function matching the MidiEmission callback; context carries the Capture, and offset is
    // added to blockStart to get an absolute position.
    static void emit (void* context, int offset, int note, int channel, double velocity, double duration)
    {
        auto* self = static_cast<Capture*> (context);
        self->notes->push_back ({ self->blockStart + offset, note, channel, velocity, duration });
    }
};

// Renders like the player does: host blocks (one block when none are given), each split at its
// MIDI events, which reach the engine between the segments.
Rendered render (const SynthConfig& config, double sampleRate, size_t total, std::vector<Event> events = {},
                 const std::vector<size_t>& blocks = {}, bool withMidi = true,
                 int voicePath = SynthEngine::quadsInRegisters)
{
    // The voice path is chosen before prepare, so the engine prepares for the path under test.
    auto engine = std::make_unique<SynthEngine>();
    engine->useVoicePath (voicePath);
    engine->prepare (sampleRate);
    engine->configure (config);

    Rendered r;
    // Filled with 9 so a test can see which samples the engine never wrote.
    r.left.assign (total, 9.0f);
    r.right.assign (total, 9.0f);
    Capture capture { &r.notes, 0 };
    // Stable, so events at the same sample keep their listed order, such as a release followed by
    // a new key at 12000 in CapsRenderAsBefore.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.at < b.at; });
    size_t nextEvent = 0;

    // Without explicit blocks the whole render is one host block.
    const auto hostBlocks = blocks.empty() ? std::vector<size_t> { total } : blocks;
    zevrin::test::renderInBlocks (hostBlocks, [&] (size_t start, size_t n) {
        capture.blockStart = (long long) start;
        // Reinstalled each block; withMidi false leaves an empty emission, so the engine must
        // still sound with no note callback.
        engine->midiEmission = withMidi ? zevrin::MidiEmission { &capture, &Capture::emit } : zevrin::MidiEmission {};
        // Reconfigured with the same config every block, as a host might; this must not restart
        // the clock or voices, or split renders would differ from whole ones.
        engine->configure (config);
        size_t done = 0;
        while (done < n)
        {
            // Every event due at or before the current position is applied before the next segment
            // is rendered.
            while (nextEvent < events.size() && events[nextEvent].at <= start + done)
            {
                const auto& e = events[nextEvent++];
                if (e.velocity > 0.0)
                {
                    // Keys are always held so the arp can use them; only keys mode also starts a
                    // voice directly, with gate 0 so the voice waits for its note off.
                    engine->holdKey (e.note);
                    if (config.mode == 0)
                        engine->start (e.note, e.velocity, 0.0);
                }
                else
                {
                    engine->noteOff (e.note);
                }
            }
            // The segment runs to the next event or the block end. Example: block at 0 of 1000
            // samples with an event at 700 renders 0–700, applies the event, then renders
            // 700–1000.
            size_t end = n;
            if (nextEvent < events.size())
                end = std::min (end, events[nextEvent].at - start);
            // The last argument is the segment's start inside the host block.
            engine->process (r.left.data() + start + done, r.right.data() + start + done, end - done, (int) done);
            done = end;
        }
        // Six doubles per node after every host block, so two renders only match if every kernel
        // state matches, block by block.
        for (const auto& s : engine->getStates())
            r.states.insert (r.states.end(), { s.output[0], s.output[1], s.filterA, s.filterB, s.noise, s.phase });
    });
    return r;
}

std::vector<int> notesOf (const Rendered& r)
{
    std::vector<int> notes;
    for (const auto& e : r.notes)
        notes.push_back (e.note);
    return notes;
}

// Floats are compared exactly; ASSERT stops at the first differing sample so a mismatch reports
// one position rather than thousands.
void expectSameRender (const Rendered& a, const Rendered& b, const char* what)
{
    ASSERT_EQ (a.left.size(), b.left.size()) << what;
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_EQ (a.left[i], b.left[i]) << what << " left differs at " << i;
        ASSERT_EQ (a.right[i], b.right[i]) << what << " right differs at " << i;
    }
    ASSERT_EQ (a.notes.size(), b.notes.size()) << what;
    for (size_t i = 0; i < a.notes.size(); ++i)
        EXPECT_TRUE (a.notes[i] == b.notes[i]) << what << " note " << i << " differs";
}

// Half-open range [from, to).
bool allZero (const std::vector<float>& v, size_t from, size_t to)
{
    return std::all_of (v.begin() + (long) from, v.begin() + (long) to, [] (float x) { return x == 0.0f; });
}

// Returns v.size() when every sample is zero.
size_t firstNonZero (const std::vector<float>& v)
{
    return (size_t) (std::find_if (v.begin(), v.end(), [] (float x) { return x != 0.0f; }) - v.begin());
}

// Counts samples where the signal crosses from negative to zero or above inside [from, to); a
// periodic wave gives one per cycle.
int risingCrossings (const std::vector<float>& v, size_t from, size_t to)
{
    int count = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (v[i - 1] < 0.0f && v[i] >= 0.0f)
            ++count;
    return count;
}

// The full patch: stereo saws, nature and an lfo through every effect kind.
SynthConfig fullPatch()
{
    // Nine nodes. The lfo modulates the filter's value 0, the oscillator's value 2 by a small
    // amount and the output's value 0 negatively, so cables run from position 2 back to position
    // 0.
    auto c = makePatch ({ { oscillator, { 0.8, 0.8, 0.5, 0.6 } },     // 0 stereo detuned saws
                          { nature, { 0.5, 0.5, 0.4, 0.5 } },         // 1 water
                          { lfo, { 0.5, 0.0, 0.3, 0.5 } },            // 2 sine lfo
                          { filter, { 0.55, 0.7, 0.3, 0.9 } },        // 3
                          { fold, { 0.3, 0.0, 0.4, 0.9 } },           // 4
                          { echo, { 0.05, 0.6, 0.4, 0.4 } },          // 5
                          { space, { 0.2, 0.5, 0.5, 0.35 } },         // 6
                          { mixer, { 0.9, 0.45, 0.7, 0.0 } },         // 7
                          { output, { 0.9, 0.5, 0.6, 0.0 } } },       // 8
                        { { 0, 3, -1, 0.8 },
                          { 1, 3, -1, 0.5 },
                          { 2, 3, 0, 0.4 },
                          { 2, 0, 2, 0.05 },
                          { 3, 4, -1, 1.0 },
                          { 4, 5, -1, 1.0 },
                          { 5, 6, -1, 1.0 },
                          { 6, 7, -1, 1.0 },
                          { 7, 8, -1, 1.0 },
                          { 2, 8, 0, -0.1 } });
    // Keep the lfo ahead of the oscillator it modulates.
    c.order = {};
    // The lfo comes first because its cable to node 0 runs backwards in list order, which breaks
    // makePatch's forward-only rule.
    const int order[] = { 2, 0, 1, 3, 4, 5, 6, 7, 8 };
    std::copy (std::begin (order), std::end (order), c.order.begin());
    return c;
}

SynthConfig melodyPatch()
{
    // The full patch sequenced as a melody at tempo 200, division 8: 48000 × 60 / 200 / 8 =
    // 1800-sample steps.
    auto c = fullPatch();
    setSequencer (c, 2, 200.0, 8.0);
    // The seed tests treat direction 3 as random, so the seed set below matters for the notes.
    c.direction = 3;
    c.swing = 0.4;
    c.seed = 777;
    // Steps 3 and 10 are off, degrees walk 0–14, velocities rise, gates cycle over five values,
    // every third step has chance 0.6, and repeats cycle 1–4.
    for (int i = 0; i < 16; ++i)
        c.steps[(size_t) i] = { i % 7 != 3, i % 15, 0.5 + 0.03 * i, 0.2 + 0.05 * (i % 5), i % 3 == 0 ? 0.6 : 1.0, 1 + i % 4 };
    return c;
}

// Three overlapping keys and their releases, at 48 kHz positions;
// BlockSizeAndEventSplitIndependence rescales them for other rates.
const std::vector<Event> chordEvents { { 0, 57, 0.9 }, { 700, 64, 0.7 }, { 2500, 69, 0.8 }, { 6000, 57, 0 },
                                       { 6500, 64, 0 }, { 7300, 69, 0 } };

//==============================================================================
TEST (SynthEngineSequencer, ArpPoolFollowsHeldKeysOverOctaves)
{
    // Keys arrive unsorted as 64, 60, 67; the pool sorts them and adds the octave above (72, 76,
    // 79), so the pattern repeats every six steps.
    auto c = sinePatch();
    setSequencer (c, 1);
    c.octaves = 2;
    // 48000 × 60 / 120 / 4 = 6000 samples.
    const size_t stepSamples = 6000; // 120 bpm, four steps per beat, 48 kHz
    const auto r = render (c, 48000.0, 16 * stepSamples, { { 0, 64, 1.0 }, { 0, 60, 1.0 }, { 0, 67, 1.0 } });

    const std::vector<int> expected { 60, 64, 67, 72, 76, 79, 60, 64, 67, 72, 76, 79, 60, 64, 67, 72 };
    EXPECT_EQ (notesOf (r), expected);
    for (size_t i = 0; i < r.notes.size(); ++i)
    {
        EXPECT_EQ (r.notes[i].at, (long long) (i * stepSamples));
        EXPECT_EQ (r.notes[i].channel, 0);
        // Gate 0.5 of a 6000-sample step at 48 kHz is 0.0625 s.
        EXPECT_DOUBLE_EQ (r.notes[i].duration, 0.5 * stepSamples / 48000.0);
        // The velocity comes from the step (0.8), not from the keys, which were held at 1.0.
        EXPECT_EQ (r.notes[i].velocity, 0.8);
    }
}

TEST (SynthEngineSequencer, ArpWithoutKeysPlaysNothing)
{
    auto c = sinePatch();
    setSequencer (c, 1);
    // An arp with no held keys must emit nothing and leave every sample at zero.
    const auto r = render (c, 48000.0, 20000);
    EXPECT_TRUE (r.notes.empty());
    EXPECT_TRUE (allZero (r.left, 0, r.left.size()));
}

TEST (SynthEngineSequencer, MelodyPoolAndDirections)
{
    // Root 2, major, two octaves: 50 52 54 55 57 59 61 62 64 66 67 69 71 73.
    const std::vector<int> pool { 50, 52, 54, 55, 57, 59, 61, 62, 64, 66, 67, 69, 71, 73 };

    // Each case plays every step on one degree and checks the first note against the pool above.
    struct Case
    {
        int direction;
        int degree;
        int expected;
    };
    // Up (0) indexes the pool and wraps at 14, so degree 14 gives 50. Down (1) counts from the
    // top: degree 4 is index 13 − 4 = 9, which is 66. Bounce (2) has period 2 × (14 − 1) = 26.
    const Case cases[] {
        { 0, 4, 57 }, { 0, 14, 50 }, { 0, 0, 50 }, { 0, 13, 73 },
        { 1, 0, 73 }, { 1, 4, 66 }, { 1, 14, 73 },
        { 2, 4, 57 }, { 2, 13, 73 }, { 2, 14, 71 },  // bounces back from the top: p = 26, 26 − 14 = 12
    };

    for (const auto& k : cases)
    {
        auto c = sinePatch();
        setSequencer (c, 2);
        c.root = 2;
        c.scale = 1;
        c.octaves = 2;
        c.direction = k.direction;
        for (auto& s : c.steps)
            s.degree = k.degree;
        const auto r = render (c, 48000.0, 3 * 6000);
        // Three steps of 6000 samples give exactly three notes.
        ASSERT_EQ (r.notes.size(), 3u);
        EXPECT_EQ (r.notes[0].note, k.expected) << "direction " << k.direction << " degree " << k.degree;
    }

    // Every degree of an up melody, one step each.
    auto c = sinePatch();
    setSequencer (c, 2);
    c.root = 2;
    c.scale = 1;
    c.octaves = 2;
    // Degrees 0 to 14 then 14 twice; degree 14 wraps to the bottom, so the last two notes are 50.
    for (int i = 0; i < 16; ++i)
        c.steps[(size_t) i].degree = std::min (i, 14);
    const auto r = render (c, 48000.0, 16 * 6000);
    auto expected = pool;
    expected.push_back (50);
    expected.push_back (50);
    EXPECT_EQ (notesOf (r), expected);
}

TEST (SynthEngineSequencer, ScalesAndRangeLimit)
{
    struct Case
    {
        int scale, root, octaves, degree, expected;
    };
    // Root 0 sits on 48: a natural minor third is 48 + 3. Dorian degree 12 over two octaves is one
    // octave plus index 5, so 48 + 12 + 9 = 69.
    const Case cases[] {
        { 0, 0, 1, 2, 51 },   // natural minor third
        { 2, 0, 1, 4, 58 },   // pentatonic: five notes, degree 4 is the minor seventh
        { 2, 0, 1, 5, 48 },   // ...and degree 5 wraps
        { 3, 0, 2, 12, 69 },  // Dorian sixth, one octave up
        { 1, 11, 4, 14, 83 }, // 59 + 24: seven degrees an octave
    };
    for (const auto& k : cases)
    {
        auto c = sinePatch();
        setSequencer (c, 2);
        c.scale = k.scale;
        c.root = k.root;
        c.octaves = k.octaves;
        for (auto& s : c.steps)
            s.degree = k.degree;
        const auto r = render (c, 48000.0, 6000);
        ASSERT_EQ (r.notes.size(), 1u);
        EXPECT_EQ (r.notes[0].note, k.expected) << "scale " << k.scale << " degree " << k.degree;
    }

    // Arp keys high up are held at 108.
    auto c = sinePatch();
    setSequencer (c, 1);
    c.octaves = 4;
    const auto r = render (c, 48000.0, 4 * 6000, { { 0, 100, 1.0 } });
    EXPECT_EQ (notesOf (r), (std::vector<int> { 100, 108, 108, 108 }));
}

TEST (SynthEngineSequencer, SwingLengthensEvenStepsAndKeepsPairs)
{
    struct Case
    {
        double swing;
        std::vector<long long> starts;
    };
    // Steps of 6000 samples; swing 1 makes even steps 8700 and odd ones 3300.
    const Case cases[] {
        { 0.0, { 0, 6000, 12000, 18000, 24000 } },
        { 1.0, { 0, 8700, 12000, 20700, 24000 } },
        { 0.5, { 0, 7350, 12000, 19350, 24000 } },
    };
    for (const auto& k : cases)
    {
        auto c = sinePatch();
        setSequencer (c, 2);
        c.swing = k.swing;
        // 24100 samples so the step at 24000 is included, giving five starts.
        const auto r = render (c, 48000.0, 24100);
        // Tick lengths such as 0.55 × 1500 are not exact in binary, so a start may fall one
        // sample late.
        ASSERT_EQ (r.notes.size(), k.starts.size()) << "swing " << k.swing;
        for (size_t i = 0; i < r.notes.size(); ++i)
            EXPECT_NEAR ((double) r.notes[i].at, (double) k.starts[i], 1.0) << "swing " << k.swing << " step " << i;
    }
}

TEST (SynthEngineSequencer, FractionalTickLengthsAccumulate)
{
    auto c = sinePatch();
    setSequencer (c, 2, 97.0, 4.0);
    // About 7422.68 samples per step, so positions fall between samples and errors could build up
    // over twenty steps.
    const double step = 48000.0 * 60.0 / 97.0 / 4.0;
    const auto r = render (c, 48000.0, (size_t) (20 * step));
    ASSERT_GE (r.notes.size(), 19u);
    for (size_t i = 0; i < r.notes.size(); ++i)
        EXPECT_NEAR ((double) r.notes[i].at, std::ceil ((double) i * step), 1.0) << i;
}

TEST (SynthEngineSequencer, RatchetsChanceAndGates)
{
    auto c = sinePatch();
    setSequencer (c, 2);
    c.steps[0] = { true, 0, 0.8, 0.0, 1.0, 4 }; // gate 0 still plays 0.04 of a step
    c.steps[1] = { true, 1, 0.8, 1.0, 1.0, 3 };
    c.steps[2] = { true, 2, 0.8, 0.5, 1.0, 2 };
    c.steps[3] = { true, 3, 0.8, 0.5, 0.0, 1 }; // chance 0 never plays
    c.steps[4] = { false, 4, 0.8, 0.5, 1.0, 1 };
    // Steps 0–2 give 4 + 3 + 2 = 9 notes; step 3 has chance 0 and step 4 is switched off.
    const auto r = render (c, 48000.0, 5 * 6000);

    const std::vector<long long> expectedAt { 0, 1500, 3000, 4500, 6000, 7500, 9000, 12000, 15000 };
    std::vector<long long> at;
    for (const auto& e : r.notes)
        at.push_back (e.at);
    EXPECT_EQ (at, expectedAt);
    ASSERT_EQ (r.notes.size(), expectedAt.size());
    // Gate 0 plays 0.04 of the step split over four repeats: 0.04 × 6000 / 4 / 48000 = 0.00125 s.
    EXPECT_DOUBLE_EQ (r.notes[0].duration, 0.04 * 6000.0 / 4.0 / 48000.0);
    EXPECT_DOUBLE_EQ (r.notes[4].duration, 1.0 * 6000.0 / 3.0 / 48000.0);
    EXPECT_DOUBLE_EQ (r.notes[7].duration, 0.5 * 6000.0 / 2.0 / 48000.0);
}

TEST (SynthEngineSequencer, ChanceDecidesAllRepeatsOfAStepAtOnce)
{
    auto c = sinePatch();
    setSequencer (c, 2, 200.0, 8.0); // 1800-sample steps, 450-sample ticks
    for (auto& s : c.steps)
        s = { true, 3, 0.8, 0.5, 0.5, 4 };
    const size_t steps = 64;
    // 64 steps of four repeats each, with chance 0.5.
    const auto r = render (c, 48000.0, steps * 1800);

    std::vector<int> perStep (steps, 0);
    for (const auto& e : r.notes)
        ++perStep[(size_t) (e.at / 1800)];
    int played = 0;
    for (auto count : perStep)
    {
        // A step's repeats either all play or none do.
        EXPECT_TRUE (count == 0 || count == 4) << count;
        played += count == 4;
    }
    // Loose bounds that any reasonable sequence of 64 half-chance draws meets without flakiness.
    EXPECT_GT (played, 10);
    EXPECT_LT (played, 54);
}

TEST (SynthEngineSequencer, NullMidiFunctionStillSounds)
{
    auto c = sinePatch();
    setSequencer (c, 2);
    // withMidi false: no callback is installed, yet the melody must still sound.
    const auto r = render (c, 48000.0, 3000, {}, {}, false);
    EXPECT_TRUE (r.notes.empty());
    EXPECT_FALSE (allZero (r.left, 0, r.left.size()));
}

TEST (SynthEngineSequencer, NewSeedResetsTheClockNewTempoDoesNot)
{
    auto c = sinePatch();
    setSequencer (c, 2);
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (48000.0);
    engine->configure (c);
    std::vector<float> l (10000), r (10000);
    engine->process (l.data(), r.data(), l.size(), 0);
    const auto ticks = engine->getTickCounter();
    // 1500-sample ticks are a quarter of a 6000-sample step; ticks at 0, 1500 … 9000 make seven.
    EXPECT_EQ (ticks, 7); // ticks at 0, 1500, ..., 9000

    // A tempo change keeps the clock position and the sounding voice.
    c.tempo = 150.0;
    engine->configure (c);
    EXPECT_EQ (engine->getTickCounter(), ticks);
    EXPECT_NE (engine->getVoices()[0].stage, 0);

    // A seed change restarts the clock at 0, sets the random state to the seed and silences voice
    // 0.
    c.seed = 5;
    engine->configure (c);
    EXPECT_EQ (engine->getTickCounter(), 0);
    EXPECT_EQ (engine->getRandomState(), 5u);
    EXPECT_EQ (engine->getVoices()[0].stage, 0);
}

TEST (SynthEngineSequencer, KeysModeNeverRunsTheClock)
{
    auto c = sinePatch();
    setSequencer (c, 0);
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (48000.0);
    engine->configure (c);
    std::vector<Emitted> notes;
    Capture capture { &notes, 0 };
    engine->midiEmission = { &capture, &Capture::emit };
    // Gate 0 means the voice waits for a note off.
    engine->start (60, 0.9, 0.0); // keys-mode starts never announce themselves
    std::vector<float> l (20000), r (20000);
    engine->process (l.data(), r.data(), l.size(), 0);
    EXPECT_EQ (engine->getTickCounter(), 0);
    EXPECT_TRUE (notes.empty());

    // A gate of 480 samples at 48 kHz is reported as a 0.01 s note.
    engine->start (61, 1.5, 480.0); // a gated start does, with the velocity as given
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].note, 61);
    EXPECT_EQ (notes[0].velocity, 1.5);
    EXPECT_DOUBLE_EQ (notes[0].duration, 0.01);
}

//==============================================================================
TEST (SynthEngineVoices, EnvelopeStagesTakeTheirTimes)
{
    auto c = sinePatch();
    // Stage 1 is attack, 2 decay, 3 sustain, 4 release and 0 idle in these checks.
    c.envelope = { 0.0, 0.0, 0.5, 0.0 }; // attack 3 ms, decay 20 ms, release 25 ms
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (48000.0);
    engine->configure (c);
    std::vector<float> l (48000), r (48000);
    auto run = [&] (size_t n) { engine->process (l.data(), r.data(), n, 0); };
    const auto& v = engine->getVoices()[0];

    engine->start (60, 0.5, 0.0);
    // Attack is 3 ms = 144 samples: still attacking after 140, decaying after 146.
    run (140);
    EXPECT_EQ (v.stage, 1);
    run (6);
    EXPECT_EQ (v.stage, 2);
    // Decay is 960 samples, ending at sample 1104: 1096 is still decaying and 1108 is sustaining.
    run (950); // the decay takes 20 ms whatever the sustain level
    EXPECT_EQ (v.stage, 2);
    run (12);
    EXPECT_EQ (v.stage, 3);
    // The sustain level is held exactly, not approached.
    EXPECT_EQ (v.level, 0.5);
    run (1000);
    EXPECT_EQ (v.level, 0.5);

    engine->noteOff (60);
    EXPECT_EQ (v.stage, 4);
    // The release starts from the level the voice had when the key went up.
    EXPECT_EQ (v.releaseStart, 0.5);
    // Release is 25 ms = 1200 samples: still releasing after 1190, idle after 1205.
    run (1190);
    EXPECT_EQ (v.stage, 4);
    run (15);
    EXPECT_EQ (v.stage, 0);
    EXPECT_EQ (v.level, 0.0);
}

TEST (SynthEngineVoices, GateReleasesTheVoiceItself)
{
    auto c = sinePatch();
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (48000.0);
    engine->configure (c);
    std::vector<float> l (1000), r (1000);
    // The gate is 100 samples; the voice releases on its own on the 100th sample without a note
    // off.
    engine->start (60, 1.0, 100.0);
    engine->process (l.data(), r.data(), 99, 0);
    EXPECT_EQ (engine->getVoices()[0].stage, 1);
    engine->process (l.data(), r.data(), 1, 0);
    EXPECT_EQ (engine->getVoices()[0].stage, 4);
}

TEST (SynthEngineVoices, ThirteenthKeyStealsTheQuietestVoice)
{
    auto c = sinePatch();
    // A long release (value 0.5) keeps a released voice audible, so it competes on level rather
    // than being idle.
    c.envelope = { 0.0, 0.0, 0.7, 0.5 };
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (48000.0);
    engine->configure (c);
    std::vector<float> l (4800), r (4800);

    // Twelve keys fill every voice.
    for (int i = 0; i < 12; ++i)
        engine->start (40 + i, 1.0, 0.0);
    engine->process (l.data(), r.data(), l.size(), 0);
    for (const auto& v : engine->getVoices())
        EXPECT_EQ (v.stage, 3);

    // All equal: the first voice goes.
    engine->start (80, 1.0, 0.0);
    EXPECT_EQ (engine->getVoices()[0].note, 80);
    EXPECT_EQ (engine->getVoices()[0].level, 0.0);
    EXPECT_EQ (engine->getVoices()[0].stage, 1);

    // A releasing voice is quieter than the sustaining ones.
    engine->process (l.data(), r.data(), 1000, 0);
    // Note 45 sits in voice 5; once it has begun releasing it is the quietest, so the next key
    // takes voice 5, not voice 0.
    engine->noteOff (45);
    engine->process (l.data(), r.data(), 100, 0);
    engine->start (81, 1.0, 0.0);
    EXPECT_EQ (engine->getVoices()[5].note, 81);
    EXPECT_EQ (engine->getVoices()[0].note, 80);
}

TEST (SynthEngineVoices, NoteOffInArpModeLetsGatesFinish)
{
    auto c = sinePatch();
    setSequencer (c, 1);
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (48000.0);
    engine->configure (c);
    // The arp starts voice 0 on the first tick from the held key.
    engine->holdKey (60);
    std::vector<float> l (1000), r (1000);
    engine->process (l.data(), r.data(), 100, 0);
    EXPECT_EQ (engine->getVoices()[0].note, 60);
    // The note off only removes the key; the voice keeps its gate.
    engine->noteOff (60);
    EXPECT_FALSE (engine->isKeyHeld (60));
    EXPECT_EQ (engine->getVoices()[0].stage, 1);

    // A key that was never held changes nothing.
    engine->noteOff (200); // ignored
    engine->holdKey (64);
    // releaseAll drops every held key and releases voices that are sounding; voice 1 never started
    // and stays idle.
    engine->releaseAll();
    EXPECT_FALSE (engine->isKeyHeld (64));
    EXPECT_EQ (engine->getVoices()[0].stage, 4);
    EXPECT_EQ (engine->getVoices()[1].stage, 0);
}

TEST (SynthEngineVoices, ResetClearsVoicesKeysAndLinesButKeepsValues)
{
    auto c = fullPatch();
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (48000.0);
    engine->configure (c);
    engine->holdKey (60);
    engine->start (60, 1.0, 0.0);
    std::vector<float> l (4800), r (4800);
    engine->process (l.data(), r.data(), l.size(), 0);
    c.nodes[3].values[0] = 0.1; // filter brightness glides from 0.55
    engine->configure (c);
    engine->process (l.data(), r.data(), 10, 0);
    // Read mid-glide, to show that reset keeps the value where it is rather than snapping it to
    // the new setting.
    const auto brightness = engine->getStates()[3].current[0];
    const auto lfoPhase = engine->getStates()[2].phase;

    // Reset clears voices, keys, filter state and delay lines but keeps value glides and lfo
    // phase, and restores the random state.
    engine->reset();
    EXPECT_FALSE (engine->isKeyHeld (60));
    for (const auto& v : engine->getVoices())
        EXPECT_EQ (v.stage, 0);
    // Nothing written since: the whole line reads as zeros.
    EXPECT_EQ (engine->getStates()[5].written, 0);
    EXPECT_EQ (engine->getStates()[3].filterA, 0.0);
    EXPECT_EQ (engine->getStates()[3].current[0], brightness);
    EXPECT_EQ (engine->getStates()[2].phase, lfoPhase);
    // The same random state a fresh engine shows in SilentWithoutVoicesWhileSlowPhasesAdvance.
    EXPECT_EQ (engine->getRandomState(), 1974u);
}

//==============================================================================
TEST (SynthEngineNodes, WaveAndLandscapeNumbersRoundHalfAway)
{
    // The selector picks a wave or landscape by rounding its scaled value; two selectors give
    // identical renders exactly when they round to the same kind.
    auto renderWave = [] (int type, double selector) {
        auto c = makePatch ({ { type, { selector, 1.0, 0.6, 0.3 } }, { output, plainOutput } }, { { 0, 1, -1, 1.0 } });
        return render (c, 48000.0, 2000, { { 0, 57, 1.0 }, { 300, 64, 0.6 } });
    };
    struct Case
    {
        int type;
        double a, b;
        bool same;
    };
    // Oscillator selectors are scaled by 5 (0.1 → 0.5 → 1) and nature selectors by 4 (0.125 → 0.5
    // → 1); halves round away from zero.
    const Case cases[] {
        { oscillator, 0.5, 0.6, true },    // both square
        { oscillator, 0.49, 0.4, true },   // both saw
        { oscillator, 0.49, 0.5, false },
        { oscillator, 0.09, 0.0, true },   // sine
        { oscillator, 0.1, 0.0, false },   // 0.5 rounds up to triangle
        { oscillator, 0.9, 1.0, true },    // 4.5 rounds up to FM
        { nature, 0.125, 0.25, true },     // both rain
        { nature, 0.12, 0.0, true },       // wind
        { nature, 0.125, 0.0, false },
        { nature, 0.875, 1.0, true },      // birds
    };
    for (const auto& k : cases)
    {
        const auto a = renderWave (k.type, k.a);
        const auto b = renderWave (k.type, k.b);
        EXPECT_EQ (a.left == b.left && a.right == b.right, k.same) << k.type << ": " << k.a << " vs " << k.b;
    }
}

TEST (SynthEngineNodes, OscillatorPitch)
{
    struct Case
    {
        double pitch;
        int note;
        int cycles; // over one second
    };
    // Pitch 0.75 doubles the frequency and 0.25 halves it; note 81 is an octave above 69, so pitch
    // 0.25 brings it back to 440.
    const Case cases[] { { 0.5, 69, 440 }, { 0.75, 69, 880 }, { 0.25, 81, 440 }, { 0.5, 57, 220 } };
    for (const auto& k : cases)
    {
        const auto r = render (sinePatch (k.pitch), 48000.0, 49000, { { 0, k.note, 1.0 } });
        // Counted over the 48000 samples from 1000 on, exactly one second.
        EXPECT_NEAR (risingCrossings (r.left, 1000, 49000), k.cycles, 1) << k.pitch << " " << k.note;
    }
}

TEST (SynthEngineNodes, PhaseStepHeldAtFortyFivePercent)
{
    auto renderNote = [] (int note) {
        // Pitch 1.0 pushes high notes onto the phase-step limit.
        return render (sinePatch (1.0), 44100.0, 3000, { { 0, note, 1.0 } });
    };
    const auto top = renderNote (127);
    // Notes 127 and 115 both reach the limit, so they render the same; note 60 does not.
    EXPECT_EQ (top.left, renderNote (115).left);
    EXPECT_NE (top.left, renderNote (60).left);
    // 0.45 cycles per sample: the sine's sign pattern repeats every 20 samples (as it would at
    // 0.35, 7 cycles in 20 samples, so the count below is what pins the cap itself).
    for (size_t i = 500; i < 520; ++i)
        EXPECT_EQ (top.left[i] > 0.0f, top.left[i + 20] > 0.0f) << i;
    // One rising zero crossing per cycle: 0.45 × 2,000 samples = 900 (a cap of 0.35 gives 700).
    EXPECT_NEAR (risingCrossings (top.left, 500, 2500), 900, 1);
}

TEST (SynthEngineNodes, FilterCutOffCeiling)
{
    // A saw through a filter whose brightness is the first value.
    auto renderFilter = [] (double sampleRate, double brightness) {
        auto c = makePatch ({ { oscillator, { 0.4, 1.0, 0.5, 0.0 } },
                              { filter, { brightness, 0.5, 0.2, 1.0 } },
                              { output, plainOutput } },
                            { { 0, 1, -1, 1.0 }, { 1, 2, -1, 1.0 } });
        return render (c, sampleRate, 3000, { { 0, 45, 1.0 } }).left;
    };
    // 40 × 2^8.5 and 40 × 2^(8.5 × 0.95) are both above 6615 Hz at 44.1 kHz.
    EXPECT_EQ (renderFilter (44100.0, 1.0), renderFilter (44100.0, 0.95));
    EXPECT_NE (renderFilter (44100.0, 1.0), renderFilter (44100.0, 0.8));
    // At 192 kHz the ceiling is far higher, so the two brightnesses differ.
    EXPECT_NE (renderFilter (192000.0, 1.0), renderFilter (192000.0, 0.95));
}

TEST (SynthEngineNodes, EchoTimeRange)
{
    struct Case
    {
        double time;
        double seconds;
    };
    // Delay time is 0.035 + 1.4 × time seconds; the third case solves for exactly 0.5 s.
    const Case cases[] { { 0.0, 0.035 }, { 1.0, 1.435 }, { (0.5 - 0.035) / 1.4, 0.5 } };
    for (const auto& k : cases)
    {
        auto c = makePatch ({ { oscillator, { 0.0, 1.0, 0.5, 0.0 } },
                              { echo, { k.time, 0.0, 0.0, 1.0 } },
                              { output, plainOutput } },
                            { { 0, 1, -1, 1.0 }, { 1, 2, -1, 1.0 } });
        const auto r = render (c, 48000.0, 72000, { { 0, 69, 1.0 } });
        // The dry path is silent with these values, so the first nonzero sample marks the first
        // echo.
        EXPECT_NEAR ((double) firstNonZero (r.left), k.seconds * 48000.0, 1.0) << k.time;
    }
}

TEST (SynthEngineNodes, PanAndWidth)
{
    // Stereo saws through a mixer.
    auto mixed = [] (std::array<double, 4> mixerValues) {
        auto c = makePatch ({ { oscillator, { 0.8, 1.0, 0.5, 1.0 } }, { mixer, mixerValues }, { output, plainOutput } },
                            { { 0, 1, -1, 1.0 }, { 1, 2, -1, 1.0 } });
        return render (c, 48000.0, 2000, { { 0, 60, 1.0 } });
    };

    // Level 1, pan 0, width 0.5 on the mixer.
    const auto left = mixed ({ 1.0, 0.0, 0.5, 0.0 });
    // Pan 0 → the mixer's right is 0; the plain output then spreads its mid to both sides.
    auto c = makePatch ({ { oscillator, { 0.8, 1.0, 0.5, 1.0 } }, { output, { 1.0, 0.0, 0.5, 0.0 } } },
                        { { 0, 1, -1, 1.0 } });
    const auto hardLeft = render (c, 48000.0, 2000, { { 0, 60, 1.0 } });
    EXPECT_TRUE (allZero (hardLeft.right, 0, 2000));
    EXPECT_FALSE (allZero (hardLeft.left, 0, 2000));
    EXPECT_TRUE (allZero (left.right, 0, 2000)); // width 0.5 keeps a one-sided image

    // Width 0 is mono.
    const auto mono = mixed ({ 1.0, 0.5, 0.0, 0.0 });
    // Width 0 must give equal channels to within float rounding.
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_NEAR (mono.left[i], mono.right[i], 1.0e-6f) << i;

    // Width 0.5 keeps the stereo saws' image: left and right differ.
    const auto kept = mixed ({ 1.0, 0.5, 0.5, 0.0 });
    EXPECT_NE (kept.left, kept.right);
}

TEST (SynthEngineNodes, OutputImageMatchesHandWorkedValues)
{
    // A held lfo (depth 0, offset 1) puts 0.5 in both channels; a mixer at level 1, pan 1/3 and
    // width 0.5 turns that into (0.5 cos(π/6), 0.5 sin(π/6)) = (√3/4, 1/4). The output node then
    // shapes this image as each case says.
    const double l = std::sqrt (3.0) / 4.0, r = 0.25, mid = (l + r) / 2.0;
    const double quarter = std::sqrt (0.5); // cos(π/4) = sin(π/4)
    struct Case
    {
        const char* what;
        double level, pan, width;
        double left, right; // before the output's tanh
    };
    const Case cases[] {
        { "width 0.5, level 1 and pan 0.5 pass both channels scaled by cos(pi/4)", 1.0, 0.5, 0.5, quarter * l, quarter * r },
        { "width 0 is mono", 1.0, 0.5, 0.0, quarter * mid, quarter * mid },
        { "width 1 doubles the side", 1.0, 0.5, 1.0, quarter * (mid + (l - r)), quarter * (mid - (l - r)) },
        { "pan 0 is all left", 0.8, 0.0, 0.5, 0.8 * l, 0.0 },
        { "pan 1 is all right", 0.8, 1.0, 0.5, 0.0, 0.8 * r },
    };

    // A failed sample ends its own case only.
    const auto check = [&] (const Case& k)
    {
        const auto c = makePatch ({ { lfo, { 0.0, 0.0, 0.0, 1.0 } },
                                    { mixer, { 1.0, 1.0 / 3.0, 0.5, 0.0 } },
                                    { output, { k.level, k.pan, k.width, 0.0 } } },
                                  { { 0, 1, -1, 1.0 }, { 1, 2, -1, 1.0 } });
        auto engine = std::make_unique<SynthEngine>();
        engine->prepare (48000.0);
        engine->configure (c);
        std::vector<float> left (32, 9.0f), right (32, 9.0f);
        // The lfo holds a constant, so every one of the 32 samples has the same value.
        engine->process (left.data(), right.data(), left.size(), 0);

        const auto& image = engine->getStates()[1].output;
        EXPECT_NEAR (image[0], l, 1.0e-15);
        EXPECT_NEAR (image[1], r, 1.0e-15);
        const auto& out = engine->getStates()[2].output;
        EXPECT_NEAR (out[0], k.left, 1.0e-15);
        EXPECT_NEAR (out[1], k.right, 1.0e-15);
        for (size_t i = 0; i < left.size(); ++i)
        {
            // The output node saturates with tanh of 1.3 times its image.
            ASSERT_NEAR (left[i], std::tanh (1.3 * k.left), 1.0e-7) << i;
            ASSERT_NEAR (right[i], std::tanh (1.3 * k.right), 1.0e-7) << i;
        }
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        check (k);
    }
}

TEST (SynthEngineNodes, ValueCableModulatesOnlyTheWorkingCopy)
{
    // An lfo held at +0.5 (depth 0, offset 1) into the output's level, which sits at 0.6.
    auto c = makePatch ({ { lfo, { 0.0, 0.0, 0.0, 1.0 } }, { oscillator, { 0.0, 1.0, 0.5, 0.0 } }, { output, { 0.6, 0.5, 0.5, 0.0 } } },
                        { { 1, 2, -1, 1.0 }, { 0, 2, 0, 1.0 } });
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (48000.0);
    engine->configure (c);
    engine->start (69, 1.0, 0.0);
    std::vector<float> l (500), r (500);
    engine->process (l.data(), r.data(), l.size(), 0);
    // Depth 0 and offset 1 hold the lfo at 0.5.
    EXPECT_EQ (engine->getStates()[0].output[0], 0.5);
    // The stored value stays 0.6; the 0.5 is added only for processing.
    EXPECT_EQ (engine->getStates()[2].current[0], 0.6);

    // The sum is limited to 1: the same as level 1 without the cable.
    auto plain = makePatch ({ { lfo, { 0.0, 0.0, 0.0, 1.0 } }, { oscillator, { 0.0, 1.0, 0.5, 0.0 } }, { output, { 1.0, 0.5, 0.5, 0.0 } } },
                            { { 1, 2, -1, 1.0 } });
    EXPECT_EQ (render (c, 48000.0, 1000, { { 0, 69, 1.0 } }).left, render (plain, 48000.0, 1000, { { 0, 69, 1.0 } }).left);
}

TEST (SynthEngineNodes, SilentWithoutVoicesWhileSlowPhasesAdvance)
{
    auto c = makePatch ({ { oscillator, { 0.0, 1.0, 0.5, 0.0 } }, { nature, { 0.0, 1.0, 0.5, 1.0 } }, { output, plainOutput } },
                        { { 0, 2, -1, 1.0 }, { 1, 2, -1, 1.0 } });
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (48000.0);
    engine->configure (c);
    // Buffers start at 1 so the test can see that the engine writes zeros.
    std::vector<float> l (480, 1.0f), r (480, 1.0f);
    engine->process (l.data(), r.data(), l.size(), 0);
    EXPECT_TRUE (allZero (l, 0, l.size()));
    EXPECT_TRUE (allZero (r, 0, r.size()));
    // The phases still advance per sample with no voice: 0.1 and 3.1 cycles per second over 480
    // samples at 48 kHz.
    EXPECT_NEAR (engine->getStates()[0].phase, 480 * 0.1 / 48000.0, 1e-12);
    EXPECT_NEAR (engine->getStates()[1].phase, 480 * 3.1 / 48000.0, 1e-12);
    // No voice means no noise is drawn, so the random state is untouched.
    EXPECT_EQ (engine->getRandomState(), 1974u); // no voice, no noise draw
}

TEST (SynthEngineNodes, ReplacingANodeClearsOnlyItsState)
{
    auto c = makePatch ({ { oscillator, { 0.0, 1.0, 0.5, 0.0 } },
                          { echo, { 0.0, 0.5, 0.5, 0.5 } },
                          { echo, { 0.0, 0.5, 0.5, 0.5 } },
                          { output, plainOutput } },
                        { { 0, 1, -1, 1.0 }, { 1, 2, -1, 1.0 }, { 2, 3, -1, 1.0 } });
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (48000.0);
    engine->configure (c);
    engine->start (69, 1.0, 0.0);
    std::vector<float> l (4800), r (4800);
    engine->process (l.data(), r.data(), l.size(), 0);

    // Only what was written since the last clear is heard; the rest of the memory reads as 0.
    auto lineIsZero = [&] (int position) {
        const auto& state = engine->getStates()[(size_t) position];
        return std::all_of (state.leftLine.begin(), state.leftLine.begin() + state.written, [] (float x) { return x == 0.0f; });
    };
    ASSERT_FALSE (lineIsZero (1));
    ASSERT_FALSE (lineIsZero (2));

    // Position 2 keeps its id and only changes kind, so its state is rebuilt while position 1 is
    // kept.
    c.nodes[2].type = space; // same id, another kind
    engine->configure (c);
    EXPECT_FALSE (lineIsZero (1));
    EXPECT_TRUE (lineIsZero (2));
    EXPECT_EQ (engine->getStates()[2].nodeType, (int) space);
    // The voice keeps sounding: reconfiguring a node does not reset the engine.
    EXPECT_NE (engine->getVoices()[0].stage, 0); // no reset

    c.nodes[1].values[1] = 0.9; // a value change alone clears nothing
    engine->configure (c);
    EXPECT_FALSE (lineIsZero (1));
    // The stored value still reads 0.5 right after the change; the new value 0.9 is not applied
    // instantly.
    EXPECT_EQ (engine->getStates()[1].current[1], 0.5);
}

//==============================================================================
TEST (SynthEngineRender, InvalidPatchLeavesTheBlockUntouched)
{
    auto c = sinePatch();
    // An invalid patch must not write a single sample.
    c.valid = false;
    const auto r = render (c, 48000.0, 256, { { 0, 60, 1.0 } });
    EXPECT_TRUE (std::all_of (r.left.begin(), r.left.end(), [] (float x) { return x == 9.0f; }));

    // Not prepared: nothing rendered either.
    SynthEngine engine;
    engine.configure (sinePatch());
    engine.start (60, 1.0, 0.0);
    std::vector<float> l (64, 9.0f), rr (64, 9.0f);
    engine.process (l.data(), rr.data(), l.size(), 0);
    EXPECT_EQ (l[10], 9.0f);
}

TEST (SynthEngineRender, NotesStartOnTheirSample)
{
    // A key at 123 is applied before the segment that starts there, so the sound starts on that
    // sample.
    const auto r = render (sinePatch(), 48000.0, 400, { { 123, 69, 1.0 } });
    EXPECT_TRUE (allZero (r.left, 0, 123));
    EXPECT_NE (r.left[123], 0.0f);
}

TEST (SynthEngineRender, SameSeedSameKeysSameResult)
{
    auto c = melodyPatch();
    // Arp mode over the melody patch's random direction and nature noise, so every random draw
    // must follow the seed.
    c.mode = 1; // arp over the keys, random direction, nature noise
    const std::vector<Event> keys { { 0, 60, 1.0 }, { 10, 63, 1.0 }, { 3000, 67, 1.0 }, { 7000, 60, 0 } };
    const auto a = render (c, 48000.0, 12000, keys);
    const auto b = render (c, 48000.0, 12000, keys);
    expectSameRender (a, b, "same seed");
    EXPECT_GT (a.notes.size(), 5u);

    // A neighbouring seed must pick a different note sequence.
    c.seed = 778;
    const auto other = render (c, 48000.0, 12000, keys);
    EXPECT_NE (notesOf (a), notesOf (other));
}

TEST (SynthEngineRender, BlockSizeAndEventSplitIndependence)
{
    struct Case
    {
        const char* name;
        SynthConfig config;
        std::vector<Event> events;
    };
    auto keysPatch = fullPatch();
    auto arpPatch = melodyPatch();
    arpPatch.mode = 1;
    // One case each for keys, melody and arp; the melody needs no key events.
    const Case cases[] {
        { "keys", keysPatch, chordEvents },
        { "melody", melodyPatch(), {} },
        { "arp", arpPatch, chordEvents },
    };

    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        // 0.2 s at each sample rate.
        const auto total = (size_t) (0.2 * sampleRate);
        for (const auto& k : cases)
        {
            auto events = k.events;
            for (auto& e : events)
                e.at = (size_t) ((double) e.at * sampleRate / 48000.0);
            const auto whole = render (k.config, sampleRate, total, events);
            for (unsigned seed : { 1u, 2u })
            {
                // Random host blocks of up to 700 samples, two layouts, must match the
                // single-block render bit for bit, including emitted notes.
                const auto split = render (k.config, sampleRate, total, events, zevrin::test::randomBlocks (total, 700, seed));
                expectSameRender (whole, split, k.name);
            }
            EXPECT_FALSE (allZero (whole.left, 0, total)) << k.name;
            // The output stays below 1 in magnitude at every sample.
            for (size_t i = 0; i < total; ++i)
                ASSERT_TRUE (std::abs (whole.left[i]) < 1.0f && std::abs (whole.right[i]) < 1.0f) << k.name << " " << i;
        }
    }
}

TEST (SynthEngineRender, NoAllocationsWhilePlaying)
{
    auto c = melodyPatch();
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (48000.0);
    engine->configure (c);
    std::vector<Emitted> notes;
    // Reserved so that pushing captured notes inside the measured region does not allocate.
    notes.reserve (4096);
    Capture capture { &notes, 0 };
    engine->midiEmission = { &capture, &Capture::emit };
    std::vector<float> l (512), r (512);
    auto keys = fullPatch();

    // Keys, notes, note offs, patch switches every block from block 20 on, releaseAll and reset
    // must all run without a heap allocation.
    const auto allocations = zevrin::test::allocationsDuring ([&] {
        for (int block = 0; block < 40; ++block)
        {
            engine->configure (block < 20 ? c : keys);
            engine->holdKey (60 + block % 12);
            engine->start (60 + block % 12, 0.8, 0.0);
            engine->process (l.data(), r.data(), 256, 0);
            engine->noteOff (60 + (block + 6) % 12);
            engine->process (l.data() + 256, r.data() + 256, 256, 256);
            if (block == 30)
                engine->releaseAll();
        }
        engine->reset();
    });
    EXPECT_EQ (allocations, 0u);
    EXPECT_FALSE (notes.empty());
}

//==============================================================================
struct GoldenCase
{
    const char* name;
    SynthConfig config;
};

std::vector<GoldenCase> goldenCases()
{
    // Makes an oscillator node from four values.
    auto source = [] (std::array<double, 4> v) -> NodeSpec { return { oscillator, v }; };
    const NodeSpec saw = source ({ 0.4, 1.0, 0.5, 0.0 });

    // Places an effect between a plain saw and the output.
    auto chain = [&] (NodeSpec effect) {
        return makePatch ({ saw, effect, { output, plainOutput } }, { { 0, 1, -1, 1.0 }, { 1, 2, -1, 1.0 } });
    };

    std::vector<NodeSpec> oscillators, natures;
    std::vector<CableSpec> oscCables, natureCables;
    for (int i = 0; i < 6; ++i)
    {
        // Six oscillators with selectors 0 to 1 in fifths, covering each wave kind, all cabled to
        // the output at position 6.
        oscillators.push_back (source ({ i / 5.0, 0.6, 0.4 + 0.04 * i, 0.2 * i }));
        oscCables.push_back ({ i, 6, -1, 0.5 });
    }
    oscillators.push_back ({ output, plainOutput });
    for (int i = 0; i < 5; ++i)
    {
        // Five landscapes with selectors 0 to 1 in quarters, all cabled to the output at position
        // 5.
        natures.push_back ({ nature, { i / 4.0, 1.0, 0.2 + 0.15 * i, 0.3 + 0.1 * i } });
        natureCables.push_back ({ i, 5, -1, 0.6 });
    }
    natures.push_back ({ output, plainOutput });

    // The first lfo modulates the oscillator's value 2 and the second the output's value 1.
    auto lfoPatch = makePatch ({ { lfo, { 0.9, 0.5, 0.4, 0.5 } },
                                 { lfo, { 0.6, 1.0, 0.3, 0.6 } },
                                 source ({ 0.0, 1.0, 0.5, 0.0 }),
                                 { output, { 0.7, 0.5, 0.5, 0.0 } } },
                               { { 0, 2, 2, 0.3 }, { 1, 3, 1, 1.0 }, { 2, 3, -1, 1.0 } });

    auto melody = melodyPatch();
    // A short envelope for the melody golden render.
    melody.envelope = { 0.0, 0.05, 0.5, 0.02 };

    // One render for each node kind, plus the full and melody patches.
    return {
        { "synth-oscillator", makePatch (oscillators, oscCables) },
        { "synth-nature", makePatch (natures, natureCables) },
        { "synth-filter", chain ({ filter, { 0.45, 0.85, 0.4, 1.0 } }) },
        { "synth-fold", chain ({ fold, { 0.6, 0.0, 0.8, 0.9 } }) },
        { "synth-echo", chain ({ echo, { 0.0, 0.7, 0.3, 0.5 } }) },
        { "synth-space", chain ({ space, { 0.0, 0.8, 0.4, 0.6 } }) },
        { "synth-mixer", makePatch ({ source ({ 0.8, 1.0, 0.5, 1.0 }), { mixer, { 0.9, 0.3, 0.9, 0.0 } }, { output, plainOutput } },
                                    { { 0, 1, -1, 1.0 }, { 1, 2, -1, 1.0 } }) },
        { "synth-lfo", lfoPatch },
        { "synth-output", makePatch ({ source ({ 0.8, 1.0, 0.5, 0.7 }), { output, { 0.7, 0.7, 1.0, 0.0 } } }, { { 0, 1, -1, 1.0 } }) },
        { "synth-full", fullPatch() },
        { "synth-melody", melody },
    };
}

TEST (SynthEngineRender, GoldenRenders)
{
    for (const auto& k : goldenCases())
    {
        SCOPED_TRACE (k.name);
        // 9600 samples, 0.2 s at 48 kHz, with the chord keys.
        const auto r = render (k.config, 48000.0, 9600, chordEvents);
        EXPECT_FALSE (allZero (r.left, 0, r.left.size()));
        // Left and right are interleaved before being compared with the stored render.
        zevrin::test::expectMatchesGolden (k.name, zevrin::test::interleave (r.left, r.right));
    }
}

// The patches at the caps, rendered for half a second with every voice held, after a note change and
// a release, must stay within one float step of the renders stored before any speed work: faster
// forms of the same formulas may round differently in the last place, but must not change the sound.
TEST (SynthEngineRender, CapsRenderAsBefore)
{
    std::vector<Event> events;
    // Every voice is held from sample 0 with a different velocity.
    for (int v = 0; v < SynthEngine::numVoices; ++v)
        events.push_back ({ 0, zevrin::test::synthAtCapsNote (v), 0.5 + 0.04 * v });
    // At 12000 the release comes before the new key; the stable sort in render keeps this order.
    events.push_back ({ 12000, zevrin::test::synthAtCapsNote (3), 0.0 });
    events.push_back ({ 12000, 90, 0.9 });
    events.push_back ({ 18000, zevrin::test::synthAtCapsNote (7), 0.0 });

    const struct
    {
        const char* name;
        SynthConfig config;
    } cases[] = { { "synth-caps", zevrin::test::synthAtCaps() }, { "synth-caps-all-kinds", zevrin::test::synthAllKinds() } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        // Random host blocks of up to 512 samples, seed 7, also exercise event splitting.
        const auto r = render (k.config, 48000.0, 24000, events, zevrin::test::randomBlocks (24000, 512, 7));
        EXPECT_FALSE (allZero (r.left, 0, r.left.size()));
        // At most one float step from the stored render.
        zevrin::test::expectWithinFloatStepsOfGolden (k.name, zevrin::test::interleave (r.left, r.right), 1);
    }
}

// The voices run four at a time where the processor has 256-bit registers and two at a time
// elsewhere. Both must give the same bits: with every register full, with registers partly silent
// (voices released and started again while others hold) and with a single voice.
TEST (SynthEngineRender, WideAndPairedVoicesGiveTheSameBits)
{
    std::vector<Event> full, changing, single { { 0, 57, 0.7 }, { 9000, 57, 0.0 } };
    for (int v = 0; v < SynthEngine::numVoices; ++v)
    {
        full.push_back ({ 0, zevrin::test::synthAtCapsNote (v), 0.5 + 0.04 * v });
        // Keys start every 700 samples and two in three are released later, so registers mix
        // silent and sounding voices.
        changing.push_back ({ (size_t) (700 * v), 40 + 5 * v, 0.3 + 0.05 * v });
        if (v % 3 != 1)
            changing.push_back ({ (size_t) (9000 + 450 * v), 40 + 5 * v, 0.0 });
    }
    // The new key at 14000 reuses a released voice.
    changing.push_back ({ 14000, 100, 0.9 });

    const struct
    {
        const char* name;
        SynthConfig config;
    } patches[] = { { "caps", zevrin::test::synthAtCaps() }, { "all kinds", zevrin::test::synthAllKinds() } };

    // Every wider path against pairs; a path this processor lacks falls back to a narrower one.
    const struct
    {
        const char* name;
        int path;
    } widePaths[] = { { "quads", SynthEngine::quads }, { "quads in registers", SynthEngine::quadsInRegisters } };

    for (const auto& patch : patches)
    {
        for (const auto* events : { &full, &changing, &single })
        {
            SCOPED_TRACE (patch.name);
            // The same block layout for every path, so only the voice path differs.
            const auto blocks = zevrin::test::randomBlocks (18000, 300, 3);
            // The paired path is the reference; MIDI is off because only sound and state are
            // compared.
            const auto paired = render (patch.config, 44100.0, 18000, *events, blocks, false, SynthEngine::pairs);
            for (const auto& path : widePaths)
            {
                SCOPED_TRACE (path.name);
                const auto wide = render (patch.config, 44100.0, 18000, *events, blocks, false, path.path);
                EXPECT_FALSE (allZero (wide.left, 0, wide.left.size()));
                // memcmp compares the bits, so it also tells +0 from -0, which == treats as equal.
                EXPECT_TRUE (std::equal (wide.left.begin(), wide.left.end(), paired.left.begin(),
                                         [] (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }));
                EXPECT_TRUE (std::equal (wide.right.begin(), wide.right.end(), paired.right.begin(),
                                         [] (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }));
                ASSERT_EQ (wide.states.size(), paired.states.size());
                // The per-block node states must match bit for bit as well, catching differences
                // that float rounding of the samples hides.
                EXPECT_EQ (std::memcmp (wide.states.data(), paired.states.data(), wide.states.size() * sizeof (double)), 0);
            }
        }
    }
}

} // namespace
