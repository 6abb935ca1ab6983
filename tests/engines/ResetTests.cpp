// Resets empty the engines' lines by bookkeeping instead of zeroing their memory, so a stale sample
// from before a reset must never be heard. Each case fills every line with a long tail, switches
// module and node types and shrinks and grows counts, resets, and then renders bit for bit what an
// engine whose memory really is zero renders from the same settings and input. The comparisons run
// past one full line length, so the change from filling lines to full ones is covered too.

#include "engines/DelayEngine.h"
#include "engines/GenerativeEngine.h"
#include "engines/ModularEngine.h"
#include "engines/StudioEngine.h"
#include "engines/SynthEngine.h"

#include "tests/support/BlockSplit.h"
#include "tests/support/ChainModules.h"
#include "tests/support/WorstCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace zevrin;

constexpr double sampleRates[] = { 44100.0, 48000.0, 96000.0 };

struct Split
{
    const char* name;
    size_t maxBlock; // 0: fixed 64-sample blocks
};

constexpr Split splits[] = { { "64-sample blocks", 0 }, { "random blocks up to 700", 700 } };

std::vector<size_t> blocksFor (const Split& split, size_t total, unsigned seed)
{
    if (split.maxBlock == 0)
    {
        std::vector<size_t> blocks (total / 64, 64);
        if (total % 64 != 0)
            blocks.push_back (total % 64);
        return blocks;
    }
    return test::randomBlocks (total, split.maxBlock, seed);
}

size_t samples (double seconds, double rate) { return static_cast<size_t> (seconds * rate); }

struct Stereo
{
    std::vector<float> left, right;
};

// Loud noise with sparse impulses, different per channel: every sample written to a line is non-zero.
Stereo noise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> value (-0.8f, 0.8f);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = value (rng) + (i % 4099 == 0 ? 0.9f : 0.0f);
        s.right[i] = value (rng);
    }
    return s;
}

// A settings change applied to an engine before the sample at `at`.
template <typename Engine>
struct Change
{
    size_t at;
    std::function<void (Engine&)> apply;
};

// Settings each held for a while from the start: the changes that give them and the samples they span.
template <typename Engine>
struct ConfigHistory
{
    double rate;
    std::vector<Change<Engine>> changes;
    size_t length = 0;

    template <typename Config>
    void then (double seconds, Config c)
    {
        changes.push_back ({ length, [c] (Engine& e) { e.configure (c); } });
        length += samples (seconds, rate);
    }
};

// Runs the engine over s in the given blocks, cut further at every change so that it lands on its
// sample whatever the split.
template <typename Engine, typename Process>
void run (Engine& engine, Stereo& s, const std::vector<size_t>& blocks, const std::vector<Change<Engine>>& changes,
          Process&& process)
{
    size_t offset = 0, next = 0;
    for (auto n : blocks)
    {
        while (n > 0)
        {
            while (next < changes.size() && changes[next].at <= offset)
                changes[next++].apply (engine);
            auto length = n;
            if (next < changes.size())
                length = std::min (length, changes[next].at - offset);
            process (engine, s.left.data() + offset, s.right.data() + offset, length);
            offset += length;
            n -= length;
        }
    }
}

// Bit for bit, so that even a zero of the other sign counts.
void expectIdentical (const Stereo& used, const Stereo& fresh)
{
    ASSERT_EQ (used.left.size(), fresh.left.size());
    const auto bytes = used.left.size() * sizeof (float);
    if (std::memcmp (used.left.data(), fresh.left.data(), bytes) == 0
        && std::memcmp (used.right.data(), fresh.right.data(), bytes) == 0)
        return;

    for (size_t i = 0; i < used.left.size(); ++i)
    {
        if (std::memcmp (&used.left[i], &fresh.left[i], sizeof (float)) != 0
            || std::memcmp (&used.right[i], &fresh.right[i], sizeof (float)) != 0)
        {
            ADD_FAILURE() << "first difference at sample " << i << ": " << used.left[i] << ", " << used.right[i]
                          << " after the reset, " << fresh.left[i] << ", " << fresh.right[i] << " fresh";
            return;
        }
    }
}

//==============================================================================
void processDelay (DelayEngine& e, float* l, float* r, size_t n) { e.process (l, r, n); }

