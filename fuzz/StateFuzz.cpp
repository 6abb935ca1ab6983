// libFuzzer target: the player's state restore. An input that starts with the binary XML magic
// number goes to setStateInformation as it is; any other input is a runtime-changes text (after a
// first byte choosing the creation kind) wrapped into an otherwise valid state, which reaches the
// replay rules far more often than mutated XML does. A refused state must leave the processor
// exactly as it was; an accepted one must save a state that restores to itself, and the restored
// creation must render a block.

#include "player/Player.h"

#include "tests/documents/Fixtures.h"
#include "tests/player/StateTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

juce::String creationOfKind (uint8_t kind)
{
    using namespace zevrin::test;

    switch (kind % 6)
    {
        case 0:  return delayDocument();
        case 1:  return modularDocument();
        case 2:  return generativeDocument();
        case 3:  return studioDocument();
        case 4:  return synthDocument();
        default: return edited (delayDocument(), [] (juce::var& d)
                 {
                     d.getDynamicObject()->setProperty ("engine", "zevrin-delay-colour-v1");
                 });
    }
}

juce::MemoryBlock wrappedChanges (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data + 1), size - 1);

    if (! juce::CharPointer_UTF8::isValidString (text.c_str(), (int) text.size()))
        return {};

    juce::StringPairArray attributes;
    attributes.set ("creation", creationOfKind (data[0]));
    attributes.set ("runtimeChanges", juce::String::fromUTF8 (text.data(), (int) text.size()));
    attributes.set ("playerStateVersion", "4");
    return zevrin::test::handState (attributes, zevrin::test::nineParameters());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Harness h;

    juce::MemoryBlock input;

    if (size >= 4 && std::memcmp (data, "VC2!", 4) == 0)
        input.append (data, std::min<size_t> (size, 2000000));
    else if (size >= 1)
        input = wrappedChanges (data, size);

    if (input.isEmpty())
        return 0;

    // Every input starts from the same processor state.
    h.player.setStateInformation (h.base.getData(), (int) h.base.getSize());
    const auto before = zevrin::test::saveState (h.player);

    if (before != h.base)
        __builtin_trap();

    h.player.setStateInformation (input.getData(), (int) input.getSize());
    const auto after = zevrin::test::saveState (h.player);

    if (after == before)
        return 0;

    // Accepted: the state it saves now must restore to the same bytes.
    h.player.setStateInformation (after.getData(), (int) after.getSize());

    if (zevrin::test::saveState (h.player) != after)
        __builtin_trap();

    h.buffer.clear();
    h.midi.clear();
    h.player.processBlock (h.buffer, h.midi);
    return 0;
}
