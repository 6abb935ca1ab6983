// The studio engine per 512-sample block at 48 kHz: a typical four-layer creation (sequencer,
// arpeggiator, sample drone and beats through two buses with modulations) and a worst case with
// all 64 voices sounding (long chords on the supersaw source). Both run warmed up, so voices and
// bus tails are in play. The counter "realtime" is the audio time rendered per second of CPU.
// StudioWorstCase adds to the full pool all twelve modulations and both buses with four modules
// each; StudioWorstCaseBlock64 renders it in 64-sample blocks and reports the 99th-percentile block
// time as "p99_percent" of the block's deadline (1.333 ms at 48 kHz).
//   zevrin_bench --benchmark_filter=Studio --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include "engines/StudioEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
constexpr size_t benchBlock = 512;

zevrin::SharedStudioSample benchSample()
{
    zevrin::StudioSample frames (16000);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = static_cast<float> (0.7 * std::sin (2.0 * 3.141592653589793 * 261.6255653 * static_cast<double> (k) / 16000.0));
    return zevrin::makeStudioSample (std::move (frames));
}

zevrin::StudioConfig fourLayers (const zevrin::SharedStudioSample& sample)
{
    using E = zevrin::StudioEngine;
    zevrin::StudioConfig config;
    config.enabled = true;
    config.generator.tempo = 120.0;
    config.generator.scale = 2;

    auto& seq = config.layers[0];
    seq.source = E::saw;
    seq.rate = 0;
    seq.release = 0.6;
    for (int i = 0; i < 8; ++i)
        seq.steps[(size_t) i].degree = (i * 5) % 9 - 2;

    auto& arp = config.layers[1];
    arp.source = E::fmBell;
    arp.role = E::arpeggiator;
    arp.rate = 0;
    arp.direction = 2;
    arp.arpOctaves = 2;
    arp.bus = 1;

    auto& drone = config.layers[2];
    drone.source = E::samplePlayer;
    drone.role = E::drone;
    drone.sample = sample;
    drone.bus = 2;

    auto& beats = config.layers[3];
    beats.source = E::kick;
    beats.role = E::beats;
    beats.rate = 0;
    beats.release = 0.2;
    for (int i = 0; i < 8; ++i)
        beats.steps[(size_t) i].degree = i;

    config.busA.count = 2;
    config.busA.modules[0] = { zevrin::ModularEngine::delay, true, { { 0.15, 0.5, 0.6, 0.3 } } };
    config.busA.modules[1] = { zevrin::ModularEngine::saturation, true, { { 0.2, 0.7, 0.4, 0.6 } } };
    config.busB.count = 2;
    config.busB.modules[0] = { zevrin::ModularEngine::chorus, true, { { 0.3, 0.4, 0.5, 0.4 } } };
    config.busB.modules[1] = { zevrin::ModularEngine::reverb, true, { { 0.6, 0.6, 0.3, 0.35 } } };

    config.modulationCount = 3;
    config.modulations[0] = { 0, 0, 1, 0.5, 0.6 };
    config.modulations[1] = { 2, 1, 2, 4.0, 0.5 };
    config.modulations[2] = { 1, 3, 3, 0.0, 0.2 };
    return config;
}

zevrin::StudioConfig fullPool()
{
    using E = zevrin::StudioEngine;
    zevrin::StudioConfig config;
    config.enabled = true;
    config.generator.tempo = 160.0;
    for (auto& layer : config.layers)
    {
        layer.source = E::ostrelSuper;
        layer.role = E::chords;
        layer.rate = 0;
        layer.release = 8.0;
        layer.probability = 1.0;
    }
    config.busA.count = 1;
    config.busA.modules[0] = { zevrin::ModularEngine::reverb, true, { { 0.5, 0.5, 0.5, 0.3 } } };
    return config;
}