TEST (ResetRendersLikeAFreshEngine, Delay)
{
    const DelayEngine::Parameters tail { 1999.0, 0.95, 1.0, 20000.0, 0.0 };
    const DelayEngine::Parameters coloured { 650.0, 0.8, 0.7, 2500.0, 0.6 };

    // After the reset: a jump to the longest time reads where the line is not written yet; 1 ms
    // takes the one-sample path; the rest runs past the end of the first pass through the line.
    auto afterReset = [] (double rate)
    {
        return std::vector<Change<DelayEngine>> {
            { samples (0.8, rate), [] (DelayEngine& e) { e.target = { 2000.0, 0.9, 1.0, 20000.0, 0.0 }; } },
            { samples (1.3, rate), [] (DelayEngine& e) { e.target = { 1.0, 0.5, 0.5, 20000.0, 0.2 }; } },
            { samples (1.6, rate), [] (DelayEngine& e) { e.target = { 1500.0, 0.8, 0.9, 900.0, 1.0 }; } },
        };
    };

    for (const double rate : sampleRates)
        for (const double historySeconds : { 0.4, 2.7 }) // reset while the lines fill, and once they have wrapped
            for (const auto& split : splits)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << historySeconds << " s before, " << split.name);

                DelayEngine used;
                used.prepare (rate, tail);
                auto history = noise (samples (historySeconds, rate), 1);
                const std::vector<Change<DelayEngine>> historyChanges {
                    { samples (0.2, rate), [] (DelayEngine& e) { e.target = { 3.0, 0.9, 1.0, 20000.0, 1.0 }; } },
                    { samples (0.3, rate), [&] (DelayEngine& e) { e.target = tail; } },
                };
                run (used, history, blocksFor (split, history.left.size(), 2), historyChanges, processDelay);
                used.target = coloured;
                used.reset();

                DelayEngine fresh;
                fresh.prepare (rate, coloured);

                const auto total = samples (2.3, rate);
                const auto blocks = blocksFor (split, total, 3);
                auto a = noise (total, 4), b = a;
                run (used, a, blocks, afterReset (rate), processDelay);
                run (fresh, b, blocks, afterReset (rate), processDelay);
                expectIdentical (a, b);
            }
}

//==============================================================================
void processChain (ModularEngine& e, float* l, float* r, size_t n) { e.process (l, r, n); }

using zevrin::test::module;

ChainConfig allOf (const ModuleConfig& m)
{
    ChainConfig c;
    c.count = 6;
    c.modules.fill (m);
    return c;
}

ChainConfig randomChain (std::mt19937& rng)
{
    std::uniform_int_distribution<int> count (0, 6), type (0, 4); // 4 is no type: the signal passes
    std::uniform_real_distribution<double> value (0.0, 1.0);
    ChainConfig c;
    c.count = count (rng);
    for (auto& m : c.modules)
        m = module (type (rng), { value (rng), value (rng), value (rng), value (rng) }, value (rng) > 0.15);
    return c;
}

// One module of every type that keeps a line, with long times and strong feedback.
ChainConfig finalChain()
{
    ChainConfig c;
    c.count = 6;
    c.modules = { module (ModularEngine::delay, { 0.9, 0.9, 1.0, 0.8 }),
                  module (ModularEngine::chorus, { 0.3, 1.0, 0.7, 0.9 }),
                  module (ModularEngine::reverb, { 1.0, 1.0, 0.2, 0.7 }),
                  module (ModularEngine::delay, { 0.35, 0.7, 0.6, 0.6 }),
                  module (ModularEngine::reverb, { 0.4, 0.8, 0.6, 0.8 }),
                  module (ModularEngine::chorus, { 0.8, 0.6, 0.3, 0.5 }) };
    return c;
}

ChainConfig withCount (ChainConfig c, int count)
{
    c.count = count;
    return c;
}

