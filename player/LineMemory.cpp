/*
 * Gives every engine line and comb one flat position and moves their memory between threads so
 * that the audio thread never allocates. reach turns a configuration into a length per position,
 * and at turns a position back into the engine's vector. plan allocates what is missing, handOver
 * swaps it in, and the next plan or releaseReturned frees what came back; install resizes the
 * engines directly instead.
 */
#include "player/LineMemory.h"

#include <algorithm>
#include <utility>

namespace zevrin
{

namespace
{
// Fills one chain's slice: slot m starts at base + 10·m. A delay or chorus takes its two delay
// lines and a reverb its eight combs, at lengths set by the rate, while any other type leaves its
// positions at 0.
void chainReach (LineMemory::Lengths& lengths, int base, const ChainConfig& chain, double rate) noexcept
{
    // Clamping keeps a corrupt count from walking past the slots the position layout reserves.
    const auto count = std::clamp (chain.count, int32_t { 0 }, int32_t { ModularEngine::maxModules });
    for (int32_t m = 0; m < count; ++m)
    {
        const auto& module = chain.modules[(size_t) m];
        if (! module.enabled)
            continue; // a disabled module is skipped: it reads and writes nothing

        const auto slot = (size_t) (base + m * LineMemory::slotLines);
        if (module.type == ModularEngine::delay || module.type == ModularEngine::chorus)
            lengths[slot] = lengths[slot + 1] = ModularEngine::lineLength (rate);
        else if (module.type == ModularEngine::reverb)
            for (size_t c = 0; c < 8; ++c)
                lengths[slot + 2 + c] = ModularEngine::combReach (rate);
    }
}

// Frees a vector's memory; only ever on the message thread.
void release (std::vector<float>& v)
{
    // clear() would keep the capacity; swapping with an empty temporary moves the buffer into it,
    // and it is freed here.
    std::vector<float>().swap (v);
}
} // namespace

LineMemory::Lengths LineMemory::reach (double rate, bool graphMode, const ChainConfig& chain, const StudioConfig& studio,
                                       const SynthConfig& synth) noexcept
{
    // chainReach writes only what a module reaches, so every other position must start at 0.
    Lengths lengths {};
    if (! (rate > 0.0))
        return lengths;

    if (! graphMode)
    {
        lengths[delayBase] = lengths[delayBase + 1] = DelayEngine::lineLength (rate);
        return lengths;
    }

    chainReach (lengths, chainBase, chain, rate);

    // A synth patch takes precedence over the studio when both flags are set, as in rendering.
    if (synth.valid)
    {
        const auto nodes = std::clamp (synth.nodeCount, int32_t { 0 }, int32_t { SynthConfig::maxNodes });
        for (int32_t n = 0; n < nodes; ++n)
            for (int channel = 0; channel < 2; ++channel)
                lengths[(size_t) (synthBase + 2 * n + channel)] = SynthEngine::lineLength (synth.nodes[(size_t) n].type, channel, rate);
    }
    else if (studio.enabled)
    {
        chainReach (lengths, busABase, studio.busA, rate);
        chainReach (lengths, busBBase, studio.busB, rate);
    }

    return lengths;
}

std::vector<float>& LineMemory::at (const Engines& engines, int position) noexcept
{
    if (position < chainBase)
        return engines.delay.lineMemory (position - delayBase);

    if (position < synthBase)
    {
        const int chainIndex = (position - chainBase) / chainLines;
        auto& chain = chainIndex == 0 ? engines.chain : engines.studio.busMemory (chainIndex - 1);
        const int within = (position - chainBase) % chainLines;
        auto& slot = chain.slots[(size_t) (within / slotLines)];
        const int line = within % slotLines;
        return line < 2 ? slot.delayLines[(size_t) line] : slot.combs[(size_t) (line - 2)];
    }

    // Two positions per node: within 5 is node 2, channel 1.
    const int within = position - synthBase;
    return engines.synth.lineMemory (within / 2, within % 2);
}

void LineMemory::plan (const Engines& engines, const Lengths& need)
{
    anyScheduled = false;

    for (int p = 0; p < numPositions; ++p)
    {
        auto& next = waiting[(size_t) p];
        const auto wanted = need[(size_t) p];

        // An unchanged need keeps what already waits, so repeated plans before a hand-over
        // allocate nothing; this includes an empty vector scheduled to empty a position.
        if (scheduled[(size_t) p] && next.size() == wanted)
        {
            anyScheduled = true; // already on its way
            continue;
        }

        // Handed back by the audio thread, or on its way but no longer wanted.
        release (next);
        scheduled[(size_t) p] = false;

        // Only the audio thread's hand-over changes an engine's lines while audio runs, and it holds
        // the same lock, so their length can be read here.
        if (at (engines, p).size() == wanted)
            continue;

        // With wanted 0 the empty vector is still scheduled, so the swap takes the engine's line
        // away.
        if (wanted > 0)
            next.assign (wanted, 0.0f);
        scheduled[(size_t) p] = true;
        anyScheduled = true;
    }
}

void LineMemory::handOver (const Engines& engines) noexcept
{
    if (! anyScheduled)
        return;

    for (int p = 0; p < numPositions; ++p)
    {
        if (! scheduled[(size_t) p])
            continue;

        // A swap exchanges the buffers' pointers: the engine's old memory stays here.
        at (engines, p).swap (waiting[(size_t) p]);
        // The waiting vector now holds the engine's former memory, possibly none, and stays
        // unscheduled so that the next plan or releaseReturned frees it.
        scheduled[(size_t) p] = false;
    }
    anyScheduled = false;
}

void LineMemory::releaseReturned()
{
    for (int p = 0; p < numPositions; ++p)
        if (! scheduled[(size_t) p])
            release (waiting[(size_t) p]);
}

bool LineMemory::isBusy() const noexcept
{
    // A scheduled empty vector counts only through anyScheduled, since it leaves no samples in
    // waiting.
    return anyScheduled
        || std::any_of (waiting.begin(), waiting.end(), [] (const std::vector<float>& v) { return ! v.empty(); });
}

size_t LineMemory::heldSamples (const Engines& engines) noexcept
{
    size_t total = 0;
    for (int p = 0; p < numPositions; ++p)
        total += at (engines, p).size();
    return total;
}

size_t LineMemory::waitingSamples() const noexcept
{
    size_t total = 0;
    for (const auto& v : waiting)
        total += v.size();
    return total;
}

void LineMemory::install (const Engines& engines, const Lengths& need)
{
    for (int p = 0; p < numPositions; ++p)
    {
        release (waiting[(size_t) p]);
        scheduled[(size_t) p] = false;

        auto& line = at (engines, p);
        const auto wanted = need[(size_t) p];
        if (line.size() == wanted)
            continue;

        // Freeing before assigning means the old and new buffers are never held at once.
        release (line);
        if (wanted > 0)
            line.assign (wanted, 0.0f);
    }
    anyScheduled = false;
}

} // namespace zevrin
