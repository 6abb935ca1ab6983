// The step clock's alignment to a host position; stepping is inline in the header.

#include "engines/StepClock.h"

#include <algorithm>

namespace zevrin
{

void StepClock::timeline (double ppq, double sampleRate, double tempo) noexcept
{
    // A missing or nonsensical position plays from the start, like a position before 0.
    const auto x = std::isfinite (ppq) ? std::max (ppq, 0.0) * 4.0 : 0.0;

    // The tolerance lets a position on a boundary up to rounding noise fire that boundary's step.
    const auto next = std::ceil (x - 1.0e-8);

    // The counter wraps after 2^32 steps; reduce before converting so a far position stays defined.
    step = static_cast<uint32_t> (std::fmod (std::max (next, 0.0), 4294967296.0));

    const auto length = stepLength (sampleRate, tempo);
    samplesToNextStep = (length > 0.0 && std::isfinite (length)) ? std::max (next - x, 0.0) * length : 0.0;
}

} // namespace zevrin
