// The modular engine: a chain of up to six modules, each running over the whole block in turn
// (process). Every module type is one function below (processSaturation, processDelay,
// processChorus, processReverb, processPassThrough) over its slot's glided values, LFO and lines;
// reads of lines still filling after a clear check for unwritten positions (the Filling forms).

#include "engines/ModularEngine.h"
#include "engines/LineRead.h"
#include "engines/TanhPair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zevrin
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double halfPi = 1.5707963267948966;
constexpr double signalLimit = 8.0;
constexpr double brightnessBypass = 0.999999;
constexpr double combFactors[4] = { 0.0297, 0.0371, 0.0411, 0.0437 };
constexpr double rightCombExtraSeconds = 0.0017;

inline double limit (double v) noexcept
{
    return std::min (std::max (v, -signalLimit), signalLimit);
}

// Every slot's input: non-finite counts as silence, and a runaway value from the previous module
// is held to ±8 so it cannot pass further down the chain.
inline double readInput (float sample) noexcept
{
    const auto x = static_cast<double> (sample);
    return std::isfinite (x) ? limit (x) : 0.0;
}

// Values outside 0..1 would move delay and comb reads beyond their lines, so they are held there.
inline double sanitiseValue (double v) noexcept
{
    return std::isfinite (v) ? std::min (std::max (v, 0.0), 1.0) : 0.0;
}

// The read position delaySamples behind the write position w, brought into the line.
inline FractionalRead fractionalRead (double w, double delaySamples, size_t length) noexcept
{
    const auto lengthD = static_cast<double> (length);
    double r = w - delaySamples;
    while (r < 0.0)
        r += lengthD;
    return splitReadPosition (r, length);
}

// The write index is counter mod length; it is found once per block and then stepped, which keeps
// the division out of the sample loop.
struct WriteIndex
{
    WriteIndex (uint64_t counter, size_t length) noexcept
        : position (static_cast<size_t> (counter % length)), size (length) {}

    size_t next() noexcept
    {
        const auto w = position;
        if (++position == size)
            position = 0;
        return w;
    }

    size_t position, size;
};

// A cleared line keeps its old memory: while it fills again (Filling), a position at or beyond
// `written` has not been written since the clear and reads as 0, as zeroed memory would. Once the
// counter has passed the length every position has been written and the check is left out.
template <bool Filling>
inline double readLine (const float* line, size_t i, size_t written) noexcept
{
    return Filling && i >= written ? 0.0 : static_cast<double> (line[i]);
}

template <bool Filling>
inline double interpolate (const float* line, const FractionalRead& p, size_t written) noexcept
{
    return readLine<Filling> (line, p.i1, written) * p.f + readLine<Filling> (line, p.i0, written) * (1.0 - p.f);
}

// Positions of the slot's lines written since its last clear, as seen by this sample's reads.
template <bool Filling>
inline size_t writtenSoFar (const ModularEngine::Slot& slot, size_t length) noexcept
{
    return Filling ? slot.written (length) : length;
}

// A settled glide stops changing, so the filter coefficient is only recomputed when its value moves.
struct CachedPole
{
    template <typename Compute>
    double get (double value, Compute&& compute) noexcept
    {
        if (! (value == lastValue))
        {
            lastValue = value;
            pole = compute (value);
        }
        return pole;
    }

    double lastValue = std::numeric_limits<double>::quiet_NaN();
    double pole = 0.0;
};

inline void glideValues (ModularEngine::Slot& slot, double k) noexcept
{
    for (size_t i = 0; i < 4; ++i)
        slot.current[i] = (slot.current[i] - slot.target[i]) * k + slot.target[i];
}

// The LFO's phase step, divided out again only when the rate value moves.
struct LfoStep
{
    double get (double rate, double sr) noexcept
    {
        if (! (rate == lastRate))
        {
            lastRate = rate;
            step = (3.0 * rate + 0.05) * twoPi / sr;
        }
        return step;
    }