// Applied to both chains after the reset: the count grows back over slots that held tails before
// the reset (and keep their type, so configure leaves them alone), a type changes, the count
// shrinks and grows again, a delay glides to its longest time.
std::vector<Change<ModularEngine>> chainChangesAfterReset (double rate)
{
    auto switched = finalChain();
    switched.modules[1].type = ModularEngine::reverb;
    switched.modules[4].values[0] = 0.9;
    auto longest = switched;
    longest.modules[3].values[0] = 1.0;
    return {
        { samples (0.4, rate), [] (ModularEngine& e) { e.configure (finalChain()); } },
        { samples (0.9, rate), [switched] (ModularEngine& e) { e.configure (switched); } },
        { samples (1.3, rate), [switched] (ModularEngine& e) { e.configure (withCount (switched, 2)); } },
        { samples (1.5, rate), [longest] (ModularEngine& e) { e.configure (longest); } },
    };
}

TEST (ResetRendersLikeAFreshEngine, ModularChain)
{
    for (const double rate : sampleRates)
        for (const auto& split : splits)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << split.name);

            // Every slot's lines and combs full of tails, then random chains, then the final chain
            // with all six slots and shrunk to three before the reset.
            ModularEngine used;
            used.prepare (rate);
            ConfigHistory<ModularEngine> history { rate };
            history.then (2.1, allOf (module (ModularEngine::delay, { 0.5, 0.95, 1.0, 1.0 })));
            history.then (0.3, allOf (module (ModularEngine::reverb, { 1.0, 1.0, 0.0, 1.0 })));
            std::mt19937 rng (7);
            for (int i = 0; i < 8; ++i)
                history.then (std::uniform_real_distribution<double> (0.02, 0.4) (rng), randomChain (rng));
            history.then (0.5, finalChain());
            history.then (0.2, withCount (finalChain(), 3));
            auto input = noise (history.length, 5);
            run (used, input, blocksFor (split, history.length, 6), history.changes, processChain);
            used.reset();

            ModularEngine fresh;
            fresh.prepare (rate);
            fresh.configure (finalChain());
            fresh.configure (withCount (finalChain(), 3));

            const auto total = samples (2.3, rate);
            const auto blocks = blocksFor (split, total, 8);
            auto a = noise (total, 9), b = a;
            run (used, a, blocks, chainChangesAfterReset (rate), processChain);
            run (fresh, b, blocks, chainChangesAfterReset (rate), processChain);
            expectIdentical (a, b);
        }
}

TEST (ResetRendersLikeAFreshEngine, ModuleTypeChangeClearsOnlyThatSlot)
{
    // A slot that changes type starts from empty lines even though its memory is the old tail's;
    // the slot before it keeps its tail.
    for (const double rate : sampleRates)
    {
        SCOPED_TRACE (rate);
        auto tails = finalChain();
        tails.count = 2;
        tails.modules[1] = module (ModularEngine::delay, { 1.0, 0.95, 1.0, 1.0 });
        auto changed = tails;
        changed.modules[1] = module (ModularEngine::chorus, { 0.5, 0.5, 0.5, 1.0 });

        ModularEngine used;
        used.prepare (rate);
        used.configure (tails);
        auto history = noise (samples (2.2, rate), 10);
        used.process (history.left.data(), history.right.data(), history.left.size());
        used.configure (changed);

        // The reference has the first slot's tail but a second slot that never held anything.
        ModularEngine reference;
        reference.prepare (rate);
        reference.configure (tails);
        auto same = noise (samples (2.2, rate), 10);
        reference.process (same.left.data(), same.right.data(), same.left.size());
        ModularEngine::clear (reference.slots[1]);
        for (auto& line : reference.slots[1].delayLines)
            std::fill (line.begin(), line.end(), 0.0f);
        reference.configure (changed);

        const auto total = samples (2.1, rate);
        auto a = noise (total, 11), b = a;
        const auto blocks = test::randomBlocks (total, 500, 12);
        run (used, a, blocks, {}, processChain);
        run (reference, b, blocks, {}, processChain);
        expectIdentical (a, b);
    }
}

//==============================================================================
void processStudio (StudioEngine& e, float* l, float* r, size_t n) { e.process (l, r, n); }

