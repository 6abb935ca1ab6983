#pragma once

// The lane toolkit: vectors of two and four doubles, their masks, and the few operations the
// engines' lane kernels are written with. A kernel is written once as a template over its lane
// type (double, Pair or Quad) and does the scalar operations lane by lane, so every width gives
// the scalar formula's bits. Four-lane code is only ever inlined into functions built for 256-bit
// registers; which of those a process may run is what processorFeatures() says, and each engine
// instance picks its voice path by chooseVoicePath().

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// The toolkit's functions are always inlined, so passing 256-bit vectors by value never meets the
// calling convention that GCC warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zevrin
{

/** Two doubles in one SSE2 register; GCC's vector extension, so operators act lane by lane. */
using DoublePair = double __attribute__ ((vector_size (16)));

namespace lanes
{
using Pair = DoublePair;
using Quad = double __attribute__ ((vector_size (32)));

// Masks as comparisons give them: all ones or all zeros per lane.
using PairMask = int64_t __attribute__ ((vector_size (16)));
using QuadMask = int64_t __attribute__ ((vector_size (32)));

template <typename V>
struct Traits;

template <>
struct Traits<double>
{
    using Mask = bool;
    static constexpr int count = 1;
};

template <>
struct Traits<Pair>
{
    using Mask = PairMask;
    using Unsigned = uint64_t __attribute__ ((vector_size (16)));
    static constexpr int count = 2;
};

template <>
struct Traits<Quad>
{
    using Mask = QuadMask;
    using Unsigned = uint64_t __attribute__ ((vector_size (32)));
    static constexpr int count = 4;
};

template <typename V>
using MaskOf = typename Traits<V>::Mask;

template <typename V>
constexpr int countOf = Traits<V>::count;

// The kernels of every width, for templates that take the width as a type.
struct Two
{
    using Vector = Pair;
    using Mask = PairMask;
};

struct Four
{
    using Vector = Quad;
    using Mask = QuadMask;
};

#define ZEVRIN_ALWAYS_INLINE inline __attribute__ ((always_inline))

// GCC lets the kernels name 256-bit instructions directly, since they are only ever inlined into
// functions built for those registers; clang checks each template on its own and gets the plain
// forms (the same bits, a few more instructions).
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
#define ZEVRIN_WIDE_BUILTINS 1
#else
#define ZEVRIN_WIDE_BUILTINS 0
#endif

#if defined(__x86_64__) && defined(__GNUC__)
/** Square roots of count values in place, four at a time (count a multiple of four), out of line
    so that the kernel calling it keeps its registers. Only where the processor has 256-bit
    registers. (Declaring it here also makes GCC know the 256-bit builtins the functions below use.) */
__attribute__ ((target ("avx2"))) void squareRootsByFour (double* values, size_t count) noexcept;
#endif

template <typename V>
ZEVRIN_ALWAYS_INLINE V load (const void* p) noexcept
{
    V v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

template <typename V>
ZEVRIN_ALWAYS_INLINE void store (void* p, const V& v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}

/** x in every lane. */
template <typename V>
ZEVRIN_ALWAYS_INLINE V splat (double x) noexcept
{
    if constexpr (std::is_same_v<V, double>)
        return x;
    else if constexpr (countOf<V> == 2)
        return V { x, x };
    else
        return V { x, x, x, x };
}

/** a where the mask is set, else b. */
template <typename V>
ZEVRIN_ALWAYS_INLINE V select (const MaskOf<V>& mask, const V& a, const V& b) noexcept
{
    if constexpr (std::is_same_v<V, double>)
        return mask ? a : b;
    else
        return (V) (((MaskOf<V>) a & mask) | ((MaskOf<V>) b & ~mask));
}

/** 1.0 where the mask is set, else +0. */
template <typename V>
ZEVRIN_ALWAYS_INLINE V oneWhere (const MaskOf<V>& mask) noexcept
{
    if constexpr (std::is_same_v<V, double>)
        return mask ? 1.0 : 0.0;
    else
        return (V) (mask & (MaskOf<V>) splat<V> (1.0));
}

/** The mask with every lane flipped. */
template <typename M>
ZEVRIN_ALWAYS_INLINE M invert (const M& m) noexcept
{
    if constexpr (std::is_same_v<M, bool>)
        return ! m;
    else
        return ~m;
}

/** Whether any lane of a mask is set, from the sign bits in one step where the builtins allow. */
template <typename M>
ZEVRIN_ALWAYS_INLINE bool any (const M& m) noexcept
{
    if constexpr (std::is_same_v<M, bool>)
        return m;
    else
    {
        static_assert (sizeof (M) == 16 || sizeof (M) == 32);
#if ZEVRIN_WIDE_BUILTINS
        if constexpr (sizeof (M) == 32)
            return __builtin_ia32_movmskpd256 ((Quad) m) != 0;
        else
            return __builtin_ia32_movmskpd ((Pair) m) != 0;
#else
        M folded = m;
        if constexpr (sizeof (M) == 32)
            folded |= __builtin_shufflevector (m, m, 2, 3, 0, 1);
        return (folded[0] | folded[1]) != 0;
#endif
    }
}

/** a | b and a & b of masks, lane by lane. GCC keeps such an operation on comparisons as a vector
    of booleans, which SSE2 code turns back into a mask lane by lane through general registers;
    on unsigned lanes it stays one instruction there. (256-bit code has the instructions for the
    booleans and is best left to them.) */
template <typename M>
ZEVRIN_ALWAYS_INLINE M either (const M& a, const M& b) noexcept
{
    if constexpr (std::is_same_v<M, bool>)
        return a || b;
    else if constexpr (sizeof (M) == sizeof (Pair))
    {
        using Bits = Traits<Pair>::Unsigned;
        return (M) ((Bits) a | (Bits) b);
    }
    else
        return a | b;
}

template <typename M>
ZEVRIN_ALWAYS_INLINE M both (const M& a, const M& b) noexcept
{
    if constexpr (std::is_same_v<M, bool>)
        return a && b;
    else if constexpr (sizeof (M) == sizeof (Pair))
    {
        using Bits = Traits<Pair>::Unsigned;
        return (M) ((Bits) a & (Bits) b);
    }
    else
        return a & b;
}

/** std::max (x, lo) lane by lane (NaN passes through). */
template <typename V>
ZEVRIN_ALWAYS_INLINE V atLeast (const V& x, double lo) noexcept
{
    const V low = splat<V> (lo);
    return x < low ? low : x;
}

/** std::min (std::max (x, lo), hi) lane by lane (NaN passes through). */
template <typename V>
ZEVRIN_ALWAYS_INLINE V clamp (const V& x, double lo, double hi) noexcept
{
    const V high = splat<V> (hi);
    const V above = atLeast (x, lo);
    return high < above ? high : above;
}

/** x − floor (x). Phases step from [0, 1) by less than one cycle, so the floor is almost always
    0 or 1; those two cases give the bits of the general form without its rounding call (zeros
    and negative values take the general form, which also turns −0 into +0). */
ZEVRIN_ALWAYS_INLINE double fractional (double x) noexcept
{
    if (x > 0.0 && x < 2.0)
        return x < 1.0 ? x : x - 1.0;
    return x - std::floor (x);
}

/** fractional() on every lane with the same bits: the usual in-range wrap on all lanes at once,
    the general form lane by lane otherwise. */
template <typename V>
ZEVRIN_ALWAYS_INLINE V fractional (V x) noexcept
{
    if constexpr (std::is_same_v<V, double>)
        return fractional (x);
    else
    {
#if ZEVRIN_WIDE_BUILTINS
        if constexpr (countOf<V> == 4)
        {
            // 256-bit registers come with a floor: x − floor (x) is fractional() on every input
            // (the in-range cases subtract exactly 0 or 1, as it does).
            return x - __builtin_ia32_roundpd256 (x, 0x09);
        }
#endif
        if (! any (~both (x > 0.0, x < 2.0)))
            return x - oneWhere<V> (x >= 1.0);
        for (int i = 0; i < countOf<V>; ++i)
            x[i] = fractional (x[i]);
        return x;
    }
}

/** How the fall before a step adds its terms: the studio doubles first, (t² + 2t) + 1, the synth
    adds term by term, ((t² + t) + t) + 1. The two differ by an ulp on about one input in fifty,
    so each engine keeps its own rounding. */
enum class FallSum
{
    doubledFirst,
    termByTerm
};

/** Polynomial band-limited step correction around the wrap of a phase x advancing by f per
    sample: 2t − t² − 1 just after the wrap (t = x / f), t² + 2t + 1 just before it
    (t = (x − 1) / f), else 0. */
template <FallSum fallSum = FallSum::doubledFirst, typename V>
ZEVRIN_ALWAYS_INLINE V blep (V x, V f) noexcept
{
    auto rise = [] (V t) __attribute__ ((always_inline)) { return ((t + t) - t * t) - 1.0; };
    auto fall = [] (V t) __attribute__ ((always_inline)) {
        if constexpr (fallSum == FallSum::termByTerm)
            return ((t * t + t) + t) + 1.0;
        else
            return (t * t + (t + t)) + 1.0;
    };

    if constexpr (std::is_same_v<V, double>)
    {
        if (x < f)
            return rise (x / f);
        if (x > 1.0 - f)
            return fall ((x - 1.0) / f);
        return 0.0;
    }
    else
    {
        const auto low = x < f;
        const auto high = ~low & (x > 1.0 - f);
        if (! any (low | high))
            return V {};
        const V t = (low ? x : x - 1.0) / f;
        return low ? rise (t) : (high ? fall (t) : V {});
    }
}

/** The pan law: (1 − pan) / 2 of the power to the left, (1 + pan) / 2 to the right, pan held to
    [−1, 1]. The squares lane by lane; the gains are their square roots (panGains). */
template <typename V>
ZEVRIN_ALWAYS_INLINE void panSquares (V p, V& left, V& right) noexcept
{
    const V pan = clamp (p, -1.0, 1.0);
    left = (1.0 - pan) * 0.5;
    right = (1.0 + pan) * 0.5;
}

inline void panGains (double p, double& left, double& right) noexcept
{
    panSquares (p, left, right);
    left = std::sqrt (left);
    right = std::sqrt (right);
}

/** Square roots of count values in place (count a multiple of V's lanes); for values that are
    not negative the bits of std::sqrt. */
template <typename V>
ZEVRIN_ALWAYS_INLINE void squareRoots (double* values, size_t count) noexcept
{
    for (size_t i = 0; i + countOf<V> <= count; i += countOf<V>)
    {
#if ZEVRIN_WIDE_BUILTINS
        if constexpr (countOf<V> == 4)
        {
            store (values + i, __builtin_ia32_sqrtpd256 (load<V> (values + i)));
            continue;
        }
#endif
#if defined(__SSE2__)
        if constexpr (countOf<V> == 2)
        {
            store (values + i, __builtin_ia32_sqrtpd (load<V> (values + i)));
            continue;
        }
#endif
        for (int k = 0; k < countOf<V>; ++k)
            values[i + (size_t) k] = std::sqrt (values[i + (size_t) k]);
    }
}

/** What the processor offers beyond the build's SSE2 baseline, asked once per process. Any thread. */
struct ProcessorFeatures
{
    bool wideRegisters = false; // AVX2: four doubles to a register
    bool manyRegisters = false; // AVX-512 F and VL as well: 32 vector registers
};

inline const ProcessorFeatures& processorFeatures() noexcept
{
    static const ProcessorFeatures features = [] {
        ProcessorFeatures f;
#if defined(__x86_64__) && defined(__GNUC__)
        __builtin_cpu_init();
        f.wideRegisters = __builtin_cpu_supports ("avx2") != 0;
        f.manyRegisters = f.wideRegisters && __builtin_cpu_supports ("avx512f") != 0
                       && __builtin_cpu_supports ("avx512vl") != 0;
#endif
        return f;
    }();
    return features;
}

/** How an engine runs its voices: each alone, two to an SSE2 register, four to an AVX2 register,
    or four with AVX-512's 32 registers. Every path gives the same bits. */
enum VoicePath
{
    alone = 0,
    pairs = 1,
    quads = 2,
    quadsInRegisters = 3
};

/** The voice path an engine instance runs: the one asked for, held between the engine's narrowest
    and the widest this processor runs. Any thread. */
inline int chooseVoicePath (int requested, int narrowest) noexcept
{
    const auto& features = processorFeatures();
    const int widest = features.manyRegisters ? quadsInRegisters : features.wideRegisters ? quads : pairs;
    return std::clamp (requested, narrowest, std::max (narrowest, widest));
}

} // namespace lanes
} // namespace zevrin

#pragma GCC diagnostic pop
