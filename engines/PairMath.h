#pragma once

#include "engines/TanhPair.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zevrin
{

namespace pairMath
{

// The body of sinePair for any number of lanes: the same operations lane by lane, so every width
// gives the same bits.
template <typename Vector, typename Bits>
__attribute__ ((always_inline)) inline void sineLanes (const Vector& x, Vector& result) noexcept
{
    // n = round(x · 2/π), by the 1.5 · 2^52 shifter; n fits easily in the low bits.
    constexpr double shifter = 6755399441055744.0;
    constexpr double twoOverPi = 6.36619772367581382433e-01;
    constexpr double piOver2Head = 1.57079632673412561417e+00;   // 33 bits: n · head is exact
    constexpr double piOver2Middle = 6.07710050630396597660e-11; // the next 33 bits
    constexpr double piOver2Tail = 2.02226624879595063154e-21;
    const Vector shifted = x * twoOverPi + shifter;
    const Vector n = shifted - shifter;
    const Vector t = x - n * piOver2Head;
    Vector w = n * piOver2Middle;
    const Vector r = t - w;
    w = n * piOver2Tail - ((t - r) - w);
    const Vector y = r - w;
    const Vector yTail = (r - y) - w;

    // Kernels on [-π/4, π/4] with the reduction's tail folded in.
    constexpr double s1 = -1.66666666666666324348e-01, s2 = 8.33333333332248946124e-03,
                     s3 = -1.98412698298579493134e-04, s4 = 2.75573137070700676789e-06,
                     s5 = -2.50507602534068634195e-08, s6 = 1.58969099521155010221e-10;
    constexpr double c1 = 4.16666666666666019037e-02, c2 = -1.38888888888741095749e-03,
                     c3 = 2.48015872894767294178e-05, c4 = -2.75573143513906633035e-07,
                     c5 = 2.08757232129817482790e-09, c6 = -1.13596475577881948265e-11;

    const Vector z = y * y;
    const Vector v = z * y;
    const Vector sr = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
    const Vector sine = y - ((z * (0.5 * yTail - v * sr) - yTail) - v * s1);

    const Vector cr = z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6)))));
    const Vector hz = 0.5 * z;
    const Vector cw = 1.0 - hz;
    const Vector cosine = cw + (((1.0 - cw) - hz) + (z * cr - y * yTail));

    // Quadrant: bit 0 picks the cosine, bit 1 flips the sign.
    const Bits quadrant = (Bits) shifted;
    const Bits useCosine = (quadrant & 1) != 0;
    const Bits negate = ((quadrant >> 1) & 1) << 63;
    const Bits picked = ((Bits) cosine & useCosine) | ((Bits) sine & ~useCosine);
    result = (Vector) (picked ^ negate);

    // Lanes outside the reduction's range take std::sin, lane by lane, so that which lanes share a
    // register never matters.
    // The test runs on the whole register first: such lanes are rare, and a lane-by-lane test costs
    // as much as a third of the kernel.
    constexpr int lanes = sizeof (Vector) / sizeof (double);
    constexpr int64_t magnitude = INT64_MAX;
    const Vector absolute = (Vector) ((Bits) x & magnitude);
    const Bits outside = ~(absolute < 1.0e5);
    Bits any = outside;
    if constexpr (lanes == 4)
        any |= __builtin_shufflevector (outside, outside, 2, 3, 0, 1);
    if ((any[0] | any[1]) == 0)
        return;
    for (int i = 0; i < lanes; ++i)
        if (! (std::abs (x[i]) < 1.0e5))
            result[i] = std::sin (x[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
using DoubleQuad = double __attribute__ ((vector_size (32)));
using BitsQuad = int64_t __attribute__ ((vector_size (32)));

// Four lanes where the processor has 256-bit registers: the same operations, twice the width.
__attribute__ ((target ("avx2"))) inline void sinesByFour (const double* in, double* out, size_t count) noexcept
{
    for (size_t i = 0; i + 3 < count; i += 4)
    {
        DoubleQuad x;
        __builtin_memcpy (&x, in + i, sizeof x);
        DoubleQuad s;
        sineLanes<DoubleQuad, BitsQuad> (x, s);
        __builtin_memcpy (out + i, &s, sizeof s);
    }
}

inline const bool hasWideRegisters = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
#endif
} // namespace pairMath

/** Two double-precision sines at once, for the voices of the synth's oscillator and nature nodes.

    std::sin costs about ten nanoseconds a call and a full patch makes hundreds of calls per
    sample. This reduces x to y = x - n π/2 with |y| <= π/4 (π/2 split in two 33-bit parts, whose
    products with n are exact, and a tail, so arguments near a multiple of π/2 keep their
    precision), then evaluates the classic minimax kernels of sin and cos on that interval (errors
    below one unit in the last place) and picks by the quadrant n mod 4, on both lanes of one SSE2
    register (four lanes of one AVX2 register in sines()). Results agree with std::sin to within
    one unit in the last place, some nine orders of magnitude below the float rounding of every
    sample.

    Meant for |x| below 1e5 (the nodes' arguments stay below 100); larger or non-finite arguments
    go through std::sin lane by lane. Any thread.
*/
inline DoublePair sinePair (DoublePair x) noexcept
{
    using Bits = int64_t __attribute__ ((vector_size (16)));
    DoublePair s;
    pairMath::sineLanes<DoublePair, Bits> (x, s);
    return s;
}

/** sin of count values from in to out: four at a time where the processor allows, else two (the
    last one alone pads its pair). Every width gives the same bits. */
inline void sines (const double* in, double* out, size_t count) noexcept
{
    size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (pairMath::hasWideRegisters)
    {
        i = count - count % 4;
        pairMath::sinesByFour (in, out, i);
    }
#endif
    for (; i + 1 < count; i += 2)
    {
        const auto s = sinePair (DoublePair { in[i], in[i + 1] });
        out[i] = s[0];
        out[i + 1] = s[1];
    }
    if (i < count)
        out[i] = sinePair (DoublePair { in[i], 0.0 })[0];
}

} // namespace zevrin
