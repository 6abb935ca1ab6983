#pragma once

#include "engines/Lanes.h"
#include "engines/MidiEmission.h"
#include "engines/SynthConfig.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace zevrin
{

/** Plays a synth patch polyphonically on twelve voices, started by MIDI keys or by its own
    sixteen-step sequencer (arpeggiator over the held keys, or a melody over a scale).

    Each sample: the sequencer clock (arp and melody modes only), the voice envelopes, then the
    patch's nodes in the processing order the reader settled. Oscillator and nature nodes run once
    per sounding voice and are summed; every other node runs once on the sum. The output node
    overwrites the block.

    Plain value object: only prepare allocates. The owner sets `midiEmission` before every block;
    sequenced notes go out through it, keys-mode notes never do.
*/
class SynthEngine
{
public:
    static constexpr int numVoices = 12;
    static constexpr int maxNodes = SynthConfig::maxNodes;

    struct Voice
    {
        int32_t note = 0;
        int32_t stage = 0;            // 0 idle, 1 attack, 2 decay, 3 sustain, 4 release
        double velocity = 0.0;
        double level = 0.0;
        double releaseStart = 0.0;    // level at which the release began
        double gate = 0.0;            // samples left until the voice releases itself; 0 = no limit
    };

    struct State
    {
        int32_t nodeId = -1;
        int32_t nodeType = -1;
        int32_t writeIndex = 0;
        double phase = 0.0;           // slow phase of oscillator and nature nodes, cycle of an lfo
        double noise = 0.0;           // coloured noise of a nature node
        double filterA = 0.0;         // filter low-pass; damped left read of echo and space
        double filterB = 0.0;         // filter band-pass; damped right read of space
        std::array<double, 2> output {};
        std::array<double, 4> current {}; // values in use, gliding towards the patch's values
        std::vector<float> leftLine, rightLine;
        // Line positions 0 to written − 1 hold what was written since the lines were last cleared
        // (writing starts at 0 and goes up); every other position reads as 0. Clearing resets
        // this count instead of zeroing the memory.
        int32_t written = 0;
    };

    /** Not playable until configured with a valid patch; allocates nothing. Any thread. */
    SynthEngine();

    /** Takes the sample rate (1000 to 384000 Hz), sizes every node's two lines to two seconds and
        resets. Throws std::invalid_argument and changes nothing on a bad rate. The only allocating
        call. Only while audio is stopped. */
    void prepare (double sampleRate);

    /** As prepare, but without sizing any line: they are left as they are for an owner that keeps
        line memory apart and hands each node the lines its type needs (lineLength) through
        lineMemory. Resets. While an echo or space node lacks its lines the engine renders
        nothing. Allocates nothing. Only while audio is stopped. */
    void prepareWithoutLines (double sampleRate);

    /** Samples in the left (0) or right (1) line that a node of this type reaches at a rate: one
        more than its longest delay for echo (left only) and space (both), 0 for every other type.
        The lines are read whole positions back from the write position, so any longer line plays
        the same samples. Any thread. */
    static size_t lineLength (int nodeType, int channel, double sampleRate) noexcept;

    /** The left (0) or right (1) line of the node at a position, for an owner that keeps line
        memory apart: swapping in a zeroed vector or an empty one hands memory in or out without
        allocating or freeing here. Between blocks, on the audio thread or while audio is stopped. */
    std::vector<float>& lineMemory (int position, int channel) noexcept
    {
        auto& s = states[(size_t) position];
        return channel == 0 ? s.leftLine : s.rightLine;
    }

    /** Copies the patch; nodes whose id or type changed start from fresh states, the others glide
        to their new values. Resets when validity, mode or seed changed. Audio thread. */
    void configure (const SynthConfig& newConfig) noexcept;

    /** Stops the clock and every voice, clears the held keys, reseeds the random generator and
        clears the node lines and filters. Audio thread. */
    void reset() noexcept;

    /** Starts a note on a free voice or steals the quietest one. A gate of 0 holds the note until
        noteOff; a positive gate (samples) also emits the note as MIDI. Audio thread. */
    void start (int note, double velocity, double gateSamples) noexcept;

    /** Marks a MIDI key as held (the arpeggiator's pool). Audio thread. */
    void holdKey (int note) noexcept;

    /** Clears the held key; in keys mode also releases the voices playing it. Audio thread. */
    void noteOff (int note) noexcept;

    /** Clears every held key and releases every sounding voice. Audio thread. */
    void releaseAll() noexcept;

    /** Renders n samples into both channels, overwriting them; sampleOffset is the position of the
        first sample in the host block (for emitted MIDI). Leaves the block untouched while the
        patch is not valid or before prepare. Audio thread. */
    void process (float* left, float* right, size_t n, int sampleOffset) noexcept;

    /** How the voices of oscillator and nature nodes run: two to an SSE2 register, four to an
        AVX2 register, or four with AVX-512's 32 registers. Every path gives the same bits. */
    static constexpr int pairs = lanes::pairs, quads = lanes::quads, quadsInRegisters = lanes::quadsInRegisters;

    /** Chooses this engine's voice path, held to the widest this processor runs (the default), and
        returns the one chosen. For tests that compare the paths. Only while audio is stopped. */
    int useVoicePath (int path) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const SynthConfig& getConfig() const noexcept { return config; }
    const std::array<Voice, numVoices>& getVoices() const noexcept { return voices; }
    const std::array<State, maxNodes>& getStates() const noexcept { return states; }
    bool isKeyHeld (int note) const noexcept { return note >= 0 && note < 128 && heldKeys[(size_t) note]; }
    int32_t getTickCounter() const noexcept { return tickCounter; }
    uint32_t getRandomState() const noexcept { return randomState; }

    MidiEmission midiEmission;

private:
    void sequence() noexcept;
    double draw() noexcept;
    double stepSamples() const noexcept;
    void runEnvelopes() noexcept;
    void runNode (int position, double& outLeft, double& outRight) noexcept;
    void nodeInputs (int n, std::array<double, 4>& w, double& L, double& R) noexcept;
    // The stages of runVoicesOf.
    struct VoiceScratch;
    template <int landscape>
    void drawLandscape (const std::array<double, 4>& w, State& S, VoiceScratch& scratch) noexcept;
    template <typename Lanes>
    unsigned activeRegisters() const noexcept;
    template <typename Lanes, bool everyVoice>
    void updatePhaseSteps (int position, double pitchOffset, unsigned active) noexcept;
    template <typename Lanes, bool everyVoice, bool oscillator, int wave>
    void advancePhases (int position, const std::array<double, 4>& w, double slowSine, double slowTriple,
                        unsigned active, VoiceScratch& scratch) noexcept;
    template <typename Lanes, bool everyVoice, bool oscillator, int wave>
    void sineParts (int position, const std::array<double, 4>& w, double slowSine, unsigned active,
                    VoiceScratch& scratch) noexcept;
    double sumParts (const VoiceScratch& scratch) const noexcept;
    template <bool oscillator, int wave>
    void sumWaves (int position, const VoiceScratch& scratch, double& outL, double& outR) const noexcept;
    template <typename Lanes>
    void runVoicesBy (int position, bool oscillator, const std::array<double, 4>& w, State& S, double& outL,
                      double& outR) noexcept;
    void runVoicesByTwo (int position, bool oscillator, const std::array<double, 4>& w, State& S, double& outL,
                         double& outR) noexcept;
    void runVoicesByFour (int position, bool oscillator, const std::array<double, 4>& w, State& S, double& outL,
                          double& outR) noexcept;
    void runVoicesByFourInRegisters (int position, bool oscillator, const std::array<double, 4>& w, State& S,
                                     double& outL, double& outR) noexcept;
    template <typename Lanes, bool everyVoice>
    void runWavesOf (int position, bool oscillator, int wave, const std::array<double, 4>& w, State& S, double slowSine,
                     double slowTriple, double& outL, double& outR) noexcept;
    template <typename Lanes, bool everyVoice, bool oscillator, int wave>
    void runVoicesOf (int position, const std::array<double, 4>& w, State& S, double slowSine, double slowTriple,
                      double& outL, double& outR) noexcept;
    void rebuildInputs() noexcept;
    void forgetPhaseSteps() noexcept;
    void prepareState (double sampleRate);
    /** Every echo and space node of the patch holds lines long enough for its delays. */
    bool holdsLines() const noexcept;

    SynthConfig config;
    double sampleRate = 48000.0;
    bool prepared = false;
    double tickCountdown = 0.0;
    double stepChance = 0.0;
    int32_t tickCounter = 0;
    uint32_t randomState = 1974;
    int32_t sampleOffset = 0;
    std::array<Voice, numVoices> voices {};
    std::array<bool, 128> heldKeys {};
    std::array<State, maxNodes> states {};

    // Cables into each node, in cable order, worked out once per configuration: audio cables
    // (summed into left and right) apart from value cables (added to one of the node's values).
    struct Input
    {
        int32_t from;
        int32_t target;
        double amount;
    };
    std::array<std::array<Input, SynthConfig::maxCables>, maxNodes> audioInputs {}, valueInputs {};
    std::array<int8_t, maxNodes> audioInputCount {}, valueInputCount {};

    // Per-voice values by processing position, voice by voice in a row, so that neighbouring voices
    // load and store as one register.
    using VoiceRow = std::array<double, numVoices>;

    // Each voice's phases per processing position: main and two detuned.
    alignas (32) std::array<std::array<VoiceRow, 3>, maxNodes> phases {};

    // The phase step of each voice at each position, recomputed only when its note or the pitch
    // offset changes: the exponential is the costliest part of a held chord.
    struct PhaseSteps
    {
        alignas (32) VoiceRow f;
        VoiceRow pitchOffset;
        VoiceRow note;                // as doubles (exact), compared a register at a time
    };
    std::array<PhaseSteps, maxNodes> phaseSteps;

    // The sounding voices of the current sample, in voice order; by voice, level × velocity (0 for
    // a silent voice) and an all-ones mask for a sounding one.
    std::array<int8_t, numVoices> soundingVoices {};
    alignas (32) VoiceRow voiceLevels {};
    alignas (32) VoiceRow voiceNotes {};
    alignas (32) std::array<int64_t, numVoices> soundingMasks {};
    int soundingCount = 0;
    int voicePath = lanes::pairs;

    // Per node, the last pan or cut-off value and what it gave (a pan's cosine and sine, a filter's
    // coefficient), so settled values cost no transcendental call; the kind (filter, or mixer for
    // both pans) is part of the key.
    struct NodeMemo
    {
        int32_t type = -1;
        double input = std::numeric_limits<double>::quiet_NaN();
        double sampleRate = 0.0;
        double first = 0.0, second = 0.0;
    };
    std::array<NodeMemo, maxNodes> nodeMemos;
};

} // namespace zevrin