StudioConfig studioConfig (int variant)
{
    StudioConfig c;
    c.enabled = true;
    c.generator.seed = 31 + variant;
    c.generator.tempo = 150.0;
    c.chordBars = 1;
    const int roles[3][4] = { { 0, 2, 1, 4 }, { 5, 3, 0, 1 }, { 2, 0, 4, 5 } };
    const int sources[4] = { StudioEngine::saw, StudioEngine::fmBell, StudioEngine::ostrelSuper, StudioEngine::snare };
    for (int k = 0; k < 4; ++k)
    {
        auto& layer = c.layers[(size_t) k];
        layer.role = roles[variant % 3][k];
        layer.source = sources[(k + variant) % 4];
        layer.rate = 0;
        layer.probability = 1.0;
        layer.release = 0.4;
        layer.gain = 0.8;
        layer.bus = k % 3 == 2 ? (k == 2 ? 0 : 1) : k % 2; // both buses and the dry path in use
    }
    c.busA.count = 3;
    c.busA.modules = { module (ModularEngine::delay, { 0.95, 0.9, 1.0, 0.8 }), module (ModularEngine::reverb, { 1.0, 1.0, 0.1, 0.6 }),
                       module (ModularEngine::chorus, { 0.5, 0.8, 0.5, 0.5 }), module (ModularEngine::delay, { 0.2, 0.5, 0.5, 0.5 }),
                       ModuleConfig {}, ModuleConfig {} };
    c.busB.count = 4;
    c.busB.modules = { module (ModularEngine::chorus, { 0.2, 0.9, 1.0, 0.7 }), module (ModularEngine::delay, { 0.6, 0.95, 0.8, 0.9 }),
                       module (ModularEngine::reverb, { 0.7, 0.9, 0.4, 0.8 }), module (ModularEngine::saturation, { 0.4, 0.5, 0.5, 0.7 }),
                       ModuleConfig {}, ModuleConfig {} };
    if (variant == 1)
    {
        std::swap (c.busA.modules[0], c.busA.modules[1]);
        c.busB.modules[1].type = ModularEngine::reverb;
    }
    return c;
}

StudioConfig withBusCounts (StudioConfig c, int a, int b)
{
    c.busA.count = a;
    c.busB.count = b;
    return c;
}

TEST (ResetRendersLikeAFreshEngine, Studio)
{
    const auto final = studioConfig (2);
    const auto shrunk = withBusCounts (final, 1, 2);

    for (const double rate : sampleRates)
        for (const auto& split : splits)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << split.name);

            // Role changes reset the engine inside configure, bus module changes clear slots; the
            // history ends on the final settings with fewer bus modules.
            StudioEngine used;
            used.prepare (rate);
            ConfigHistory<StudioEngine> history { rate };
            history.then (2.1, studioConfig (0));
            history.then (0.6, studioConfig (1));
            history.then (0.4, final);
            history.then (0.3, shrunk);
            Stereo out { std::vector<float> (history.length), std::vector<float> (history.length) };
            run (used, out, blocksFor (split, history.length, 13), history.changes, processStudio);

            // The processor's order on a reset: configure, reset, timeline with reset.
            used.configure (shrunk);
            used.reset();
            used.timeline (0.0, true);

            StudioEngine fresh;
            fresh.prepare (rate);
            fresh.configure (final);
            fresh.configure (shrunk);
            fresh.timeline (0.0, true);

            auto switched = final;
            switched.busB.modules[2].type = ModularEngine::delay;
            const std::vector<Change<StudioEngine>> after {
                { samples (0.5, rate), [final] (StudioEngine& e) { e.configure (final); } },
                { samples (1.2, rate), [switched] (StudioEngine& e) { e.configure (switched); } },
            };
            const auto total = samples (2.3, rate);
            const auto blocks = blocksFor (split, total, 14);
            Stereo a { std::vector<float> (total), std::vector<float> (total) }, b = a;
            run (used, a, blocks, after, processStudio);
            run (fresh, b, blocks, after, processStudio);
            expectIdentical (a, b);
        }
}

//==============================================================================
void processGenerative (GenerativeEngine& e, float* l, float* r, size_t n) { e.process (l, r, n); }

