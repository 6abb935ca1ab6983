// libFuzzer target: any bytes through the player's state restore. A refused block must leave the
// processor exactly as it was; an accepted one must save a state that restores to itself, and the
// restored creation must render a block.

#include "player/Player.h"

#include <cstddef>
#include <cstdint>

namespace
{
struct Harness
{
    Harness()
    {
        player.prepareToPlay (48000.0, 64);
        player.getStateInformation (base);
    }

    zevrin::Player player;
    juce::MemoryBlock base;
    juce::AudioBuffer<float> buffer { 2, 64 };
    juce::MidiBuffer midi;
};

juce::MemoryBlock save (zevrin::Player& player)
{
    juce::MemoryBlock block;
    player.getStateInformation (block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Harness h;

    // Every input starts from the same processor state.
    h.player.setStateInformation (h.base.getData(), (int) h.base.getSize());
    const auto before = save (h.player);

    if (before != h.base)
        __builtin_trap();

    h.player.setStateInformation (data, (int) std::min<size_t> (size, 2000000));
    const auto after = save (h.player);

    if (after == before)
        return 0;

    // Accepted: the state it saves now must restore to the same bytes.
    h.player.setStateInformation (after.getData(), (int) after.getSize());

    if (save (h.player) != after)
        __builtin_trap();

    h.buffer.clear();
    h.midi.clear();
    h.player.processBlock (h.buffer, h.midi);
    return 0;
}
