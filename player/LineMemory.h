#pragma once

#include "engines/DelayEngine.h"
#include "engines/ModularEngine.h"
#include "engines/StudioConfig.h"
#include "engines/StudioEngine.h"
#include "engines/SynthConfig.h"
#include "engines/SynthEngine.h"

#include <array>
#include <cstddef>
#include <vector>

namespace zevrin
{

/** The player's line and comb memory, so that an instance holds only what its creation reaches.

    Every line or comb the engines may hold has a fixed position: the delay engine's two lines,
    then per slot of the effect chain, bus A and bus B two delay lines and eight combs, then per
    synth node a left and a right line. The message thread works out what the pending configuration
    reaches (`reach`) and `plan`s it: lines the engines lack are made here, zeroed, and wait beside
    the pending configuration; positions to empty wait with an empty vector. The audio thread
    `handOver`s them in the same try-lock step in which it takes the configuration, by swapping
    vectors, which neither allocates nor frees; what the engines held there is left here, and the
    message thread frees it on its next plan or `releaseReturned`.

    Not thread-safe by itself: the owner calls plan, handOver and releaseReturned under its lock,
    and install only while no block runs. */
class LineMemory
{
public:
    static constexpr int slotLines = 2 + 8; // two delay lines, then eight combs
    static constexpr int chainLines = ModularEngine::maxModules * slotLines;
    static constexpr int delayBase = 0;
    static constexpr int chainBase = 2;
    static constexpr int busABase = chainBase + chainLines;
    static constexpr int busBBase = busABase + chainLines;
    static constexpr int synthBase = busBBase + chainLines;
    static constexpr int numPositions = synthBase + 2 * SynthConfig::maxNodes;

    /** Samples held at each position; 0 for none. */
    using Lengths = std::array<size_t, numPositions>;

    struct Engines
    {
        DelayEngine& delay;
        ModularEngine& chain;
        StudioEngine& studio;
        SynthEngine& synth;
    };

    /** What a configuration reaches at a rate: the delay engine's lines in delay mode; in graph
        mode each enabled chain module's lines or combs, both buses' when the studio plays, and
        each echo or space node's lines when the synth plays. Nothing at a rate of 0 (not
        prepared). Any thread. */
    static Lengths reach (double sampleRate, bool graphMode, const ChainConfig& chain, const StudioConfig& studio,
                          const SynthConfig& synth) noexcept;

    /** Under the owner's lock, message thread: frees what the audio thread handed back and makes
        the engines' memory after the next hand-over equal to `need`: missing lines are allocated
        (zeroed), lines the engines hold but `need` does not are asked back, and lines waiting from
        an earlier plan that `need` no longer wants are dropped. Lines the engines already hold at
        the needed length stay, with their tails. */
    void plan (const Engines& engines, const Lengths& need);

    /** Under the owner's lock, audio thread: swaps every waiting line into its engine position.
        Never allocates, frees or waits. */
    void handOver (const Engines& engines) noexcept;

    /** Under the owner's lock, message thread: frees what the engines handed back. */
    void releaseReturned();

    /** True while lines wait for the audio thread or returned lines wait to be freed. */
    bool isBusy() const noexcept;

    /** While no block runs, message thread: gives the engines exactly `need` at once, keeping the
        lines that already have their length (the engines are prepared anew, so their contents are
        never read) and dropping everything that waited. */
    void install (const Engines& engines, const Lengths& need);

    /** Samples of memory the engines hold, and samples waiting here (made for the engines or
        handed back by them). Under the owner's lock. */
    static size_t heldSamples (const Engines& engines) noexcept;
    size_t waitingSamples() const noexcept;

    /** The engine line or comb at a position. */
    static std::vector<float>& at (const Engines& engines, int position) noexcept;

private:
    std::array<std::vector<float>, numPositions> waiting;
    std::array<bool, numPositions> scheduled {};
    bool anyScheduled = false;
};

} // namespace zevrin
