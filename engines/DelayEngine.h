#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace zevrin
{

/** Stereo feedback delay with a tone low-pass and a soft clipper inside the repeat path.

    Every parameter glides towards `target` with a 20 ms one-pole time constant. A plain delay is
    the same engine with toneHz 20000 and drive 0, which switch the colouring off.
*/
class DelayEngine
{
public:
    struct Parameters
    {
        double timeMs = 420.0;
        double feedback = 0.4;
        double mix = 0.3;
        double toneHz = 20000.0;
        double drive = 0.0;

        bool operator== (const Parameters& other) const noexcept
        {
            return timeMs == other.timeMs && feedback == other.feedback && mix == other.mix
                && toneHz == other.toneHz && drive == other.drive;
        }
        bool operator!= (const Parameters& other) const noexcept { return ! operator== (other); }
    };

    /** The one range rule for the five delay values: finite and inside the ranges, bounds included.
        Any thread. */
    static bool valid (Parameters p) noexcept;

    /** Sizes the lines for the sample rate (1000 to 384000 Hz) and takes p as target and current.
        Throws std::invalid_argument and changes nothing on a bad rate or invalid parameters.
        The only allocating operation. Only while audio is stopped. */
    void prepare (double sampleRate, Parameters p);

    /** As prepare, but without sizing the lines: they are left as they are for an owner that keeps
        line memory apart and hands lines of lineLength (sampleRate) samples in through lineMemory.
        process does nothing while the lines do not have that length. Allocates nothing. Only while
        audio is stopped. */
    void prepareWithoutLines (double sampleRate, Parameters p);

    /** Samples in each line at a rate: two seconds and two. Any thread. */
    static size_t lineLength (double sampleRate) noexcept;

    /** The left (0) or right (1) line, for an owner that keeps line memory apart: swapping in a
        zeroed vector of lineLength samples, or an empty one, hands memory in or out without
        allocating or freeing here. Between blocks, on the audio thread or while audio is stopped. */
    std::vector<float>& lineMemory (int channel) noexcept { return channel == 0 ? leftLine : rightLine; }

    /** Empties the lines, clears the filter states and jumps current to target. Constant time: the
        line memory is not touched, positions not written since read as 0. Audio thread. */
    void reset() noexcept;

    /** Renders n samples in place on both channels. Does nothing before prepare. Audio thread. */
    void process (float* left, float* right, size_t n) noexcept;

    /** Prepared and holding both lines: process renders. */
    bool isPrepared() const noexcept { return hasLines(); }
    double getSampleRate() const noexcept { return sampleRate; }
    /** Samples in each line at the prepared rate (0 before prepare), whether or not the lines are held. */
    size_t getLineLength() const noexcept { return lineSize; }

    Parameters target;
    Parameters current;

private:
    std::vector<float> leftLine, rightLine;
    double leftState = 0.0, rightState = 0.0;
    size_t writePosition = 0;
    // Positions 0 to written − 1 hold what was written since the last reset (writing starts at 0
    // and goes up); every other position reads as 0 until the lines have filled once.
    size_t written = 0;
    double sampleRate = 48000.0;
    double smoothing = 0.0;
    size_t lineSize = 0; // lineLength (sampleRate) once prepared

    bool hasLines() const noexcept
    {
        return lineSize != 0 && leftLine.size() == lineSize && rightLine.size() == lineSize;
    }
    /** The rate and parameter checks and everything prepare sets apart from the lines. */
    void prepareState (double sampleRate, Parameters p);

    // Last glided tone and its filter coefficient, kept to skip recomputing an identical exp.
    double toneForK = std::numeric_limits<double>::quiet_NaN();
    double toneK = 0.0;

    static constexpr size_t maxRun = 32;
    template <bool Filling>
    void processRun (float* left, float* right, size_t n) noexcept;
};

} // namespace zevrin
