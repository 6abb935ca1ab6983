// The synth and the studio engine at their caps (tests/support/WorstCases.h), each beside a JUCE
// reference of comparable shape, at 48 and 96 kHz, in 64-sample blocks as a host calls them.
//
// - SynthAtCaps: 20 nodes (ten FM oscillators and seven "ice" nature nodes, the kinds that run per
//   voice with two sines each; echo, space, output), 64 cables (ten into oscillator pitch), all
//   twelve voices held. Reference: twelve voices, each two juce::dsp::Oscillator (sine and saw)
//   into a juce::dsp::LadderFilter and a juce::ADSR, summed to stereo.
// - StudioAtCaps: four chord layers on the six-saw source (64 voices sounding), all twelve
//   modulations, both buses with saturation, delay, chorus and reverb. Reference: 64 voices, each a
//   juce::dsp::Oscillator saw with a juce::ADSR and a pan, into two buses of one juce::Reverb each.
// - StudioAloneAtCaps: the same studio with every voice rendered alone (the path a supersaw voice
//   takes outside a register of voices: a layer's odd voice, the rest of a stretch after a voice
//   of its group ended).
//
// Engine and reference render alternately block by block in the same loop, so load from other
// processes falls on both alike. Counters: "realtime" and "ref_realtime" are audio seconds per CPU
// second; "vs_ref" is the engine's time over the reference's (below 1: the engine is faster);
// "p99_percent" and "ref_p99_percent" the 99th-percentile block as a share of the 64-sample
// deadline. Pin to one core and repeat, e.g.:
//   taskset -c 3 zevrin_bench --benchmark_filter=AtCaps --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include "engines/StudioEngine.h"
#include "engines/SynthEngine.h"
#include "tests/support/WorstCases.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr size_t block = 64;

struct SynthUnderTest
{
    explicit SynthUnderTest (double rate)
    {
        engine->prepare (rate);
        engine->configure (config);
        for (int v = 0; v < zevrin::SynthEngine::numVoices; ++v)
        {
            engine->holdKey (zevrin::test::synthAtCapsNote (v));
            engine->start (zevrin::test::synthAtCapsNote (v), 0.8, 0.0);
        }
    }

    void render (float* left, float* right)
    {
        engine->configure (config); // as the player does before every block
        engine->process (left, right, block, 0);
    }

    zevrin::SynthConfig config = zevrin::test::synthAtCaps();
    std::unique_ptr<zevrin::SynthEngine> engine = std::make_unique<zevrin::SynthEngine>();
};

struct SynthReference
{
    struct Voice
    {
        juce::dsp::Oscillator<float> sine { [] (float x) { return std::sin (x); } };
        juce::dsp::Oscillator<float> saw { [] (float x) { return x / juce::MathConstants<float>::pi; } };
        juce::dsp::LadderFilter<float> ladder;
        juce::ADSR envelope;
    };

    explicit SynthReference (double rate)
    {
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) block, 1 };
        for (int v = 0; v < zevrin::SynthEngine::numVoices; ++v)
        {
            auto voice = std::make_unique<Voice>();
            const auto hz = (float) juce::MidiMessage::getMidiNoteInHertz (zevrin::test::synthAtCapsNote (v));
            for (auto* osc : { &voice->sine, &voice->saw })
            {
                osc->prepare (spec);
                osc->setFrequency (hz);
            }
            voice->saw.setFrequency (hz * 1.005f);
            voice->ladder.prepare (spec);
            voice->ladder.setMode (juce::dsp::LadderFilterMode::LPF24);
            voice->ladder.setCutoffFrequencyHz (1800.0f);
            voice->ladder.setResonance (0.4f);
            voice->envelope.setSampleRate (rate);
            voice->envelope.setParameters ({ 0.02f, 0.3f, 0.7f, 0.4f });
            voice->envelope.noteOn();
            voices.push_back (std::move (voice));
        }
    }

    void render (float* left, float* right)
    {
        std::fill (left, left + block, 0.0f);
        for (auto& voice : voices)
        {
            for (size_t i = 0; i < block; ++i)
                mono[i] = 0.5f * (voice->sine.processSample (0.0f) + voice->saw.processSample (0.0f));
            float* channels[] = { mono };
            juce::dsp::AudioBlock<float> audio (channels, 1, block);
            voice->ladder.process (juce::dsp::ProcessContextReplacing<float> (audio));
            for (size_t i = 0; i < block; ++i)
                left[i] += 0.1f * mono[i] * voice->envelope.getNextSample();
        }
        std::copy (left, left + block, right);
    }

    std::vector<std::unique_ptr<Voice>> voices;
    float mono[block] {};
};

// voicePath: the path the supersaw voices take (held to the widest this processor runs).
template <int voicePath = zevrin::StudioEngine::quadsInRegisters>
struct StudioUnderTest
{
    explicit StudioUnderTest (double rate)
    {
        engine->useVoicePath (voicePath);
        engine->prepare (rate);
    }

    void render (float* left, float* right)
    {
        engine->configure (config);
        engine->process (left, right, block);
    }

    zevrin::StudioConfig config = zevrin::test::studioAtCaps();
    std::unique_ptr<zevrin::StudioEngine> engine = std::make_unique<zevrin::StudioEngine>();
};

struct StudioReference
{
    static constexpr int numVoices = zevrin::StudioEngine::numVoices;