TEST (ResetRendersLikeAFreshEngine, Generative)
{
    GenerativeConfig final;
    final.enabled = true;
    final.mode = 1;
    final.seed = 77;
    final.tempo = 140.0;
    final.density = 0.9;

    for (const double rate : sampleRates)
        for (const bool byTimeline : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz" << (byTimeline ? ", timeline reset" : ""));
            GenerativeEngine used;
            used.prepare (rate);
            for (int mode = 0; mode < 4; ++mode)
            {
                used.config = final;
                used.config.mode = mode;
                used.config.density = 1.0;
                auto out = noise (samples (0.7, rate), 15);
                used.process (out.left.data(), out.right.data(), out.left.size());
            }
            used.config = final;
            if (byTimeline)
                used.timeline (0.0, true);
            else
                used.reset();

            GenerativeEngine fresh;
            fresh.prepare (rate);
            fresh.config = final;
            if (byTimeline)
                fresh.timeline (0.0, true);

            const auto total = samples (1.5, rate);
            const auto blocks = test::randomBlocks (total, 600, 16);
            auto a = noise (total, 17), b = a;
            run (used, a, blocks, {}, processGenerative);
            run (fresh, b, blocks, {}, processGenerative);
            expectIdentical (a, b);
        }
}

//==============================================================================
void processSynth (SynthEngine& e, float* l, float* r, size_t n) { e.process (l, r, n, 0); }

using namespace zevrin::test::synthNodes;

// A melody through two echoes and a space, an lfo sweeping the first echo's time. The variants
// switch nodes to and from echo and space (same id, other type) and give one node a new id.
SynthConfig synthPatch (int variant, int nodeCount = 8)
{
    SynthConfig c;
    c.valid = true;
    c.mode = 2;
    c.tempo = 170.0;
    c.seed = 5;
    c.envelope = { 0.01, 0.2, 0.7, 0.3 };
    for (size_t s = 0; s < c.steps.size(); ++s)
        c.steps[s] = { true, (int) (s * 5 % 14), 0.9, 0.7, 1.0, 1 + (int) (s % 3) };

    struct Node
    {
        int type;
        std::array<double, 4> values;
    };
    Node nodes[8] = {
        { oscillator, { 0.4, 1.0, 0.5, 0.3 } },
        { nature, { 0.5, 0.6, 0.5, 0.5 } },
        { lfo, { 0.3, 0.0, 0.4, 0.5 } },
        { echo, { 0.9, 0.95, 0.2, 0.8 } },
        { space, { 1.0, 1.0, 0.1, 0.7 } },
        { echo, { 0.4, 0.9, 0.5, 0.6 } },
        { filter, { 0.8, 0.5, 0.3, 0.5 } },
        { output, { 1.0, 0.5, 0.5, 0.0 } },
    };
    if (variant == 1)
    {
        nodes[3].type = space; // echo -> space
        nodes[4].type = echo;  // space -> echo
        nodes[6].type = space; // filter -> space
    }
    if (variant == 2)
    {
        nodes[5].type = filter; // echo -> filter
        nodes[6].type = echo;   // filter -> echo
    }

    c.nodeCount = nodeCount;
    for (int i = 0; i < 8; ++i)
    {
        c.nodes[(size_t) i].id = 10 + i + (variant == 2 && i == 4 ? 50 : 0);
        c.nodes[(size_t) i].type = nodes[i].type;
        c.nodes[(size_t) i].values = nodes[i].values;
        c.order[(size_t) i] = i;
    }
    // The last node present is the output.
    c.nodes[(size_t) nodeCount - 1].type = output;
    c.nodes[(size_t) nodeCount - 1].values = nodes[7].values;

    const SynthConfig::Cable cables[] = { { 0, 3, -1, 1.0 }, { 1, 3, -1, 0.7 }, { 2, 3, 0, 0.5 }, { 3, 4, -1, 1.0 },
                                          { 0, 4, -1, 0.5 }, { 4, 5, -1, 1.0 }, { 5, 6, -1, 1.0 }, { 6, 7, -1, 1.0 },
                                          { 4, 7, -1, 0.5 }, { 3, 5, -1, 0.3 } };
    c.cableCount = 0;
    for (const auto& cable : cables)
        if (cable.to < nodeCount && cable.from < nodeCount)
            c.cables[(size_t) c.cableCount++] = cable;
    return c;
}

