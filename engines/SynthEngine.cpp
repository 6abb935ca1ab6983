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
// static_cast<int> (std::round (x)) without the call for the small non-negative values wave and
// shape numbers come from (x minus its truncation is exact, so the half-way test is too).
inline int roundedIndex (double x) noexcept
{
    if (x >= 0.0 && x < 1024.0)
    {
        const int i = static_cast<int> (x);
        return x - i >= 0.5 ? i + 1 : i;
    }
    return static_cast<int> (std::round (x));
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
    useVoicePath (quadsInRegisters);
}

namespace
{
int widestVoicePath() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool manyRegisters = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f") != 0 && __builtin_cpu_supports ("avx512vl") != 0;
    }();
    if (pairMath::hasWideRegisters)
        return manyRegisters ? SynthEngine::quadsInRegisters : SynthEngine::quads;
#endif
    return SynthEngine::pairs;
}
} // namespace

int SynthEngine::useVoicePath (int path) noexcept
{
    voicePath = std::clamp (path, (int) pairs, widestVoicePath());
    return voicePath;
}

void SynthEngine::prepareState (double newSampleRate)
{
    if (! std::isfinite (newSampleRate) || newSampleRate < 1000.0 || newSampleRate > 384000.0)
        throw std::invalid_argument ("Invalid synth sample rate");

    sampleRate = newSampleRate;
    prepared = true;
    forgetPhaseSteps();
    reset();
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
    prepareState (newSampleRate);
}

void SynthEngine::prepareWithoutLines (double newSampleRate)
{
    // The reset clears every node's lines by forgetting what was written, so their memory is
    // never read.
    prepareState (newSampleRate);
}

size_t SynthEngine::lineLength (int nodeType, int channel, double rate) noexcept
{
    // The delay expressions of the echo and space nodes with their values at the top (1), which
    // no working value passes.
    if (nodeType == echoNode && channel == 0)
        return static_cast<size_t> (static_cast<int> ((1.4 * 1.0 + 0.035) * rate)) + 1;
    if (nodeType == spaceNode)
    {
        const int d = static_cast<int> ((0.19 * 1.0 + 0.041) * rate);
        return static_cast<size_t> (static_cast<int> (d * 1.37)) + 1;
    }
    return 0;
}

bool SynthEngine::holdsLines() const noexcept
{
    for (int n = 0; n < config.nodeCount; ++n)
    {
        const auto type = config.nodes[(size_t) n].type;
        if (type != echoNode && type != spaceNode)
            continue;

        // The node runs on its left line's length; a space node reads its right line the same way.
        const auto& s = states[(size_t) n];
        const auto length = s.leftLine.size();
        if (length < lineLength (type, 0, sampleRate) || (size_t) s.writeIndex >= length
            || (type == spaceNode && s.rightLine.size() != length))
            return false;
    }
    return true;
}

void SynthEngine::forgetPhaseSteps() noexcept
{
    for (auto& steps : phaseSteps)
    {
        steps.note.fill (std::numeric_limits<double>::quiet_NaN()); // equal to no note
        steps.pitchOffset.fill (0.0);
        steps.f.fill (0.0);
    }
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
    audioInputCount.fill (0);
    valueInputCount.fill (0);
    for (int c = 0; c < config.cableCount; ++c)
    {
        const auto& cable = config.cables[(size_t) c];
        const bool inRange = cable.from >= 0 && cable.from < config.nodeCount && cable.to >= 0
                          && cable.to < config.nodeCount && cable.target >= -1 && cable.target <= 3;
        if (! inRange)
            continue;
        const auto to = (size_t) cable.to;
        if (cable.target < 0)
            audioInputs[to][(size_t) audioInputCount[to]++] = { cable.from, cable.target, cable.amount };
        else
            valueInputs[to][(size_t) valueInputCount[to]++] = { cable.from, cable.target, cable.amount };
    }
}

