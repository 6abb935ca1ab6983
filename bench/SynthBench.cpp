// The synth engine playing a full nine-node patch with all twelve voices held, per 512-sample
// block at 48 kHz, beside a bare JUCE reference of the same polyphony (twelve juce::dsp::Oscillator
// saws into a juce::dsp::StateVariableTPTFilter and juce::Reverb). Compare medians, e.g.:
//   zevrin_bench --benchmark_filter=Synth --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include "engines/SynthEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Both benchmarks share this rate and block size, so their per-block times can be compared
// directly.
constexpr double sampleRate = 48000.0;
constexpr size_t blockSize = 512;

// Builds the engine config from two tables: nine node settings and ten cables, copied in listed
// order.
zevrin::SynthConfig fullPatch()
{
    struct NodeSetting
    {
        int type;
        std::array<double, 4> values;
    };
    // lfo, stereo saws, water, filter, fold, echo, space, mixer, output.
    const NodeSetting nodes[] { { 7, { 0.5, 0.0, 0.3, 0.5 } },  { 0, { 0.8, 0.8, 0.5, 0.6 } }, { 1, { 0.5, 0.5, 0.4, 0.5 } },
                         { 2, { 0.55, 0.7, 0.3, 0.9 } }, { 3, { 0.3, 0.0, 0.4, 0.9 } }, { 4, { 0.05, 0.6, 0.4, 0.4 } },
                         { 5, { 0.2, 0.5, 0.5, 0.35 } }, { 6, { 0.9, 0.45, 0.7, 0.0 } }, { 8, { 0.9, 0.5, 0.6, 0.0 } } };
    const zevrin::SynthConfig::Cable cables[] { { 1, 3, -1, 0.8 }, { 2, 3, -1, 0.5 }, { 0, 3, 0, 0.4 }, { 0, 1, 2, 0.05 },
                                                { 3, 4, -1, 1.0 }, { 4, 5, -1, 1.0 }, { 5, 6, -1, 1.0 }, { 6, 7, -1, 1.0 },
                                                { 7, 8, -1, 1.0 }, { 0, 8, 0, -0.1 } };

    zevrin::SynthConfig c;
    c.valid = true;
    c.nodeCount = 9;
    c.cableCount = 10;
    for (int i = 0; i < 9; ++i)
    {
        // Node i gets id 10 + i (the output node, type 8, gets 18), and order holds the positions
        // 0 to 8 as listed.
        c.nodes[(size_t) i] = { 10 + i, nodes[i].type, nodes[i].values };
        c.order[(size_t) i] = i;
    }
    for (int i = 0; i < 10; ++i)
        c.cables[(size_t) i] = cables[i];
    return c;
}

void SynthFullPatchTwelveVoices (benchmark::State& state)
{
    // The engine is built and prepared once; only configure and process run inside the timed loop.
    auto engine = std::make_unique<zevrin::SynthEngine>();
    engine->prepare (sampleRate);
    const auto config = fullPatch();
    engine->configure (config);
    // Holds and starts one note per voice, three semitones apart from 48 (48, 51, 54, ...), so
    // every voice sounds before the first timed block.
    for (int i = 0; i < zevrin::SynthEngine::numVoices; ++i)
    {
        engine->holdKey (48 + 3 * i);
        engine->start (48 + 3 * i, 0.8, 0.0);
    }

    // The same two buffers are reused for every block, so no allocation falls inside the timed
    // loop.
    std::vector<float> left (blockSize), right (blockSize);
    for (auto _ : state)
    {
        engine->configure (config); // as the player does before every block
        engine->process (left.data(), right.data(), blockSize, 0);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }
    // Counting samples as items lets the report show samples rendered per second beside the time
    // per block.
    state.SetItemsProcessed (state.iterations() * (int64_t) blockSize);
}
BENCHMARK (SynthFullPatchTwelveVoices)->Unit (benchmark::kMicrosecond);

void SynthJuceReferenceTwelveVoices (benchmark::State& state)
{
    // The oscillators run on a single mono channel; the stereo copy is made after they are summed.
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 1 };
    std::vector<std::unique_ptr<juce::dsp::Oscillator<float>>> oscillators;
    for (int i = 0; i < zevrin::SynthEngine::numVoices; ++i)
    {
        // JUCE passes the phase in the range -pi to pi, so dividing by pi yields a saw from -1 to
        // 1.
        auto osc = std::make_unique<juce::dsp::Oscillator<float>> ([] (float x) { return x / juce::MathConstants<float>::pi; });
        osc->prepare (spec);
        osc->setFrequency ((float) juce::MidiMessage::getMidiNoteInHertz (48 + 3 * i));
        oscillators.push_back (std::move (osc));
    }
    juce::dsp::StateVariableTPTFilter<float> filter;
    // The filter is prepared for two channels because it runs on the stereo buffer after the copy.
    filter.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    filter.setCutoffFrequency (1200.0f);
    filter.setResonance (1.5f);
    juce::Reverb reverb;
    reverb.setSampleRate (sampleRate);

    juce::AudioBuffer<float> buffer (2, (int) blockSize);
    for (auto _ : state)
    {
        // Clearing is needed because every oscillator adds into the left channel rather than
        // overwriting it.
        buffer.clear();
        auto* left = buffer.getWritePointer (0);
        for (auto& osc : oscillators)
            for (size_t i = 0; i < blockSize; ++i)
                left[i] += 0.1f * osc->processSample (0.0f);
        // Left is copied into right so the filter and reverb process a stereo signal, as the
        // engine produces.
        buffer.copyFrom (1, 0, buffer, 0, 0, (int) blockSize);
        juce::dsp::AudioBlock<float> block (buffer);
        filter.process (juce::dsp::ProcessContextReplacing<float> (block));
        reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), (int) blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) blockSize);
}
BENCHMARK (SynthJuceReferenceTwelveVoices)->Unit (benchmark::kMicrosecond);
} // namespace
