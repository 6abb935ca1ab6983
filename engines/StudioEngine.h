#pragma once

#include "engines/Lanes.h"
#include "engines/MidiEmission.h"
#include "engines/ModularEngine.h"
#include "engines/StepClock.h"
#include "engines/StudioConfig.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace zevrin
{

/** Four-layer pattern instrument: every sixteenth note each layer decides by its role, pattern,
    the chord progression and seeded draws whether and what it plays; the notes sound on 64 voices
    (eleven sources, envelope, modulations, tone low-pass, gain and pan) that feed the output dry or
    one of two effect buses, and the sum ends in a tanh stage.

    Plain value object: prepare is the only allocating operation. The owner copies its active
    configuration in with configure and sets `midiEmission` before every block, on the audio thread.
*/
class StudioEngine
{
public:
    static constexpr int numVoices = 64;
    static constexpr int numLayers = StudioConfig::numLayers;
    static constexpr size_t chunkSize = 128;

    enum Role
    {
        sequencer = 0,
        drone = 1,
        arpeggiator = 2,
        bass = 3,
        beats = 4,
        chords = 5
    };

    enum Source
    {
        sine = 0,
        triangle = 1,
        saw = 2,
        fmBell = 3,
        samplePlayer = 4,
        noise = 5,
        airTexture = 6,
        kick = 7,
        snare = 8,
        hiHat = 9,
        ostrelSuper = 10
    };

    struct Voice
    {
        double age = 0.0;            // samples since the note started
        double length = 0.0;         // samples; sounds while age < length; +inf for drones
        double frequency = 0.0;      // Hz, without the layer's pitch shift
        double phase = 0.0;          // main oscillator phase in cycles
        double amplitude = 0.0;      // velocity × 0.15
        double samplePosition = 0.0; // read position in frames of the layer's sample
        double filterState = 0.0;    // tone low-pass
        int layer = 0;               // 0 to 3
        int sourceOverride = -1;     // -1 plays the layer's source; 7 to 9 for a Beats drum
        double hold = 0.0;           // seconds at full level before the release (Chords)
        std::array<double, 6> oscillatorPhases {}; // the detuned saws of the Ostrel Super source

        bool sounding() const noexcept { return age < length; }
    };

    StudioEngine() = default;
    ~StudioEngine() = default; // releases the buses' lines and the layers' sample references

    /** How the supersaw voices of a layer are rendered: each alone, two to an SSE2 register, four to
        an AVX2 register, or four with AVX-512's registers. Every path gives the same bits. */
    static constexpr int alone = lanes::alone, pairs = lanes::pairs, quads = lanes::quads,
                         quadsInRegisters = lanes::quadsInRegisters;

    /** Chooses this engine's voice path, held to the widest this processor runs (the default), and
        returns the one chosen. For tests that compare the paths. Only while audio is stopped. */
    int useVoicePath (int path) noexcept;

    /** Takes the sample rate (1000 to 384000 Hz), prepares both buses and resets. Throws
        std::invalid_argument and changes nothing on a bad rate. Only while audio is stopped. */
    void prepare (double sampleRate);

    /** As prepare, but the buses are prepared without their lines and combs (see
        ModularEngine::prepareWithoutLines); the owner hands them in through busMemory. Allocates
        nothing. Only while audio is stopped. */
    void prepareWithoutLines (double sampleRate);

    /** Bus A (0) or B (1), for an owner that keeps line memory apart and swaps its slots' lines and
        combs in and out between blocks. */
    ModularEngine& busMemory (int bus) noexcept { return bus == 0 ? busA : busB; }

    /** Copies a configuration in (sample references shared, never copied); a change of any layer's
        role resets the engine; the buses take their modules. No allocation. Audio thread. */
    void configure (const StudioConfig& newConfig) noexcept;

    /** Silences every voice, zeroes the step clock and the sample counter and resets both buses.
        Audio thread. */
    void reset() noexcept;

    /** With reset, resets and makes drones start again on the next step; then aligns the step clock
        to the host position ppq in quarter notes. Audio thread. */
    void timeline (double ppq, bool reset) noexcept;

    /** Renders n samples into both channels, overwriting them. Audio thread. */
    void process (float* left, float* right, size_t n) noexcept;

    /** Sends every sounding voice of an audible layer again as a MIDI note at offset 0 with its
        remaining duration, after the owner ended all MIDI-out notes. Audio thread. */
    void emitActiveMidi() noexcept;

    /** Decides the notes of the current step for every layer. Audio thread (called by process). */
    void schedule() noexcept;

    /** Announces a note through MIDI and starts a voice for it. Audio thread (called by schedule). */
    void trigger (int layer, int note, double velocity, int sourceOverride) noexcept;

    const StudioConfig& getConfig() const noexcept { return config; }
    double getSampleRate() const noexcept { return sampleRate; }
    const std::array<Voice, numVoices>& getVoices() const noexcept { return voices; }
    const StepClock& getClock() const noexcept { return clock; }
    uint32_t getSampleCounter() const noexcept { return sampleCounter; }
    bool getDroneRetrigger() const noexcept { return droneRetrigger; }
    const ModularEngine& getBusA() const noexcept { return busA; }
    const ModularEngine& getBusB() const noexcept { return busB; }

    MidiEmission midiEmission;

private:
    double layerStepSeconds (const StudioLayer& layer) const noexcept;
    int midiNoteOfVoice (const Voice& voice) const noexcept;
    double sharedModulation (const StudioModulation& modulation) const noexcept;
    struct SampleFrame;
    template <typename V>
    std::array<V, 4> voiceValues (const SampleFrame& frame, size_t layer, V envelope) const noexcept;
    size_t renderVoice (size_t v, size_t from, size_t to) noexcept;
    template <typename V>
    size_t renderVoiceLanes (const uint8_t* members, int used, size_t from, size_t to) noexcept;
    // The stages of renderVoiceLanes.
    template <typename V>
    struct LaneVoices;
    template <typename V>
    size_t gatherLanes (const uint8_t* members, int used, size_t from, size_t to, LaneVoices<V>& group) const noexcept;
    template <typename V>
    void laneValues (size_t layer, LaneVoices<V>& group, size_t from, size_t end) noexcept;
    template <typename V>
    void laneOscillators (const uint8_t* members, int used, size_t layer, LaneVoices<V>& group, size_t from,
                          size_t end) noexcept;
    size_t renderVoicePair (const uint8_t* members, size_t from, size_t to) noexcept;
    size_t renderVoiceQuad (const uint8_t* members, int used, size_t from, size_t to) noexcept;
    size_t renderVoiceQuadInRegisters (const uint8_t* members, int used, size_t from, size_t to) noexcept;
    bool groupable (const Voice& voice) const noexcept;
    void renderVoices (size_t from, size_t to) noexcept;
    void sortModulations() noexcept;
    void fillFrame (SampleFrame& frame) noexcept;
    void finishChunk (float* left, float* right, size_t length) noexcept;

    // Remembers the last result of a costly pure function of one input, so the voices of a layer
    // that share a pitch shift or tone in a sample compute it once; results are bit-identical.
    struct Memo
    {
        double input = std::numeric_limits<double>::quiet_NaN();
        double output = 0.0;

        template <typename Fn>
        double operator() (double x, Fn&& fn) noexcept
        {
            if (! (x == input))
            {
                input = x;
                output = fn (x);
            }
            return output;
        }
    };

    struct LayerMemos
    {
        Memo pitchRatio, toneCoefficient, droneFrequency;
        double pan = std::numeric_limits<double>::quiet_NaN(), panLeft = 0.0, panRight = 0.0;
    };

    StudioConfig config;
    std::array<Voice, numVoices> voices {};
    ModularEngine busA, busB;
    std::array<std::array<float, chunkSize>, 4> busBuffers {}; // A left, A right, B left, B right
    double sampleRate = 48000.0;
    StepClock clock;
    uint32_t sampleCounter = 0;
    int sampleOffset = 0;
    bool droneRetrigger = false;
    std::array<LayerMemos, numLayers> memos {};
    int voicePath = lanes::chooseVoicePath (quadsInRegisters, alone);

    // The modulations acting on each layer, in configuration order, so a voice visits only its
    // own, and the values an envelope modulation moves (those differ per voice); rebuilt at the
    // start of every process call.
    struct LayerModulations
    {
        int count = 0;
        std::array<int, StudioConfig::maxModulations> index {};
        std::array<bool, 4> perVoice {};             // gain, pan, tone, pitch moved by an envelope
        int perVoiceCount = 0;                        // the modulations of those values, in order
        std::array<int, StudioConfig::maxModulations> perVoiceIndex {};
    };
    std::array<LayerModulations, numLayers> layerModulations {};

    // What every voice of the chunk's samples shares: the layers' noise, the lfo and random
    // modulations, each layer's values with their shared terms, and where no envelope moves them,
    // the pitch ratio, the tone coefficient and the pan gains. Then the sum of the voices' parts.
    struct SampleFrame
    {
        std::array<double, numLayers> noise {};
        std::array<double, StudioConfig::maxModulations> shared {};
        std::array<std::array<double, 4>, numLayers> values {};
        std::array<double, numLayers> pitchRatio {}, toneCoefficient {}, panLeft {}, panRight {};
        std::array<Memo, numLayers> pitchMemo {}, toneMemo {}; // for values an envelope moves
    };
    std::array<SampleFrame, chunkSize> frames {};

    // Each voice's parts of a stretch, kept apart so that voices can be rendered side by side in
    // any grouping and then summed in voice order (the order decides the bits of the sums). A
    // voice's parts run from the stretch start to partEnd.
    std::array<std::array<double, chunkSize>, numVoices> partLeft {}, partRight {};
    std::array<size_t, numVoices> partEnd {};

    // What a group of voices works out per sample before its oscillators run, four lanes a sample.
    enum LaneRow { envelopeRow = 0, gainRow, pitchRatioRow, coefficientRow, panLeftRow, panRightRow };
    alignas (32) std::array<std::array<double, chunkSize * 4>, 6> laneScratch {};
    std::array<double, chunkSize> discardedParts {}; // the parts of a group's unused lanes

    // The sums of the chunk's samples: dry left and right, bus A left and right, bus B left and right.
    enum Destination { dryLeft = 0, busALeft = 2, busBLeft = 4 };
    std::array<std::array<double, chunkSize>, 6> mix {};
};

} // namespace zevrin
