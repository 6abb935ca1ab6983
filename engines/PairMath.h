#pragma once

// Double-precision sine and base-2 exponential for the synth's voice kernels, a register of lanes at
// a time: each body (sineLanes, exp2Lanes) is written once for any width on the lane toolkit;
// sinePair, exp2Pair and sines are the entry points for two lanes and for arrays.

#include "engines/Lanes.h"
#include "engines/TanhPair.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zevrin
{

namespace pairMath
{

using lanes::any;

// The body of sinePair for any number of lanes: the same operations lane by lane, so every width
// gives the same bits.
template <typename Vector>
ZEVRIN_ALWAYS_INLINE void sineLanes (const Vector& x, Vector& result) noexcept
{
    using Bits = lanes::MaskOf<Vector>;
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

    // Quadrant: bit 0 picks the cosine, bit 1 flips the sign (moved to the sign bit).
    constexpr int width = lanes::countOf<Vector>;
    const Bits quadrant = (Bits) shifted;
    const Bits negate = (quadrant << 62) & INT64_MIN;
#if ZEVRIN_WIDE_BUILTINS
    if constexpr (width == 4)
    {
        // 256-bit registers come with a blend on the sign bit: bit 0 moved there picks directly.
        using lanes::Quad;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
        const Bits picked = (Bits) __builtin_ia32_blendvpd256 ((Quad) sine, (Quad) cosine, (Quad) (quadrant << 63));
#pragma GCC diagnostic pop
        result = (Vector) (picked ^ negate);
    }
    else
#endif
    {
        const Bits useCosine = (quadrant & 1) != 0;
        const Bits picked = ((Bits) cosine & useCosine) | ((Bits) sine & ~useCosine);
        result = (Vector) (picked ^ negate);
    }

    // Lanes outside the reduction's range take std::sin, lane by lane, so that which lanes share a
    // register never matters.
    // The test runs on the whole register first: such lanes are rare, and a lane-by-lane test costs
    // as much as a third of the kernel.
    constexpr int64_t magnitude = INT64_MAX;
    const Vector absolute = (Vector) ((Bits) x & magnitude);
    if (! any (~(absolute < 1.0e5)))
        return;
    for (int i = 0; i < width; ++i)
        if (! (std::abs (x[i]) < 1.0e5))
            result[i] = std::sin (x[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four lanes where the processor has 256-bit registers: the same operations, twice the width.
__attribute__ ((target ("avx2"))) inline void sinesByFour (const double* in, double* out, size_t count) noexcept
{
    for (size_t i = 0; i + 3 < count; i += 4)
    {
        lanes::Quad s;
        sineLanes (lanes::load<lanes::Quad> (in + i), s);
        lanes::store (out + i, s);
    }
}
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
    sample, but not bit for bit: about 3 % of arguments give the neighbouring double.

    Meant for |x| below 1e5 (the nodes' arguments stay below 100); larger or non-finite arguments
    go through std::sin lane by lane. Any thread.
*/
inline DoublePair sinePair (DoublePair x) noexcept
{
    DoublePair s;
    pairMath::sineLanes (x, s);
    return s;
}

namespace pairMath
{
// 2^(k/128) for k = 0 to 127 as a pair per k: the relative rounding error of the nearest double, then
// that double's bits less k << 45, so that adding the integer part of the exponent shifted by 45
// gives the scale directly.
alignas (16) inline constexpr uint64_t exp2Table[256] = {
    0x0000000000000000, 0x3ff0000000000000,
    0x3c9b3b4f1a88bf6e, 0x3feff63da9fb3335,
    0xbc7160139cd8dc5c, 0x3fefec9a3e778061,
    0xbc905e7a108766d1, 0x3fefe315e86e7f85,
    0x3c8cd2523567f613, 0x3fefd9b0d3158574,
    0xbc8bce8023f98efa, 0x3fefd06b29ddf6de,
    0x3c60f74e61e6c861, 0x3fefc74518759bc8,
    0x3c90a3e45b33d399, 0x3fefbe3ecac6f383,
    0x3c979aa65d837b6d, 0x3fefb5586cf9890f,
    0x3c8eb51a92fdeffc, 0x3fefac922b7247f7,
    0x3c3ebe3d702f9cd1, 0x3fefa3ec32d3d1a2,
    0xbc6a033489906e0b, 0x3fef9b66affed31b,
    0xbc9556522a2fbd0e, 0x3fef9301d0125b51,
    0xbc5080ef8c4eea55, 0x3fef8abdc06c31cc,
    0xbc91c923b9d5f416, 0x3fef829aaea92de0,
    0x3c80d3e3e95c55af, 0x3fef7a98c8a58e51,
    0xbc801b15eaa59348, 0x3fef72b83c7d517b,
    0xbc8f1ff055de323d, 0x3fef6af9388c8dea,
    0x3c8b898c3f1353bf, 0x3fef635beb6fcb75,
    0xbc96d99c7611eb26, 0x3fef5be084045cd4,
    0x3c9aecf73e3a2f60, 0x3fef54873168b9aa,
    0xbc8fe782cb86389d, 0x3fef4d5022fcd91d,
    0x3c8a6f4144a6c38d, 0x3fef463b88628cd6,
    0x3c807a05b0e4047d, 0x3fef3f49917ddc96,
    0x3c968efde3a8a894, 0x3fef387a6e756238,
    0x3c875e18f274487d, 0x3fef31ce4fb2a63f,
    0x3c80472b981fe7f2, 0x3fef2b4565e27cdd,
    0xbc96b87b3f71085e, 0x3fef24dfe1f56381,
    0x3c82f7e16d09ab31, 0x3fef1e9df51fdee1,
    0xbc3d219b1a6fbffb, 0x3fef187fd0dad990,
    0x3c8b3782720c0ab4, 0x3fef1285a6e4030b,
    0x3c6e149289cecb8f, 0x3fef0cafa93e2f56,
    0x3c834d754db0abb6, 0x3fef06fe0a31b715,
    0x3c864201e2ac744c, 0x3fef0170fc4cd831,
    0x3c8fdd395dd3f84a, 0x3feefc08b26416ff,
    0xbc86a3803b8e5b04, 0x3feef6c55f929ff1,
    0xbc924aedcc4b5068, 0x3feef1a7373aa9cb,
    0xbc9907f81b512d8e, 0x3feeecae6d05d866,
    0xbc71d1e83e9436d2, 0x3feee7db34e59ff7,
    0xbc991919b3ce1b15, 0x3feee32dc313a8e5,
    0x3c859f48a72a4c6d, 0x3feedea64c123422,
    0xbc9312607a28698a, 0x3feeda4504ac801c,
    0xbc58a78f4817895b, 0x3feed60a21f72e2a,
    0xbc7c2c9b67499a1b, 0x3feed1f5d950a897,
    0x3c4363ed60c2ac12, 0x3feece086061892d,
    0x3c9666093b0664ef, 0x3feeca41ed1d0057,
    0x3c6ecce1daa10379, 0x3feec6a2b5c13cd0,
    0x3c93ff8e3f0f1230, 0x3feec32af0d7d3de,
    0x3c7690cebb7aafb0, 0x3feebfdad5362a27,
    0x3c931dbdeb54e077, 0x3feebcb299fddd0d,
    0xbc8f94340071a38e, 0x3feeb9b2769d2ca7,
    0xbc87deccdc93a349, 0x3feeb6daa2cf6642,
    0xbc78dec6bd0f385f, 0x3feeb42b569d4f82,
    0xbc861246ec7b5cf6, 0x3feeb1a4ca5d920f,
    0x3c93350518fdd78e, 0x3feeaf4736b527da,
    0x3c7b98b72f8a9b05, 0x3feead12d497c7fd,
    0x3c9063e1e21c5409, 0x3feeab07dd485429,
    0x3c34c7855019c6ea, 0x3feea9268a5946b7,
    0x3c9432e62b64c035, 0x3feea76f15ad2148,
    0xbc8ce44a6199769f, 0x3feea5e1b976dc09,
    0xbc8c33c53bef4da8, 0x3feea47eb03a5585,
    0xbc845378892be9ae, 0x3feea34634ccc320,
    0xbc93cedd78565858, 0x3feea23882552225,
    0x3c5710aa807e1964, 0x3feea155d44ca973,
    0xbc93b3efbf5e2228, 0x3feea09e667f3bcd,
    0xbc6a12ad8734b982, 0x3feea012750bdabf,
    0xbc6367efb86da9ee, 0x3fee9fb23c651a2f,
    0xbc80dc3d54e08851, 0x3fee9f7df9519484,
    0xbc781f647e5a3ecf, 0x3fee9f75e8ec5f74,
    0xbc86ee4ac08b7db0, 0x3fee9f9a48a58174,
    0xbc8619321e55e68a, 0x3fee9feb564267c9,
    0x3c909ccb5e09d4d3, 0x3feea0694fde5d3f,
    0xbc7b32dcb94da51d, 0x3feea11473eb0187,
    0x3c94ecfd5467c06b, 0x3feea1ed0130c132,
    0x3c65ebe1abd66c55, 0x3feea2f336cf4e62,
    0xbc88a1c52fb3cf42, 0x3feea427543e1a12,
    0xbc9369b6f13b3734, 0x3feea589994cce13,
    0xbc805e843a19ff1e, 0x3feea71a4623c7ad,
    0xbc94d450d872576e, 0x3feea8d99b4492ed,
    0x3c90ad675b0e8a00, 0x3feeaac7d98a6699,
    0x3c8db72fc1f0eab4, 0x3feeace5422aa0db,
    0xbc65b6609cc5e7ff, 0x3feeaf3216b5448c,
    0x3c7bf68359f35f44, 0x3feeb1ae99157736,
    0xbc93091fa71e3d83, 0x3feeb45b0b91ffc6,
    0xbc5da9b88b6c1e29, 0x3feeb737b0cdc5e5,
    0xbc6c23f97c90b959, 0x3feeba44cbc8520f,
    0xbc92434322f4f9aa, 0x3feebd829fde4e50,
    0xbc85ca6cd7668e4b, 0x3feec0f170ca07ba,
    0x3c71affc2b91ce27, 0x3feec49182a3f090,
    0x3c6dd235e10a73bb, 0x3feec86319e32323,
    0xbc87c50422622263, 0x3feecc667b5de565,
    0x3c8b1c86e3e231d5, 0x3feed09bec4a2d33,
    0xbc91bbd1d3bcbb15, 0x3feed503b23e255d,
    0x3c90cc319cee31d2, 0x3feed99e1330b358,
    0x3c8469846e735ab3, 0x3feede6b5579fdbf,
    0xbc82dfcd978e9db4, 0x3feee36bbfd3f37a,
    0x3c8c1a7792cb3387, 0x3feee89f995ad3ad,
    0xbc907b8f4ad1d9fa, 0x3feeee07298db666,
    0xbc55c3d956dcaeba, 0x3feef3a2b84f15fb,
    0xbc90a40e3da6f640, 0x3feef9728de5593a,
    0xbc68d6f438ad9334, 0x3feeff76f2fb5e47,
    0xbc91eee26b588a35, 0x3fef05b030a1064a,
    0x3c74ffd70a5fddcd, 0x3fef0c1e904bc1d2,
    0xbc91bdfbfa9298ac, 0x3fef12c25bd71e09,
    0x3c736eae30af0cb3, 0x3fef199bdd85529c,
    0x3c8ee3325c9ffd94, 0x3fef20ab5fffd07a,
    0x3c84e08fd10959ac, 0x3fef27f12e57d14b,
    0x3c63cdaf384e1a67, 0x3fef2f6d9406e7b5,
    0x3c676b2c6c921968, 0x3fef3720dcef9069,
    0xbc808a1883ccb5d2, 0x3fef3f0b555dc3fa,
    0xbc8fad5d3ffffa6f, 0x3fef472d4a07897c,
    0xbc900dae3875a949, 0x3fef4f87080d89f2,
    0x3c74a385a63d07a7, 0x3fef5818dcfba487,
    0xbc82919e2040220f, 0x3fef60e316c98398,
    0x3c8e5a50d5c192ac, 0x3fef69e603db3285,
    0x3c843a59ac016b4b, 0x3fef7321f301b460,
    0xbc82d52107b43e1f, 0x3fef7c97337b9b5f,
    0xbc892ab93b470dc9, 0x3fef864614f5a129,
    0x3c74b604603a88d3, 0x3fef902ee78b3ff6,
    0x3c83c5ec519d7271, 0x3fef9a51fbc74c83,
    0xbc8ff7128fd391f0, 0x3fefa4afa2a490da,
    0xbc8dae98e223747d, 0x3fefaf482d8e67f1,
    0x3c8ec3bc41aa2008, 0x3fefba1bee615a27,
    0x3c842b94c3a9eb32, 0x3fefc52b376bba97,
    0x3c8a64a931d185ee, 0x3fefd0765b6e4540,
    0xbc8e37bae43be3ed, 0x3fefdbfdad9cbe14,
    0x3c77893b4d91cd9d, 0x3fefe7c1819e90d8,
    0x3c5305c14160cc89, 0x3feff3c22b8f71f1,
};
} // namespace pairMath

namespace pairMath
{
// The body of exp2Pair for any number of lanes: the same operations lane by lane, so every width
// gives the same bits.
template <typename Vector>
ZEVRIN_ALWAYS_INLINE void exp2Lanes (const Vector& x, Vector& result) noexcept
{
    using Bits = lanes::MaskOf<Vector>;
    using Unsigned = typename lanes::Traits<Vector>::Unsigned;
    constexpr int width = lanes::countOf<Vector>;
    constexpr double shift = 0x1.8p52 / 128;
    constexpr double c1 = 0x1.62e42fefa39efp-1, c2 = 0x1.ebfbdff82c424p-3, c3 = 0x1.c6b08d70cf4b5p-5,
                     c4 = 0x1.3b2abd24650ccp-7, c5 = 0x1.5d7e09b4e3a84p-10;

    Vector kd = x + shift;
    const Unsigned ki = (Unsigned) kd;
    kd -= shift;
    const Vector r = x - kd;
    const Unsigned index = (ki & 127) * 2;
    const Unsigned top = ki << 45;
    Unsigned tailBits, scaleBits;
    for (int i = 0; i < width; ++i)
    {
        tailBits[i] = exp2Table[index[i]];
        scaleBits[i] = exp2Table[index[i] + 1];
    }
    scaleBits += top;
    const Vector tail = (Vector) tailBits;
    const Vector r2 = r * r;
    const Vector tmp = tail + r * c1 + r2 * (c2 + r * c3) + r2 * r2 * (c4 + r * c5);
    const Vector scale = (Vector) scaleBits;
    result = scale + scale * tmp;

    // Lanes outside the table's range take std::exp2; the test runs on the whole register first.
    constexpr int64_t magnitude = INT64_MAX;
    const Vector absolute = (Vector) ((Bits) x & magnitude);
    if (! any (~((absolute >= 0x1p-54) & (absolute < 512.0))))
        return;
    for (int i = 0; i < width; ++i)
        if (! (std::abs (x[i]) >= 0x1p-54 && std::abs (x[i]) < 512.0))
            result[i] = std::exp2 (x[i]);
}
} // namespace pairMath

/** Two base-2 exponentials at once, for the synth's phase steps, giving the bits of the C library's
    exp2 on this platform: the same table-driven method step by step (x = k/128 + r with
    |r| <= 1/256, 2^(k/128) from the table, a degree-5 polynomial for 2^r, evaluated in the same
    order), checked against std::exp2 by the engine tests. Lanes outside 2^-54 <= |x| < 512 (zero,
    huge, non-finite) take std::exp2 itself. Any thread.
*/
inline DoublePair exp2Pair (DoublePair x) noexcept
{
    DoublePair result;
    pairMath::exp2Lanes (x, result);
    return result;
}

/** sin of count values from in to out: four at a time where the processor allows, else two (the
    last one alone pads its pair). Every width gives the same bits. */
inline void sines (const double* in, double* out, size_t count) noexcept
{
    size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (lanes::processorFeatures().wideRegisters)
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