// Every layer sounding through a bus, every modulation slot in use (each source on each target),
// and both buses full.
zevrin::StudioConfig worstCase()
{
    using M = zevrin::ModularEngine;
    auto config = fullPool();
    for (size_t k = 0; k < config.layers.size(); ++k)
        config.layers[k].bus = static_cast<int> (k % 2);

    for (auto* bus : { &config.busA, &config.busB })
    {
        bus->count = 4;
        bus->modules[0] = { M::saturation, true, { { 0.3, 0.5, 0.5, 0.6 } } };
        bus->modules[1] = { M::delay, true, { { 0.2, 0.5, 0.6, 0.3 } } };
        bus->modules[2] = { M::chorus, true, { { 0.4, 0.5, 0.5, 0.4 } } };
        bus->modules[3] = { M::reverb, true, { { 0.5, 0.5, 0.5, 0.3 } } };
    }

    config.modulationCount = zevrin::StudioConfig::maxModulations;
    for (int i = 0; i < config.modulationCount; ++i)
        config.modulations[(size_t) i] = { i % 3, i % 4, (i / 3) % 4, 0.5 + i, 0.3 };
    return config;
}

void runStudio (benchmark::State& state, const zevrin::StudioConfig& config)
{
    zevrin::StudioEngine engine;
    engine.prepare (benchRate);
    std::vector<float> left (benchBlock), right (benchBlock);

    for (int block = 0; block < 200; ++block) // about two seconds: voices and tails in play
    {
        engine.configure (config);
        engine.process (left.data(), right.data(), benchBlock);
    }

    for (auto _ : state)
    {
        engine.configure (config);
        engine.process (left.data(), right.data(), benchBlock);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    state.counters["realtime"] = benchmark::Counter (static_cast<double> (state.iterations()) * benchBlock / benchRate,
                                                     benchmark::Counter::kIsRate);
}

void StudioFourLayers (benchmark::State& state)
{
    static const auto sample = benchSample();
    runStudio (state, fourLayers (sample));
}

void StudioFullVoicePool (benchmark::State& state)
{
    runStudio (state, fullPool());
}

void StudioWorstCase (benchmark::State& state)
{
    runStudio (state, worstCase());
}

// Each iteration renders 0.5 s of the worst case in 64-sample blocks and times every block; the
// counters are the 99th-percentile block over all iterations, in microseconds and as a share of
// the deadline.
void StudioWorstCaseBlock64 (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr size_t block = 64;
    constexpr size_t blocksPerIteration = static_cast<size_t> (benchRate / 2.0) / block;
    const auto config = worstCase();

    zevrin::StudioEngine engine;
    engine.prepare (benchRate);
    std::vector<float> left (block), right (block);
    for (int i = 0; i < 1600; ++i) // about two seconds
    {
        engine.configure (config);
        engine.process (left.data(), right.data(), block);
    }

    std::vector<double> micros;
    micros.reserve (1 << 20);
    for (auto _ : state)
    {
        for (size_t b = 0; b < blocksPerIteration; ++b)
        {
            const auto start = Clock::now();
            engine.configure (config);
            engine.process (left.data(), right.data(), block);
            benchmark::DoNotOptimize (left.data());
            benchmark::ClobberMemory();
            if (micros.size() < micros.capacity())
                micros.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
        }
    }

    if (micros.empty())
        return;
    const auto rank = micros.begin() + static_cast<std::ptrdiff_t> (static_cast<double> (micros.size() - 1) * 0.99);
    std::nth_element (micros.begin(), rank, micros.end());
    const double deadlineMicros = static_cast<double> (block) / benchRate * 1.0e6;
    state.counters["p99_us"] = *rank;
    state.counters["p99_percent"] = 100.0 * *rank / deadlineMicros;
}

} // namespace

BENCHMARK (StudioFourLayers)->Unit (benchmark::kMicrosecond);
BENCHMARK (StudioFullVoicePool)->Unit (benchmark::kMicrosecond);
BENCHMARK (StudioWorstCase)->Unit (benchmark::kMicrosecond);
BENCHMARK (StudioWorstCaseBlock64)->Unit (benchmark::kMillisecond);
