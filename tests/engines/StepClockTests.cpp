#include "engines/StepClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
namespace mr = zevrin::musicalRandom;
using zevrin::StepClock;

// Runs the clock for n samples and returns, for every fired step, its number and sample index.
struct Fired
{
    uint32_t step;
    long sample;
};

std::vector<Fired> run (StepClock& clock, double sampleRate, double tempo, long n)
{
    std::vector<Fired> fired;
    for (long i = 0; i < n; ++i)
        clock.advance (sampleRate, tempo, [&] (uint32_t s) { fired.push_back ({ s, i }); });
    return fired;
}
} // namespace

TEST (MusicalRandom, PublishedValues)
{
    static_assert (mr::mix (1u) == 0x4bf1d490u, "mix of 1");
    EXPECT_EQ (mr::unit (1u), 0.29665878787636757);

    struct Case
    {
        uint32_t seed, lane, counter, purpose;
        double expected;
    };
    const Case cases[] = {
        { 1974, 0, 0, mr::purpose::generativeVariation, 0.19954904448240995 },
        { 1974, 0, 0, mr::purpose::generativeRest, 0.1575888879597187 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (mr::draw (c.seed, c.lane, c.counter, c.purpose), c.expected) << std::hex << c.purpose;
}

TEST (MusicalRandom, WrapsModulo32BitsAndStaysInUnitRange)
{
    // Lane and counter terms wrap; the largest counter gives a counter term of 0.
    EXPECT_EQ (mr::counterTerm (0xffffffffu), 0u);
    EXPECT_EQ (mr::laneKey (3), 4u * 0x27d4eb2fu);
    EXPECT_EQ (mr::draw (0, 0, 0xffffffffu, 0), mr::unit (mr::laneKey (0)));

    // The largest hash value must still lie below 1.
    EXPECT_LT (static_cast<double> (0xffffffffu) * 2.3283064365386963e-10, 1.0);

    double lowest = 1.0, highest = 0.0, sum = 0.0;
    constexpr int count = 20000;
    for (uint32_t n = 0; n < (uint32_t) count; ++n)
    {
        const auto v = mr::draw (999999u, n % 4, n, mr::purpose::studioNoise);
        ASSERT_GE (v, 0.0);
        ASSERT_LT (v, 1.0);
        lowest = std::min (lowest, v);
        highest = std::max (highest, v);
        sum += v;
    }
    EXPECT_LT (lowest, 0.01);
    EXPECT_GT (highest, 0.99);
    EXPECT_NEAR (sum / count, 0.5, 0.02);
}

TEST (MusicalRandom, EachInputChangesTheDraw)
{
    const auto base = mr::draw (1974, 1, 17, mr::purpose::generativeDegree);
    EXPECT_EQ (base, mr::draw (1974, 1, 17, mr::purpose::generativeDegree));
    EXPECT_NE (base, mr::draw (1975, 1, 17, mr::purpose::generativeDegree));
    EXPECT_NE (base, mr::draw (1974, 2, 17, mr::purpose::generativeDegree));
    EXPECT_NE (base, mr::draw (1974, 1, 18, mr::purpose::generativeDegree));
    EXPECT_NE (base, mr::draw (1974, 1, 17, mr::purpose::generativeVelocity));
}

TEST (StepClock, TimelineAlignment)
{
    struct Case
    {
        double ppq;
        uint32_t step;
        double samplesToNextStep;
    };
    // 48 kHz at 120 BPM: one step is 6000 samples.
    const Case cases[] = {
        { 2.0, 8, 0.0 },
        { 2.1, 9, 3600.0 },         // 9 − 8.4 steps ahead
        { 2.0 - 1.0e-11, 8, 0.0 },  // rounding noise below a boundary still counts as the boundary
        { 0.0, 0, 0.0 },
        { -3.0, 0, 0.0 },           // before the start counts as the start
        { std::numeric_limits<double>::quiet_NaN(), 0, 0.0 },
        { std::numeric_limits<double>::infinity(), 0, 0.0 },
        { 1073741824.0 + 0.25, 1, 0.0 }, // 2^32 + 1 steps: the counter wraps
    };

    for (const auto& c : cases)
    {
        StepClock clock;
        clock.step = 77;
        clock.samplesToNextStep = 123.0;
        clock.timeline (c.ppq, 48000.0, 120.0);
        EXPECT_EQ (clock.step, c.step) << c.ppq;
        EXPECT_NEAR (clock.samplesToNextStep, c.samplesToNextStep, 1.0e-6) << c.ppq;
        EXPECT_GE (clock.samplesToNextStep, 0.0) << c.ppq;
    }
}

TEST (StepClock, AlignedStepFiresWhereItFalls)
{
    StepClock clock;
    clock.timeline (2.1, 48000.0, 120.0);
    const auto fired = run (clock, 48000.0, 120.0, 9601);
    ASSERT_EQ (fired.size(), 2u);
    EXPECT_EQ (fired[0].step, 9u);
    EXPECT_EQ (fired[0].sample, 3600);
    EXPECT_EQ (fired[1].step, 10u);
    EXPECT_EQ (fired[1].sample, 9600);
}

TEST (StepClock, FreshClockFiresStepZeroThenEveryStepLength)
{
    // 48 kHz at 72 BPM: 10000 samples per step.
    EXPECT_EQ (StepClock::stepLength (48000.0, 72.0), 10000.0);

    StepClock clock;
    const auto fired = run (clock, 48000.0, 72.0, 20001);
    ASSERT_EQ (fired.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k)
    {
        EXPECT_EQ (fired[k].step, k);
        EXPECT_EQ (fired[k].sample, (long) k * 10000);
    }
}

TEST (StepClock, FractionalLengthKeepsItsAverageSpacing)
{
    for (const auto& [rate, tempo] : { std::pair { 44100.0, 97.0 }, { 96000.0, 133.3 }, { 48000.0, 40.0 } })
    {
        StepClock clock;
        const auto length = StepClock::stepLength (rate, tempo);
        const auto fired = run (clock, rate, tempo, (long) (length * 400));
        ASSERT_GE (fired.size(), 400u);

        // Step k fires on the first sample at or after k step lengths (within rounding of the sum).
        for (size_t k = 0; k < fired.size(); ++k)
        {
            EXPECT_EQ (fired[k].step, k);
            EXPECT_NEAR ((double) fired[k].sample, std::ceil ((double) k * length), 1.0) << rate << " " << k;
        }
    }
}

TEST (StepClock, TempoChangeTakesEffectFromTheNextStep)
{
    StepClock clock;
    run (clock, 48000.0, 120.0, 1); // step 0 fired; step 1 is 6000 samples away
    const auto fired = run (clock, 48000.0, 60.0, 12000 + 6000);
    ASSERT_EQ (fired.size(), 2u);
    EXPECT_EQ (fired[0].sample + 1, 6000);  // the spacing already running is kept
    EXPECT_EQ (fired[1].sample + 1, 18000); // then 12000 samples per step
}

TEST (StepClock, UnusableTempoHoldsTheDueStep)
{
    StepClock clock;
    EXPECT_TRUE (run (clock, 48000.0, 0.0, 100).empty());
    EXPECT_TRUE (run (clock, 48000.0, std::numeric_limits<double>::quiet_NaN(), 100).empty());
    EXPECT_EQ (clock.samplesToNextStep, 0.0);

    const auto fired = run (clock, 48000.0, 120.0, 6001);
    ASSERT_EQ (fired.size(), 2u);
    EXPECT_EQ (fired[0].sample, 0);
    EXPECT_EQ (fired[1].sample, 6000);
}
