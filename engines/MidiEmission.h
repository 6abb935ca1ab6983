#pragma once

namespace zevrin
{

/** How a generating engine announces a note: sample offset inside the current block, note 0..127,
    channel 0..15, velocity 0..1 and duration in seconds (+infinity holds it until all notes end).
    The owner sets context and function before every block; a null function means no MIDI out. */
using MidiEmitFunction = void (*) (void* context, int sampleOffset, int note, int channel,
                                   double velocity, double durationSeconds);

struct MidiEmission
{
    void* context = nullptr;
    MidiEmitFunction function = nullptr;

    void emit (int sampleOffset, int note, int channel, double velocity, double durationSeconds) const
    {
        if (function != nullptr)
            function (context, sampleOffset, note, channel, velocity, durationSeconds);
    }
};

} // namespace zevrin
