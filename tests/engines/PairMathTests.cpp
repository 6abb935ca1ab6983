#include "engines/PairMath.h"
#include "tests/support/UlpDistance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using zevrin::test::ulpDistance;

// The voice nodes' arguments run from about -20 to 100 radians; near multiples of π/2 the result is
// tiny and only a reduction carried well beyond 53 bits keeps it accurate.
TEST (PairMath, SinesTrackStdSinWithinOneUlp)
{
    std::mt19937_64 random (20261217);
    std::uniform_real_distribution<double> wide (-120.0, 120.0), narrow (-1.0e-3, 1.0e-3);
    std::uniform_int_distribution<int> quarter (-60, 60);

    std::vector<double> in;
    for (int i = 0; i < 300000; ++i)
    {
        switch (i % 3)
        {
            case 0: in.push_back (wide (random)); break;
            case 1: in.push_back (narrow (random)); break;
            default: in.push_back (quarter (random) * 1.5707963267948966 + narrow (random) * 1.0e-9); break;
        }
    }
    std::vector<double> out (in.size());
    zevrin::sines (in.data(), out.data(), in.size());

    int64_t worst = 0;
    size_t differing = 0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        worst = std::max (worst, ulpDistance (out[i], std::sin (in[i])));
        differing += out[i] != std::sin (in[i]) ? 1 : 0;
    }
    EXPECT_LE (worst, 1);
    // Within one ulp, not the same bits: a few per cent of arguments (3 % of phases measured) give
    // the neighbouring double, which is what the comments on the synth's voices say.
    EXPECT_GT (differing, in.size() / 200);
    EXPECT_LT (differing, in.size() / 10);
}

TEST (PairMath, EdgeValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double in[] = { 0.0, -0.0, 3.141592653589793, -6.283185307179586, 1.5707963267948966, 99999.0, 1.0e5, 1.0e300, -1.0e9 };
    for (double x : in)
    {
        const auto pair = zevrin::sinePair (zevrin::DoublePair { x, x });
        EXPECT_LE (ulpDistance (pair[0], std::sin (x)), 1) << x;
        EXPECT_EQ (std::signbit (pair[0]), std::signbit (std::sin (x))) << x;
    }
    const auto special = zevrin::sinePair (zevrin::DoublePair { nan, std::numeric_limits<double>::infinity() });
    EXPECT_TRUE (std::isnan (special[0]));
    EXPECT_TRUE (std::isnan (special[1]));
}

// Which lanes share a register (and whether the machine uses two or four) must not change a single
// bit, or a render would depend on the processor and on how many voices sound.
TEST (PairMath, EveryCountAndWidthGivesTheSameBits)
{
    std::mt19937_64 random (7);
    std::uniform_real_distribution<double> argument (-40.0, 40.0);
    for (size_t count = 0; count <= 25; ++count)
    {
        std::vector<double> in (count), batch (count);
        for (auto& x : in)
            x = argument (random);
        if (count > 5)
            in[3] = 2.0e5; // the fallback lane must not disturb its neighbours
        zevrin::sines (in.data(), batch.data(), count);
        for (size_t i = 0; i < count; ++i)
        {
            const auto alone = zevrin::sinePair (zevrin::DoublePair { in[i], 0.0 })[0];
            EXPECT_EQ (std::memcmp (&alone, &batch[i], sizeof alone), 0) << count << " " << i;
        }
    }
}

// The phase steps must keep the bits std::exp2 gave them: random exponents across the range the
// pitch offsets reach (notes 0 to 127, ±24 semitones) and beyond, the table's own points k/128 and
// their neighbours, and the lanes that go to std::exp2 (zero, tiny, huge, non-finite).
TEST (PairMath, Exp2PairGivesTheBitsOfStdExp2)
{
    std::mt19937_64 random (20);
    std::uniform_real_distribution<double> wide (-40.0, 40.0);
    std::vector<double> xs;
    for (int n = 0; n < 400000; ++n)
        xs.push_back (wide (random));
    for (int note = 0; note < 128; ++note)
        for (int cents = -2400; cents <= 2400; cents += 7)
            xs.push_back ((note - 69 + cents / 100.0) / 12.0);
    for (int k = -1024; k <= 1024; ++k)
        for (double x : { k / 128.0, std::nextafter (k / 128.0, 1.0e9), std::nextafter (k / 128.0, -1.0e9), (k + 0.5) / 128.0 })
            xs.push_back (x);
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : { 0.0, -0.0, 0x1p-60, -0x1p-55, 0x1p-54, 511.9, 512.0, -600.0, 1100.0, -1100.0, inf, -inf })
        xs.push_back (x);
    xs.push_back (std::numeric_limits<double>::quiet_NaN());
    if (xs.size() % 2 != 0)
        xs.push_back (1.0);

    int64_t mismatches = 0;
    for (size_t i = 0; i < xs.size(); i += 2)
    {
        const auto y = zevrin::exp2Pair (zevrin::DoublePair { xs[i], xs[i + 1] });
        for (size_t lane = 0; lane < 2; ++lane)
        {
            const double expected = std::exp2 (xs[i + lane]);
            const bool same = std::memcmp (&expected, &y[lane], sizeof expected) == 0;
            if (! same && mismatches++ < 5)
                ADD_FAILURE() << "exp2(" << xs[i + lane] << "): " << y[lane] << " instead of " << expected;
        }
    }
    EXPECT_EQ (mismatches, 0);
}

} // namespace