    double lastRate = std::numeric_limits<double>::quiet_NaN();
    double step = 0.0;
};

inline void advance (ModularEngine::Slot& slot, double sr, LfoStep& lfo) noexcept
{
    ++slot.counter;
    slot.lfoPhase += lfo.get (slot.current[0], sr);
    if (slot.lfoPhase >= twoPi)
        slot.lfoPhase -= twoPi;
}

void processSaturation (ModularEngine::Slot& slot, float* const* channels, size_t n, double k, double sr) noexcept
{
    LfoStep lfoStep;
    CachedPole colour, root;

    for (size_t s = 0; s < n; ++s)
    {
        glideValues (slot, k);
        const auto& v = slot.current;
        const double g = 20.0 * v[0] + 1.0;
        const double rootG = root.get (g, [] (double drive) { return std::sqrt (drive); });
        const double pole = colour.get (v[1], [sr] (double b) { return std::exp (-twoPi * 200.0 * std::pow (100.0, b) / sr); });
        const double gain = 0.25 + 1.25 * v[3];

        // Both channels share the drive, so their tangents go through as one pair.
        const double x[2] = { readInput (channels[0][s]), readInput (channels[1][s]) };
        const DoublePair shaped = tanhPair (DoublePair { g * x[0], g * x[1] });
        const DoublePair scaled = DoublePair { 1.0 - pole, 1.0 - pole } * shaped / DoublePair { rootG, rootG };
        for (int ch = 0; ch < 2; ++ch)
        {
            double& state = slot.filterStates[(size_t) ch];
            state = pole * state + scaled[ch];
            channels[ch][s] = static_cast<float> ((x[ch] * (1.0 - v[2]) + state * v[2]) * gain);
        }

        advance (slot, sr, lfoStep);
    }
}

template <bool Filling>
void processDelay (ModularEngine::Slot& slot, float* const* channels, size_t n, double k, double sr) noexcept
{
    LfoStep lfoStep;
    const auto length = slot.delayLines[0].size();
    WriteIndex index (slot.counter, length);
    CachedPole brightness, delayTime;

    for (size_t s = 0; s < n; ++s)
    {
        glideValues (slot, k);
        const auto& v = slot.current;
        const auto w = index.next();
        const auto written = writtenSoFar<Filling> (slot, length);
        const double delaySamples = delayTime.get (v[0], [sr] (double time) { return (1999.0 * time + 1.0) * sr / 1000.0; });
        const auto read = fractionalRead (static_cast<double> (w), delaySamples, length);
        const double pole = brightness.get (v[2], [sr] (double c)
        {
            return c <= brightnessBypass ? std::exp (-twoPi * std::min (200.0 * std::pow (100.0, c), 0.45 * sr) / sr)
                                         : 0.0;
        });
        const double feedback = 0.95 * v[1];

        for (int ch = 0; ch < 2; ++ch)
        {
            float& sample = channels[ch][s];
            float* line = slot.delayLines[(size_t) ch].data();
            const double x = readInput (sample);
            double& state = slot.filterStates[(size_t) ch];
            state = pole * state + (1.0 - pole) * interpolate<Filling> (line, read, written);
            line[w] = static_cast<float> (limit (feedback * state + x));
            sample = static_cast<float> (x * (1.0 - v[3]) + state * v[3]);
        }

        advance (slot, sr, lfoStep);
    }
}

// True when one more glide step would give the same values bit for bit: the glide then stays put for
// the whole block.
inline bool glideSettled (const ModularEngine::Slot& slot, double k) noexcept
{
    for (size_t i = 0; i < 4; ++i)
        if (! ((slot.current[i] - slot.target[i]) * k + slot.target[i] == slot.current[i]))
            return false;
    return true;
}

