#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

namespace zevrin
{

/** One synth patch as the synth engine plays it: nodes, cables, their processing order, the note
    envelope and the melody sequencer. Filled by readSynth; a plain record of fixed size, so copying
    it (the player keeps a pending and an active copy) never allocates.

    The defaults are not a playable patch: `valid` stays false until a reader fills the record.
*/
struct SynthConfig
{
    static constexpr int maxNodes = 20;
    static constexpr int maxCables = 64;
    static constexpr int stepCount = 16;

    /** A node's type: its position in the node-type list. */
    enum NodeType
    {
        oscillatorNode = 0,
        natureNode,
        filterNode,
        foldNode,
        echoNode,
        spaceNode,
        mixerNode,
        lfoNode,
        outputNode
    };

    /** An oscillator's wave (its first value × 5, rounded). */
    enum Wave
    {
        sineWave = 0,
        triangleWave,
        sawWave,
        squareWave,
        detunedSaws,
        fmWave
    };

    /** A nature node's landscape (its first value × 4, rounded). */
    enum Landscape
    {
        wind = 0,
        rain,
        water,
        ice,
        birds
    };

    /** An lfo's shape (its second value × 2, rounded). */
    enum Shape
    {
        sineShape = 0,
        triangleShape,
        squareShape
    };

    enum Mode
    {
        keysMode = 0,
        arpMode,
        melodyMode
    };

    /** How the sequencer walks its pool of notes. */
    enum Direction
    {
        upward = 0,
        downward,
        upAndDown,
        randomly
    };

    struct Node
    {
        int32_t id = 0;
        int32_t type = 0;                       // a NodeType
        std::array<double, 4> values { 0.0, 0.0, 0.0, 0.0 };

        bool operator== (const Node& o) const noexcept { return id == o.id && type == o.type && values == o.values; }
        bool operator!= (const Node& o) const noexcept { return ! operator== (o); }
    };

    struct Cable
    {
        int32_t from = 0;                       // position of the source node in nodes, not its id
        int32_t to = 0;                         // position of the destination node
        int32_t target = -1;                    // -1 audio, 0..3 a value of the destination
        double amount = 1.0;

        bool operator== (const Cable& o) const noexcept
        {
            return from == o.from && to == o.to && target == o.target && amount == o.amount;
        }
        bool operator!= (const Cable& o) const noexcept { return ! operator== (o); }
    };

    struct Step
    {
        bool on = true;
        int32_t degree = 0;                     // 0..14
        double velocity = 0.8;
        double gate = 0.6;
        double chance = 1.0;
        int32_t ratchet = 1;                    // 1..4

        bool operator== (const Step& o) const noexcept
        {
            return on == o.on && degree == o.degree && velocity == o.velocity && gate == o.gate
                && chance == o.chance && ratchet == o.ratchet;
        }
        bool operator!= (const Step& o) const noexcept { return ! operator== (o); }
    };

    SynthConfig() = default;

    bool valid = false;
    int32_t nodeCount = 0;
    int32_t cableCount = 0;
    int32_t mode = keysMode;                    // a Mode
    int32_t root = 2;                           // 0..11
    int32_t scale = 0;                          // 0..3
    int32_t octaves = 2;                        // 1..4
    int32_t direction = upward;                 // a Direction
    int32_t seed = 1974;                        // 1..999999
    double tempo = 96.0;                        // beats per minute, 40..200
    double division = 4.0;                      // steps per beat: 1, 2, 4 or 8
    double swing = 0.0;                         // 0..1
    std::array<Node, maxNodes> nodes {};
    std::array<Cable, maxCables> cables {};
    std::array<int32_t, maxNodes> order {};     // node positions in processing order
    std::array<double, 4> envelope { 0.15, 0.3, 0.7, 0.4 }; // attack, decay, sustain, release
    std::array<Step, stepCount> steps {};

    bool operator== (const SynthConfig& o) const noexcept
    {
        return valid == o.valid && nodeCount == o.nodeCount && cableCount == o.cableCount && mode == o.mode
            && root == o.root && scale == o.scale && octaves == o.octaves && direction == o.direction
            && seed == o.seed && tempo == o.tempo && division == o.division && swing == o.swing
            && nodes == o.nodes && cables == o.cables && order == o.order && envelope == o.envelope
            && steps == o.steps;
    }
    bool operator!= (const SynthConfig& o) const noexcept { return ! operator== (o); }
};

// The player copies whole records between threads; keep that a plain memory copy.
static_assert (std::is_trivially_copyable_v<SynthConfig>);

} // namespace zevrin
