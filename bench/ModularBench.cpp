// The modular chain's reverb and chorus modules beside JUCE's nearest references, on the same
// 512-sample stereo blocks at 48 kHz. Compare medians, e.g.:
//   zevrin_bench --benchmark_filter=Modular --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include "engines/ModularEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Both the tone's phase step and the realtime counter use this rate.
constexpr double benchRate = 48000.0;
constexpr size_t benchBlock = 512;

// One block of the same deterministic material for every benchmark, copied in before each run so
// every engine always sees identical input.
struct BenchBuffer
{
    // The source vectors hold the fixed material; left and right are the working buffers that
    // processing overwrites.
    BenchBuffer() : sourceLeft (benchBlock), sourceRight (benchBlock), left (benchBlock), right (benchBlock)
    {
        uint32_t seed = 987654321u;
        for (size_t i = 0; i < benchBlock; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits over 16777216 give [0, 1); shifting by 0.5 and scaling by 0.1 gives
            // noise in [-0.05, 0.05).
            const double noise = (static_cast<double> (seed >> 8) / 16777216.0 - 0.5) * 0.1;
            // A 330 Hz sine at amplitude 0.3; left adds the noise and right subtracts it, so the
            // channels differ.
            const double tone = 0.3 * std::sin (2.0 * 3.141592653589793 * 330.0 * static_cast<double> (i) / benchRate);
            sourceLeft[i] = static_cast<float> (tone + noise);
            sourceRight[i] = static_cast<float> (tone - noise);
        }
    }

    // memcpy into storage that already exists keeps the data pointers stable, which the chorus's
    // AudioBlock depends on.
    void refill()
    {
        std::memcpy (left.data(), sourceLeft.data(), benchBlock * sizeof (float));
        std::memcpy (right.data(), sourceRight.data(), benchBlock * sizeof (float));
    }

    std::vector<float> sourceLeft, sourceRight, left, right;
};

// Only slot 0 is set and count is 1; the remaining slots keep the ChainConfig defaults.
zevrin::ChainConfig singleModule (int type, std::array<double, 4> values)
{
    zevrin::ChainConfig config;
    config.count = 1;
    config.modules[0].type = type;
    config.modules[0].values = values;
    return config;
}

// configure is also called inside the timed loop, so its per-block cost is counted in every
// iteration.
void runModular (benchmark::State& state, const zevrin::ChainConfig& config)
{
    BenchBuffer buffer;
    zevrin::ModularEngine engine;
    engine.prepare (benchRate);
    engine.configure (config);

    for (auto _ : state)
    {
        buffer.refill();
        engine.configure (config);
        engine.process (buffer.left.data(), buffer.right.data(), benchBlock);
        benchmark::DoNotOptimize (buffer.left.data());
        benchmark::DoNotOptimize (buffer.right.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (benchBlock));
}

void BM_ModularReverb (benchmark::State& state)
{
    runModular (state, singleModule (zevrin::ModularEngine::reverb, { 0.5, 0.5, 0.5, 0.4 }));
}

void BM_JuceReverb (benchmark::State& state)
{
    BenchBuffer buffer;
    juce::Reverb reverb;
    // Width and freeze mode keep juce::Reverb's defaults.
    juce::Reverb::Parameters parameters;
    parameters.roomSize = 0.5f;
    parameters.damping = 0.5f;
    parameters.wetLevel = 0.4f;
    parameters.dryLevel = 0.6f;
    reverb.setParameters (parameters);
    // The sample rate is set after the parameters.
    reverb.setSampleRate (benchRate);

    for (auto _ : state)
    {
        buffer.refill();
        reverb.processStereo (buffer.left.data(), buffer.right.data(), static_cast<int> (benchBlock));
        benchmark::DoNotOptimize (buffer.left.data());
        benchmark::DoNotOptimize (buffer.right.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (benchBlock));
}

void BM_ModularChorus (benchmark::State& state)
{
    runModular (state, singleModule (zevrin::ModularEngine::chorus, { 0.3, 0.5, 1.0, 0.5 }));
}

void BM_JuceChorus (benchmark::State& state)
{
    BenchBuffer buffer;
    juce::dsp::Chorus<float> chorus;
    // Prepared for two channels, matching the two-channel block below.
    chorus.prepare ({ benchRate, static_cast<juce::uint32> (benchBlock), 2 });
    chorus.setRate (1.0f);
    chorus.setDepth (0.5f);
    chorus.setCentreDelay (15.0f);
    chorus.setFeedback (0.0f);
    chorus.setMix (0.5f);

    // The block wraps the working buffers once; refill copies into that same storage, so the block
    // stays valid across iterations.
    float* channels[] = { buffer.left.data(), buffer.right.data() };
    juce::dsp::AudioBlock<float> block (channels, 2, benchBlock);

    for (auto _ : state)
    {
        buffer.refill();
        chorus.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (buffer.left.data());
        benchmark::DoNotOptimize (buffer.right.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (benchBlock));
}

// The longest chain a creation can hold: six modules of every type, all enabled, reported as a
// multiple of real time at 48 kHz (the counter "realtime").
void BM_ModularSixModuleChain (benchmark::State& state)
{
    zevrin::ChainConfig config;
    config.count = 6;
    // Saturation, delay, chorus and reverb each appear at least once, with delay and reverb twice.
    const int types[] = { zevrin::ModularEngine::saturation, zevrin::ModularEngine::delay, zevrin::ModularEngine::chorus,
                          zevrin::ModularEngine::reverb, zevrin::ModularEngine::delay, zevrin::ModularEngine::reverb };
    for (int m = 0; m < 6; ++m)
    {
        config.modules[(size_t) m].type = types[m];
        // All six slots take the same four values.
        config.modules[(size_t) m].values = { 0.6, 0.5, 0.4, 0.5 };
    }
    runModular (state, config);
    // kIsRate divides audio seconds by elapsed time, giving a multiple of real time; e.g. 1000
    // iterations make 1000 × 512 / 48000 ≈ 10.67 s, and rendering them in 0.1 s reads 106.7.
    state.counters["realtime"] = benchmark::Counter (static_cast<double> (state.iterations()) * benchBlock / benchRate,
                                                     benchmark::Counter::kIsRate);
}
} // namespace

// These cases set no repetitions, so repeats come only from the command line.
BENCHMARK (BM_ModularSixModuleChain);
BENCHMARK (BM_ModularReverb);
BENCHMARK (BM_JuceReverb);
BENCHMARK (BM_ModularChorus);
BENCHMARK (BM_JuceChorus);
