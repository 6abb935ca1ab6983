// Reader of the "synth" object of synth creations: checks the patch rule by rule and fills the
// engine's fixed-size record on the way, including the order in which the engine runs the nodes.

#include "documents/Documents.h"
#include "documents/RuleChecks.h"
#include "engines/SynthConfig.h"

#include <array>
#include <cmath>

namespace zevrin
{

namespace
{

using namespace rules;

// Node type words; a node's type number is its position here. Built before any reading and
// never changed, so concurrent readers share it safely.
constexpr std::array<const char*, 9> synthTypes { "oscillator", "nature", "filter", "fold", "echo",
                                                  "space", "mixer", "lfo", "output" };

constexpr int oscillatorType = 0;
constexpr int natureType = 1;
constexpr int lfoType = 7;
constexpr int outputType = 8;

int typeNumber (const juce::var& v)
{
    const auto text = v.toString();
    for (size_t i = 0; i < synthTypes.size(); ++i)
        if (text == synthTypes[i])
            return static_cast<int> (i);
    return -1;
}

int positionOf (const SynthConfig& config, int id)
{
    for (int i = 0; i < config.nodeCount; ++i)
        if (config.nodes[(size_t) i].id == id)
            return i;
    return -1;
}

juce::Result readNodes (const juce::Array<juce::var>& nodes, SynthConfig& out)
{
    for (int i = 0; i < nodes.size(); ++i)
    {
        const auto& node = nodes.getReference (i);
        if (! exact (node, { "id", "type", "values" }))
            return fail ("Invalid synth module.");

        const auto& id = node["id"];
        const auto type = typeNumber (node["type"]);
        const auto* values = node["values"].getArray();
        if (! wholeWithin (id, 0.0, 999999.0) || type < 0 || values == nullptr || values->size() != 4)
            return fail ("Invalid synth module.");

        auto& stored = out.nodes[(size_t) i];
        stored.id = static_cast<int> (id);
        stored.type = type;
        for (int earlier = 0; earlier < i; ++earlier)
            if (out.nodes[(size_t) earlier].id == stored.id)
                return fail ("Duplicate module.");

        for (int k = 0; k < 4; ++k)
        {
            const auto& value = values->getReference (k);
            if (! within (value, 0.0, 1.0))
                return fail ("Invalid synth control.");
            stored.values[(size_t) k] = static_cast<double> (value);
        }
    }

    int outputs = 0;
    for (int i = 0; i < out.nodeCount; ++i)
        if (out.nodes[(size_t) i].type == outputType)
            ++outputs;
    if (outputs != 1)
        return fail ("Synth needs one output.");

    return juce::Result::ok();
}

juce::Result readCables (const juce::Array<juce::var>& cables, SynthConfig& out,
                         std::array<int, SynthConfig::maxNodes>& incoming)
{
    for (int i = 0; i < cables.size(); ++i)
    {
        const auto& cable = cables.getReference (i);
        if (! exact (cable, { "from", "to", "target", "amount" }) || ! wholeWithin (cable["from"], 0.0, 999999.0)
            || ! wholeWithin (cable["to"], 0.0, 999999.0) || ! wholeWithin (cable["target"], -1.0, 3.0)
            || ! within (cable["amount"], -1.0, 1.0))
            return fail ("Invalid synth cable.");

        auto& stored = out.cables[(size_t) i];
        stored.from = positionOf (out, static_cast<int> (cable["from"]));
        stored.to = positionOf (out, static_cast<int> (cable["to"]));
        stored.target = static_cast<int> (cable["target"]);
        stored.amount = static_cast<double> (cable["amount"]);

        if (stored.from < 0 || stored.to < 0 || stored.from == stored.to)
            return fail ("Invalid synth connection.");

        const auto sourceType = out.nodes[(size_t) stored.from].type;
        const auto destinationType = out.nodes[(size_t) stored.to].type;
        if (sourceType == outputType)
            return fail ("Invalid synth connection.");
        if (stored.target == -1
            && (sourceType == lfoType || destinationType == oscillatorType || destinationType == natureType
                || destinationType == lfoType))
            return fail ("Invalid synth connection.");

        for (int earlier = 0; earlier < i; ++earlier)
        {
            const auto& e = out.cables[(size_t) earlier];
            if (e.from == stored.from && e.to == stored.to && e.target == stored.target)
                return fail ("Duplicate cable.");
        }

        ++incoming[(size_t) stored.to];
    }
    return juce::Result::ok();
}

// Kahn's method over every cable, so each node runs after all its sources, audio and value alike.
juce::Result settleOrder (SynthConfig& out, std::array<int, SynthConfig::maxNodes>& incoming)
{
    int queued = 0;
    for (int i = 0; i < out.nodeCount; ++i)
        if (incoming[(size_t) i] == 0)
            out.order[(size_t) queued++] = i;

    for (int front = 0; front < queued; ++front)
    {
        const auto entry = out.order[(size_t) front];
        for (int c = 0; c < out.cableCount; ++c)
        {
            const auto& cable = out.cables[(size_t) c];
            if (cable.from == entry && --incoming[(size_t) cable.to] == 0)
                out.order[(size_t) queued++] = cable.to;
        }
    }

    if (queued < out.nodeCount)
        return fail ("Synth cable loop. Use Echo for feedback.");
    return juce::Result::ok();
}

juce::Result readMelody (const juce::var& melody, SynthConfig& out)
{
    if (! exact (melody, { "mode", "tempo", "division", "swing", "root", "scale", "octaves", "direction", "seed", "steps" }))
        return fail ("Invalid melody.");

    const auto mode = melody["mode"].toString();
    const auto* steps = melody["steps"].getArray();
    if (! (mode == "keys" || mode == "arp" || mode == "melody") || ! within (melody["tempo"], 40.0, 200.0)
        || ! within (melody["swing"], 0.0, 1.0) || ! wholeWithin (melody["root"], 0.0, 11.0)
        || ! wholeWithin (melody["scale"], 0.0, 3.0) || ! wholeWithin (melody["octaves"], 1.0, 4.0)
        || ! wholeWithin (melody["direction"], 0.0, 3.0) || ! wholeWithin (melody["seed"], 1.0, 999999.0)
        || steps == nullptr || steps->size() != SynthConfig::stepCount)
        return fail ("Invalid melody.");

    // The players drive synth creations from the keys; the mode word is checked but not used.
    out.mode = 0;
    out.tempo = static_cast<double> (melody["tempo"]);
    out.division = static_cast<double> (melody["division"]);
    if (! (out.division == 1.0 || out.division == 2.0 || out.division == 4.0 || out.division == 8.0))
        return fail ("Invalid melody speed.");
    out.swing = static_cast<double> (melody["swing"]);
    out.root = static_cast<int> (melody["root"]);
    out.scale = static_cast<int> (melody["scale"]);
    out.octaves = static_cast<int> (melody["octaves"]);
    out.direction = static_cast<int> (melody["direction"]);
    out.seed = static_cast<int> (melody["seed"]);

    for (int i = 0; i < SynthConfig::stepCount; ++i)
    {
        const auto& step = steps->getReference (i);
        if (! exact (step, { "on", "degree", "velocity", "gate", "chance", "ratchet" }) || ! step["on"].isBool()
            || ! wholeWithin (step["degree"], 0.0, 14.0) || ! within (step["velocity"], 0.0, 1.0)
            || ! within (step["gate"], 0.0, 1.0) || ! within (step["chance"], 0.0, 1.0)
            || ! wholeWithin (step["ratchet"], 1.0, 4.0))
            return fail ("Invalid melody step.");

        auto& stored = out.steps[(size_t) i];
        stored.on = static_cast<bool> (step["on"]);
        stored.degree = static_cast<int> (step["degree"]);
        stored.velocity = static_cast<double> (step["velocity"]);
        stored.gate = static_cast<double> (step["gate"]);
        stored.chance = static_cast<double> (step["chance"]);
        stored.ratchet = static_cast<int> (step["ratchet"]);
    }
    return juce::Result::ok();
}

juce::Result checkControls (const juce::var& controls, const SynthConfig& out)
{
    const auto* list = controls.getArray();
    if (list == nullptr || list->size() != 4)
        return fail ("Four panel controls required.");

    for (const auto& control : *list)
    {
        if (! exact (control, { "label", "node", "parameter" }))
            return fail ("Invalid panel controls.");

        const auto& label = control["label"];
        const auto& node = control["node"];
        if (! label.isString() || label.toString().trim().isEmpty() || label.toString().length() > 24
            || ! wholeWithin (node, 0.0, 999999.0) || positionOf (out, static_cast<int> (node)) < 0
            || ! wholeWithin (control["parameter"], 0.0, 3.0))
            return fail ("Invalid panel controls.");
    }
    return juce::Result::ok();
}
} // namespace

juce::Result readSynth (const juce::var& synth, SynthConfig& out)
{
    if (! exact (synth, { "nodes", "cables", "envelope", "melody", "controls" }))
        return fail ("Invalid synth patch.");

    const auto* nodes = synth["nodes"].getArray();
    const auto* cables = synth["cables"].getArray();
    if (nodes == nullptr || nodes->size() < 2 || nodes->size() > SynthConfig::maxNodes || cables == nullptr
        || cables->size() > SynthConfig::maxCables)
        return fail ("Invalid synth patch.");

    out = SynthConfig();
    out.valid = true;
    out.nodeCount = nodes->size();
    out.cableCount = cables->size();

    if (auto r = readNodes (*nodes, out); r.failed())
        return r;

    std::array<int, SynthConfig::maxNodes> incoming {};
    if (auto r = readCables (*cables, out, incoming); r.failed())
        return r;
    if (auto r = settleOrder (out, incoming); r.failed())
        return r;

    const auto* envelope = synth["envelope"].getArray();
    if (envelope == nullptr || envelope->size() != 4)
        return fail ("Invalid envelope.");
    for (int k = 0; k < 4; ++k)
    {
        const auto& value = envelope->getReference (k);
        if (! within (value, 0.0, 1.0))
            return fail ("Invalid envelope.");
        out.envelope[(size_t) k] = static_cast<double> (value);
    }

    if (auto r = readMelody (synth["melody"], out); r.failed())
        return r;

    return checkControls (synth["controls"], out);
}

} // namespace zevrin