void SynthEngine::reset() noexcept
{
    tickCountdown = 0.0;
    tickCounter = 0;
    for (auto& v : voices)
        v = Voice();
    for (auto& atPosition : phases)
        for (auto& row : atPosition)
            row.fill (0.0);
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
    for (auto& atPosition : phases)
        for (auto& row : atPosition)
            row[(size_t) chosen] = 0.0;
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
inline DoublePair loadPair (const double* p) noexcept
{
    DoublePair v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

inline void storePair (double* p, DoublePair v) noexcept { __builtin_memcpy (p, &v, sizeof v); }

// The register widths the voices run in: pairs everywhere, fours where the processor has 256-bit
// registers. Each kernel below is written once for any width and does the same operations lane by
// lane, so both widths give the same bits.
struct TwoLanes
{
    using Vector = DoublePair;
    using Bits = int64_t __attribute__ ((vector_size (16)));
};

struct FourLanes
{
    using Vector = double __attribute__ ((vector_size (32)));
    using Bits = int64_t __attribute__ ((vector_size (32)));
};

template <typename T>
__attribute__ ((always_inline)) inline void loadLanes (T& v, const void* p) noexcept
{
    __builtin_memcpy (&v, p, sizeof v);
}

template <typename T>
__attribute__ ((always_inline)) inline void storeLanes (void* p, const T& v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}

using pairMath::anyLane;

// fractional() on every lane with the same bits: the usual in-range wrap on all lanes at once, the
// general form lane by lane otherwise.
template <typename Vector, typename Bits>
__attribute__ ((always_inline)) inline void fractionalLanes (Vector& x) noexcept
{
#if ZEVRIN_WIDE_BUILTINS
    if constexpr (sizeof (Vector) == 32)
    {
        // 256-bit registers come with a floor: x - floor(x) is fractional() on every input (the
        // in-range cases subtract exactly 0 or 1, as it does).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
        x = x - __builtin_ia32_roundpd256 (x, 0x09);
#pragma GCC diagnostic pop
        return;
    }
#endif
    const Vector one = Vector {} + 1.0;
    const Bits outside = ~((x > 0.0) & (x < 2.0));
    if (! anyLane (outside))
    {
        x = x - (Vector) ((x >= one) & (Bits) one);
        return;
    }
    for (size_t i = 0; i < sizeof (Vector) / sizeof (double); ++i)
        x[i] = fractional (x[i]);
}

// Stores the new value in the lanes whose mask is set and keeps the old one in the others.
template <typename Vector, typename Bits>
__attribute__ ((always_inline)) inline void storeLanesWhere (double* p, const Bits& mask, const Vector& chosen,
                                                             const Vector& kept) noexcept
{
    storeLanes (p, (Vector) (((Bits) chosen & mask) | ((Bits) kept & ~mask)));
}
} // namespace

// Every pass of the voice kernel reads only the registers an earlier pass wrote (those with a
// sounding voice), which the compiler cannot follow through the unrolled passes.
#pragma GCC diagnostic push
#if ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Oscillator and nature nodes, once per sounding voice, one instance per kind and wave so no wave
// test runs per voice. The passes keep every value and the order of every draw and sum as one
// voice after another would give them, while phases, exponentials and sines go through a register
// of voices at a time: first the draws and the shared noise voice by voice (nature), then per
// register of voices the phase steps, phases and sines (lanes of silent voices are computed and
// dropped, their phases kept), then the waves summed in voice order.
template <typename Lanes, bool everyVoice, bool oscillator, int wave>
__attribute__ ((always_inline)) inline void SynthEngine::runVoicesOf (int position, const std::array<double, 4>& w, State& S,
                                                                     double slowSine, double slowTriple, double& outL,
                                                                     double& outR) noexcept
{
    using Vector = typename Lanes::Vector;
    using Bits = typename Lanes::Bits;
    constexpr int lanes = sizeof (Vector) / sizeof (double);
    static_assert (numVoices % lanes == 0);

    const int count = soundingCount;
    if (count == 0)
        return;

    const auto sr = sampleRate;
    const auto at = (size_t) position;
    const double pitchOffset = oscillator ? (w[2] - 0.5) * 48.0 : 0.0;
    const double noiseRate = 0.25 * w[2] + 0.002;
    constexpr bool detuned = oscillator && wave == 4;
    // The kinds whose wave is a sine (of the phase) are worked out lane by lane; the others voice
    // by voice in the sum.
    constexpr bool sined = oscillator ? (wave == 0 || wave == 5) : wave != 1;

    auto& steps = phaseSteps[at];
    auto& main = phases[at][0];
    auto& lower = phases[at][1];
    auto& upper = phases[at][2];

    alignas (32) double e[numVoices], noise[numVoices], parts[numVoices], gains[numVoices];
    bool drop[numVoices];

    if constexpr (! oscillator)
    {
        if constexpr (wave == 0 || wave == 2)
            std::fill (noise, noise + numVoices, 0.0); // silent lanes read it too
        // Every landscape draws and moves the noise; only some sound them.
        for (int k = 0; k < count; ++k)
        {
            const auto i = (size_t) soundingVoices[(size_t) k];
            const double drawn = 2.0 * draw() - 1.0;
            S.noise = S.noise + (drawn - S.noise) * noiseRate;
            if constexpr (wave == 0 || wave == 2)
                noise[i] = S.noise;
            if constexpr (wave == 1)
            {
                e[i] = drawn;
                drop[i] = draw() > 0.995 - 0.02 * w[3];
            }
        }
    }

    const Vector level = Vector {} + w[1], limit = Vector {} + 0.45;
    const double down = 1.0 - 0.025 * w[3], up = 1.0 + 0.025 * w[3];
    const double depth = 5.0 * w[3] + 0.2;
    const double swell = 0.5 + 0.5 * slowSine, sway = 0.3 * std::max (0.0, slowSine);

    // The registers holding at least one sounding voice. Each pass below goes through all of them
    // before the next starts, so their independent chains (an exponential, a sine) overlap.
    unsigned active = 0;
    for (size_t c = 0; c < (size_t) numVoices; c += lanes)
    {
        Bits sounding;
        loadLanes (sounding, soundingMasks.data() + c);
        if (anyLane (sounding))
            active |= 1u << (c / lanes);
    }

    // The exponential is the costliest part of a held chord: phase steps are recomputed only when
    // a note or the pitch offset moved (for the whole register: the others get their own value
    // again).
#pragma GCC unroll 8
    for (size_t c = 0; c < (size_t) numVoices; c += lanes)
    {
        if (! everyVoice && (active >> (c / lanes) & 1u) == 0)
            continue;
        Vector offsets, notes, known;
        loadLanes (offsets, steps.pitchOffset.data() + c);
        loadLanes (notes, voiceNotes.data() + c);
        loadLanes (known, steps.note.data() + c);
        if (! anyLane ((Bits) ((offsets != pitchOffset) | (known != notes))))
            continue;
        const Vector exponents = (notes - 69.0 + pitchOffset) / 12.0;
        Vector power;
        pairMath::exp2Lanes<Vector, Bits> (exponents, power);
        const Vector ratio = 440.0 * power / sr;
        const Vector stepped = limit < ratio ? limit : ratio; // std::min (ratio, 0.45)
        storeLanes (steps.f.data() + c, stepped);
        storeLanes (steps.note.data() + c, notes);
        storeLanes (steps.pitchOffset.data() + c, Vector {} + pitchOffset);
    }

    // Phases, gains and the first sine arguments, exactly as the one-voice formulas write them
    // (ice also takes a second sine, at 2.73 times the phase, in the upper half).
    alignas (32) double arguments[2 * numVoices], sines[2 * numVoices];
#pragma GCC unroll 8
    for (size_t c = 0; c < (size_t) numVoices; c += lanes)
    {
        if (! everyVoice && (active >> (c / lanes) & 1u) == 0)
            continue;
        Bits sounding;
        Vector f, p, levels;
        loadLanes (sounding, soundingMasks.data() + c);
        loadLanes (f, steps.f.data() + c);
        loadLanes (p, main.data() + c);
        loadLanes (levels, voiceLevels.data() + c);
        Vector next = p + f;
        fractionalLanes<Vector, Bits> (next);
        p = (Vector) (((Bits) next & sounding) | ((Bits) p & ~sounding)); // silent voices keep theirs
        storeLanes (main.data() + c, p);
        const Vector gain = levels * level * 0.16;
        storeLanes (gains + c, gain);

        if constexpr (detuned)
        {
            Vector q1, q2;
            loadLanes (q1, lower.data() + c);
            loadLanes (q2, upper.data() + c);
            Vector next1 = q1 + f * down, next2 = q2 + f * up;
            fractionalLanes<Vector, Bits> (next1);
            fractionalLanes<Vector, Bits> (next2);
            storeLanesWhere (lower.data() + c, sounding, next1, q1);
            storeLanesWhere (upper.data() + c, sounding, next2, q2);
        }

        if constexpr (sined)
        {
            Vector argument;
            if constexpr (oscillator)
                argument = wave == 0 ? twoPi * p : 2.0 * (twoPi * p);
            else if constexpr (wave == 0)
                argument = pi * p;
            else if constexpr (wave == 2)
                argument = twoPi * p + 5.0 * slowSine;
            else if constexpr (wave == 3)
            {
                argument = twoPi * p;
                storeLanes (arguments + numVoices + c, 2.73 * twoPi * p);
            }
            else
                argument = 2.0 * twoPi * p + 3.0 * slowTriple;
            storeLanes (arguments + c, argument);
        }
    }

    if constexpr (sined)
    {
        constexpr bool twoSines = ! oscillator && wave == 3;
        for (int half = 0; half < (twoSines ? 2 : 1); ++half)
        {
#pragma GCC unroll 8
            for (size_t r = 0; r < (size_t) numVoices; r += lanes)
            {
                if (! everyVoice && (active >> (r / lanes) & 1u) == 0)
                    continue;
                const size_t c = r + (size_t) (half * numVoices);
                Vector argument, sine;
                loadLanes (argument, arguments + c);
                pairMath::sineLanes<Vector, Bits> (argument, sine);
                storeLanes (sines + c, sine);
            }
        }

        if constexpr (oscillator && wave == 5)
        {
            // FM takes a second sine of the first.
#pragma GCC unroll 8
            for (size_t c = 0; c < (size_t) numVoices; c += lanes)
            {
                if (! everyVoice && (active >> (c / lanes) & 1u) == 0)
                    continue;
                Vector p, sine, argument;
                loadLanes (p, main.data() + c);
                loadLanes (sine, sines + c);
                argument = twoPi * p + depth * sine;
                pairMath::sineLanes<Vector, Bits> (argument, sine);
                storeLanes (sines + c, sine);
            }
        }

#pragma GCC unroll 8
        for (size_t c = 0; c < (size_t) numVoices; c += lanes)
        {
            if (! everyVoice && (active >> (c / lanes) & 1u) == 0)
                continue;
            Vector gain, sine, l;
            loadLanes (gain, gains + c);
            loadLanes (sine, sines + c);
            if constexpr (oscillator)
                l = sine;
            else if constexpr (wave == 0 || wave == 2)
            {
                Vector n;
                loadLanes (n, noise + c);
                if constexpr (wave == 0)
                    l = 0.9 * n * (0.7 + 0.3 * sine);
                else
                    l = 0.7 * n + 0.09 * sine;
            }
            else if constexpr (wave == 3)
            {
                Vector sineB;
                loadLanes (sineB, sines + numVoices + c);
                l = 0.18 * (sine + 0.4 * sineB) * swell;
            }
            else
                l = sway * sine;
            storeLanes (parts + c, gain * l);
        }
    }

    // The voices' sum in voice order; a wave without stereo adds the same part to both sides, so
    // one sum serves both.
    if constexpr (sined)
    {
        double sum = 0.0;
        if (count == numVoices)
            for (size_t i = 0; i < (size_t) numVoices; ++i)
                sum += parts[i];
        else
            for (int k = 0; k < count; ++k)
                sum += parts[(size_t) soundingVoices[(size_t) k]];
        outL = outR = sum;
    }
    else
    {
        double sumL = 0.0, sumR = 0.0;
        for (int k = 0; k < count; ++k)
        {
            const auto i = (size_t) soundingVoices[(size_t) k];
            const double pk = main[i], fk = steps.f[i];
            double l = 0.0, r = 0.0;
            if constexpr (oscillator)
            {
                if constexpr (wave == 1)
                    l = 1.0 - 4.0 * std::abs (pk - 0.5);
                else if constexpr (wave == 2)
                    l = saw (pk, fk);
                else if constexpr (wave == 3)
                    l = (pk < 0.5 ? 1.0 : -1.0) + blep (pk, fk) - blep (fractional (pk + 0.5), fk);
                else
                {
                    const double centre = saw (pk, fk);
                    l = 0.5 * (centre + saw (lower[i], fk));
                    r = 0.5 * (centre + saw (upper[i], fk));
                }
            }
            else
                l = drop[i] ? e[i] * 0.8 : e[i] * 0.06;

            if constexpr (detuned)
            {
                sumL += gains[i] * l;
                sumR += gains[i] * r;
            }
            else
            {
                const double part = gains[i] * l;
                sumL += part;
                sumR += part;
            }
        }
        outL = sumL;
        outR = sumR;
    }
}

#pragma GCC diagnostic pop

// A node's voices: the wave number, the slow phase shared by every voice, then the kernel for
// the kind and wave.
template <typename Lanes>
__attribute__ ((always_inline)) inline void SynthEngine::runVoicesBy (int position, bool oscillator,
                                                                     const std::array<double, 4>& w, State& S,
                                                                     double& outL, double& outR) noexcept
{
    const int wave = roundedIndex (w[0] * (oscillator ? 5.0 : 4.0));

    // The slow phase is the same for every voice this sample.
    double slowSine = 0.0, slowTriple = 0.0;
    if (! oscillator)
    {
        const double s = S.phase;
        DoublePair slow;
        pairMath::sineLanes<DoublePair, TwoLanes::Bits> (DoublePair { twoPi * s, 3.0 * twoPi * s }, slow);
        slowSine = slow[0];
        slowTriple = wave == 4 ? slow[1] : 0.0;
    }
    S.phase = fractional (S.phase + (3.0 * w[3] + 0.1) / sampleRate);

    // With every voice sounding the passes skip no register: no test between them.
    if (soundingCount == numVoices)
        runWavesOf<Lanes, true> (position, oscillator, wave, w, S, slowSine, slowTriple, outL, outR);
    else
        runWavesOf<Lanes, false> (position, oscillator, wave, w, S, slowSine, slowTriple, outL, outR);
}

template <typename Lanes, bool everyVoice>
__attribute__ ((always_inline)) inline void SynthEngine::runWavesOf (int position, bool oscillator, int wave,
                                                                    const std::array<double, 4>& w, State& S,
                                                                    double slowSine, double slowTriple, double& outL,
                                                                    double& outR) noexcept
{
    if (oscillator)
    {
        switch (wave)
        {
            case 0: runVoicesOf<Lanes, everyVoice, true, 0> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 1: runVoicesOf<Lanes, everyVoice, true, 1> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 2: runVoicesOf<Lanes, everyVoice, true, 2> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 3: runVoicesOf<Lanes, everyVoice, true, 3> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 5: runVoicesOf<Lanes, everyVoice, true, 5> (position, w, S, slowSine, slowTriple, outL, outR); break;
            default: runVoicesOf<Lanes, everyVoice, true, 4> (position, w, S, slowSine, slowTriple, outL, outR); break;
        }
    }
    else
    {
        switch (wave)
        {
            case 0: runVoicesOf<Lanes, everyVoice, false, 0> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 1: runVoicesOf<Lanes, everyVoice, false, 1> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 2: runVoicesOf<Lanes, everyVoice, false, 2> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case 3: runVoicesOf<Lanes, everyVoice, false, 3> (position, w, S, slowSine, slowTriple, outL, outR); break;
            default: runVoicesOf<Lanes, everyVoice, false, 4> (position, w, S, slowSine, slowTriple, outL, outR); break;
        }
    }
}

void SynthEngine::runVoicesByTwo (int position, bool oscillator, const std::array<double, 4>& w, State& S,
                                  double& outL, double& outR) noexcept
{
    runVoicesBy<TwoLanes> (position, oscillator, w, S, outL, outR);
}

__attribute__ ((target ("avx2"))) void SynthEngine::runVoicesByFour (int position, bool oscillator,
                                                                     const std::array<double, 4>& w, State& S,
                                                                     double& outL, double& outR) noexcept
{
    runVoicesBy<FourLanes> (position, oscillator, w, S, outL, outR);
}

// The same four lanes where the processor also has AVX-512's 32 vector registers: the passes'
// registers of voices, their constants and the sines' intermediate values then stay in registers.
__attribute__ ((target ("avx512f,avx512vl"))) void SynthEngine::runVoicesByFourInRegisters (
    int position, bool oscillator, const std::array<double, 4>& w, State& S, double& outL, double& outR) noexcept
{
    runVoicesBy<FourLanes> (position, oscillator, w, S, outL, outR);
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

    // Each sum in cable order, as one cable after another gives it.
    DoublePair sum = { 0.0, 0.0 };
    const auto* audio = audioInputs[(size_t) n].data();
    for (int c = 0; c < audioInputCount[(size_t) n]; ++c)
    {
        const double amount = audio[c].amount;
        sum += DoublePair { amount, amount } * loadPair (states[(size_t) audio[c].from].output.data());
    }
    const double L = sum[0], R = sum[1];

    const auto* values = valueInputs[(size_t) n].data();
    for (int c = 0; c < valueInputCount[(size_t) n]; ++c)
    {
        const auto& src = states[(size_t) values[c].from].output;
        w[(size_t) values[c].target] += values[c].amount * (src[0] + src[1]) / 2.0;
    }
    // One by one: a value just modulated is read back as it was written.
    for (auto& x : w)
        x = clamp01 (x);

    const auto sr = sampleRate;
    double outL = 0.0, outR = 0.0;

    switch (node.type)
    {
        case oscillatorNode:
        case natureNode:
            if (voicePath == quadsInRegisters)
                runVoicesByFourInRegisters (position, node.type == oscillatorNode, w, S, outL, outR);
            else if (voicePath == quads)
                runVoicesByFour (position, node.type == oscillatorNode, w, S, outL, outR);
            else
                runVoicesByTwo (position, node.type == oscillatorNode, w, S, outL, outR);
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
            const int shape = roundedIndex (w[1] * 2.0);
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
    if (! config.valid || n == 0 || left == nullptr || right == nullptr || ! prepared || ! holdsLines())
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
            const bool sounding = voices[v].stage != idle;
            soundingMasks[v] = sounding ? -1 : 0;
            voiceLevels[v] = sounding ? voices[v].level * voices[v].velocity : 0.0;
            voiceNotes[v] = voices[v].note;
            if (sounding)
                soundingVoices[(size_t) soundingCount++] = (int8_t) v;
        }

        double outL = 0.0, outR = 0.0;
        for (int j = 0; j < config.nodeCount; ++j)
            runNode (j, outL, outR);

        left[i] = static_cast<float> (std::tanh (1.3 * outL));
        right[i] = static_cast<float> (std::tanh (1.3 * outR));
    }
}

} // namespace zevrin
