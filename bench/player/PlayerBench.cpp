// Whole-processor figures: how much of a 64-sample block's deadline at 48 kHz (1.333 ms) each kind
// of creation takes, at the median, the 99th percentile and the worst block, and how long loading
// the largest creation the validator accepts (500,000 bytes) takes, validation and translation
// included.
//
//     zevrin_player_bench --benchmark_repetitions=5

#include "player/Player.h"

#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr double deadlineNs = 1.0e9 * blockSize / sampleRate;

juce::String kindDocument (int kind)
{
    switch (kind)
    {
        case 0: return zevrin::test::delayDocument();
        case 1: return zevrin::test::modularDocument();
        case 2: return zevrin::test::generativeDocument();
        case 3: return zevrin::test::studioDocument();
        default: return zevrin::test::synthDocument();
    }
}

const char* kindName (int kind)
{
    static const char* names[] = { "delay", "modular", "generative", "studio", "synth" };
    return names[kind];
}

// Ten seconds of 64-sample blocks; every block timed on its own.
void BlockDeadlineShare (benchmark::State& state)
{
    const auto kind = static_cast<int> (state.range (0));
    state.SetLabel (kindName (kind));

    zevrin::Player player;
    player.setRateAndBufferSizeDetails (sampleRate, blockSize);
    player.prepareToPlay (sampleRate, blockSize);
    if (! player.loadCreation (kindDocument (kind)).wasOk())
    {
        state.SkipWithError ("creation refused");
        return;
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    constexpr int blocks = (int) (10 * sampleRate / blockSize);
    std::vector<double> times;
    times.reserve (blocks);

    for (auto _ : state)
    {
        times.clear();
        int64_t t = 0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, (float) (0.3 * std::sin (0.02 * (double) (t + i))));
            midi.clear();
            const auto start = std::chrono::steady_clock::now();
            player.processBlock (buffer, midi);
            times.push_back ((double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count());
            t += blockSize;
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // The first block applies the new creation to the engines; it is reported on its own.
    state.counters["first_share"] = times.front() / deadlineNs;
    std::sort (times.begin(), times.end());
    auto at = [&] (double q) { return times[std::min (times.size() - 1, (size_t) (q * (double) times.size()))]; };
    state.counters["median_share"] = at (0.5) / deadlineNs;
    state.counters["p99_share"] = at (0.99) / deadlineNs;
    state.counters["worst_share"] = times.back() / deadlineNs;
}

// The largest accepted studio creation: four full 64000-byte samples and padding to exactly
// 500,000 bytes of text.
juce::String largestCreation()
{
    juce::MemoryBlock pcm (64000);
    auto* bytes = static_cast<uint8_t*> (pcm.getData());
    for (size_t i = 0; i < pcm.getSize(); i += 2)
    {
        const auto v = (int16_t) (12000.0 * std::sin (0.05 * (double) i));
        bytes[i] = (uint8_t) (v & 0xff);
        bytes[i + 1] = (uint8_t) ((v >> 8) & 0xff);
    }
    const auto sample = juce::Base64::toBase64 (pcm.getData(), pcm.getSize());

    auto text = zevrin::test::edited (zevrin::test::studioDocument(), [&] (juce::var& d)
    {
        for (int v = 0; v < 4; ++v)
            zevrin::test::set (d, "studio/voices/" + juce::String (v) + "/sample", sample);
    });
    const auto size = (int) text.getNumBytesAsUTF8();
    if (size < 500000)
        text = text.dropLastCharacters (1) + juce::String::repeatedString (" ", 500000 - size) + "}";
    return text;
}

void LoadLargestCreation (benchmark::State& state)
{
    const auto text = largestCreation();
    zevrin::Player player;
    player.prepareToPlay (sampleRate, 512);
    state.counters["bytes"] = (double) text.getNumBytesAsUTF8();
    for (auto _ : state)
    {
        const auto result = player.loadCreation (text);
        if (! result.wasOk())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
    }
}
} // namespace

BENCHMARK (BlockDeadlineShare)->DenseRange (0, 4)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (LoadLargestCreation)->Unit (benchmark::kMillisecond);