// The synth's reset keeps node phases, noise and glides, so the reference is not a new engine but
// the same history followed by prepare, which really zeroes the lines and then resets.
TEST (ResetRendersLikeAFreshEngine, SynthAgainstZeroedLines)
{
    for (const double rate : sampleRates)
        for (const auto& split : splits)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << split.name);

            ConfigHistory<SynthEngine> history { rate };
            history.then (2.2, synthPatch (0));
            history.then (0.5, synthPatch (1));
            history.then (0.4, synthPatch (2));
            history.then (0.3, synthPatch (0));
            history.then (0.2, synthPatch (0, 5));
            const auto blocks = blocksFor (split, history.length, 18);

            SynthEngine used, reference;
            for (auto* engine : { &used, &reference })
            {
                engine->prepare (rate);
                Stereo out { std::vector<float> (history.length), std::vector<float> (history.length) };
                run (*engine, out, blocks, history.changes, processSynth);
            }
            used.reset();
            reference.prepare (rate);

            // The node count grows back over states that held tails, nodes switch to and from echo
            // and space, and the count shrinks once more.
            const std::vector<Change<SynthEngine>> after {
                { samples (0.3, rate), [] (SynthEngine& e) { e.configure (synthPatch (0)); } },
                { samples (0.9, rate), [] (SynthEngine& e) { e.configure (synthPatch (1)); } },
                { samples (1.4, rate), [] (SynthEngine& e) { e.configure (synthPatch (1, 6)); } },
                { samples (1.6, rate), [] (SynthEngine& e) { e.configure (synthPatch (2)); } },
            };
            const auto total = samples (2.3, rate);
            const auto renderBlocks = blocksFor (split, total, 19);
            Stereo a { std::vector<float> (total), std::vector<float> (total) }, b = a;
            run (used, a, renderBlocks, after, processSynth);
            run (reference, b, renderBlocks, after, processSynth);
            expectIdentical (a, b);
        }
}

// A constant source (an lfo without depth) through one node into the output: the output depends
// on nothing but that node's state, so a node whose type or id changed must sound exactly like the
// same node in a new engine, however full its lines were under the old type.
SynthConfig constantThrough (int type, int id)
{
    SynthConfig c;
    c.valid = true;
    c.nodeCount = 3;
    c.nodes[0] = { 1, lfo, { 0.5, 1.0, 0.0, 1.0 } };
    c.nodes[1] = { id, type, { 1.0, 0.9, 0.3, 1.0 } };
    c.nodes[2] = { 3, output, { 1.0, 0.5, 0.5, 0.0 } };
    c.order = { 0, 1, 2 };
    c.cableCount = 2;
    c.cables[0] = { 0, 1, -1, 1.0 };
    c.cables[1] = { 1, 2, -1, 1.0 };
    return c;
}

TEST (ResetRendersLikeAFreshEngine, SynthNodeChangeStartsFromEmptyLines)
{
    struct Case
    {
        const char* name;
        std::vector<SynthConfig> before; // each runs 2.2 s, enough to fill the lines
        SynthConfig after;
    };
    const Case cases[] = {
        { "echo to filter to space", { constantThrough (echo, 2), constantThrough (filter, 2) }, constantThrough (space, 2) },
        { "space to echo", { constantThrough (space, 2) }, constantThrough (echo, 2) },
        { "echo under a new id", { constantThrough (echo, 2) }, constantThrough (echo, 9) },
        { "space to mixer to space", { constantThrough (space, 2), constantThrough (mixer, 2) }, constantThrough (space, 2) },
    };

    for (const double rate : sampleRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << c.name);
            const auto total = samples (2.2, rate);
            auto render = [&] (SynthEngine& e)
            {
                Stereo out { std::vector<float> (total), std::vector<float> (total) };
                run (e, out, test::randomBlocks (total, 400, 20), {}, processSynth);
                return out;
            };

            auto used = std::make_unique<SynthEngine>();
            used->prepare (rate);
            for (const auto& config : c.before)
            {
                used->configure (config);
                render (*used);
            }
            used->configure (c.after);

            auto fresh = std::make_unique<SynthEngine>();
            fresh->prepare (rate);
            fresh->configure (c.after);

            const auto a = render (*used);
            const auto b = render (*fresh);
            ASSERT_NE (a.left[total - 1], 0.0f); // the node's repeats are heard
            expectIdentical (a, b);
        }
}

} // namespace
