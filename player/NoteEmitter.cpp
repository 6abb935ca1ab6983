/*
 * Tracks, for every channel and key, the absolute sample at which the sounding note must end, and
 * writes MIDI note-on and note-off bytes through the writer set on the emitter. emit starts or
 * retriggers notes and flush ends them all. sweep ends the notes due inside the current block, and
 * advance must follow it so blockStart stays the first sample of each block.
 */
#include "player/NoteEmitter.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace zevrin
{

NoteEmitter::NoteEmitter() noexcept
{
    std::fill (std::begin (noteEnds), std::end (noteEnds), freeEntry);
}

void NoteEmitter::emit (void* context, int sampleOffset, int note, int channel, double velocity, double durationSeconds) noexcept
{
    auto& self = *static_cast<NoteEmitter*> (context);
    const int c = std::clamp (channel, 0, 15);
    const int k = std::clamp (note, 0, 127);
    auto& entry = self.noteEnds[c * 128 + k];

    if (entry >= 0)
    {
        const auto due = entry - self.blockStart;
        // A retriggered key is ended first, at its due offset but never after the new note-on.
        // With blockStart 1000, due 1080 and offset 50, the note-off goes at 50; a held entry also
        // lands at 50.
        const auto at = std::max<int64_t> (0, std::min<int64_t> (due, sampleOffset));
        self.write (static_cast<int> (at), 0x80 + c, k, 0);
        entry = freeEntry;
    }

    // Never a note-on of velocity 0: receivers read that as a note-off.
    const auto velocityByte = std::isnan (velocity) ? 1 : static_cast<int> (std::clamp (std::round (velocity * 110.0), 1.0, 127.0));
    self.write (sampleOffset, 0x90 + c, k, velocityByte);

    if (std::isfinite (durationSeconds))
    {
        // Beyond about three million years a note counts as held; keeps the cast defined.
        const auto samples = std::min (std::round (durationSeconds * self.sampleRate), 4.0e18);
        const auto d = static_cast<int64_t> (samples);
        // Stores the absolute end sample, at least one sample after the note-on: 0.5 s at 48000 Hz
        // from offset 10 of the block starting at 96000 gives 120010.
        entry = self.blockStart + sampleOffset + std::max<int64_t> (1, d);
    }
    else
    {
        entry = heldEntry;
    }
}

void NoteEmitter::flush() noexcept
{
    for (int i = 0; i < 16 * 128; ++i)
    {
        if (noteEnds[i] >= 0)
        {
            write (0, 0x80 + i / 128, i % 128, 0);
            noteEnds[i] = freeEntry;
        }
    }
}

void NoteEmitter::sweep (int n) noexcept
{
    const auto end = blockStart + n;
    for (int i = 0; i < 16 * 128; ++i)
    {
        const auto due = noteEnds[i];
        if (due >= 0 && due < end)
        {
            write (static_cast<int> (std::max<int64_t> (0, due - blockStart)), 0x80 + i / 128, i % 128, 0);
            noteEnds[i] = freeEntry;
        }
    }
}

void NoteEmitter::reset (double newSampleRate) noexcept
{
    std::fill (std::begin (noteEnds), std::end (noteEnds), freeEntry);
    blockStart = 0;
    sampleRate = newSampleRate;
}

} // namespace zevrin
