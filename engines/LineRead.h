#pragma once

// Reading a delay line between two of its samples, as the delay engine and the modular engine's
// delay, chorus and reverb do.

#include <cstddef>

namespace zevrin
{

/** The two samples around a read position and the fraction of the way from the first. */
struct FractionalRead
{
    size_t i0, i1;
    double f;
};

/** Splits a read position r (not negative, below the line's length but for rounding) into the
    samples around it. The truncated position is wrapped again: a position just below 0 plus the
    length can round to exactly the length. Any thread. */
inline FractionalRead splitReadPosition (double r, size_t length) noexcept
{
    // r is not negative, so truncation is the floor.
    auto i0 = static_cast<size_t> (r);
    const double f = r - static_cast<double> (i0);
    if (i0 >= length)
        i0 -= length;
    const auto i1 = i0 + 1 == length ? size_t { 0 } : i0 + 1; // cheaper than a division per sample
    return { i0, i1, f };
}

} // namespace zevrin