// sin and cos of a phase that steps by a constant angle, carried forward by rotation and taken
// afresh every few samples so the rounding of the rotation (about 1e-16 per step) cannot build up.
struct SineRotor
{
    void start (double phase) noexcept
    {
        sine = std::sin (phase);
        cosine = std::cos (phase);
    }

    void step (double stepCos, double stepSin) noexcept
    {
        const double s = sine * stepCos + cosine * stepSin;
        cosine = cosine * stepCos - sine * stepSin;
        sine = s;
    }

    double sine = 0.0, cosine = 1.0;
};

constexpr size_t sineResyncInterval = 32;

template <bool Filling>
void processChorus (ModularEngine::Slot& slot, float* const* channels, size_t n, double k, double sr) noexcept
{
    LfoStep lfoStep;
    const auto length = slot.delayLines[0].size();
    WriteIndex index (slot.counter, length);

    // With the glides settled the LFO phase steps by a constant angle, so its two sines come from
    // rotors instead of two std::sin calls per sample; they agree with std::sin to about 1e-14.
    const bool still = glideSettled (slot, k);
    const double stepAngle = (3.0 * slot.current[0] + 0.05) * twoPi / sr;
    const double stepCos = std::cos (stepAngle), stepSin = std::sin (stepAngle);
    const bool shifted = slot.current[2] * halfPi != 0.0;
    // The rotors are set afresh at every 32nd sample the slot has run (not of the block), and
    // carried from block to block, so that the output does not depend on how it is split.
    SineRotor left { slot.lfoRotor[0], slot.lfoRotor[1] }, right { slot.lfoRotor[2], slot.lfoRotor[3] };
    bool running = still && slot.lfoRotorRunning;

    for (size_t s = 0; s < n; ++s)
    {
        if (! still)
            glideValues (slot, k);
        const auto& v = slot.current;
        const auto w = index.next();
        const auto written = writtenSoFar<Filling> (slot, length);
        const double phases[2] = { slot.lfoPhase, slot.lfoPhase + v[2] * halfPi };
        double lfo[2];
        if (still)
        {
            if (slot.counter % sineResyncInterval == 0 || ! running)
            {
                left.start (phases[0]);
                if (shifted)
                    right.start (phases[1]);
                running = true;
            }
            else
            {
                left.step (stepCos, stepSin);
                if (shifted)
                    right.step (stepCos, stepSin);
            }
            lfo[0] = left.sine;
            lfo[1] = phases[1] == phases[0] ? left.sine : right.sine;
        }
        else
        {
            lfo[0] = std::sin (phases[0]);
            lfo[1] = phases[1] == phases[0] ? lfo[0] : std::sin (phases[1]);
        }

        // Both channels' delay times in one pair: the same operations lane by lane.
        const double depth = 10.0 * v[1];
        const DoublePair delaySamples = (DoublePair { 15.0 + depth * lfo[0], 15.0 + depth * lfo[1] } * DoublePair { sr, sr })
                                      / DoublePair { 1000.0, 1000.0 };
        for (int ch = 0; ch < 2; ++ch)
        {
            float& sample = channels[ch][s];
            float* line = slot.delayLines[(size_t) ch].data();
            const double x = readInput (sample);
            const auto read = fractionalRead (static_cast<double> (w), delaySamples[ch], length);
            const double wet = interpolate<Filling> (line, read, written);
            line[w] = static_cast<float> (x);
            sample = static_cast<float> (x * (1.0 - v[3]) + wet * v[3]);
        }

        advance (slot, sr, lfoStep);
    }

    slot.lfoRotor = { left.sine, left.cosine, right.sine, right.cosine };
    slot.lfoRotorRunning = still;
}

