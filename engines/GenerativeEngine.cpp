// The generative engine: per sample (process), the step clock, whose steps pick and start notes on
// the four lanes (schedule, trigger), then every sounding voice (envelope, vibrato, three
// partials) summed through its lane's pan gains, and the output stage.

#include "engines/GenerativeEngine.h"
#include "engines/Lanes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zevrin
{

namespace
{
constexpr int ensembleMode = 0;
constexpr int loopsMode = 1;
constexpr int bassMode = 2;
constexpr int driftMode = 3;

constexpr uint32_t lanePeriods[4][4] = {
    { 16, 4, 2, 8 },    // ensemble
    { 7, 11, 13, 17 },  // loops: co-prime lengths so the loops drift against each other
    { 1, 4, 8, 16 },    // bass
    { 29, 37, 43, 53 }, // drift
};

constexpr int chordProgression[4] = { 0, 3, 4, 2 };
constexpr int arpeggioOffsets[8] = { 0, 2, 4, 2, 1, 4, 2, 0 };
constexpr double lanePans[4] = { -0.2, -0.6, 0.5, 0.8 };

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

// Equal-power pan gains of the four lane positions, worked out once instead of per voice and sample.
struct LaneGains
{
    double left[4];
    double right[4];

    LaneGains() noexcept
    {
        for (int k = 0; k < 4; ++k)
            lanes::panGains (lanePans[k], left[k], right[k]);
    }
};

const LaneGains laneGains;

int scaleNote (int root, int base, int scale, int degree) noexcept
{
    const auto perOctave = degreesPerOctave (scale);
    return root + base + scaleIntervals[scale][degree % perOctave] + (degree / perOctave) * 12;
}
} // namespace

void GenerativeEngine::prepare (double newSampleRate)
{
    if (! (std::isfinite (newSampleRate) && newSampleRate >= 1000.0 && newSampleRate <= 384000.0))
        throw std::invalid_argument ("Invalid generative engine sample rate");

    sampleRate = newSampleRate;
    reset();
}

void GenerativeEngine::reset() noexcept
{
    for (auto& v : voices)
        v.length = 0.0;

    clock.reset();
    sampleCounter = 0;
}

void GenerativeEngine::timeline (double ppq, bool resetVoices) noexcept
{
    if (resetVoices)
    {
        for (auto& v : voices)
            v.length = 0.0;

        sampleCounter = 0;
    }

    clock.timeline (ppq, sampleRate, config.tempo);
}

void GenerativeEngine::process (float* left, float* right, size_t n) noexcept
{
    if (left == nullptr || right == nullptr || n == 0)
        return;

    const auto sr = sampleRate;
    const auto fadeLength = sr * 0.03;

    for (size_t i = 0; i < n; ++i)
    {
        sampleOffset = static_cast<int> (i);
        clock.advance (sr, config.tempo, [this] (uint32_t) { schedule(); });

        // The vibrato depends only on the lane (through its pan), so it is worked out once per lane.
        double vibrato[numLanes];
        bool vibratoReady[numLanes] = { false, false, false, false };
        const auto seconds = static_cast<double> (sampleCounter) / sr;

        const auto tone = config.tone;
        const auto evolution = config.evolution;
        const auto decay = config.sustain * 1.6 + 0.15;

        double leftSum = 0.0, rightSum = 0.0;

        for (auto& v : voices)
        {
            if (! (v.age < v.length))
                continue;

            double env;
            if (v.shape == 0)
            {
                const auto t = v.age / sr;
                env = std::min ((1.0 - v.age / v.length) * 12.0, 1.0) * std::exp (-t / decay) * std::min (t * 180.0, 1.0);
            }
            else
            {
                const auto rise = std::sin (pi * (v.age / v.length)); // power 1.5 as x × sqrt(x)
                env = rise * std::sqrt (rise);
            }

            const auto lane = v.lane;
            if (! vibratoReady[lane])
            {
                vibrato[lane] = std::sin (seconds * 0.7 + v.pan * 3.0);
                vibratoReady[lane] = true;
            }

            v.phase = v.phase + (evolution * 0.0015 * vibrato[lane] + 1.0) * v.frequency * twoPi / sr;
            if (v.phase > twoPi)
                v.phase -= twoPi;

            // The 2nd and 3rd partials from the fundamental's sine and cosine (double and triple angle),
            // which saves two of the three sine evaluations per voice and sample.
            const auto sine = std::sin (v.phase);
            const auto cosine = std::cos (v.phase);
            const auto partials = sine + tone * 0.35 * (2.0 * sine * cosine) + tone * 0.14 * (sine * (3.0 - 4.0 * sine * sine));

            // The current lane level, so moving a level changes the sounding notes at once.
            const auto s = partials * env * v.amplitude * config.laneLevels[(size_t) lane];

            leftSum += s * laneGains.left[lane];
            rightSum += s * laneGains.right[lane];
            v.age += 1.0;
        }

        const auto fade = std::min (static_cast<double> (sampleCounter) / fadeLength, 1.0);
        ++sampleCounter;

        left[i] = static_cast<float> (std::tanh (leftSum) * fade);
        right[i] = static_cast<float> (std::tanh (rightSum) * fade);
    }

    // A note triggered between blocks belongs at the start of the next one.
    sampleOffset = 0;
}

void GenerativeEngine::schedule() noexcept
{
    namespace mr = musicalRandom;

    const auto s = clock.step;
    const auto mode = std::clamp (config.mode, 0, 3);
    const auto scale = std::clamp (config.scale, 0, 3);
    const auto perOctave = degreesPerOctave (scale);
    const auto chord = chordProgression[(s / 64u) % 4u];
    const auto seed = static_cast<uint32_t> (config.seed);
    const auto sustain = config.sustain;

    for (uint32_t k = 0; k < (uint32_t) numLanes; ++k)
    {
        const auto level = config.laneLevels[k];
        if (level == 0.0 || (mode == bassMode && k >= 2))
            continue;

        const auto period = lanePeriods[mode][k];
        uint32_t position, cycle;

        if (mode == loopsMode)
        {
            // A loop of `period` steps plays on its even positions.
            position = s % period;
            cycle = s / period;
            if ((position & 1u) != 0)
                continue;
        }
        else
        {
            if (s % period != 0)
                continue;
            position = s % 16u;
            cycle = s / 64u;
        }

        // A phrase that does not vary repeats the same draws every cycle; a varied one draws afresh.
        const auto offset = mr::draw (seed, k, cycle, mr::purpose::generativeVariation) < config.evolution
                              ? cycle * 31u
                              : 0u;
        const auto counter = offset + position;

        if (s != 0 && mr::draw (seed, k, counter, mr::purpose::generativeRest) > config.density * 0.88 + 0.12)
            continue;

        const auto degree = (mode == ensembleMode || mode == bassMode)
                              ? chord + arpeggioOffsets[position % 8u]
                              : static_cast<int> (std::floor (mr::draw (seed, k, counter, mr::purpose::generativeDegree) * perOctave));

        const auto base = mode == bassMode ? (k == 0 ? 36 : 48) : 36 + 12 * (int) k;

        double duration;
        int shape;
        if (mode == driftMode)                        { duration = sustain * 28.0 + 12.0; shape = 1; }
        else if (mode == ensembleMode && k == 0)      { duration = sustain * 10.0 + 4.0;  shape = 1; }
        else if (mode == loopsMode)                   { duration = sustain * 2.0 + 0.18;  shape = 0; }
        else                                          { duration = sustain * 3.0 + 0.18;  shape = 0; }

        const auto velocity = level * (mr::draw (seed, k, counter, mr::purpose::generativeVelocity) * 0.5 + 0.5);

        trigger (scaleNote (config.root, base, scale, degree), (int) k, duration, velocity, shape);

        // A triad pad under the bar's first note.
        if (mode == ensembleMode && k == 0)
            for (auto extra : { 2, 4 })
                trigger (scaleNote (config.root, base, scale, degree + extra), 0, duration, level * 0.35, 1);
    }
}

void GenerativeEngine::trigger (int note, int lane, double durationSeconds, double velocity, int shape) noexcept
{
    midiEmission.emit (sampleOffset, std::clamp (note, 0, 127), std::clamp (lane, 0, 15), velocity, durationSeconds);

    auto* chosen = &voices[0];
    auto found = false;
    for (auto& v : voices)
    {
        if (! v.sounding())
        {
            chosen = &v;
            found = true;
            break;
        }
    }

    if (! found)
    {
        // All sound: take the one nearest its end, the lowest index on ties.
        auto best = -1.0;
        for (auto& v : voices)
        {
            const auto progress = v.age / v.length;
            if (progress > best)
            {
                best = progress;
                chosen = &v;
            }
        }
    }

    const auto k = std::clamp (lane, 0, numLanes - 1);
    const auto level = config.laneLevels[(size_t) k];

    auto& v = *chosen;
    v.age = 0.0;
    v.length = durationSeconds * sampleRate;
    v.frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    v.phase = 0.0;
    // Divided by the level here and multiplied by the current level while rendering, so a later level
    // change scales the note; a silent lane has nothing to divide by and starts a silent voice.
    v.amplitude = level > 0.0 ? velocity * 0.11 / level : 0.0;
    v.pan = lanePans[k];
    v.shape = shape == 0 ? 0 : 1;
    v.lane = k;
}

void GenerativeEngine::emitActiveMidi() noexcept
{
    if (midiEmission.function == nullptr)
        return;

    for (const auto& v : voices)
    {
        const auto level = config.laneLevels[(size_t) v.lane];
        if (! v.sounding() || ! (level > 0.0))
            continue;

        const auto note = std::round (12.0 * std::log2 (v.frequency / 440.0) + 69.0);
        midiEmission.emit (0, (int) std::clamp (note, 0.0, 127.0), std::clamp (v.lane, 0, 15),
                           level * v.amplitude / 0.11, (v.length - v.age) / sampleRate);
    }
}

} // namespace zevrin
