// The delay engine: process cuts the block into runs short enough that no read in a run reaches a
// write of the same run; processRun does each run in passes (glides, reads and the tone filter
// per sample; then the clipper, clipRun; then the line writes and the outputs, writeRun), so the
// costly tanh calls run back to back.

#include "engines/DelayEngine.h"
#include "engines/LineRead.h"
#include "engines/TanhPair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zevrin
{

namespace
{
bool inRange (double v, double lo, double hi) noexcept
{
    return std::isfinite (v) && v >= lo && v <= hi;
}

inline double glide (double current, double target, double c) noexcept
{
    return (current - target) * c + target;
}

constexpr double toneBypassHz = 19999.99;
constexpr double driveThreshold = 1.0e-6;
constexpr double lineLimit = 1.0e12;
constexpr double flushThreshold = 1.0e-20;

// The clipper on its own, so that little is live across the calls.
ZEVRIN_ALWAYS_INLINE void clipRun (DoublePair* y, const double* gain, const bool* clip, size_t n) noexcept
{
    for (size_t s = 0; s < n; ++s)
    {
        if (clip[s])
        {
            const auto g = gain[s];
            y[s] = tanhPair (g * y[s]) / g;
        }
    }
}

// A run's line writes from the write position w onwards (feedback of the filtered reads y onto the
// inputs x, limited) and its outputs (inputs and reads mixed).
ZEVRIN_ALWAYS_INLINE void writeRun (const DoublePair* x, const DoublePair* y, const double* fb, const double* mix,
                                    size_t n, float* leftData, float* rightData, size_t w, size_t length, float* left,
                                    float* right) noexcept
{
    auto limit = [] (double v) noexcept
    {
        v = std::min (std::max (v, -lineLimit), lineLimit);
        return std::abs (v) < flushThreshold ? 0.0 : v;
    };

    for (size_t s = 0; s < n; ++s)
    {
        const DoublePair line = y[s] * fb[s] + x[s];
        leftData[w] = static_cast<float> (limit (line[0]));
        rightData[w] = static_cast<float> (limit (line[1]));

        const DoublePair out = x[s] * (1.0 - mix[s]) + y[s] * mix[s];
        left[s] = static_cast<float> (out[0]);
        right[s] = static_cast<float> (out[1]);

        w = w + 1 == length ? 0 : w + 1;
    }
}
} // namespace

bool DelayEngine::valid (Parameters p) noexcept
{
    return inRange (p.timeMs, 1.0, 2000.0) && inRange (p.feedback, 0.0, 0.95) && inRange (p.mix, 0.0, 1.0)
        && inRange (p.toneHz, 200.0, 20000.0) && inRange (p.drive, 0.0, 1.0);
}

size_t DelayEngine::lineLength (double rate) noexcept
{
    return static_cast<size_t> (std::ceil (2.0 * rate)) + 2;
}

void DelayEngine::prepareState (double newSampleRate, Parameters p)
{
    if (! inRange (newSampleRate, 1000.0, 384000.0) || ! valid (p))
        throw std::invalid_argument ("Invalid delay preparation settings");

    sampleRate = newSampleRate;
    lineSize = lineLength (newSampleRate);
    smoothing = std::exp (-1.0 / (0.02 * newSampleRate));
    toneForK = std::numeric_limits<double>::quiet_NaN();
    target = p;
    current = p;
    leftState = rightState = 0.0;
    writePosition = 0;
    written = 0;
}

void DelayEngine::prepare (double newSampleRate, Parameters p)
{
    prepareState (newSampleRate, p);
    leftLine.assign (lineSize, 0.0f);
    rightLine.assign (lineSize, 0.0f);
}

void DelayEngine::prepareWithoutLines (double newSampleRate, Parameters p)
{
    // Whatever the lines hold is never read: nothing counts as written yet.
    prepareState (newSampleRate, p);
}

void DelayEngine::reset() noexcept
{
    // Zeroing the lines would cost time in proportion to the rate; resetting the written count
    // makes them read as zeros instead.
    leftState = rightState = 0.0;
    writePosition = 0;
    written = 0;
    current = target;
}

void DelayEngine::process (float* left, float* right, size_t n) noexcept
{
    if (left == nullptr || right == nullptr || ! hasLines() || n == 0)
        return;

    // The work runs in short runs of samples: first everything up to the filter for the whole run,
    // then the clipper and the line writes. That keeps the expensive tanh calls back to back instead
    // of stalling on each other. It is only exact while no read in a run can reach a slot written
    // earlier in the same run, i.e. while the delay is longer than the run; the delay glides
    // monotonically between current and target, so the shorter of the two bounds it. Shorter
    // delays go one sample at a time. Either way every value is computed by the same operations
    // in the same order as a plain per-sample loop.
    const auto samplesPerMs = sampleRate / 1000.0;
    for (size_t done = 0; done < n;)
    {
        const auto shortestDelay = std::min (current.timeMs, target.timeMs) * samplesPerMs;
        const auto run = shortestDelay >= static_cast<double> (maxRun + 4) ? std::min (maxRun, n - done) : size_t { 1 };
        // Until the lines have filled once after a reset, reads check for unwritten positions.
        if (written < leftLine.size())
            processRun<true> (left + done, right + done, run);
        else
            processRun<false> (left + done, right + done, run);
        done += run;
    }
}

template <bool Filling>
void DelayEngine::processRun (float* left, float* right, size_t n) noexcept
{
    const auto c = smoothing;
    const auto sr = sampleRate;
    const auto length = leftLine.size();
    const auto lengthD = static_cast<double> (length);
    constexpr double twoPi = 6.283185307179586;
    float* const leftData = leftLine.data();
    float* const rightData = rightLine.data();

    // Left and right share every coefficient, so each pair below holds the two channels and goes
    // through the same operations as two scalar values would.
    DoublePair x[maxRun], y[maxRun];
    double gain[maxRun], fb[maxRun], mix[maxRun];
    bool clip[maxRun];
    const auto w0 = writePosition;

    // A glide at its fixed point returns the same bits on every step, so a run in which all five
    // are settled can skip them.
    const bool still = glide (current.mix, target.mix, c) == current.mix
                    && glide (current.toneHz, target.toneHz, c) == current.toneHz
                    && glide (current.timeMs, target.timeMs, c) == current.timeMs
                    && glide (current.feedback, target.feedback, c) == current.feedback
                    && glide (current.drive, target.drive, c) == current.drive;

    auto w = w0;
    DoublePair state = { leftState, rightState };
    for (size_t s = 0; s < n; ++s)
    {
        if (! still)
        {
            current.mix = glide (current.mix, target.mix, c);
            current.toneHz = glide (current.toneHz, target.toneHz, c);
        }
        // The tone coefficient depends only on the glided tone and the rate: once the glide has
        // settled (or while nothing moves) the exponential would give the same bits again.
        if (! (current.toneHz == toneForK))
        {
            toneForK = current.toneHz;
            toneK = toneForK < toneBypassHz ? std::exp (-twoPi * std::min (toneForK, 0.45 * sr) / sr) : 0.0;
        }
        const double k = toneK;

        if (! still)
        {
            current.timeMs = glide (current.timeMs, target.timeMs, c);
            current.feedback = glide (current.feedback, target.feedback, c);
        }

        double r = static_cast<double> (w) - current.timeMs * sr / 1000.0;
        if (r < 0.0)
            r += lengthD;

        if (! still)
            current.drive = glide (current.drive, target.drive, c);
        gain[s] = 9.0 * current.drive + 1.0;
        clip[s] = current.drive > driveThreshold;
        fb[s] = current.feedback;
        mix[s] = current.mix;

        const auto [i0, i1, f] = splitReadPosition (r, length);

        x[s] = DoublePair { std::isfinite (left[s]) ? static_cast<double> (left[s]) : 0.0,
                            std::isfinite (right[s]) ? static_cast<double> (right[s]) : 0.0 };

        // The run's own writes come after all its reads, so what was written before the run is
        // what a read can see; a position not written since the reset reads as 0.
        const bool has0 = ! Filling || i0 < written;
        const bool has1 = ! Filling || i1 < written;
        const DoublePair d0 = has0 ? DoublePair { static_cast<double> (leftData[i0]), static_cast<double> (rightData[i0]) } : DoublePair { 0.0, 0.0 };
        const DoublePair d1 = has1 ? DoublePair { static_cast<double> (leftData[i1]), static_cast<double> (rightData[i1]) } : DoublePair { 0.0, 0.0 };
        const DoublePair d = d0 * (1.0 - f) + d1 * f;
        state = d * (1.0 - k) + state * k;
        y[s] = state;

        w = w + 1 == length ? 0 : w + 1;
    }
    leftState = state[0];
    rightState = state[1];
    writePosition = w;
    if (Filling)
        written = std::min (written + n, length);

    clipRun (y, gain, clip, n);
    writeRun (x, y, fb, mix, n, leftData, rightData, w0, length, left, right);
}

} // namespace zevrin