template <bool Filling>
void processReverb (ModularEngine::Slot& slot, float* const* channels, size_t n, double k, double sr) noexcept
{
    LfoStep lfoStep;
    const auto length = slot.combs[0].size();
    WriteIndex index (slot.counter, length);

    std::array<size_t, 8> delays {};
    double delaysSize = std::numeric_limits<double>::quiet_NaN();

    for (size_t s = 0; s < n; ++s)
    {
        glideValues (slot, k);
        const auto& v = slot.current;
        const double size = 1.6 * v[0] + 0.6;

        // The comb delays only move while the size glides; the times are positive, so truncation
        // is the floor.
        if (! (size == delaysSize))
        {
            delaysSize = size;
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t q = 0; q < 4; ++q)
                    delays[4 * ch + q] = static_cast<size_t> ((size * combFactors[q] + rightCombExtraSeconds * (double) ch) * sr);
        }

        const double feedback = 0.6 * v[1] + 0.35;
        const double damping = 0.9 * v[2];
        const auto w = index.next();
        const auto written = writtenSoFar<Filling> (slot, length);

        for (int ch = 0; ch < 2; ++ch)
        {
            float& sample = channels[ch][s];
            const double x = readInput (sample);
            double wet = 0.0;

            for (size_t q = 0; q < 4; ++q)
            {
                float* comb = slot.combs[4 * (size_t) ch + q].data();
                double& state = slot.filterStates[4 * (size_t) ch + 2 + q];
                const auto delay = delays[4 * (size_t) ch + q];
                // Comb delays stay below the comb length, so one conditional step wraps the read.
                const double raw = readLine<Filling> (comb, w >= delay ? w - delay : w + length - delay, written);
                state = (1.0 - damping) * raw + damping * state;
                comb[w] = static_cast<float> (limit (0.25 * x + state * feedback));
                wet += raw;
            }

            sample = static_cast<float> (x * (1.0 - v[3]) + wet * v[3]);
        }

        advance (slot, sr, lfoStep);
    }
}

void processPassThrough (ModularEngine::Slot& slot, float* const* channels, size_t n, double k, double sr) noexcept
{
    LfoStep lfoStep;
    for (size_t s = 0; s < n; ++s)
    {
        glideValues (slot, k);
        for (int ch = 0; ch < 2; ++ch)
            channels[ch][s] = static_cast<float> (readInput (channels[ch][s]));
        advance (slot, sr, lfoStep);
    }
}
} // namespace

size_t ModularEngine::lineLength (double rate) noexcept
{
    return static_cast<size_t> (std::ceil (2.0 * rate)) + 4;
}

size_t ModularEngine::combLength (double rate) noexcept
{
    return static_cast<size_t> (std::ceil (0.25 * rate)) + 4;
}

size_t ModularEngine::combReach (double rate) noexcept
{
    // The same expression as the reverb's longest delay: size at its top (value 1), the longest
    // factor and the right channel's extra. Glided values never pass 1, so no delay is longer.
    const double largestSize = 1.6 * 1.0 + 0.6;
    return static_cast<size_t> ((largestSize * combFactors[3] + rightCombExtraSeconds * 1.0) * rate) + 1;
}

void ModularEngine::prepareState (double newSampleRate)
{
    if (! std::isfinite (newSampleRate) || newSampleRate < 1000.0 || newSampleRate > 384000.0)
        throw std::invalid_argument ("Invalid sample rate for the modular chain");

    for (auto& slot : slots)
    {
        clear (slot);
        slot.type = -1;
    }

    sampleRate = newSampleRate;
    smoothing = std::exp (-1.0 / (0.02 * newSampleRate));
    lineSize = lineLength (newSampleRate);
    combMinimum = combReach (newSampleRate);
}

void ModularEngine::prepare (double newSampleRate)
{
    if (! std::isfinite (newSampleRate) || newSampleRate < 1000.0 || newSampleRate > 384000.0)
        throw std::invalid_argument ("Invalid sample rate for the modular chain");

    for (auto& slot : slots)
    {
        for (auto& line : slot.delayLines)
            line.assign (lineLength (newSampleRate), 0.0f);
        for (auto& comb : slot.combs)
            comb.assign (combLength (newSampleRate), 0.0f);
    }
    prepareState (newSampleRate);
}

