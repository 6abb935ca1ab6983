#include "engines/SynthEngine.h"
#include "engines/PairMath.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zevrin
{

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;
constexpr double glideRate = 0.003;

enum NodeType
{
    oscillatorNode = 0,
    natureNode,
    filterNode,
    foldNode,
    echoNode,
    spaceNode,
    mixerNode,
    lfoNode,
    outputNode
};

enum Stage
{
    idle = 0,
    attack,
    decay,
    sustain,
    release
};

struct Scale
{
    int intervals[7];
    int length;
};

constexpr Scale scales[4] = {
    { { 0, 2, 3, 5, 7, 8, 10 }, 7 },  // natural minor
    { { 0, 2, 4, 5, 7, 9, 11 }, 7 },  // major
    { { 0, 3, 5, 7, 10, 0, 0 }, 5 },  // minor pentatonic
    { { 0, 2, 3, 5, 7, 9, 10 }, 7 },  // Dorian
};

// Phases step from [0, 1) by less than one cycle, so the floor is almost always 0 or 1; those two
// cases give the bits of the general form without its rounding call (zeros and negative values
// take the general form, which also turns -0 into +0).
inline double fractional (double x) noexcept
{
    if (x > 0.0 && x < 2.0)
        return x < 1.0 ? x : x - 1.0;
    return x - std::floor (x);
}
inline double clamp01 (double x) noexcept { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }
inline double finiteOrZero (double x) noexcept { return std::isfinite (x) ? x : 0.0; }

// Polynomial band-limited step correction around the wrap of a phase advancing by f per sample.
inline double blep (double x, double f) noexcept
{
    if (x < f)
    {
        const auto t = x / f;
        return t + t - t * t - 1.0;
    }
    if (x > 1.0 - f)
    {
        const auto t = (x - 1.0) / f;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

inline double saw (double x, double f) noexcept { return (2.0 * x - 1.0) - blep (x, f); }

inline int wrapIndex (int i, int n) noexcept { return ((i % n) + n) % n; }

// A node's lines after a clear: a position not written since reads as 0, as zeroed memory would.
inline double readLine (const std::vector<float>& line, int i, int32_t written) noexcept
{
    return i < written ? static_cast<double> (line[(size_t) i]) : 0.0;
}

// Lines are emptied by forgetting what was written, in constant time, not by zeroing them.
inline void clearLines (SynthEngine::State& s) noexcept
{
    s.writeIndex = 0;
    s.written = 0;
}

inline void advanceWrite (SynthEngine::State& s, int n) noexcept
{
    s.writeIndex = (s.writeIndex + 1) % n;
    if (s.written < n)
        ++s.written;
}

// Keeps the step, the sub-tick and the swing parity while never overflowing.
constexpr int32_t tickWrap = 64 * (1 << 24);
} // namespace

SynthEngine::SynthEngine()
{
    for (auto& s : states)
        s.nodeId = s.nodeType = -1;
    forgetPhaseSteps();
}

void SynthEngine::prepare (double newSampleRate)
{
    if (! std::isfinite (newSampleRate) || newSampleRate < 1000.0 || newSampleRate > 384000.0)
        throw std::invalid_argument ("Invalid synth sample rate");

    const auto length = static_cast<size_t> (std::ceil (2.0 * newSampleRate));
    for (auto& s : states)
    {
        s.leftLine.assign (length, 0.0f);
        s.rightLine.assign (length, 0.0f);
    }
    sampleRate = newSampleRate;
    forgetPhaseSteps();
    reset();
}

void SynthEngine::forgetPhaseSteps() noexcept
{
    for (auto& perVoice : phaseSteps)
        perVoice.fill ({ -1, 0.0, 0.0 });
}

void SynthEngine::configure (const SynthConfig& newConfig) noexcept
{
    const bool needsReset = newConfig.valid != config.valid || newConfig.mode != config.mode
                         || newConfig.seed != config.seed;
    config = newConfig;
    config.nodeCount = std::clamp (config.nodeCount, 0, (int32_t) maxNodes);
    config.cableCount = std::clamp (config.cableCount, 0, (int32_t) SynthConfig::maxCables);

    for (int i = 0; i < config.nodeCount; ++i)
    {
        const auto& node = config.nodes[(size_t) i];
        auto& s = states[(size_t) i];
        if (s.nodeId == node.id && s.nodeType == node.type)
            continue;

        s.nodeId = node.id;
        s.nodeType = node.type;
        s.current = node.values;
        clearLines (s);
        s.phase = s.noise = s.filterA = s.filterB = 0.0;
        s.output = { 0.0, 0.0 };
    }

    rebuildInputs();

    if (needsReset)
        reset();
}

void SynthEngine::rebuildInputs() noexcept
{
    inputCount.fill (0);
    for (int c = 0; c < config.cableCount; ++c)
    {
        const auto& cable = config.cables[(size_t) c];
        const bool inRange = cable.from >= 0 && cable.from < config.nodeCount && cable.to >= 0
                          && cable.to < config.nodeCount && cable.target >= -1 && cable.target <= 3;
        if (inRange)
        {
            auto& count = inputCount[(size_t) cable.to];
            inputs[(size_t) cable.to][(size_t) count++] = static_cast<int8_t> (c);
        }
    }
}

void SynthEngine::reset() noexcept
{
    tickCountdown = 0.0;
    tickCounter = 0;
    for (auto& v : voices)
        v = Voice();
    heldKeys.fill (false);
    randomState = static_cast<uint32_t> (config.seed);

    for (auto& s : states)
    {
        clearLines (s);
        s.filterA = s.filterB = 0.0;
        s.output = { 0.0, 0.0 };
    }
}

double SynthEngine::draw() noexcept
{
    randomState = randomState * 1664525u + 1013904223u;
    return static_cast<double> (randomState) / 4294967296.0;
}

double SynthEngine::stepSamples() const noexcept
{
    return sampleRate * 60.0 / config.tempo / config.division;
}

void SynthEngine::start (int note, double velocity, double gateSamples) noexcept
{
    int chosen = -1;
    for (int i = 0; i < numVoices && chosen < 0; ++i)
        if (voices[(size_t) i].stage == idle)
            chosen = i;

    if (chosen < 0)
    {
        chosen = 0;
        for (int i = 1; i < numVoices; ++i)
            if (voices[(size_t) i].level < voices[(size_t) chosen].level)
                chosen = i;
    }

    auto& v = voices[(size_t) chosen];
    v = Voice();
    v.note = note;
    v.velocity = std::isfinite (velocity) ? clamp01 (velocity) : 0.0;
    v.stage = attack;
    v.gate = gateSamples;

    if (gateSamples > 0.0 && midiEmission.function != nullptr)
        midiEmission.emit (sampleOffset, std::clamp (note, 0, 127), 0, velocity, gateSamples / sampleRate);
}

void SynthEngine::holdKey (int note) noexcept
{
    if (note >= 0 && note < 128)
        heldKeys[(size_t) note] = true;
}

void SynthEngine::noteOff (int note) noexcept
{
    if (note < 0 || note > 127)
        return;

    heldKeys[(size_t) note] = false;
    if (config.mode != 0)
        return;

    for (auto& v : voices)
    {
        if (v.note == note && v.stage >= attack && v.stage <= sustain)
        {
            v.stage = release;
            v.releaseStart = v.level;
        }
    }
}

void SynthEngine::releaseAll() noexcept
{
    heldKeys.fill (false);
    for (auto& v : voices)
    {
        if (v.stage != idle)
        {
            v.stage = release;
            v.releaseStart = v.level;
        }
    }
}

void SynthEngine::sequence() noexcept
{
    const int t = tickCounter;
    const int stepIndex = (t / 4) % SynthConfig::stepCount;
    const int subTick = t % 4;

    if (subTick == 0)
        stepChance = draw();

    const auto& step = config.steps[(size_t) stepIndex];
    const int ratchet = std::clamp ((int) step.ratchet, 1, 4);
    const int k = std::max (1, 4 / ratchet);
    const bool plays = step.on && step.chance > stepChance && subTick % k == 0
                    && (ratchet == 4 || subTick < k * ratchet);

    if (plays)
    {
        // At most 128 keys × 4 octaves; lives on the stack.
        int pool[128 * 4];
        int count = 0;
        const int octaves = std::clamp ((int) config.octaves, 1, 4);

        if (config.mode == 1)
        {
            for (int o = 0; o < octaves; ++o)
                for (int key = 0; key < 128; ++key)
                    if (heldKeys[(size_t) key])
                        pool[count++] = key + 12 * o;
        }
        else
        {
            const auto& scale = scales[std::clamp ((int) config.scale, 0, 3)];
            count = octaves * scale.length;
            for (int j = 0; j < count; ++j)
                pool[j] = scale.intervals[j % scale.length] + config.root + 48 + 12 * (j / scale.length);
        }

        if (count > 0)
        {
            int index = config.mode == 1 ? stepIndex : (int) step.degree;
            switch (config.direction)
            {
                case 1:
                    index = count - 1 - wrapIndex (index, count);
                    break;
                case 2:
                {
                    const int p = 2 * count - 2;
                    const int i = wrapIndex (index, std::max (1, p));
                    index = i < count ? i : p - i;
                    break;
                }
                case 3:
                    index = static_cast<int> (draw() * count);
                    break;
                default:
                    break;
            }

            const int note = std::min (pool[wrapIndex (index, count)], 108);
            const double gate = std::max (step.gate, 0.04) * stepSamples() / ratchet;
            start (note, step.velocity, gate);
        }
    }

    tickCounter = (tickCounter + 1) % tickWrap;
}

void SynthEngine::runEnvelopes() noexcept
{
    const auto a = config.envelope[0], d = config.envelope[1], s = config.envelope[2], r = config.envelope[3];
    const auto attackStep = 1.0 / ((3.0 * a + 0.003) * sampleRate);
    const auto decayStep = (1.0 - s) / ((2.0 * d + 0.02) * sampleRate);
    const auto releaseSamples = (5.0 * r + 0.025) * sampleRate;

    for (auto& v : voices)
    {
        if (v.gate > 0.0)
        {
            v.gate -= 1.0;
            if (v.gate <= 0.0 && v.stage >= attack && v.stage <= sustain)
            {
                v.stage = release;
                v.releaseStart = v.level;
            }
        }

        switch (v.stage)
        {
            case attack:
                v.level += attackStep;
                if (v.level >= 1.0)
                {
                    v.level = 1.0;
                    v.stage = decay;
                }
                break;
            case decay:
                v.level -= decayStep;
                if (v.level <= s)
                {
                    v.level = s;
                    v.stage = sustain;
                }
                break;
            case release:
                v.level -= v.releaseStart / releaseSamples;
                if (v.level <= 0.0)
                {
                    v.level = 0.0;
                    v.stage = idle;
                }
                break;
            default:
                break;
        }
    }
}

namespace
{
using PairBits = int64_t __attribute__ ((vector_size (16)));

inline DoublePair loadPair (const double* p) noexcept
{
    DoublePair v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

inline void storePair (double* p, DoublePair v) noexcept { __builtin_memcpy (p, &v, sizeof v); }

// fractional() on two lanes with the same bits: the usual in-range wrap on both lanes at once, the
// general form lane by lane otherwise.
inline DoublePair fractionalPair (DoublePair x) noexcept
{
    const DoublePair zero = { 0.0, 0.0 }, one = { 1.0, 1.0 }, two = { 2.0, 2.0 };
    const PairBits inside = (x > zero) & (x < two);
    if (inside[0] != 0 && inside[1] != 0)
        return x - (DoublePair) ((x >= one) & (PairBits) one);
    return DoublePair { fractional (x[0]), fractional (x[1]) };
}
} // namespace

// Oscillator and nature nodes, once per sounding voice, one instance per kind and wave so no wave
// test runs per voice. The passes keep every value and the order of every draw and sum as one
// voice after another would give them, while the phases and sines go through several voices at a
// time: first each voice's phase step (and, for nature, its draws and the shared noise), then the
// phases in pairs, then the sines, then the waves summed in voice order.
template <bool oscillator, int wave>
void SynthEngine::runVoicesOf (int position, const std::array<double, 4>& w, State& S, double slowSine,
                               double slowTriple, double& outL, double& outR) noexcept
{
    const int count = soundingCount;
    if (count == 0)
        return;

    const auto sr = sampleRate;
    const auto at = (size_t) position;
    const double pitchOffset = oscillator ? (w[2] - 0.5) * 48.0 : 0.0;
    const double noiseRate = 0.25 * w[2] + 0.002;
    constexpr bool detuned = oscillator && wave == 4;

    alignas (16) double f[numVoices], p[numVoices], gain[numVoices], q1[numVoices], q2[numVoices];
    alignas (16) double noise[numVoices], e[numVoices];
    bool drop[numVoices];

    // The exponential is the costliest part of a held chord: phase steps are recomputed only when
    // the note or the pitch offset moved, and then two voices at a time.
    {
        alignas (16) double exponents[numVoices + 1];
        int8_t moved[numVoices];
        int movedCount = 0;
        for (int k = 0; k < count; ++k)
        {
            const auto i = (size_t) soundingVoices[(size_t) k];
            const auto& step = phaseSteps[i][at];
            const int note = voices[i].note;
            if (step.note != note || step.pitchOffset != pitchOffset)
            {
                exponents[movedCount] = (note - 69 + pitchOffset) / 12.0;
                moved[movedCount++] = (int8_t) k;
            }
        }
        exponents[movedCount] = 1.0; // pads the last pair

        const DoublePair reference = { 440.0, 440.0 }, rate = { sr, sr }, limit = { 0.45, 0.45 };
        for (int m = 0; m < movedCount; m += 2)
        {
            const DoublePair ratio = reference * exp2Pair (loadPair (exponents + m)) / rate;
            const DoublePair stepped = limit < ratio ? limit : ratio; // std::min (ratio, 0.45)
            for (int lane = 0; lane < 2 && m + lane < movedCount; ++lane)
            {
                const auto i = (size_t) soundingVoices[(size_t) moved[m + lane]];
                phaseSteps[i][at] = { voices[i].note, pitchOffset, stepped[lane] };
            }
        }
    }

    for (int k = 0; k < count; ++k)
    {
        const auto i = (size_t) soundingVoices[(size_t) k];
        f[k] = phaseSteps[i][at].f;

        const auto& ph = voices[i].phases[at];
        p[k] = ph[0];
        if constexpr (detuned)
        {
            q1[k] = ph[1];
            q2[k] = ph[2];
        }
        if constexpr (! oscillator)
        {
            e[k] = 2.0 * draw() - 1.0;
            S.noise = S.noise + (e[k] - S.noise) * noiseRate;
            noise[k] = S.noise;
            if constexpr (wave == 1)
                drop[k] = draw() > 0.995 - 0.02 * w[3];
        }
    }

    // An odd count pads its last pair with a lane that is computed and never used.
    const int padded = (count + 1) & ~1;
    if (count != padded)
    {
        f[count] = q1[count] = q2[count] = 0.0;
        p[count] = 0.5;
    }

    const DoublePair level = { w[1], w[1] }, scale = { 0.16, 0.16 };
    const double down = 1.0 - 0.025 * w[3], up = 1.0 + 0.025 * w[3];
    for (int k = 0; k < padded; k += 2)
    {
        const auto step = loadPair (f + k);
        storePair (p + k, fractionalPair (loadPair (p + k) + step));
        storePair (gain + k, loadPair (soundingLevels.data() + k) * level * scale);
        if constexpr (detuned)
        {
            storePair (q1 + k, fractionalPair (loadPair (q1 + k) + step * down));
            storePair (q2 + k, fractionalPair (loadPair (q2 + k) + step * up));
        }
    }

    for (int k = 0; k < count; ++k)
    {
        auto& ph = voices[(size_t) soundingVoices[(size_t) k]].phases[at];
        ph[0] = p[k];
        if constexpr (detuned)
        {
            ph[1] = q1[k];
            ph[2] = q2[k];
        }
    }

    // The sine arguments, exactly as the one-voice formulas write them.
    alignas (16) double arguments[numVoices], sine[numVoices], argumentsB[numVoices], sineB[numVoices];
    constexpr bool sined = oscillator ? (wave == 0 || wave == 5) : wave != 1;
    if constexpr (sined)
    {
        for (int k = 0; k < count; ++k)
        {
            if constexpr (oscillator)
                arguments[k] = wave == 0 ? twoPi * p[k] : 2.0 * (twoPi * p[k]);
            else if constexpr (wave == 0)
                arguments[k] = pi * p[k];
            else if constexpr (wave == 2)
                arguments[k] = twoPi * p[k] + 5.0 * slowSine;
            else if constexpr (wave == 3)
            {
                arguments[k] = twoPi * p[k];
                argumentsB[k] = 2.73 * twoPi * p[k];
            }
            else
                arguments[k] = 2.0 * twoPi * p[k] + 3.0 * slowTriple;
        }
        sines (arguments, sine, (size_t) count);
        if constexpr (! oscillator && wave == 3)
            sines (argumentsB, sineB, (size_t) count);
    }

    // FM takes a second sine of the first.
    if constexpr (oscillator && wave == 5)
    {
        const double depth = 5.0 * w[3] + 0.2;
        for (int k = 0; k < count; ++k)
            arguments[k] = twoPi * p[k] + depth * sine[k];
        sines (arguments, sine, (size_t) count);
    }

    for (int k = 0; k < count; ++k)
    {
        const double pk = p[k], fk = f[k];
        double l = 0.0, r = 0.0;

        if constexpr (oscillator)
        {
            if constexpr (wave == 0 || wave == 5)
                l = sine[k];
            else if constexpr (wave == 1)
                l = 1.0 - 4.0 * std::abs (pk - 0.5);
            else if constexpr (wave == 2)
                l = saw (pk, fk);
            else if constexpr (wave == 3)
                l = (pk < 0.5 ? 1.0 : -1.0) + blep (pk, fk) - blep (fractional (pk + 0.5), fk);
            else
            {
                const double main = saw (pk, fk);
                l = 0.5 * (main + saw (q1[k], fk));
                r = 0.5 * (main + saw (q2[k], fk));
            }
        }
        else
        {
            if constexpr (wave == 0)
                l = 0.9 * noise[k] * (0.7 + 0.3 * sine[k]);
            else if constexpr (wave == 1)
                l = drop[k] ? e[k] * 0.8 : e[k] * 0.06;
            else if constexpr (wave == 2)
                l = 0.7 * noise[k] + 0.09 * sine[k];
            else if constexpr (wave == 3)
                l = 0.18 * (sine[k] + 0.4 * sineB[k]) * (0.5 + 0.5 * slowSine);
            else
                l = 0.3 * std::max (0.0, slowSine) * sine[k];
        }

        if constexpr (detuned)
        {
            outL += gain[k] * l;
            outR += gain[k] * r;
        }
        else
        {
            const double part = gain[k] * l;
            outL += part;
            outR += part;
        }
    }
}

void SynthEngine::runVoices (int position, bool oscillator, const std::array<double, 4>& w, State& S,
                             double& outL, double& outR) noexcept
{
    const int wave = static_cast<int> (std::round (w[0] * (oscillator ? 5.0 : 4.0)));

    // The slow phase is the same for every voice this sample.
    double slowSine = 0.0, slowTriple = 0.0;
    if (! oscillator)
    {
        const double s = S.phase;
        const auto slow = sinePair (DoublePair { twoPi * s, 3.0 * twoPi * s });
        slowSine = slow[0];
        slowTriple = wave == 4 ? slow[1] : 0.0;
    }
    S.phase = fractional (S.phase + (3.0 * w[3] + 0.1) / sampleRate);

    if (oscillator)
    {
        switch (wave)
        {
            case 0: runVoicesOf<true, 0> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 1: runVoicesOf<true, 1> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 2: runVoicesOf<true, 2> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 3: runVoicesOf<true, 3> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 5: runVoicesOf<true, 5> (position, w, S, slowSine, slowTriple, outL, outR); break;
            default: runVoicesOf<true, 4> (position, w, S, slowSine, slowTriple, outL, outR); break;
        }
    }
    else
    {
        switch (wave)
        {
            case 0: runVoicesOf<false, 0> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 1: runVoicesOf<false, 1> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 2: runVoicesOf<false, 2> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 3: runVoicesOf<false, 3> (position, w, S, slowSine, slowTriple, outL, outR); break;
            default: runVoicesOf<false, 4> (position, w, S, slowSine, slowTriple, outL, outR); break;
        }
    }
}

void SynthEngine::runNode (int position, double& outLeft, double& outRight) noexcept
{
    const int n = config.order[(size_t) position];
    if (n < 0 || n >= config.nodeCount)
        return;

    const auto& node = config.nodes[(size_t) n];
    auto& S = states[(size_t) n];

    // The glide of the four values, two at a time (the same operations lane by lane).
    std::array<double, 4> w;
    const DoublePair rate = { glideRate, glideRate };
    for (size_t k = 0; k < 4; k += 2)
    {
        const auto current = loadPair (S.current.data() + k);
        const auto glided = current + (loadPair (node.values.data() + k) - current) * rate;
        storePair (S.current.data() + k, glided);
        storePair (w.data() + k, glided);
    }

    double L = 0.0, R = 0.0;
    for (int c = 0; c < inputCount[(size_t) n]; ++c)
    {
        const auto& cable = config.cables[(size_t) inputs[(size_t) n][(size_t) c]];
        const auto& src = states[(size_t) cable.from].output;
        if (cable.target < 0)
        {
            L += cable.amount * src[0];
            R += cable.amount * src[1];
        }
        else
        {
            w[(size_t) cable.target] += cable.amount * (src[0] + src[1]) / 2.0;
        }
    }
    const DoublePair zero = { 0.0, 0.0 }, one = { 1.0, 1.0 };
    for (size_t k = 0; k < 4; k += 2)
    {
        const auto x = loadPair (w.data() + k);
        storePair (w.data() + k, x < zero ? zero : (x > one ? one : x)); // clamp01 on both lanes
    }

    const auto sr = sampleRate;
    double outL = 0.0, outR = 0.0;

    switch (node.type)
    {
        case oscillatorNode:
        case natureNode:
            runVoices (position, node.type == oscillatorNode, w, S, outL, outR);
            break;

        case filterNode:
        {
            auto& memo = nodeMemos[(size_t) n];
            if (! (memo.type == filterNode && memo.input == w[0] && memo.sampleRate == sr))
            {
                const double fc = std::min (40.0 * std::pow (2.0, 8.5 * w[0]), 0.15 * sr);
                memo = { filterNode, w[0], sr, 2.0 * std::sin (pi * fc / sr), 0.0 };
            }
            const double g = memo.first;
            const double q = 1.95 - 1.7 * w[1];
            const double u = std::tanh ((1.0 + 5.0 * w[2]) * (L + R) / 2.0);
            const double low = S.filterA + g * S.filterB;
            const double band = S.filterB + g * (u - low - q * S.filterB);
            // Bounded states keep a resonant filter from running away into the nodes after it.
            S.filterA = finiteOrZero (std::clamp (low, -4.0, 4.0));
            S.filterB = finiteOrZero (std::clamp (band, -4.0, 4.0));
            outL = L * (1.0 - w[3]) + S.filterA * w[3];
            outR = R * (1.0 - w[3]) + S.filterA * w[3];
            break;
        }

        case foldNode:
        {
            const double h = 12.0 * w[0] + 1.0;
            outL = w[3] * ((1.0 - w[2]) * L + w[2] * std::sin (h * L));
            outR = w[3] * ((1.0 - w[2]) * R + w[2] * std::sin (h * R));
            break;
        }

        case echoNode:
        {
            const int N = static_cast<int> (S.leftLine.size());
            const int d = static_cast<int> ((1.4 * w[0] + 0.035) * sr);
            const int wi = S.writeIndex;
            const double r = readLine (S.leftLine, wrapIndex (wi - d, N), S.written);
            S.filterA = finiteOrZero (S.filterA + (0.05 + 0.6 * (1.0 - w[2])) * (r - S.filterA));
            S.leftLine[(size_t) wi] = static_cast<float> (finiteOrZero (std::tanh ((L + R) / 2.0 + 0.9 * w[1] * S.filterA)));
            outL = L * (1.0 - w[3]) + r * w[3];
            outR = R * (1.0 - w[3]) + S.filterA * w[3];
            advanceWrite (S, N);
            break;
        }

        case spaceNode:
        {
            const int N = static_cast<int> (S.leftLine.size());
            const int d = static_cast<int> ((0.19 * w[0] + 0.041) * sr);
            const int d2 = static_cast<int> (d * 1.37);
            const int wi = S.writeIndex;
            const double rL = readLine (S.leftLine, wrapIndex (wi - d, N), S.written);
            const double rR = readLine (S.rightLine, wrapIndex (wi - d2, N), S.written);
            const double c = 0.05 + 0.6 * (1.0 - w[2]);
            S.filterA = finiteOrZero (S.filterA + c * (rL - S.filterA));
            S.filterB = finiteOrZero (S.filterB + c * (rR - S.filterB));
            const double fb = 0.35 + 0.55 * w[1];
            S.leftLine[(size_t) wi] = static_cast<float> (finiteOrZero (std::tanh (L + fb * S.filterB)));
            S.rightLine[(size_t) wi] = static_cast<float> (finiteOrZero (std::tanh (R + fb * S.filterA)));
            outL = L * (1.0 - w[3]) + rL * w[3];
            outR = R * (1.0 - w[3]) + rR * w[3];
            advanceWrite (S, N);
            break;
        }

        case mixerNode:
        case outputNode:
        {
            const double mid = (L + R) / 2.0;
            const double side = (L - R) * w[2];
            auto& memo = nodeMemos[(size_t) n];
            if (! (memo.type == mixerNode && memo.input == w[1]))
                memo = { mixerNode, w[1], 0.0, std::cos (w[1] * pi / 2.0), std::sin (w[1] * pi / 2.0) };
            outL = memo.first * w[0] * (mid + side);
            outR = memo.second * w[0] * (mid - side);
            break;
        }

        case lfoNode:
        {
            S.phase = fractional (S.phase + (15.0 * w[0] * w[0] + 0.02) / sr);
            const int shape = static_cast<int> (std::round (w[1] * 2.0));
            const double wave = shape == 0   ? std::sin (twoPi * S.phase)
                              : shape == 1 ? 1.0 - 4.0 * std::abs (S.phase - 0.5)
                                           : (S.phase < 0.5 ? 1.0 : -1.0);
            outL = outR = wave * w[2] + (w[3] - 0.5);
            break;
        }

        default:
            break;
    }

    S.output = { finiteOrZero (outL), finiteOrZero (outR) };
    if (node.type == outputNode)
    {
        outLeft = S.output[0];
        outRight = S.output[1];
    }
}

void SynthEngine::process (float* left, float* right, size_t n, int firstSampleOffset) noexcept
{
    if (! config.valid || n == 0 || left == nullptr || right == nullptr || states[0].leftLine.empty())
        return;

    for (size_t i = 0; i < n; ++i)
    {
        sampleOffset = firstSampleOffset + static_cast<int> (i);

        if (config.mode != 0)
        {
            const double c = tickCountdown;
            tickCountdown = c - 1.0;
            if (c <= 0.0)
            {
                sequence();
                const int played = ((tickCounter + tickWrap - 1) % tickWrap) / 4;
                const double s = played % 2 == 0 ? 1.0 : -1.0;
                tickCountdown += (1.0 + s * config.swing * 0.45) * stepSamples() * 0.25;
            }
        }

        runEnvelopes();

        // The voices' stages and levels stay put while the nodes run: list the sounding ones once.
        soundingCount = 0;
        for (size_t v = 0; v < voices.size(); ++v)
        {
            if (voices[v].stage == idle)
                continue;
            soundingVoices[(size_t) soundingCount] = (int8_t) v;
            soundingLevels[(size_t) soundingCount++] = voices[v].level * voices[v].velocity;
        }

        double outL = 0.0, outR = 0.0;
        for (int j = 0; j < config.nodeCount; ++j)
            runNode (j, outL, outR);

        left[i] = static_cast<float> (std::tanh (1.3 * outL));
        right[i] = static_cast<float> (std::tanh (1.3 * outR));
    }
}

} // namespace zevrin
