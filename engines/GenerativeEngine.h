#pragma once

#include "engines/MidiEmission.h"
#include "engines/StepClock.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zevrin
{

/** Generator settings of a generative creation; also the head of the studio configuration, whose
    engine uses root, scale, seed and tempo. A plain record copied by value. */
struct GenerativeConfig
{
    bool enabled = false;   // a generative or studio creation is loaded
    int mode = 0;           // 0 ensemble, 1 loops, 2 bass, 3 drift
    int root = 2;           // semitones added to every note (2 = D)
    int scale = 0;          // 0 minor pentatonic, 1 major, 2 minor, 3 dorian
    int seed = 1974;        // seed of every musical random draw
    double tempo = 72.0;    // beats per minute of the step clock
    double density = 0.55;  // how often lanes play rather than rest
    double evolution = 0.3; // how often a phrase varies; vibrato depth
    double tone = 0.4;      // level of the 2nd and 3rd partials
    double sustain = 0.6;   // note lengths and pluck decay
    std::array<double, 4> laneLevels { { 0.7, 0.65, 0.55, 0.35 } }; // 0 silences a lane

    bool operator== (const GenerativeConfig& o) const noexcept
    {
        return enabled == o.enabled && mode == o.mode && root == o.root && scale == o.scale && seed == o.seed
            && tempo == o.tempo && density == o.density && evolution == o.evolution && tone == o.tone
            && sustain == o.sustain && laneLevels == o.laneLevels;
    }
    bool operator!= (const GenerativeConfig& o) const noexcept { return ! operator== (o); }
};

/** Semitones above the root of each scale degree, by scale index (0 minor pentatonic, 1 major,
    2 minor, 3 dorian). Minor pentatonic uses only its first five entries. */
inline constexpr int scaleIntervals[4][7] = {
    { 0, 3, 5, 7, 10, 0, 0 },
    { 0, 2, 4, 5, 7, 9, 11 },
    { 0, 2, 3, 5, 7, 8, 10 },
    { 0, 2, 3, 5, 7, 9, 10 },
};

/** Degrees per octave of a scale index: 5 for minor pentatonic, else 7. */
constexpr int degreesPerOctave (int scale) noexcept { return scale == 0 ? 5 : 7; }

/** The four-lane self-playing ensemble: every sixteenth note it decides by seeded draws whether each
    lane plays, which degree and how loud, and sounds the notes on 48 additive voices (a pluck and a
    slow swell), announcing each note through the MIDI emission function (one channel per lane).

    Plain value object: nothing here allocates. The owner writes `config` and `midiEmission` before
    every block, on the audio thread. */
class GenerativeEngine
{
public:
    static constexpr int numVoices = 48;
    static constexpr int numLanes = 4;

    struct Voice
    {
        double age = 0.0;       // samples since the note started
        double length = 0.0;    // samples; sounds while age < length
        double frequency = 0.0; // Hz
        double phase = 0.0;     // radians
        double amplitude = 0.0; // velocity × 0.11 / the lane level at the start
        double pan = 0.0;       // −1 left to 1 right
        int shape = 0;          // 0 pluck, 1 swell
        int lane = 0;           // 0 to 3

        bool sounding() const noexcept { return age < length; }
    };

    /** Takes the sample rate (1000 to 384000 Hz) and resets. Throws std::invalid_argument and
        changes nothing on a bad rate. Only while audio is stopped (prepareToPlay). */
    void prepare (double sampleRate);

    /** Stops every voice and zeroes the step clock and the sample counter. Audio thread. */
    void reset() noexcept;

    /** With reset, stops every voice and zeroes the sample counter (so the output fades in again);
        then aligns the step clock to the host position ppq in quarter notes. Audio thread. */
    void timeline (double ppq, bool reset) noexcept;

    /** Renders n samples into both channels, overwriting them. Audio thread. */
    void process (float* left, float* right, size_t n) noexcept;

    /** Sends every sounding voice of an audible lane again as a MIDI note at offset 0 with its
        remaining duration, after the owner ended all MIDI-out notes. Audio thread. */
    void emitActiveMidi() noexcept;

    /** Decides and starts the notes of the current step. Audio thread (called by process). */
    void schedule() noexcept;

    /** Announces a note through MIDI and starts a voice for it, taking the voice nearest its end
        when all 48 sound. Audio thread (called by schedule). */
    void trigger (int note, int lane, double durationSeconds, double velocity, int shape) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const std::array<Voice, numVoices>& getVoices() const noexcept { return voices; }
    const StepClock& getClock() const noexcept { return clock; }
    uint64_t getSampleCounter() const noexcept { return sampleCounter; }

private:
    std::array<Voice, numVoices> voices {};

public:
    GenerativeConfig config;

private:
    double sampleRate = 48000.0;
    StepClock clock;
    uint64_t sampleCounter = 0;

public:
    MidiEmission midiEmission;

private:
    int sampleOffset = 0;
};

} // namespace zevrin