void ModularEngine::prepareWithoutLines (double newSampleRate)
{
    // What the lines and combs hold is never read: every slot is cleared, so nothing in them
    // counts as written.
    prepareState (newSampleRate);
}

bool ModularEngine::holdsMemoryFor (const Slot& slot) const noexcept
{
    switch (slot.type)
    {
        case delay:
        case chorus:
            return slot.delayLines[0].size() == lineSize && slot.delayLines[1].size() == lineSize;
        case reverb:
        {
            // Every comb runs on the first one's write index, so they must be alike.
            const auto length = slot.combs[0].size();
            if (length < combMinimum)
                return false;
            for (const auto& comb : slot.combs)
                if (comb.size() != length)
                    return false;
            return true;
        }
        default:
            return true;
    }
}

void ModularEngine::clear (Slot& slot) noexcept
{
    // The lines keep their memory: with the counter at 0 nothing in them reads as written (see
    // Slot::written), so a clear costs the same whatever the line lengths.
    slot.filterStates.fill (0.0);
    slot.counter = 0;
    slot.lfoPhase = 0.0;
    slot.lfoRotor = {};
    slot.lfoRotorRunning = false;
}

void ModularEngine::configure (const ChainConfig& config) noexcept
{
    // Document rules never produce more than six modules; holding the count keeps the slots safe anyway.
    count = std::min (std::max (config.count, int32_t { 0 }), int32_t { maxModules });

    for (int32_t i = 0; i < count; ++i)
    {
        const auto& module = config.modules[(size_t) i];
        auto& slot = slots[(size_t) i];

        std::array<double, 4> values;
        for (size_t v = 0; v < 4; ++v)
            values[v] = sanitiseValue (module.values[v]);

        // A module that changes type or is switched on or off must not carry the old tail or glide.
        if (slot.type != module.type || slot.enabled != module.enabled)
        {
            clear (slot);
            slot.current = values;
        }

        slot.type = module.type;
        slot.enabled = module.enabled;
        slot.target = values;
    }
}

void ModularEngine::reset() noexcept
{
    for (auto& slot : slots)
    {
        clear (slot);
        slot.current = slot.target;
    }
}

void ModularEngine::process (float* left, float* right, size_t n) noexcept
{
    if (n == 0 || count < 1 || left == nullptr || right == nullptr || ! isPrepared())
        return;

    float* const channels[2] = { left, right };
    const auto active = std::min (count, int32_t { maxModules });

    // The modules run in series without feedback between them, so running each slot over the whole
    // block in turn gives the same samples as visiting every slot per sample.
    for (int32_t i = 0; i < active; ++i)
    {
        auto& slot = slots[(size_t) i];
        if (! slot.enabled || ! holdsMemoryFor (slot))
            continue;

        // Lines still filling since the slot's last clear take the reads that check for unwritten
        // positions; full ones the plain reads.
        const bool linesFilling = slot.counter < slot.delayLines[0].size();
        const bool combsFilling = slot.counter < slot.combs[0].size();

        switch (slot.type)
        {
            case saturation: processSaturation (slot, channels, n, smoothing, sampleRate); break;
            case delay:
                if (linesFilling)
                    processDelay<true> (slot, channels, n, smoothing, sampleRate);
                else
                    processDelay<false> (slot, channels, n, smoothing, sampleRate);
                break;
            case chorus:
                if (linesFilling)
                    processChorus<true> (slot, channels, n, smoothing, sampleRate);
                else
                    processChorus<false> (slot, channels, n, smoothing, sampleRate);
                break;
            case reverb:
                if (combsFilling)
                    processReverb<true> (slot, channels, n, smoothing, sampleRate);
                else
                    processReverb<false> (slot, channels, n, smoothing, sampleRate);
                break;
            default:         processPassThrough (slot, channels, n, smoothing, sampleRate); break;
        }
    }
}

} // namespace zevrin
