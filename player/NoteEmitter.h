#pragma once

#include <cstdint>

namespace zevrin
{

/** Turns the engines' note announcements into MIDI note-ons and schedules each note-off, also
    across blocks. Audio thread only, apart from reset() while audio is stopped. */
class NoteEmitter
{
public:
    using RawWriter = void (*) (void* sink, int sampleOffset, int status, int data1, int data2);

    static constexpr int64_t freeEntry = -1;
    static constexpr int64_t heldEntry = INT64_MAX;

    NoteEmitter() noexcept;

    /** The engines' MIDI emission function; context is the NoteEmitter. Audio thread. */
    static void emit (void* context, int sampleOffset, int note, int channel, double velocity, double durationSeconds) noexcept;

    /** Ends every sounding note at offset 0 of the current block. Audio thread. */
    void flush() noexcept;

    /** Sends the note-offs due inside a block of n samples. Audio thread. */
    void sweep (int n) noexcept;

    /** Forgets every note without sending anything. Only while audio is stopped. */
    void reset (double newSampleRate) noexcept;

    /** Points the emitter at the current block's MIDI buffer. Audio thread. */
    void setSink (void* newSink, RawWriter writer) noexcept
    {
        sink = newSink;
        if (writer != nullptr)
            rawWriter = writer;
    }
    void setSinkOnly (void* newSink) noexcept { sink = newSink; }

    void advance (int n) noexcept { blockStart += n; }

    int64_t entry (int channel, int note) const noexcept { return noteEnds[channel * 128 + note]; }
    int64_t getBlockStart() const noexcept { return blockStart; }
    double getSampleRate() const noexcept { return sampleRate; }
    bool hasRawWriter() const noexcept { return rawWriter != nullptr; }

private:
    void write (int offset, int status, int data1, int data2) noexcept
    {
        if (rawWriter != nullptr)
            rawWriter (sink, offset, status, data1, data2);
    }

    int64_t noteEnds[16 * 128];
    int64_t blockStart = 0;
    double sampleRate = 48000.0;
    void* sink = nullptr;
    RawWriter rawWriter = nullptr;
};

} // namespace zevrin
