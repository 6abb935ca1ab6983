/*
 * Checks tanhPair, which takes a DoublePair and returns two results read as t[0] and t[1], against
 * std::tanh on lanes holding opposite inputs and on fixed edge values. The random test runs 400000
 * draws and takes the largest ulp distance over both lanes.
 */
#include "engines/TanhPair.h"
#include "tests/support/UlpDistance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace
{
using zevrin::test::ulpDistance;

// The clippers feed float outputs, so the pair must track std::tanh far below float rounding: a
// handful of double ulps, at every magnitude from subnormal to saturated.
TEST (TanhPair, TracksStdTanhWithinAFewUlpsAtEveryScale)
{
    std::mt19937_64 random (20261216);
    std::uniform_real_distribution<double> mantissa (0.5, 1.0);
    // With a mantissa in [0.5, 1), exponents from -1060 to 6 give magnitudes from about 2^-1061,
    // deep in the subnormals, up to just under 64.
    std::uniform_int_distribution<int> exponent (-1060, 6);
    std::uniform_real_distribution<double> linear (-25.0, 25.0);

    int64_t worst = 0;
    for (int i = 0; i < 400000; ++i)
    {
        // Every third input is uniform in [-25, 25]. The others are log-spread, and odd i makes
        // them negative.
        const double x = i % 3 == 0 ? linear (random) : std::ldexp (mantissa (random), exponent (random)) * (i % 2 ? -1.0 : 1.0);
        // The second lane gets -x, so each draw also checks that the result is odd: t[1] must
        // match -tanh(x).
        const auto t = zevrin::tanhPair (zevrin::DoublePair { x, -x });
        const auto expected = std::tanh (x);
        worst = std::max ({ worst, ulpDistance (t[0], expected), ulpDistance (t[1], -expected) });
    }
    EXPECT_LE (worst, 6);
}

TEST (TanhPair, EdgeValues)
{
    const struct { double x, expected; } cases[] = {
        { 0.0, 0.0 }, { -0.0, -0.0 }, { 4.9e-324, 4.9e-324 }, { 19.5, 1.0 }, { 40.0, 1.0 }, { 1.0e12, 1.0 },
        { -1.0e12, -1.0 }, { 0.5493061443340549, 0.5 },
    };
    for (const auto& c : cases)
    {
        const auto t = zevrin::tanhPair (zevrin::DoublePair { c.x, c.x });
        EXPECT_LE (ulpDistance (t[0], c.expected), 2) << c.x;
        // The ulp check alone cannot tell -0.0 from 0.0, so the sign bit is compared separately.
        EXPECT_EQ (std::signbit (t[0]), std::signbit (c.expected)) << c.x;
        EXPECT_EQ (t[0], t[1]) << c.x;
    }
}
} // namespace