    struct Voice
    {
        juce::dsp::Oscillator<float> saw { [] (float x) { return x / juce::MathConstants<float>::pi; } };
        juce::ADSR envelope;
        float leftGain = 0.0f, rightGain = 0.0f;
    };

    explicit StudioReference (double rate)
    {
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) block, 1 };
        for (int v = 0; v < numVoices; ++v)
        {
            auto voice = std::make_unique<Voice>();
            voice->saw.prepare (spec);
            voice->saw.setFrequency ((float) juce::MidiMessage::getMidiNoteInHertz (36 + v));
            voice->envelope.setSampleRate (rate);
            voice->envelope.setParameters ({ 0.01f, 0.1f, 0.8f, 8.0f });
            voice->envelope.noteOn();
            const float pan = (float) (v % 8) / 7.0f;
            voice->leftGain = 0.05f * std::sqrt (1.0f - pan);
            voice->rightGain = 0.05f * std::sqrt (pan);
            voices.push_back (std::move (voice));
        }
        for (auto& reverb : reverbs)
            reverb.setSampleRate (rate);
    }

    void render (float* left, float* right)
    {
        for (auto& bus : buses)
            std::fill (std::begin (bus), std::end (bus), 0.0f);
        for (size_t v = 0; v < voices.size(); ++v)
        {
            auto& voice = *voices[v];
            float* busLeft = buses[2 * (v % 2)];
            float* busRight = buses[2 * (v % 2) + 1];
            for (size_t i = 0; i < block; ++i)
            {
                const float x = voice.saw.processSample (0.0f) * voice.envelope.getNextSample();
                busLeft[i] += voice.leftGain * x;
                busRight[i] += voice.rightGain * x;
            }
        }
        for (size_t b = 0; b < 2; ++b)
            reverbs[b].processStereo (buses[2 * b], buses[2 * b + 1], (int) block);
        for (size_t i = 0; i < block; ++i)
        {
            left[i] = std::tanh (buses[0][i] + buses[2][i]);
            right[i] = std::tanh (buses[1][i] + buses[3][i]);
        }
    }

    std::vector<std::unique_ptr<Voice>> voices;
    juce::Reverb reverbs[2];
    float buses[4][block] {};
};

double percentile99 (std::vector<double>& micros)
{
    if (micros.empty())
        return 0.0;
    const auto rank = micros.begin() + static_cast<std::ptrdiff_t> (static_cast<double> (micros.size() - 1) * 0.99);
    std::nth_element (micros.begin(), rank, micros.end());
    return *rank;
}

// Each iteration renders half a second of audio with the engine and with the reference,
// alternating block by block, after two seconds of warm-up (voices, releases and tails in play).
template <typename Engine, typename Reference>
void runAtCaps (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    Engine engine (rate);
    Reference reference (rate);
    std::vector<float> left (block), right (block);

    const auto blocksPerSecond = static_cast<size_t> (rate) / block;
    for (size_t b = 0; b < 2 * blocksPerSecond; ++b)
    {
        engine.render (left.data(), right.data());
        reference.render (left.data(), right.data());
    }

    std::vector<double> engineMicros, referenceMicros;
    engineMicros.reserve (1 << 20);
    referenceMicros.reserve (1 << 20);
    double engineTotal = 0.0, referenceTotal = 0.0;
    size_t blocks = 0;

    auto timed = [&] (auto& renderer, std::vector<double>& micros) {
        const auto start = Clock::now();
        renderer.render (left.data(), right.data());
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
        const double us = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
        if (micros.size() < micros.capacity())
            micros.push_back (us);
        return us;
    };

    for (auto _ : state)
    {
        for (size_t b = 0; b < blocksPerSecond / 2; ++b, ++blocks)
        {
            // Alternate which goes first, so neither always runs on a cache the other has just warmed.
            if (b % 2 == 0)
            {
                engineTotal += timed (engine, engineMicros);
                referenceTotal += timed (reference, referenceMicros);
            }
            else
            {
                referenceTotal += timed (reference, referenceMicros);
                engineTotal += timed (engine, engineMicros);
            }
        }
    }

    const double audioMicros = static_cast<double> (blocks * block) / rate * 1.0e6;
    const double deadlineMicros = static_cast<double> (block) / rate * 1.0e6;
    state.counters["realtime"] = audioMicros / engineTotal;
    state.counters["ref_realtime"] = audioMicros / referenceTotal;
    state.counters["vs_ref"] = engineTotal / referenceTotal;
    state.counters["p99_percent"] = 100.0 * percentile99 (engineMicros) / deadlineMicros;
    state.counters["ref_p99_percent"] = 100.0 * percentile99 (referenceMicros) / deadlineMicros;
}

void SynthAtCaps (benchmark::State& state) { runAtCaps<SynthUnderTest, SynthReference> (state); }
void StudioAtCaps (benchmark::State& state) { runAtCaps<StudioUnderTest<>, StudioReference> (state); }
void StudioAloneAtCaps (benchmark::State& state)
{
    runAtCaps<StudioUnderTest<zevrin::StudioEngine::alone>, StudioReference> (state);
}

} // namespace

BENCHMARK (SynthAtCaps)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (StudioAtCaps)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (StudioAloneAtCaps)->Arg (48000)->Unit (benchmark::kMillisecond);
