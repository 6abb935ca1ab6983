// What a reset costs on the audio thread: each engine with every line it has in use and full of
// tails, timed over a 64-sample block that starts with the reset (and, for the chains, with a
// configure that clears every slot), beside its steady blocks. Figures are shares of the block's
// deadline (64 / sample rate); the median and the worst of many resets, e.g.:
//   zevrin_bench --benchmark_filter=Reset

#include "engines/DelayEngine.h"
#include "engines/GenerativeEngine.h"
#include "engines/ModularEngine.h"
#include "engines/StudioEngine.h"
#include "engines/SynthEngine.h"
#include "tests/support/ChainModules.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// The host-sized block for both the steady blocks and the reset blocks.
constexpr size_t blockSize = 64;
// Indexed by the benchmark argument 0 to 2, registered with DenseRange (0, 2).
constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

using zevrin::test::module;

// Six modules, each type that keeps a line at least once.
zevrin::ChainConfig fullChain (bool switched = false)
{
    using zevrin::ModularEngine;
    // When switched, reverb slots become delay and every other slot becomes reverb, so every one
    // of the six slots changes type: delay becomes reverb, chorus becomes reverb, reverb becomes
    // delay.
    zevrin::ChainConfig c;
    c.count = 6;
    c.modules = { module (ModularEngine::delay, { 0.9, 0.9, 1.0, 0.5 }), module (ModularEngine::chorus, { 0.3, 0.8, 0.5, 0.5 }),
                  module (ModularEngine::reverb, { 1.0, 0.9, 0.3, 0.5 }), module (ModularEngine::delay, { 0.3, 0.7, 0.6, 0.5 }),
                  module (ModularEngine::reverb, { 0.5, 0.8, 0.5, 0.5 }), module (ModularEngine::chorus, { 0.7, 0.5, 0.5, 0.5 }) };
    if (switched)
        for (auto& m : c.modules)
            m.type = m.type == ModularEngine::reverb ? ModularEngine::delay : ModularEngine::reverb;
    return c;
}

zevrin::StudioConfig studio()
{
    zevrin::StudioConfig c;
    c.enabled = true;
    c.generator.tempo = 140.0;
    for (int k = 0; k < 4; ++k)
    {
        auto& layer = c.layers[(size_t) k];
        // Layer 1 is the drone and the others are sequencers; k % 3 sends layers 0 to 3 to buses
        // 0, 1, 2 and 0.
        layer.role = k == 1 ? zevrin::StudioEngine::drone : zevrin::StudioEngine::sequencer;
        layer.bus = k % 3;
        layer.probability = 1.0;
    }
    c.busA = fullChain();
    // Bus A keeps the first four slots (delay, chorus, reverb, delay); bus B keeps the first four
    // of the switched chain (reverb, reverb, delay, reverb).
    c.busA.count = 4;
    c.busB = fullChain (true);
    c.busB.count = 4;
    return c;
}

zevrin::SynthConfig synth()
{
    zevrin::SynthConfig c;
    c.valid = true;
    c.mode = 2;
    c.tempo = 150.0;
    const int types[] = { 0, 4, 5, 4, 5, 2, 8 }; // oscillator, echo, space, echo, space, filter, output
    c.nodeCount = 7;
    c.cableCount = 6;
    for (int i = 0; i < 7; ++i)
    {
        // Node ids run 10 to 16, evaluation order is 0 to 6, and cable i - 1 joins node i - 1 to
        // node i, so the seven nodes form one chain.
        c.nodes[(size_t) i] = { 10 + i, types[i], { 0.8, 0.8, 0.5, 0.6 } };
        c.order[(size_t) i] = i;
        if (i > 0)
            c.cables[(size_t) i - 1] = { i - 1, i, -1, 1.0 };
    }
    // The last node's values are set apart from the shared values above.
    c.nodes[6].values = { 1.0, 0.5, 0.5, 0.0 };
    return c;
}

// A prepared engine behind one interface: process a block; run one of its reset causes.
struct Subject
{
    // Both members are std::function, so each lambda stored here has to be copyable.
    std::function<void (float*, float*, size_t)> process;
    std::function<void()> reset;
};

// seed is taken by reference, so successive calls continue one sequence; both channels get the
// same noise in [-0.3, 0.3).
void fill (std::vector<float>& l, std::vector<float>& r, uint32_t& seed)
{
    for (size_t i = 0; i < l.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        l[i] = r[i] = static_cast<float> ((static_cast<double> (seed >> 8) / 16777216.0 - 0.5) * 0.6);
    }
}

