#pragma once

#include "engines/Lanes.h"

#include <cstdint>

namespace zevrin
{

/** Two double-precision hyperbolic tangents at once, for the stereo clippers.

    std::tanh goes through a scalar expm1 and costs tens of nanoseconds; the clippers call it twice
    per sample. This computes tanh(x) = expm1(2|x|) / (expm1(2|x|) + 2) with the sign restored, on
    both lanes of one SSE2 register. expm1 uses the usual reduction 2|x| = k ln 2 + r with
    |r| <= ln 2 / 2 and a degree-13 Taylor polynomial of expm1(r), whose truncation error is about
    1e-17 relative. The result stays within a few units in the last place of std::tanh, i.e. some
    nine orders of magnitude below the float rounding of every sample that uses it.

    Inputs must be finite (the clippers only ever see limited values). Any thread.
*/
inline DoublePair tanhPair (DoublePair x) noexcept
{
    using Bits = lanes::PairMask;

    const Bits signMask = { INT64_MIN, INT64_MIN };
    const auto bits = (Bits) x; // vector casts reinterpret the bits
    const Bits absBits = bits & ~signMask;
    const auto a = (DoublePair) absBits;

    // tanh(20) already rounds to 1; the cap keeps 2^k far from overflow.
    const DoublePair cap = { 40.0, 40.0 };
    DoublePair y = a + a;
    y = y < cap ? y : cap;

    // k = round(y / ln 2): adding 1.5 * 2^52 leaves k in the low bits of the sum.
    constexpr double shifter = 6755399441055744.0;
    constexpr double invLn2 = 1.4426950408889634;
    constexpr double ln2Hi = 6.93147180369123816490e-01; // trailing zeros: k * ln2Hi is exact
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    const DoublePair shifted = y * invLn2 + shifter;
    const DoublePair k = shifted - shifter;
    const DoublePair r = (y - k * ln2Hi) - k * ln2Lo;

    // expm1(r) = r + r^2 (1/2! + r/3! + ... + r^11/13!).
    constexpr double c2 = 1.0 / 2.0, c3 = 1.0 / 6.0, c4 = 1.0 / 24.0, c5 = 1.0 / 120.0, c6 = 1.0 / 720.0,
                     c7 = 1.0 / 5040.0, c8 = 1.0 / 40320.0, c9 = 1.0 / 362880.0, c10 = 1.0 / 3628800.0,
                     c11 = 1.0 / 39916800.0, c12 = 1.0 / 479001600.0, c13 = 1.0 / 6227020800.0;
    DoublePair q = r * c13 + c12;
    q = q * r + c11;
    q = q * r + c10;
    q = q * r + c9;
    q = q * r + c8;
    q = q * r + c7;
    q = q * r + c6;
    q = q * r + c5;
    q = q * r + c4;
    q = q * r + c3;
    q = q * r + c2;
    const DoublePair p = r + (r * r) * q;

    // expm1(y) = 2^k (1 + p) - 1 = 2^k p + (2^k - 1); 2^k - 1 is exact for these k.
    const Bits one = { int64_t { 1023 } << 52, int64_t { 1023 } << 52 };
    const Bits scaleBits = ((Bits) shifted << 52) + one;
    const auto scale = (DoublePair) scaleBits;
    const DoublePair e = scale * p + (scale - 1.0);

    const DoublePair t = e / (e + 2.0);
    const Bits resultBits = (Bits) t | (bits & signMask);
    return (DoublePair) resultBits;
}

} // namespace zevrin
