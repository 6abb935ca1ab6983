#pragma once

// The sixteenth-note clock and the seeded musical random draw shared by the self-playing engines
// (generative and studio). The clock counts steps in samples and can be aligned to the host's
// quarter-note position; the draw is a stateless hash, so a given seed plays the same music on
// every run and from every host position.

#include <cmath>
#include <cstdint>

namespace zevrin
{

namespace musicalRandom
{

/** Purpose constants: they separate decisions so that one lane and counter give independent numbers
    for different questions. Two purposes are shared by both engines on purpose (same constants). */
namespace purpose
{
    // generative engine
    constexpr uint32_t generativeVariation = 0x7bb81ce5u; // does a lane's phrase vary in this cycle
    constexpr uint32_t generativeRest      = 0x97e33ec2u; // does a lane's note play
    constexpr uint32_t generativeDegree    = 0xe3d4de23u; // scale degree in loops and drift modes
    constexpr uint32_t generativeVelocity  = 0x2fc67d84u; // note velocity

    // studio engine
    constexpr uint32_t studioVariation     = 0xf77039cau; // does a layer's pattern cycle vary
    constexpr uint32_t studioStepPlays     = 0x97e33ec2u; // does a pattern step play
    constexpr uint32_t studioDegreeShift   = 0xe3d4de23u; // degree shift of a varied cycle
    constexpr uint32_t studioRandomModulation = 0x56fd34d2u; // value of a random modulation
    constexpr uint32_t studioNoise         = 0x1ea6f118u; // noise sample of the noisy sources
} // namespace purpose

/** (k + 1) × 0x27d4eb2f, wrapping. */
constexpr uint32_t laneKey (uint32_t lane) noexcept
{
    return (lane + 1u) * 0x27d4eb2fu;
}

/** (n + 1) × 0x165667b1, wrapping. */
constexpr uint32_t counterTerm (uint32_t n) noexcept
{
    return (n + 1u) * 0x165667b1u;
}

/** Integer finaliser: x ^= x >> 13; x *= 0x4bf19f61; x ^= x >> 16 (all modulo 2^32). */
constexpr uint32_t mix (uint32_t x) noexcept
{
    x ^= x >> 13;
    x *= 0x4bf19f61u;
    x ^= x >> 16;
    return x;
}

/** mix(x) scaled to [0, 1). */
constexpr double unit (uint32_t x) noexcept
{
    return static_cast<double> (mix (x)) * 2.3283064365386963e-10;
}

/** The musical random number for (seed, lane, counter, purpose), in [0, 1). Stateless; any thread. */
constexpr double draw (uint32_t seed, uint32_t lane, uint32_t counter, uint32_t purposeConstant) noexcept
{
    return unit (seed ^ laneKey (lane) ^ counterTerm (counter) ^ purposeConstant);
}

} // namespace musicalRandom

/** The step clock: the number of the next sixteenth-note step and the samples left until it fires.
    The owning engine keeps the sample rate and reads the tempo from its configuration at every use.
    A default clock fires step 0 on the first sample. Audio thread only. */
struct StepClock
{
    double samplesToNextStep = 0.0;
    uint32_t step = 0;

    /** Samples per step: sampleRate × 60 / tempo × 0.25, in that order. */
    static double stepLength (double sampleRate, double tempo) noexcept
    {
        return sampleRate * 60.0 / tempo * 0.25;
    }

    /** Step 0 fires on the next sample. */
    void reset() noexcept
    {
        samplesToNextStep = 0.0;
        step = 0;
    }

    /** Aligns the clock to a host position in quarter notes: a position on a step boundary (within
        1e-8 of a sixteenth) fires that step on the next sample, one inside a step fires the following
        step exactly where it falls. Positions before 0 and non-finite positions count as 0. */
    void timeline (double ppq, double sampleRate, double tempo) noexcept;

    /** One sample of the clock: when a step is due, calls onStep (step) with the number of the step
        that fires, then moves to the next step and adds one step length (the tempo of this moment);
        then counts the sample off. At most one step fires per sample. With a tempo that gives no
        usable step length (not finite or not above 0) a due step waits until the tempo is usable. */
    template <typename OnStep>
    void advance (double sampleRate, double tempo, OnStep&& onStep)
    {
        if (samplesToNextStep <= 0.0)
        {
            const auto length = stepLength (sampleRate, tempo);
            if (! (length > 0.0 && std::isfinite (length)))
                return;

            onStep (step);
            ++step;
            samplesToNextStep += length;
        }

        samplesToNextStep -= 1.0;
    }
};

} // namespace zevrin