double nowNs()
{
    return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Fills the lines for 2.1 seconds, then times 2000 steady blocks and 60 reset blocks (each after
// 100 blocks of tails).
void measure (benchmark::State& state, double rate, Subject subject)
{
    // One block's duration in nanoseconds, e.g. 1e9 × 64 / 48000 ≈ 1333333 ns, so a result of 1.0
    // means one full deadline.
    const double deadline = 1.0e9 * (double) blockSize / rate;
    std::vector<float> l (blockSize), r (blockSize);
    uint32_t seed = 12345u;
    std::vector<double> steady, resets;

    for (auto _ : state)
    {
        // The product is cast before dividing, e.g. 2.1 × 48000 = 100800 then / 64 = 1575 warm-up
        // blocks; at 44100 Hz it is 92610 / 64 = 1447.
        for (size_t b = 0; b < (size_t) (2.1 * rate) / blockSize; ++b)
        {
            fill (l, r, seed);
            subject.process (l.data(), r.data(), blockSize);
        }
        for (int b = 0; b < 2000; ++b)
        {
            fill (l, r, seed);
            const auto start = nowNs();
            subject.process (l.data(), r.data(), blockSize);
            steady.push_back ((nowNs() - start) / deadline);
        }
        // Each reset follows 100 blocks of fresh input, so the lines hold tails again when it
        // runs.
        for (int k = 0; k < 60; ++k)
        {
            for (int b = 0; b < 100; ++b)
            {
                fill (l, r, seed);
                subject.process (l.data(), r.data(), blockSize);
            }
            fill (l, r, seed);
            const auto start = nowNs();
            // The reset and the first block after it are timed together.
            subject.reset();
            subject.process (l.data(), r.data(), blockSize);
            resets.push_back ((nowNs() - start) / deadline);
        }
        benchmark::DoNotOptimize (l.data());
    }

    // Each case runs one iteration, so the vectors hold 2000 steady and 60 reset figures: the
    // median is index 1000, p99 index 1980, the reset median index 30, and the worst the last.
    std::sort (steady.begin(), steady.end());
    std::sort (resets.begin(), resets.end());
    state.counters["steady_median"] = steady[steady.size() / 2];
    state.counters["steady_p99"] = steady[steady.size() * 99 / 100];
    state.counters["reset_median"] = resets[resets.size() / 2];
    state.counters["reset_worst"] = resets.back();
}

void ResetDelay (benchmark::State& state)
{
    const auto rate = rates[state.range (0)];
    // A shared_ptr keeps the captured engine copyable for std::function; a unique_ptr capture
    // would not compile there.
    auto engine = std::make_shared<zevrin::DelayEngine>();
    engine->prepare (rate, { 1500.0, 0.9, 0.6, 4000.0, 0.4 });
    measure (state, rate, { [engine] (float* l, float* r, size_t n) { engine->process (l, r, n); }, [engine] { engine->reset(); } });
}

void ResetModularChain (benchmark::State& state)
{
    const auto rate = rates[state.range (0)];
    auto engine = std::make_shared<zevrin::ModularEngine>();
    engine->prepare (rate);
    engine->configure (fullChain());
    measure (state, rate, { [engine] (float* l, float* r, size_t n) { engine->process (l, r, n); }, [engine] { engine->reset(); } });
}

// configure with every slot's type changed: six slot clears.
void ResetModularTypeChange (benchmark::State& state)
{
    const auto rate = rates[state.range (0)];
    auto engine = std::make_shared<zevrin::ModularEngine>();
    engine->prepare (rate);
    engine->configure (fullChain());
    // Shared between copies of the lambda and toggled on each reset, so configure alternates
    // between the two chains and each call changes every slot's type.
    auto switched = std::make_shared<bool> (false);
    measure (state, rate, { [engine] (float* l, float* r, size_t n) { engine->process (l, r, n); },
                            [engine, switched]
                            {
                                *switched = ! *switched;
                                engine->configure (fullChain (*switched));
                            } });
}

void ResetGenerative (benchmark::State& state)
{
    const auto rate = rates[state.range (0)];
    auto engine = std::make_shared<zevrin::GenerativeEngine>();
    engine->prepare (rate);
    engine->config.enabled = true;
    engine->config.density = 1.0;
    // Here the reset cause is timeline at position 0.0 with its flag set.
    measure (state, rate, { [engine] (float* l, float* r, size_t n) { engine->process (l, r, n); },
                            [engine] { engine->timeline (0.0, true); } });
}

// The processor's reset order for a studio creation: configure, reset, timeline with reset.
void ResetStudio (benchmark::State& state)
{
    const auto rate = rates[state.range (0)];
    auto engine = std::make_shared<zevrin::StudioEngine>();
    // Held in a shared_ptr so the reset lambda can reapply the same config on every reset.
    auto config = std::make_shared<zevrin::StudioConfig> (studio());
    engine->prepare (rate);
    engine->configure (*config);
    measure (state, rate, { [engine] (float* l, float* r, size_t n) { engine->process (l, r, n); },
                            [engine, config]
                            {
                                engine->configure (*config);
                                engine->reset();
                                engine->timeline (0.0, true);
                            } });
}

void ResetSynth (benchmark::State& state)
{
    const auto rate = rates[state.range (0)];
    auto engine = std::make_shared<zevrin::SynthEngine>();
    engine->prepare (rate);
    engine->configure (synth());
    // SynthEngine's process takes a fourth argument, passed as 0.
    measure (state, rate, { [engine] (float* l, float* r, size_t n) { engine->process (l, r, n, 0); }, [engine] { engine->reset(); } });
}
} // namespace

// Iterations (1) runs measure once per rate; its own loops supply the 2000 steady and 60 reset
// samples.
BENCHMARK (ResetDelay)->DenseRange (0, 2)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (ResetModularChain)->DenseRange (0, 2)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (ResetModularTypeChange)->DenseRange (0, 2)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (ResetGenerative)->DenseRange (0, 2)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (ResetStudio)->DenseRange (0, 2)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (ResetSynth)->DenseRange (0, 2)->Iterations (1)->Unit (benchmark::kMillisecond);
