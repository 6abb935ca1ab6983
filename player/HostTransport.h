#pragma once

// What the processor makes of its play head, block by block.
//
// Hosts differ in how they report their transport. A VST3 host reports it with every block. An
// LV2 host sends a position only when it changes (a start, a stop, a locate, a loop jump, a new
// tempo); in between, the plug-in is expected to advance the last one itself. The framework's
// standalone player reports sample time only: no tempo, no musical position, never playing,
// which is no host transport at all. This keeps one answer for all three: the host's report
// when a block has one, else the last report advanced by the samples played since, else none.

#include <juce_audio_basics/juce_audio_basics.h>

namespace zevrin
{

class HostTransport
{
public:
    using Position = juce::AudioPlayHead::PositionInfo;

    /** Takes this block's report (none when the host sent none) and the block's length, and
        returns the position at the block's start: the report when it carries a tempo, a musical
        position or a running transport; otherwise the last such report moved on by the samples
        of the blocks since while it was playing; none when the host has never reported a
        transport. Audio thread; allocates nothing. */
    juce::Optional<Position> next (const juce::Optional<Position>& report, int numSamples, double sampleRate) noexcept
    {
        if (report.hasValue() && carriesTransport (*report))
        {
            last = *report;
            haveLast = true;
        }
        else if (haveLast && last.getIsPlaying())
        {
            advance (samplesSinceLast, sampleRate);
        }

        samplesSinceLast = numSamples;
        if (! haveLast)
            return {};
        return last;
    }

    /** Forgets every report: the next position comes from the host again. While no block runs. */
    void reset() noexcept
    {
        haveLast = false;
        samplesSinceLast = 0;
    }

    static bool carriesTransport (const Position& p) noexcept
    {
        return p.getBpm().hasValue() || p.getPpqPosition().hasValue() || p.getIsPlaying();
    }

private:
    void advance (int samples, double sampleRate) noexcept
    {
        if (samples <= 0 || ! (sampleRate > 0.0))
            return;

        if (auto samplesNow = last.getTimeInSamples())
            last.setTimeInSamples (*samplesNow + samples);
        if (auto secondsNow = last.getTimeInSeconds())
            last.setTimeInSeconds (*secondsNow + samples / sampleRate);

        const auto bpm = last.getBpm();
        const auto ppq = last.getPpqPosition();
        if (! bpm.hasValue() || ! ppq.hasValue() || ! std::isfinite (*bpm) || *bpm <= 0.0)
            return;

        const double quarters = (double) samples / sampleRate * *bpm / 60.0;
        last.setPpqPosition (*ppq + quarters);

        // Keep the bar start in step when the host told us its metre.
        if (auto signature = last.getTimeSignature(); signature.hasValue() && signature->numerator > 0
                                                      && signature->denominator > 0)
        {
            const double barLength = 4.0 * signature->numerator / signature->denominator;
            const double barStart = last.getPpqPositionOfLastBarStart().orFallback (0.0);
            const double barsPassed = std::floor ((*ppq + quarters - barStart) / barLength);
            const double newBarStart = barStart + std::max (0.0, barsPassed) * barLength;
            if (newBarStart != barStart)
            {
                last.setPpqPositionOfLastBarStart (newBarStart);
                if (auto bars = last.getBarCount())
                    last.setBarCount (*bars + (juce::int64) std::llround ((newBarStart - barStart) / barLength));
            }
        }
    }

    Position last;
    bool haveLast = false;
    int samplesSinceLast = 0;
};

} // namespace zevrin
