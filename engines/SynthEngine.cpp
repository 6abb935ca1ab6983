// The synth engine, in the order a sample runs (process): the sequencer clock (sequence), the
// voice envelopes (runEnvelopes), then every node in processing order (runNode: nodeInputs glides
// and modulates the node's four values and sums its audio cables, then the node kind's formula;
// echo, space and lfo have their own functions below). Oscillator and nature nodes run once per
// sounding voice through one voice kernel written for any register width (runVoicesBy, runWavesOf,
// then runVoicesOf and its stages: drawLandscape, activeRegisters, updatePhaseSteps, advancePhases,
// sineParts, then sumParts or sumWaves); runVoicesByTwo, runVoicesByFour and
// runVoicesByFourInRegisters build it for SSE2, AVX2 and AVX-512 on the lane toolkit
// (engines/Lanes.h), and each engine runs the path useVoicePath chose. Every path gives the same bits.

#include "engines/SynthEngine.h"
#include "engines/PairMath.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// The voice kernels pass 256-bit vectors by value between functions that are always inlined into
// ones built for those registers, so the calling convention GCC warns about is never used.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zevrin
{

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;
constexpr double glideRate = 0.003;
using lanes::fractional;

// The node types by name.
constexpr int oscillatorNode = SynthConfig::oscillatorNode, natureNode = SynthConfig::natureNode,
              filterNode = SynthConfig::filterNode, foldNode = SynthConfig::foldNode, echoNode = SynthConfig::echoNode,
              spaceNode = SynthConfig::spaceNode, mixerNode = SynthConfig::mixerNode, lfoNode = SynthConfig::lfoNode,
              outputNode = SynthConfig::outputNode;

// A voice's phase advances by at most this many cycles a sample.
constexpr double maxPhaseStep = 0.45;

// Whether a wave is a sine of the voice's phase, worked out a register of voices at a time; the
// other waves run voice by voice.
constexpr bool sinedWave (bool oscillator, int wave)
{
    return oscillator ? (wave == SynthConfig::sineWave || wave == SynthConfig::fmWave) : wave != SynthConfig::rain;
}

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

// The echo node: one line, a damped feedback read.
ZEVRIN_ALWAYS_INLINE void runEcho (const std::array<double, 4>& w, SynthEngine::State& S, double sr, double L, double R,
                                   double& outL, double& outR) noexcept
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
}

// The space node: two lines read at delays in the ratio 1.37, each fed back into the other.
ZEVRIN_ALWAYS_INLINE void runSpace (const std::array<double, 4>& w, SynthEngine::State& S, double sr, double L, double R,
                                    double& outL, double& outR) noexcept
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
}

