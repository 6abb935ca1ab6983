#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace zevrin
{

/** One effect module's settings: its type (0 saturation, 1 delay, 2 chorus, 3 reverb), whether it
    processes, and four normalised values from 0 to 1. Plain value: copying never allocates. */
struct ModuleConfig
{
    int32_t type = 0;
    bool enabled = true;
    std::array<double, 4> values {};

    bool operator== (const ModuleConfig& other) const noexcept
    {
        return type == other.type && enabled == other.enabled && values == other.values;
    }
    bool operator!= (const ModuleConfig& other) const noexcept { return ! operator== (other); }
};

/** One chain's settings: the number of modules in use (0 to 6) and the modules in chain order;
    entries at or beyond count are ignored. Plain value: copying never allocates. */
struct ChainConfig
{
    int32_t count = 0;
    std::array<ModuleConfig, 6> modules {};

    bool operator== (const ChainConfig& other) const noexcept
    {
        return count == other.count && modules == other.modules;
    }
    bool operator!= (const ChainConfig& other) const noexcept { return ! operator== (other); }
};

static_assert (std::is_trivially_copyable<ChainConfig>::value, "ChainConfig is copied on the audio thread");

/** A chain of up to six effect modules run in series, sample by sample and in place on a stereo
    block. Module values glide to new settings with a 20 ms one-pole time constant; a module whose
    type or enabled flag changes starts silent with its new values at once.
*/
class ModularEngine
{
public:
    static constexpr int maxModules = 6;

    enum ModuleType : int32_t
    {
        saturation = 0,
        delay = 1,
        chorus = 2,
        reverb = 3
    };

    /** Run state of one module position. */
    struct Slot
    {
        std::array<std::vector<float>, 2> delayLines; // left, right: delay and chorus types
        std::array<std::vector<float>, 8> combs;      // 0..3 left, 4..7 right: reverb type
        std::array<double, 10> filterStates {};       // [0],[1] one-poles; [2..5] left, [6..9] right comb damping
        std::array<double, 4> current {};             // values in use, gliding towards target
        std::array<double, 4> target {};              // configured values
        uint64_t counter = 0;                         // samples since last cleared; mod length = write index
        double lfoPhase = 0.0;                        // radians, [0, 2π)
        std::array<double, 4> lfoRotor {};            // chorus: the LFO's sin, cos (left), sin, cos (right) ...
        bool lfoRotorRunning = false;                 // ... carried on from the last block, which was settled
        int32_t type = -1;                            // -1: unset
        bool enabled = false;

        /** Positions 0 to written − 1 of a line or comb of this length hold what the slot wrote since
            it was last cleared; every other position reads as 0, whatever the memory still holds.
            The slot writes each sample at counter mod length, so this is the counter up to the
            length. */
        size_t written (size_t length) const noexcept
        {
            return counter < length ? static_cast<size_t> (counter) : length;
        }
    };

    /** Stores the rate (1000 to 384000 Hz), sizes every slot's lines and combs, clears every slot
        and marks its type unset so the next configure treats all slots as changed. Throws
        std::invalid_argument and changes nothing on a bad rate. The only allocating operation.
        Only while audio is stopped. */
    void prepare (double sampleRate);

    /** As prepare, but without sizing any line or comb: they are left as they are for an owner
        that keeps line memory apart and swaps a slot's lines and combs in and out between blocks
        (zeroed vectors of lineLength or combReach samples, or empty ones). A slot whose type needs
        memory it does not hold passes its input through untouched. Allocates nothing. Only while
        audio is stopped. */
    void prepareWithoutLines (double sampleRate);

    /** Samples in each delay line at a rate: two seconds and four. Any thread. */
    static size_t lineLength (double sampleRate) noexcept;

    /** Samples in each comb as prepare sizes them: a quarter second and four. Any thread. */
    static size_t combLength (double sampleRate) noexcept;

    /** The shortest comb that plays the same samples: one more than the longest comb delay (the
        largest size on the right channel's longest comb). Comb reads are whole positions counted
        back from the write position, so any comb longer than every delay sounds the same. Any
        thread. */
    static size_t combReach (double sampleRate) noexcept;

    /** Empties a slot's lines and combs and zeroes its filter states, counter and LFO phase; keeps
        its settings. Constant time: the memory is not touched, the zeroed counter makes every
        position read as 0 until it is written again (see Slot::written). Audio thread. */
    static void clear (Slot& slot) noexcept;

    /** Takes new settings: a slot whose type or enabled flag changes is cleared and jumps to the new
        values; otherwise its values glide there. Audio thread. */
    void configure (const ChainConfig& config) noexcept;

    /** Clears all six slots and jumps their values to the targets. Audio thread. */
    void reset() noexcept;

    /** Runs the chain over n samples in place. Does nothing before prepare, for n = 0 or an empty
        chain. Audio thread. */
    void process (float* left, float* right, size_t n) noexcept;

    bool isPrepared() const noexcept { return lineSize != 0; }

    std::array<Slot, 6> slots;
    int32_t count = 0;
    double sampleRate = 48000.0;
    double smoothing = 0.0; // exp(-1 / (0.02 * sampleRate)) once prepared

private:
    size_t lineSize = 0, combMinimum = 0; // lineLength and combReach of the prepared rate

    /** The rate check and everything prepare sets apart from the memory. */
    void prepareState (double sampleRate);
    /** The slot holds the memory its type reads and writes, at the prepared rate. */
    bool holdsMemoryFor (const Slot& slot) const noexcept;
};

} // namespace zevrin
