#include "engines/DelayEngine.h"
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
} // namespace

bool DelayEngine::valid (Parameters p) noexcept
{
    return inRange (p.timeMs, 1.0, 2000.0) && inRange (p.feedback, 0.0, 0.95) && inRange (p.mix, 0.0, 1.0)
        && inRange (p.toneHz, 200.0, 20000.0) && inRange (p.drive, 0.0, 1.0);
}

void DelayEngine::prepare (double newSampleRate, Parameters p)
{
    if (! inRange (newSampleRate, 1000.0, 384000.0) || ! valid (p))
        throw std::invalid_argument ("Invalid delay preparation settings");

    const auto length = static_cast<size_t> (std::ceil (2.0 * newSampleRate)) + 2;
    leftLine.assign (length, 0.0f);
    rightLine.assign (length, 0.0f);
    sampleRate = newSampleRate;
    smoothing = std::exp (-1.0 / (0.02 * newSampleRate));
    toneForK = std::numeric_limits<double>::quiet_NaN();
    target = p;
    current = p;
    leftState = rightState = 0.0;
    writePosition = 0;
}

void DelayEngine::reset() noexcept
{
    std::fill (leftLine.begin(), leftLine.end(), 0.0f);
    std::fill (rightLine.begin(), rightLine.end(), 0.0f);
    leftState = rightState = 0.0;
    writePosition = 0;
    current = target;
}

void DelayEngine::process (float* left, float* right, size_t n) noexcept
{
    if (left == nullptr || right == nullptr || leftLine.empty() || n == 0)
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
        processRun (left + done, right + done, run);
        done += run;
    }
}

void DelayEngine::processRun (float* left, float* right, size_t n) noexcept
{
    const auto c = smoothing;
    const auto sr = sampleRate;
    const auto length = leftLine.size();
    const auto lengthD = static_cast<double> (length);
    constexpr double twoPi = 6.283185307179586;
    float* const leftData = leftLine.data();
    float* const rightData = rightLine.data();

    double xL[maxRun], xR[maxRun], sL[maxRun], sR[maxRun], gain[maxRun], fb[maxRun], mix[maxRun];
    bool clip[maxRun];
    const auto w0 = writePosition;

    auto w = w0;
    double leftS = leftState, rightS = rightState;
    for (size_t s = 0; s < n; ++s)
    {
        current.mix = glide (current.mix, target.mix, c);
        current.toneHz = glide (current.toneHz, target.toneHz, c);
        // The tone coefficient depends only on the glided tone and the rate: once the glide has
        // settled (or while nothing moves) the exponential would give the same bits again.
        if (! (current.toneHz == toneForK))
        {
            toneForK = current.toneHz;
            toneK = toneForK < toneBypassHz ? std::exp (-twoPi * std::min (toneForK, 0.45 * sr) / sr) : 0.0;
        }
        const double k = toneK;

        current.timeMs = glide (current.timeMs, target.timeMs, c);
        current.feedback = glide (current.feedback, target.feedback, c);

        double r = static_cast<double> (w) - current.timeMs * sr / 1000.0;
        if (r < 0.0)
            r += lengthD;

        current.drive = glide (current.drive, target.drive, c);
        gain[s] = 9.0 * current.drive + 1.0;
        clip[s] = current.drive > driveThreshold;
        fb[s] = current.feedback;
        mix[s] = current.mix;

        // A position just below 0 plus the length can round to exactly the length: wrap it.
        auto i0 = static_cast<size_t> (r);
        const double f = r - static_cast<double> (i0);
        if (i0 >= length)
            i0 -= length;
        const auto i1 = i0 + 1 == length ? 0 : i0 + 1; // cheaper than a division per sample

        xL[s] = std::isfinite (left[s]) ? static_cast<double> (left[s]) : 0.0;
        xR[s] = std::isfinite (right[s]) ? static_cast<double> (right[s]) : 0.0;

        const double dL = static_cast<double> (leftData[i0]) * (1.0 - f) + static_cast<double> (leftData[i1]) * f;
        const double dR = static_cast<double> (rightData[i0]) * (1.0 - f) + static_cast<double> (rightData[i1]) * f;
        leftS = dL * (1.0 - k) + leftS * k;
        rightS = dR * (1.0 - k) + rightS * k;
        sL[s] = leftS;
        sR[s] = rightS;

        w = w + 1 == length ? 0 : w + 1;
    }
    leftState = leftS;
    rightState = rightS;
    writePosition = w;

    auto limit = [] (double v) noexcept
    {
        v = std::min (std::max (v, -lineLimit), lineLimit);
        return std::abs (v) < flushThreshold ? 0.0 : v;
    };

    // The clipper on its own, so that little is live across the calls; both channels share one
    // gain and go through the tangent as one pair.
    for (size_t s = 0; s < n; ++s)
    {
        if (clip[s])
        {
            const auto g = gain[s];
            const DoublePair y = tanhPair (DoublePair { g * sL[s], g * sR[s] }) / g;
            sL[s] = y[0];
            sR[s] = y[1];
        }
    }

    w = w0;
    for (size_t s = 0; s < n; ++s)
    {
        const double yL = sL[s];
        const double yR = sR[s];

        leftData[w] = static_cast<float> (limit (yL * fb[s] + xL[s]));
        rightData[w] = static_cast<float> (limit (yR * fb[s] + xR[s]));

        left[s] = static_cast<float> (xL[s] * (1.0 - mix[s]) + yL * mix[s]);
        right[s] = static_cast<float> (xR[s] * (1.0 - mix[s]) + yR * mix[s]);

        w = w + 1 == length ? 0 : w + 1;
    }
}

} // namespace zevrin
