#pragma once

// Settings of a studio creation as the studio engine takes them: one fixed-size record, copied by
// value from the document translation to the pending, the active and the engine's copy. The one
// shared part is each layer's decoded sample, held by reference.

#include "engines/GenerativeEngine.h"
#include "engines/ModularEngine.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace zevrin
{

/** A decoded voice sample: mono, 16000 frames per second, recorded at 261.6255653 Hz, at most
    32000 values from -1 to just below 1. It is never changed after it is made. */
using StudioSample = std::vector<float>;

/** Shared reference to a decoded sample. Copying one only bumps an atomic reference count: no
    allocation, no sample data copied. The sample is freed when its last reference goes, so the
    owner of the configurations keeps one more reference of every sample in a list of its own and
    drops it on the message thread once that list holds the only one (use_count() == 1); then no
    copy on the audio thread can ever be the last. */
using SharedStudioSample = std::shared_ptr<const StudioSample>;

/** Makes a shared sample from decoded frames. Allocates: message thread only. */
inline SharedStudioSample makeStudioSample (StudioSample frames)
{
    return std::make_shared<const StudioSample> (std::move (frames));
}

/** One step of a layer's pattern. */
struct PatternStep
{
    bool on = true;
    int degree = 0;           // scale degree, -12 to 24
    double velocity = 0.75;   // 0 to 1
    double probability = 1.0; // 0 to 1, multiplied by the layer's probability
};

/** One of the four voices of a studio creation. */
struct StudioLayer
{
    static constexpr int maxSteps = 32;

    int source = 0;     // 0 Sine, 1 Triangle, 2 Saw, 3 FM bell, 4 Sample, 5 Noise, 6 Air texture,
                        // 7 Kick, 8 Snare, 9 Hi-hat, 10 Ostrel Super
    int role = 0;       // 0 Sequencer, 1 Drone, 2 Arpeggiator, 3 Bass, 4 Beats, 5 Chords
    enum Direction
    {
        up = 0,
        down,
        upAndDown
    };

    enum Bus
    {
        throughBusA = 0,
        throughBusB,
        dry
    };

    int direction = up; // arpeggio: a Direction
    int arpOctaves = 1; // 1 to 3
    int mute = 0;       // 1 mutes sound and MIDI
    int octave = 0;     // -2 to 2
    int pitch = 0;      // semitones, -12 to 12
    int length = 8;     // pattern steps in use, 1 to 32
    int rate = 1;       // a pattern step lasts 2^rate sixteenths (0 to 4)
    int bus = throughBusA; // a Bus
    double gain = 0.5;        // 0 to 1
    double pan = 0.0;         // -1 left to 1 right
    double tone = 0.5;        // 0 to 1: low-pass brightness, FM depth of the bell
    double attack = 0.01;     // seconds, 0.005 to 2
    double release = 1.0;     // seconds, 0.05 to 8
    double probability = 0.8; // 0 to 1
    double evolution = 0.15;  // 0 to 1: chance that a pattern cycle varies
    std::array<PatternStep, maxSteps> steps {};
    SharedStudioSample sample; // none by default
};

/** One modulation of a layer's value. */
struct StudioModulation
{
    enum Source
    {
        lfo = 0,
        envelope,
        random
    };

    enum Parameter
    {
        gain = 0,
        pan,
        tone,
        pitch
    };

    int source = lfo;     // a Source
    int layer = 0;        // 0 to 3
    int parameter = gain; // a Parameter
    double rate = 0.2; // Hz of the lfo and random sources, 0.01 to 8
    double depth = 0.2; // 0 to 1
};

/** The settings of a studio creation. Fixed size, so copies on the audio thread never allocate;
    copying shares the layers' samples and never copies their data. Consumers read only the first
    chordCount chords, the first count modules of each bus and the first modulationCount
    modulations: the entries beyond keep whatever they held before. */
struct StudioConfig
{
    static constexpr int numLayers = 4;
    static constexpr int maxChords = 8;
    static constexpr int maxModulations = 12;

    StudioConfig() = default;
    ~StudioConfig() = default; // releases the layers' sample references
    StudioConfig (const StudioConfig&) = default;
    StudioConfig& operator= (const StudioConfig&) = default;

    bool enabled = false;           // the current creation is a studio creation
    GenerativeConfig generator;     // root, scale, seed and tempo drive the studio engine
    std::array<StudioLayer, numLayers> layers {};
    int chordCount = 4;             // 1 to 8
    int chordBars = 4;              // bars of 16 steps per chord, 1 to 8
    int modulationCount = 0;        // 0 to 12
    std::array<int, maxChords> chords { { 0, 3, 4, 2, 0, 0, 0, 0 } }; // chord root degrees, 0 to 6
    ChainConfig busA;               // at most four modules used
    ChainConfig busB;
    std::array<StudioModulation, maxModulations> modulations {};
};

} // namespace zevrin
