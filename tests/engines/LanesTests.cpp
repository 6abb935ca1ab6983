// The lane toolkit's register forms against the one-value forms they stand for.

#include "engines/Lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
using zevrin::lanes::Pair;
using zevrin::lanes::PairMask;

uint64_t bitsOf (double x)
{
    uint64_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

// A register of phases takes the in-range wrap only when both lanes lie in (0, 2); any other lane
// sends the register lane by lane. Every lane, beside every other, must come out as worked out by
// hand: x − floor (x), with −0 and 0 both giving +0.
TEST (Lanes, FractionalOfARegisterWrapsEachLaneAsAlone)
{
    const struct
    {
        double x, expected;
    } cases[] = {
        { 0.25, 0.25 },   { 1.0, 0.0 },   { 1.75, 0.75 }, { 0.0, 0.0 },  { -0.0, 0.0 },
        { -0.25, 0.75 },  { 2.0, 0.0 },   { 3.5, 0.5 },   { -3.5, 0.5 }, { 1.0e-300, 1.0e-300 },
        { 0x1.fffffffffffffp0, 0x1.ffffffffffffep-1 },
    };

    for (const auto& a : cases)
    {
        EXPECT_EQ (bitsOf (zevrin::lanes::fractional (a.x)), bitsOf (a.expected)) << a.x;
        for (const auto& b : cases)
        {
            const Pair wrapped = zevrin::lanes::fractional (Pair { a.x, b.x });
            EXPECT_EQ (bitsOf (wrapped[0]), bitsOf (a.expected)) << a.x << " beside " << b.x;
            EXPECT_EQ (bitsOf (wrapped[1]), bitsOf (b.expected)) << b.x << " beside " << a.x;
        }
    }
}

// either and both are | and & lane by lane, on masks that comparisons give: every combination of
// set and clear in each of the two lanes.
TEST (Lanes, EitherAndBothActLaneByLane)
{
    for (int first = 0; first < 4; ++first)
    {
        for (int second = 0; second < 4; ++second)
        {
            const bool a[2] = { (first & 1) != 0, (first & 2) != 0 };
            const bool b[2] = { (second & 1) != 0, (second & 2) != 0 };
            const PairMask m = Pair { a[0] ? 1.0 : 0.0, a[1] ? 1.0 : 0.0 } > 0.5;
            const PairMask n = Pair { b[0] ? 1.0 : 0.0, b[1] ? 1.0 : 0.0 } > 0.5;
            const PairMask any = zevrin::lanes::either (m, n), all = zevrin::lanes::both (m, n);
            for (int i = 0; i < 2; ++i)
            {
                EXPECT_EQ (any[i], (a[i] || b[i]) ? -1 : 0) << first << " " << second << " lane " << i;
                EXPECT_EQ (all[i], (a[i] && b[i]) ? -1 : 0) << first << " " << second << " lane " << i;
            }
            EXPECT_EQ (zevrin::lanes::any (any), a[0] || a[1] || b[0] || b[1]);
        }
    }
}
} // namespace
