// Render cost of the generative engine per 512-sample stereo block at 48 kHz.
//
// GenerativeTypical plays each mode with its default settings after two seconds of warm-up (the
// voices a listener actually hears); GenerativeFull keeps all 48 voices sounding, the worst case.
// JuceSineBank is the nearest framework reference: the same 144 sine partials (48 voices × 3) from
// juce::dsp::Oscillator, without envelopes, vibrato or panning.
// The counter "realtime" is the share of the block's duration that rendering it takes.
//     zevrin_bench --benchmark_filter='Generative|JuceSineBank' --benchmark_enable_random_interleaving=true

#include "engines/GenerativeEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr size_t blockSize = 512;
constexpr int repetitions = 5;

void reportRealtime (benchmark::State& state)
{
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (blockSize));
    // Seconds of audio rendered per iteration divided into the measured time per iteration.
    state.counters["realtime"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void GenerativeTypical (benchmark::State& state)
{
    auto engine = std::make_unique<zevrin::GenerativeEngine>();
    engine->prepare (sampleRate);
    engine->config.enabled = true;
    engine->config.mode = static_cast<int> (state.range (0));

    std::vector<float> left (blockSize), right (blockSize);
    for (int i = 0; i < (int) (2.0 * sampleRate / blockSize); ++i)
        engine->process (left.data(), right.data(), blockSize);

    for (auto _ : state)
    {
        engine->process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    reportRealtime (state);
}

void GenerativeFull (benchmark::State& state)
{
    auto engine = std::make_unique<zevrin::GenerativeEngine>();
    engine->prepare (sampleRate);
    engine->config.enabled = true;
    engine->config.laneLevels = { 0.5, 0.5, 0.5, 0.5 };

    std::vector<float> left (blockSize), right (blockSize);
    engine->process (left.data(), right.data(), 1); // step 0 fires and starts its six voices

    // Fill every voice with a note that outlasts the benchmark, half plucks and half swells.
    for (int i = 0; i < zevrin::GenerativeEngine::numVoices; ++i)
        engine->trigger (40 + i, i % 4, 1.0e6, 0.5, i % 2);

    for (auto _ : state)
    {
        engine->process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    reportRealtime (state);
}

void JuceSineBank (benchmark::State& state)
{
    constexpr int partials = zevrin::GenerativeEngine::numVoices * 3;
    std::vector<juce::dsp::Oscillator<double>> oscillators (partials);
    for (int i = 0; i < partials; ++i)
    {
        oscillators[(size_t) i].initialise ([] (double x) { return std::sin (x); });
        oscillators[(size_t) i].prepare ({ sampleRate, (juce::uint32) blockSize, 1 });
        oscillators[(size_t) i].setFrequency (110.0 * (1 + i % 3) * std::pow (2.0, (i / 3) / 12.0), true);
    }

    std::vector<float> left (blockSize), right (blockSize);
    for (auto _ : state)
    {
        for (size_t n = 0; n < blockSize; ++n)
        {
            double l = 0.0, r = 0.0;
            for (int i = 0; i < partials; ++i)
            {
                const auto s = oscillators[(size_t) i].processSample (0.0);
                l += s * 0.01;
                r += s * 0.012;
            }
            left[n] = static_cast<float> (l);
            right[n] = static_cast<float> (r);
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    reportRealtime (state);
}
} // namespace

BENCHMARK (GenerativeTypical)->ArgName ("mode")->DenseRange (0, 3)->Repetitions (repetitions)->ReportAggregatesOnly (true);
BENCHMARK (GenerativeFull)->Repetitions (repetitions)->ReportAggregatesOnly (true);
BENCHMARK (JuceSineBank)->Repetitions (repetitions)->ReportAggregatesOnly (true);
