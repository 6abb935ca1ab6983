// The delay engine beside JUCE's bare linear-interpolating delay line with feedback, on the same
// stereo buffer (512-sample blocks at 48 kHz, 300 ms, feedback 0.5).
//
// Each case repeats 5 times by itself; run with random interleaving to spread machine noise:
//     zevrin_bench --benchmark_filter=Delay --benchmark_enable_random_interleaving=true
// DelayPair times both on alternate blocks of one run and reports the ratio of their median block
// times as the counter "ratio" (engine / JUCE); its median over the repetitions is the figure to quote.

#include "engines/DelayEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// Fixed at 48 kHz for both delays, so the 300 ms time becomes 300 × 48000 / 1000 = 14400 samples
// in the JUCE line.
constexpr double sampleRate = 48000.0;
constexpr size_t blockSize = 512;
constexpr double timeMs = 300.0;
constexpr double feedback = 0.5;
constexpr double mix = 0.5;
constexpr int repetitions = 5;

struct StereoInput
{
    StereoInput() : left (blockSize), right (blockSize)
    {
        // Fixed seed, so every run and both delays get the same input block.
        uint32_t state = 12345;
        for (size_t i = 0; i < blockSize; ++i)
        {
            // Multiply-add step on a 32-bit unsigned state; the product wraps modulo 2^32.
            state = state * 1664525u + 1013904223u;
            // The top 24 bits (0 to 16777215) divided by 8388608 give 0 to just under 2, so noise
            // lies in [-1, 1); e.g. a shifted value of 8388608 gives 0.
            const auto noise = static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
            left[i] = 0.5f * static_cast<float> (std::sin (0.03 * static_cast<double> (i))) + 0.1f * noise;
            // The right channel uses a cosine at a different rate and the negated noise, so the
            // two channels differ.
            right[i] = 0.5f * static_cast<float> (std::cos (0.02 * static_cast<double> (i))) - 0.1f * noise;
        }
    }
    std::vector<float> left, right;
};

struct ZevrinDelay
{
    // The five values are passed in the brace order the engine takes; the last two are passed as
    // they stand.
    ZevrinDelay() { engine.prepare (sampleRate, { timeMs, feedback, mix, 2000.0, 0.5 }); }

    void process (float* left, float* right) { engine.process (left, right, blockSize); }

    zevrin::DelayEngine engine;
};

// The usual feedback delay built on juce::dsp::DelayLine: read, write input plus feedback, mix.
struct JuceDelay
{
    // Capacity of 2 × 48000 + 2 = 96002 samples, far above the 14400-sample delay set below.
    JuceDelay() : line (static_cast<int> (2.0 * sampleRate) + 2)
    {
        line.prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), 2 });
        line.setDelay (static_cast<float> (timeMs * sampleRate / 1000.0));
    }

    // Runs one channel's whole block before the other; popSample and pushSample take the channel
    // index, so each channel keeps its own read and write position.
    void process (float* left, float* right)
    {
        float* channels[2] = { left, right };
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* samples = channels[ch];
            for (size_t i = 0; i < blockSize; ++i)
            {
                const auto x = samples[i];
                // Pop before push, so the read returns the sample written 14400 samples earlier
                // and not the current input.
                const auto delayed = line.popSample (ch);
                line.pushSample (ch, x + static_cast<float> (feedback) * delayed);
                // With mix 0.5, the output is half dry input and half delayed signal.
                samples[i] = x * static_cast<float> (1.0 - mix) + delayed * static_cast<float> (mix);
            }
        }
    }

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
};

template <typename Delay>
void runBlocks (benchmark::State& state)
{
    // Built once; the delay's line persists across iterations, so its feedback tail keeps building
    // while every block starts from the same input.
    const StereoInput input;
    std::vector<float> left (blockSize), right (blockSize);
    Delay delay;

    for (auto _ : state)
    {
        // Processing is in place, so the input has to be copied back before each block.
        std::copy (input.left.begin(), input.left.end(), left.begin());
        std::copy (input.right.begin(), input.right.end(), right.begin());
        delay.process (left.data(), right.data());
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }
    // One item per sample frame: iterations × 512.
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (blockSize));
}

void DelayEngineColour (benchmark::State& state) { runBlocks<ZevrinDelay> (state); }
void DelayJuceDelayLine (benchmark::State& state) { runBlocks<JuceDelay> (state); }

// Takes its argument by value, so the partial sort leaves the caller's vector untouched; for an
// even count it returns the upper middle, e.g. index 2 of 4.
double median (std::vector<double> values)
{
    // An empty vector gives 0, which the ratio below treats as no result.
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t> (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

void DelayPair (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const StereoInput input;
    std::vector<float> left (blockSize), right (blockSize);
    ZevrinDelay ours;
    JuceDelay reference;
    std::vector<double> oursNs, referenceNs;
    // 65536 slots; times beyond that are dropped, so push_back never reallocates inside the timed
    // loop.
    oursNs.reserve (1 << 16);
    referenceNs.reserve (1 << 16);

    auto timeBlock = [&] (auto& delay, std::vector<double>& times)
    {
        std::copy (input.left.begin(), input.left.end(), left.begin());
        std::copy (input.right.begin(), input.right.end(), right.begin());
        // The clock starts after the copies, so only process is timed.
        const auto start = Clock::now();
        delay.process (left.data(), right.data());
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
        if (times.size() < times.capacity())
            times.push_back (std::chrono::duration<double, std::nano> (Clock::now() - start).count());
    };

    // Flips after every iteration, so each side goes first on half of them.
    bool oursFirst = true;
    for (auto _ : state)
    {
        // Alternate the order so neither side always runs on a warmer cache.
        if (oursFirst)
        {
            timeBlock (ours, oursNs);
            timeBlock (reference, referenceNs);
        }
        else
        {
            timeBlock (reference, referenceNs);
            timeBlock (ours, oursNs);
        }
        oursFirst = ! oursFirst;
    }

    const auto oursMedian = median (oursNs);
    const auto referenceMedian = median (referenceNs);
    state.counters["engine_ns"] = oursMedian;
    state.counters["juce_ns"] = referenceMedian;
    // Falls back to 0 when the JUCE median is 0, avoiding a division by zero; e.g. 8000 ns over
    // 10000 ns gives 0.8.
    state.counters["ratio"] = referenceMedian > 0.0 ? oursMedian / referenceMedian : 0.0;
}
} // namespace

// Each case runs five times and prints only the mean, median and spread over those runs.
BENCHMARK (DelayEngineColour)->Repetitions (repetitions)->DisplayAggregatesOnly (true);
BENCHMARK (DelayJuceDelayLine)->Repetitions (repetitions)->DisplayAggregatesOnly (true);
BENCHMARK (DelayPair)->Repetitions (repetitions)->DisplayAggregatesOnly (true);