// The lfo node: a slow sine, triangle or square, scaled and offset, in both channels.
ZEVRIN_ALWAYS_INLINE void runLfo (const std::array<double, 4>& w, SynthEngine::State& S, double sr, double& outL,
                                  double& outR) noexcept
{
    S.phase = fractional (S.phase + (15.0 * w[0] * w[0] + 0.02) / sr);
    const int shape = roundedIndex (w[1] * 2.0);
    const double wave = shape == SynthConfig::sineShape       ? std::sin (twoPi * S.phase)
                      : shape == SynthConfig::triangleShape ? 1.0 - 4.0 * std::abs (S.phase - 0.5)
                                                            : (S.phase < 0.5 ? 1.0 : -1.0);
    outL = outR = wave * w[2] + (w[3] - 0.5);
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

int SynthEngine::useVoicePath (int path) noexcept
{
    voicePath = lanes::chooseVoicePath (path, pairs);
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
    if (config.mode != SynthConfig::keysMode)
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

        if (config.mode == SynthConfig::arpMode)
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
            int index = config.mode == SynthConfig::arpMode ? stepIndex : (int) step.degree;
            switch (config.direction)
            {
                case SynthConfig::downward:
                    index = count - 1 - wrapIndex (index, count);
                    break;
                case SynthConfig::upAndDown:
                {
                    const int p = 2 * count - 2;
                    const int i = wrapIndex (index, std::max (1, p));
                    index = i < count ? i : p - i;
                    break;
                }
                case SynthConfig::randomly:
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

// Every pass of the voice kernel reads only the registers an earlier pass wrote (those with a
// sounding voice), which the compiler cannot follow through the unrolled passes.
#pragma GCC diagnostic push
#if ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// What a node's voice kernel works out per sample, voice by voice in a row.
struct SynthEngine::VoiceScratch
{
    alignas (32) double e[numVoices], noise[numVoices], parts[numVoices], gains[numVoices];
    bool drop[numVoices];
    alignas (32) double arguments[2 * numVoices], sines[2 * numVoices];
};

// Oscillator and nature nodes, once per sounding voice, one instance per kind and wave so no wave
// test runs per voice. The stages keep the order of every draw and sum as one voice after another
// would give them, while phases, exponentials and sines go through a register of voices at a time
// (every register width gives the same bits; the sines are pairMath's polynomial, within one unit
// in the last place of std::sin but not equal to it for about 3 % of arguments): first the draws
// and the shared noise voice by voice (nature), then per register of voices the phase steps,
// phases and sines (lanes of silent voices are computed and dropped, their phases kept), then the
// waves summed in voice order.
template <typename Lanes, bool everyVoice, bool oscillator, int wave>
ZEVRIN_ALWAYS_INLINE void SynthEngine::runVoicesOf (int position, const std::array<double, 4>& w, State& S,
                                                    double slowSine, double slowTriple, double& outL,
                                                    double& outR) noexcept
{
    static_assert (numVoices % lanes::countOf<typename Lanes::Vector> == 0);
    if (soundingCount == 0)
        return;

    VoiceScratch scratch;
    if constexpr (! oscillator)
        drawLandscape<wave> (w, S, scratch);

    const unsigned active = activeRegisters<Lanes>();
    const double pitchOffset = oscillator ? (w[2] - 0.5) * 48.0 : 0.0;
    updatePhaseSteps<Lanes, everyVoice> (position, pitchOffset, active);
    advancePhases<Lanes, everyVoice, oscillator, wave> (position, w, slowSine, slowTriple, active, scratch);

    if constexpr (sinedWave (oscillator, wave))
    {
        sineParts<Lanes, everyVoice, oscillator, wave> (position, w, slowSine, active, scratch);
        outL = outR = sumParts (scratch);
    }
    else
        sumWaves<oscillator, wave> (position, scratch, outL, outR);
}

// Nature: every landscape draws and moves the shared noise once per sounding voice, in voice
// order; only some sound them.
template <int landscape>
ZEVRIN_ALWAYS_INLINE void SynthEngine::drawLandscape (const std::array<double, 4>& w, State& S,
                                                      VoiceScratch& scratch) noexcept
{
    constexpr bool noisy = landscape == SynthConfig::wind || landscape == SynthConfig::water;
    const double noiseRate = 0.25 * w[2] + 0.002;
    if constexpr (noisy)
        std::fill (scratch.noise, scratch.noise + numVoices, 0.0); // silent lanes read it too
    for (int k = 0; k < soundingCount; ++k)
    {
        const auto i = (size_t) soundingVoices[(size_t) k];
        const double drawn = 2.0 * draw() - 1.0;
        S.noise = S.noise + (drawn - S.noise) * noiseRate;
        if constexpr (noisy)
            scratch.noise[i] = S.noise;
        if constexpr (landscape == SynthConfig::rain)
        {
            scratch.e[i] = drawn;
            scratch.drop[i] = draw() > 0.995 - 0.02 * w[3];
        }
    }
}

// The registers holding at least one sounding voice, a bit each. Each pass of the kernel goes
// through all of them before the next starts, so their independent chains (an exponential, a
// sine) overlap.
template <typename Lanes>
ZEVRIN_ALWAYS_INLINE unsigned SynthEngine::activeRegisters() const noexcept
{
    constexpr size_t width = lanes::countOf<typename Lanes::Vector>;
    unsigned active = 0;
    for (size_t c = 0; c < (size_t) numVoices; c += width)
        if (lanes::any (lanes::load<typename Lanes::Mask> (soundingMasks.data() + c)))
            active |= 1u << (c / width);
    return active;
}

// The exponential is the costliest part of a held chord: phase steps are recomputed only when a
// note or the pitch offset moved (for the whole register: the others get their own value again).
template <typename Lanes, bool everyVoice>
ZEVRIN_ALWAYS_INLINE void SynthEngine::updatePhaseSteps (int position, double pitchOffset, unsigned active) noexcept
{
    using Vector = typename Lanes::Vector;
    constexpr size_t width = lanes::countOf<Vector>;
    auto& steps = phaseSteps[(size_t) position];
    const Vector limit = lanes::splat<Vector> (maxPhaseStep);
    const double sr = sampleRate;

#pragma GCC unroll 8
    for (size_t c = 0; c < (size_t) numVoices; c += width)
    {
        if (! everyVoice && (active >> (c / width) & 1u) == 0)
            continue;
        const auto offsets = lanes::load<Vector> (steps.pitchOffset.data() + c);
        const auto notes = lanes::load<Vector> (voiceNotes.data() + c);
        const auto known = lanes::load<Vector> (steps.note.data() + c);
        if (! lanes::any ((offsets != pitchOffset) | (known != notes)))
            continue;
        const Vector exponents = (notes - 69.0 + pitchOffset) / 12.0;
        Vector power;
        pairMath::exp2Lanes (exponents, power);
        const Vector ratio = 440.0 * power / sr;
        lanes::store (steps.f.data() + c, limit < ratio ? limit : ratio); // std::min (ratio, maxPhaseStep)
        lanes::store (steps.note.data() + c, notes);
        lanes::store (steps.pitchOffset.data() + c, lanes::splat<Vector> (pitchOffset));
    }
}

// Phases, gains and the first sine arguments, exactly as the one-voice formulas write them (ice
// also takes a second sine, at 2.73 times the phase, in the upper half). Silent voices keep their
// phases.
template <typename Lanes, bool everyVoice, bool oscillator, int wave>
ZEVRIN_ALWAYS_INLINE void SynthEngine::advancePhases (int position, const std::array<double, 4>& w, double slowSine,
                                                      double slowTriple, unsigned active, VoiceScratch& scratch) noexcept
{
    using Vector = typename Lanes::Vector;
    using lanes::select;
    constexpr size_t width = lanes::countOf<Vector>;
    const auto at = (size_t) position;
    const auto& steps = phaseSteps[at];
    auto& main = phases[at][0];
    auto& lower = phases[at][1];
    auto& upper = phases[at][2];
    const Vector level = lanes::splat<Vector> (w[1]);
    const double down = 1.0 - 0.025 * w[3], up = 1.0 + 0.025 * w[3];

#pragma GCC unroll 8
    for (size_t c = 0; c < (size_t) numVoices; c += width)
    {
        if (! everyVoice && (active >> (c / width) & 1u) == 0)
            continue;
        const auto sounding = lanes::load<typename Lanes::Mask> (soundingMasks.data() + c);
        const auto f = lanes::load<Vector> (steps.f.data() + c);
        const auto levels = lanes::load<Vector> (voiceLevels.data() + c);
        auto p = lanes::load<Vector> (main.data() + c);
        p = select (sounding, fractional (p + f), p);
        lanes::store (main.data() + c, p);
        lanes::store (scratch.gains + c, levels * level * 0.16);

        if constexpr (oscillator && wave == SynthConfig::detunedSaws)
        {
            const auto q1 = lanes::load<Vector> (lower.data() + c);
            const auto q2 = lanes::load<Vector> (upper.data() + c);
            lanes::store (lower.data() + c, select (sounding, fractional (q1 + f * down), q1));
            lanes::store (upper.data() + c, select (sounding, fractional (q2 + f * up), q2));
        }

        if constexpr (sinedWave (oscillator, wave))
        {
            Vector argument;
            if constexpr (oscillator)
                argument = wave == SynthConfig::sineWave ? twoPi * p : 2.0 * (twoPi * p);
            else if constexpr (wave == SynthConfig::wind)
                argument = pi * p;
            else if constexpr (wave == SynthConfig::water)
                argument = twoPi * p + 5.0 * slowSine;
            else if constexpr (wave == SynthConfig::ice)
            {
                argument = twoPi * p;
                lanes::store (scratch.arguments + numVoices + c, 2.73 * twoPi * p);
            }
            else
                argument = 2.0 * twoPi * p + 3.0 * slowTriple;
            lanes::store (scratch.arguments + c, argument);
        }
    }
}

// The kinds whose wave is a sine of the phase: the sines a register at a time (FM takes a second
// sine of the first), then each voice's part.
template <typename Lanes, bool everyVoice, bool oscillator, int wave>
ZEVRIN_ALWAYS_INLINE void SynthEngine::sineParts (int position, const std::array<double, 4>& w, double slowSine,
                                                  unsigned active, VoiceScratch& scratch) noexcept
{
    using Vector = typename Lanes::Vector;
    using lanes::load;
    constexpr size_t width = lanes::countOf<Vector>;
    constexpr bool twoSines = ! oscillator && wave == SynthConfig::ice;
    auto isActive = [active] (size_t c) { return everyVoice || (active >> (c / width) & 1u) != 0; };

    for (int half = 0; half < (twoSines ? 2 : 1); ++half)
    {
#pragma GCC unroll 8
        for (size_t r = 0; r < (size_t) numVoices; r += width)
        {
            if (! isActive (r))
                continue;
            const size_t c = r + (size_t) (half * numVoices);
            Vector sine;
            pairMath::sineLanes (load<Vector> (scratch.arguments + c), sine);
            lanes::store (scratch.sines + c, sine);
        }
    }

    if constexpr (oscillator && wave == SynthConfig::fmWave)
    {
        const auto& main = phases[(size_t) position][0];
        const double depth = 5.0 * w[3] + 0.2;
#pragma GCC unroll 8
        for (size_t c = 0; c < (size_t) numVoices; c += width)
        {
            if (! isActive (c))
                continue;
            Vector sine;
            pairMath::sineLanes (twoPi * load<Vector> (main.data() + c) + depth * load<Vector> (scratch.sines + c), sine);
            lanes::store (scratch.sines + c, sine);
        }
    }

    const double swell = 0.5 + 0.5 * slowSine, sway = 0.3 * std::max (0.0, slowSine);
#pragma GCC unroll 8
    for (size_t c = 0; c < (size_t) numVoices; c += width)
    {
        if (! isActive (c))
            continue;
        const auto sine = load<Vector> (scratch.sines + c);
        Vector l;
        if constexpr (oscillator)
            l = sine;
        else if constexpr (wave == SynthConfig::wind)
            l = 0.9 * load<Vector> (scratch.noise + c) * (0.7 + 0.3 * sine);
        else if constexpr (wave == SynthConfig::water)
            l = 0.7 * load<Vector> (scratch.noise + c) + 0.09 * sine;
        else if constexpr (wave == SynthConfig::ice)
            l = 0.18 * (sine + 0.4 * load<Vector> (scratch.sines + numVoices + c)) * swell;
        else
            l = sway * sine;
        lanes::store (scratch.parts + c, load<Vector> (scratch.gains + c) * l);
    }
}

// The sine kinds' voices summed in voice order; they have no stereo, so one sum serves both sides.
ZEVRIN_ALWAYS_INLINE double SynthEngine::sumParts (const VoiceScratch& scratch) const noexcept
{
    double sum = 0.0;
    if (soundingCount == numVoices)
        for (size_t i = 0; i < (size_t) numVoices; ++i)
            sum += scratch.parts[i];
    else
        for (int k = 0; k < soundingCount; ++k)
            sum += scratch.parts[(size_t) soundingVoices[(size_t) k]];
    return sum;
}

// The other kinds voice by voice in voice order: the oscillators' triangle, saw, square and
// detuned saws, and the rain's drops.
template <bool oscillator, int wave>
ZEVRIN_ALWAYS_INLINE void SynthEngine::sumWaves (int position, const VoiceScratch& scratch, double& outL,
                                                 double& outR) const noexcept
{
    auto blep = [] (double x, double f) { return lanes::blep<lanes::FallSum::termByTerm> (x, f); };
    auto saw = [blep] (double x, double f) { return (2.0 * x - 1.0) - blep (x, f); };
    constexpr bool detuned = oscillator && wave == SynthConfig::detunedSaws;
    const auto at = (size_t) position;
    const auto& f = phaseSteps[at].f;
    const auto& main = phases[at][0];
    const auto& lower = phases[at][1];
    const auto& upper = phases[at][2];

    double sumL = 0.0, sumR = 0.0;
    for (int k = 0; k < soundingCount; ++k)
    {
        const auto i = (size_t) soundingVoices[(size_t) k];
        const double pk = main[i], fk = f[i];
        double l = 0.0, r = 0.0;
        if constexpr (! oscillator)
            l = scratch.drop[i] ? scratch.e[i] * 0.8 : scratch.e[i] * 0.06;
        else if constexpr (wave == SynthConfig::triangleWave)
            l = 1.0 - 4.0 * std::abs (pk - 0.5);
        else if constexpr (wave == SynthConfig::sawWave)
            l = saw (pk, fk);
        else if constexpr (wave == SynthConfig::squareWave)
            l = (pk < 0.5 ? 1.0 : -1.0) + blep (pk, fk) - blep (fractional (pk + 0.5), fk);
        else
        {
            const double centre = saw (pk, fk);
            l = 0.5 * (centre + saw (lower[i], fk));
            r = 0.5 * (centre + saw (upper[i], fk));
        }

        if constexpr (detuned)
        {
            sumL += scratch.gains[i] * l;
            sumR += scratch.gains[i] * r;
        }
        else
        {
            const double part = scratch.gains[i] * l;
            sumL += part;
            sumR += part;
        }
    }
    outL = sumL;
    outR = sumR;
}

#pragma GCC diagnostic pop

// A node's voices: the wave number, the slow phase shared by every voice, then the kernel for
// the kind and wave.
template <typename Lanes>
ZEVRIN_ALWAYS_INLINE void SynthEngine::runVoicesBy (int position, bool oscillator,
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
        pairMath::sineLanes (DoublePair { twoPi * s, 3.0 * twoPi * s }, slow);
        slowSine = slow[0];
        slowTriple = wave == SynthConfig::birds ? slow[1] : 0.0;
    }
    S.phase = fractional (S.phase + (3.0 * w[3] + 0.1) / sampleRate);

    // With every voice sounding the passes skip no register: no test between them.
    if (soundingCount == numVoices)
        runWavesOf<Lanes, true> (position, oscillator, wave, w, S, slowSine, slowTriple, outL, outR);
    else
        runWavesOf<Lanes, false> (position, oscillator, wave, w, S, slowSine, slowTriple, outL, outR);
}

template <typename Lanes, bool everyVoice>
ZEVRIN_ALWAYS_INLINE void SynthEngine::runWavesOf (int position, bool oscillator, int wave,
                                                                    const std::array<double, 4>& w, State& S,
                                                                    double slowSine, double slowTriple, double& outL,
                                                                    double& outR) noexcept
{
    using C = SynthConfig;
    if (oscillator)
    {
        switch (wave)
        {
            case C::sineWave: runVoicesOf<Lanes, everyVoice, true, C::sineWave> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case C::triangleWave: runVoicesOf<Lanes, everyVoice, true, C::triangleWave> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case C::sawWave: runVoicesOf<Lanes, everyVoice, true, C::sawWave> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case C::squareWave: runVoicesOf<Lanes, everyVoice, true, C::squareWave> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case C::fmWave: runVoicesOf<Lanes, everyVoice, true, C::fmWave> (position, w, S, slowSine, slowTriple, outL, outR); break;
            default: runVoicesOf<Lanes, everyVoice, true, C::detunedSaws> (position, w, S, slowSine, slowTriple, outL, outR); break;
        }
    }
    else
    {
        switch (wave)
        {
            case C::wind: runVoicesOf<Lanes, everyVoice, false, C::wind> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case C::rain: runVoicesOf<Lanes, everyVoice, false, C::rain> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case C::water: runVoicesOf<Lanes, everyVoice, false, C::water> (position, w, S, slowSine, slowTriple, outL, outR); break;
            case C::ice: runVoicesOf<Lanes, everyVoice, false, C::ice> (position, w, S, slowSine, slowTriple, outL, outR); break;
            default: runVoicesOf<Lanes, everyVoice, false, C::birds> (position, w, S, slowSine, slowTriple, outL, outR); break;
        }
    }
}

void SynthEngine::runVoicesByTwo (int position, bool oscillator, const std::array<double, 4>& w, State& S,
                                  double& outL, double& outR) noexcept
{
    runVoicesBy<lanes::Two> (position, oscillator, w, S, outL, outR);
}

__attribute__ ((target ("avx2"))) void SynthEngine::runVoicesByFour (int position, bool oscillator,
                                                                     const std::array<double, 4>& w, State& S,
                                                                     double& outL, double& outR) noexcept
{
    runVoicesBy<lanes::Four> (position, oscillator, w, S, outL, outR);
}

// The same four lanes where the processor also has AVX-512's 32 vector registers: the passes'
// registers of voices, their constants and the sines' intermediate values then stay in registers.
__attribute__ ((target ("avx512f,avx512vl"))) void SynthEngine::runVoicesByFourInRegisters (
    int position, bool oscillator, const std::array<double, 4>& w, State& S, double& outL, double& outR) noexcept
{
    runVoicesBy<lanes::Four> (position, oscillator, w, S, outL, outR);
}

// A node's four values for this sample, glided and modulated by its value cables, and the sum of
// its audio cables.
ZEVRIN_ALWAYS_INLINE void SynthEngine::nodeInputs (int n, std::array<double, 4>& w, double& L, double& R) noexcept
{
    const auto& node = config.nodes[(size_t) n];
    auto& S = states[(size_t) n];

    // The glide of the four values, two at a time (the same operations lane by lane).
    const DoublePair rate = { glideRate, glideRate };
    for (size_t k = 0; k < 4; k += 2)
    {
        const auto current = lanes::load<DoublePair> (S.current.data() + k);
        const auto glided = current + (lanes::load<DoublePair> (node.values.data() + k) - current) * rate;
        lanes::store (S.current.data() + k, glided);
        lanes::store (w.data() + k, glided);
    }

    // Each sum in cable order, as one cable after another gives it.
    DoublePair sum = { 0.0, 0.0 };
    const auto* audio = audioInputs[(size_t) n].data();
    for (int c = 0; c < audioInputCount[(size_t) n]; ++c)
    {
        const double amount = audio[c].amount;
        sum += DoublePair { amount, amount } * lanes::load<DoublePair> (states[(size_t) audio[c].from].output.data());
    }
    L = sum[0];
    R = sum[1];

    const auto* values = valueInputs[(size_t) n].data();
    for (int c = 0; c < valueInputCount[(size_t) n]; ++c)
    {
        const auto& src = states[(size_t) values[c].from].output;
        w[(size_t) values[c].target] += values[c].amount * (src[0] + src[1]) / 2.0;
    }
    // One by one: a value just modulated is read back as it was written.
    for (auto& x : w)
        x = clamp01 (x);
}

void SynthEngine::runNode (int position, double& outLeft, double& outRight) noexcept
{
    const int n = config.order[(size_t) position];
    if (n < 0 || n >= config.nodeCount)
        return;

    const auto& node = config.nodes[(size_t) n];
    auto& S = states[(size_t) n];
    std::array<double, 4> w;
    double L, R;
    nodeInputs (n, w, L, R);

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

        case echoNode: runEcho (w, S, sr, L, R, outL, outR); break;

        case spaceNode: runSpace (w, S, sr, L, R, outL, outR); break;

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

        case lfoNode: runLfo (w, S, sr, outL, outR); break;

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

        if (config.mode != SynthConfig::keysMode)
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
