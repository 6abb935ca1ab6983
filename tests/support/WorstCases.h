#pragma once

// The synth and studio creations at their caps, shared by the comparison renders in the engine
// tests and by the benchmarks, so both measure and guard the same worst case.

#include "engines/ModularEngine.h"
#include "engines/StudioConfig.h"
#include "engines/StudioEngine.h"
#include "engines/SynthConfig.h"

#include <utility>

namespace zevrin::test
{

/** The synth's node types by the numbers the patch reader stores. */
namespace synthNodes
{
enum Type
{
    oscillator = 0,
    nature,
    filter,
    fold,
    echo,
    space,
    mixer,
    lfo,
    output
};
} // namespace synthNodes

/** The processing order the patch reader settles (Kahn's method over all cables, queue started in
    ascending position), for patches built in code. */
inline void settleOrder (SynthConfig& c)
{
    std::array<int, SynthConfig::maxNodes> incoming {};
    for (int k = 0; k < c.cableCount; ++k)
        ++incoming[(size_t) c.cables[(size_t) k].to];
    int length = 0;
    for (int i = 0; i < c.nodeCount; ++i)
        if (incoming[(size_t) i] == 0)
            c.order[(size_t) length++] = i;
    for (int head = 0; head < length; ++head)
        for (int k = 0; k < c.cableCount; ++k)
            if (c.cables[(size_t) k].from == c.order[(size_t) head] && --incoming[(size_t) c.cables[(size_t) k].to] == 0)
                c.order[(size_t) length++] = c.cables[(size_t) k].to;
}

/** A synth patch at the caps, built from the kinds that cost most: 20 nodes, of which 17 run once
    per sounding voice (ten FM oscillators, two sines per voice, and seven "ice" nature nodes, two
    sines and a random draw per voice), an echo, a space and the output; 64 cables: every voice node
    into echo, space and output, echo into space and output, space into output, and ten value cables
    into the oscillators' pitch, so every oscillator's phase step moves every sample (an
    exponential per voice) and its wave value too.

    Positions 0-9 oscillators, 10-16 nature, 17 echo, 18 space, 19 output. */
inline SynthConfig synthAtCaps()
{
    SynthConfig c;
    c.valid = true;
    c.nodeCount = SynthConfig::maxNodes;
    c.envelope = { 0.02, 0.3, 0.7, 0.4 };

    for (int i = 0; i < 10; ++i)
        c.nodes[(size_t) i] = { 200 + i, 0, { 1.0, 0.45, 0.5 + 0.01 * i, 0.1 * (i % 5) } };
    for (int i = 10; i < 17; ++i)
        c.nodes[(size_t) i] = { 200 + i, 1, { 0.75, 0.6, 0.2 + 0.05 * (i - 10), 0.3 } };
    c.nodes[17] = { 217, 4, { 0.1, 0.6, 0.4, 0.4 } };
    c.nodes[18] = { 218, 5, { 0.3, 0.6, 0.5, 0.35 } };
    c.nodes[19] = { 219, 8, { 0.8, 0.5, 0.6, 0.0 } };

    int cables = 0;
    auto cable = [&] (int from, int to, int target, double amount) { c.cables[(size_t) cables++] = { from, to, target, amount }; };
    for (int i = 0; i < 17; ++i)
    {
        cable (i, 17, -1, 0.3);
        cable (i, 18, -1, 0.3);
        cable (i, 19, -1, 0.25);
    }
    cable (17, 18, -1, 0.5);
    cable (17, 19, -1, 0.5);
    cable (18, 19, -1, 0.5);
    cable (10, 0, 2, 0.02);
    for (int i = 0; i < 9; ++i)
        cable (i, i + 1, 2, 0.02);
    c.cableCount = cables;
    settleOrder (c);
    return c;
}

/** Every other node kind and wave in one 20-node patch (all six waves, all five landscapes, two
    lfos, filter, fold, two mixers, echo, space), lfos modulating pitch, brightness and pan, so the
    comparison renders cover the code paths the worst case does not take. */
inline SynthConfig synthAllKinds()
{
    SynthConfig c;
    c.valid = true;
    c.nodeCount = SynthConfig::maxNodes;
    c.envelope = { 0.01, 0.2, 0.6, 0.3 };

    c.nodes[0] = { 300, 7, { 0.5, 0.0, 0.6, 0.5 } };
    for (int w = 0; w < 6; ++w)
        c.nodes[(size_t) (1 + w)] = { 301 + w, 0, { w / 5.0, 0.5, 0.45 + 0.02 * w, 0.2 * w } };
    for (int l = 0; l < 5; ++l)
        c.nodes[(size_t) (7 + l)] = { 307 + l, 1, { l / 4.0, 0.7, 0.2 + 0.15 * l, 0.3 + 0.1 * l } };
    c.nodes[12] = { 312, 2, { 0.55, 0.8, 0.3, 0.9 } };
    c.nodes[13] = { 313, 3, { 0.3, 0.0, 0.5, 0.9 } };
    c.nodes[14] = { 314, 6, { 0.9, 0.45, 0.7, 0.0 } };
    c.nodes[15] = { 315, 4, { 0.05, 0.6, 0.4, 0.4 } };
    c.nodes[16] = { 316, 5, { 0.2, 0.5, 0.5, 0.35 } };
    c.nodes[17] = { 317, 7, { 0.7, 1.0, 0.4, 0.5 } };
    c.nodes[18] = { 318, 6, { 0.9, 0.5, 0.5, 0.0 } };
    c.nodes[19] = { 319, 8, { 0.9, 0.5, 0.6, 0.0 } };

    int cables = 0;
    auto cable = [&] (int from, int to, int target, double amount) { c.cables[(size_t) cables++] = { from, to, target, amount }; };
    for (int i = 1; i <= 6; ++i)
    {
        cable (0, i, 2, 0.05);
        cable (i, 12, -1, 0.3);
        cable (i, 15, -1, 0.2);
    }
    for (int i = 7; i <= 11; ++i)
    {
        cable (i, 13, -1, 0.4);
        cable (i, 16, -1, 0.2);
    }
    cable (0, 12, 0, 0.3);
    cable (1, 7, 2, 0.2);
    for (auto [from, to] : { std::pair { 12, 13 }, { 12, 14 }, { 13, 14 }, { 14, 15 }, { 14, 16 }, { 15, 16 }, { 15, 18 }, { 16, 18 }, { 18, 19 } })
        cable (from, to, -1, 0.6);
    cable (17, 18, 1, 0.2);
    cable (17, 19, 0, 0.1);
    c.cableCount = cables;
    settleOrder (c);
    return c;
}

/** The twelve notes the synth worst case holds, one per voice. */
inline int synthAtCapsNote (int voice) { return 41 + 3 * voice; }

/** A studio creation at the caps: four chord layers on the six-saw source (three voices per step
    each, 8-second releases, so all 64 voices sound), every layer through a bus, all twelve
    modulations (each source on each value: the envelope ones differ per voice), both buses with
    four modules (saturation, delay, chorus, reverb). */
inline StudioConfig studioAtCaps()
{
    using M = ModularEngine;
    StudioConfig config;
    config.enabled = true;
    config.generator.tempo = 160.0;
    for (size_t k = 0; k < config.layers.size(); ++k)
    {
        auto& layer = config.layers[k];
        layer.source = StudioEngine::ostrelSuper;
        layer.role = StudioEngine::chords;
        layer.rate = 0;
        layer.release = 8.0;
        layer.probability = 1.0;
        layer.bus = static_cast<int> (k % 2);
    }

    for (auto* bus : { &config.busA, &config.busB })
    {
        bus->count = 4;
        bus->modules[0] = { M::saturation, true, { { 0.3, 0.5, 0.5, 0.6 } } };
        bus->modules[1] = { M::delay, true, { { 0.2, 0.5, 0.6, 0.3 } } };
        bus->modules[2] = { M::chorus, true, { { 0.4, 0.5, 0.5, 0.4 } } };
        bus->modules[3] = { M::reverb, true, { { 0.5, 0.5, 0.5, 0.3 } } };
    }

    config.modulationCount = StudioConfig::maxModulations;
    for (int i = 0; i < config.modulationCount; ++i)
        config.modulations[(size_t) i] = { i % 3, i % 4, (i / 3) % 4, 0.5 + i, 0.3 };
    return config;
}

/** The studio caps with the other sources: an FM-bell sequencer, beats (kick, snare, hi-hat), a
    looping sample drone played dry and a triangle arpeggio, with the same modulations and buses. */
inline StudioConfig studioAllSources (const SharedStudioSample& sample)
{
    auto config = studioAtCaps();
    config.generator.scale = 3;
    auto& bell = config.layers[0];
    bell.source = StudioEngine::fmBell;
    bell.role = StudioEngine::sequencer;
    bell.release = 1.5;
    bell.tone = 0.7;
    auto& beats = config.layers[1];
    beats.source = StudioEngine::kick;
    beats.role = StudioEngine::beats;
    beats.release = 0.3;
    for (int i = 0; i < 8; ++i)
        beats.steps[(size_t) i].degree = i;
    auto& drone = config.layers[2];
    drone.source = StudioEngine::samplePlayer;
    drone.role = StudioEngine::drone;
    drone.sample = sample;
    drone.bus = 2;
    auto& arp = config.layers[3];
    arp.source = StudioEngine::triangle;
    arp.role = StudioEngine::arpeggiator;
    arp.direction = 2;
    arp.arpOctaves = 2;
    arp.release = 0.8;
    return config;
}

} // namespace zevrin::test
