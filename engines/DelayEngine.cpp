#include "engines/DelayEngine.h"

#include <cmath>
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

    const auto c = smoothing;
    const auto sr = sampleRate;
    const auto length = leftLine.size();
    const auto lengthD = static_cast<double> (length);
    constexpr double twoPi = 6.283185307179586;

    float* const lines[2] = { leftLine.data(), rightLine.data() };
    double* const states[2] = { &leftState, &rightState };
    float* const channels[2] = { left, right };

    for (size_t s = 0; s < n; ++s)
    {
        current.mix = glide (current.mix, target.mix, c);
        current.toneHz = glide (current.toneHz, target.toneHz, c);
        const double k = current.toneHz < toneBypassHz
                           ? std::exp (-twoPi * std::min (current.toneHz, 0.45 * sr) / sr)
                           : 0.0;

        current.timeMs = glide (current.timeMs, target.timeMs, c);
        current.feedback = glide (current.feedback, target.feedback, c);

        const auto w = writePosition;
        double r = static_cast<double> (w) - current.timeMs * sr / 1000.0;
        if (r < 0.0)
            r += lengthD;

        current.drive = glide (current.drive, target.drive, c);
        const double g = 9.0 * current.drive + 1.0;
        const bool clip = current.drive > driveThreshold;

        // A position just below 0 plus the length can round to exactly the length: wrap it.
        auto i0 = static_cast<size_t> (r);
        const double f = r - static_cast<double> (i0);
        if (i0 >= length)
            i0 -= length;
        const auto i1 = (i0 + 1) % length;

        for (int ch = 0; ch < 2; ++ch)
        {
            float* line = lines[ch];
            double& state = *states[ch];
            float& sample = channels[ch][s];

            const double x = std::isfinite (sample) ? static_cast<double> (sample) : 0.0;
            const double d = static_cast<double> (line[i0]) * (1.0 - f) + static_cast<double> (line[i1]) * f;
            state = d * (1.0 - k) + state * k;
            const double y = clip ? std::tanh (g * state) / g : state;

            double v = y * current.feedback + x;
            v = std::min (std::max (v, -lineLimit), lineLimit);
            if (std::abs (v) < flushThreshold)
                v = 0.0;
            line[w] = static_cast<float> (v);

            sample = static_cast<float> (x * (1.0 - current.mix) + y * current.mix);
        }

        writePosition = (w + 1) % length;
    }
}

} // namespace zevrin
