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

// These match positions in synthTypes; for example, "lfo" is entry 7.
constexpr int oscillatorType = 0;
constexpr int natureType = 1;
constexpr int lfoType = 7;
constexpr int outputType = 8;

// Returns the position of the node's type word, or -1 for anything else. A numeric type turns into
// text such as "0", which matches no word.
int typeNumber (const Item& v)
{
    const auto text = v.toString();
    for (size_t i = 0; i < synthTypes.size(); ++i)
        if (text == synthTypes[i])
            return static_cast<int> (i);
    return -1;
}

// Maps a document id to its index among the first nodeCount stored nodes, or -1. It only gives
// correct answers after readNodes has filled those nodes.
int positionOf (const SynthConfig& config, int id)
{
    for (int i = 0; i < config.nodeCount; ++i)
        if (config.nodes[(size_t) i].id == id)
            return i;
    return -1;
}

// Nodes are stored in document order at the same indices. synthRules has already set nodeCount and
// kept it within maxNodes, so out.nodes[i] is in bounds.
juce::Result readNodes (const Item& nodes, SynthConfig& out)
{
    for (int i = 0; i < nodes.size(); ++i)
    {
        const auto node = nodes[i];
        if (! exact (node, { "id", "type", "values" }))
            return fail ("Invalid synth module.");

        const auto id = node["id"];
        const auto type = typeNumber (node["type"]);
        const auto values = node["values"];
        // A whole id in 0..999999 makes toInt exact.
        if (! wholeWithin (id, 0.0, 999999.0) || type < 0 || ! values.isArray() || values.size() != 4)
            return fail ("Invalid synth module.");

        auto& stored = out.nodes[(size_t) i];
        stored.id = id.toInt();
        stored.type = type;
        // Each node is compared only with earlier ones. For example, ids 5, 7, 5 fail at the third
        // node.
        for (int earlier = 0; earlier < i; ++earlier)
            if (out.nodes[(size_t) earlier].id == stored.id)
                return fail ("Duplicate module.");

        for (int k = 0; k < 4; ++k)
        {
            const auto value = values[k];
            if (! within (value, 0.0, 1.0))
                return fail ("Invalid synth control.");
            stored.values[(size_t) k] = value.toDouble();
        }
    }

    // Every stored node is filled by now, so the count covers all of them; there must be exactly
    // one output.
    int outputs = 0;
    for (int i = 0; i < out.nodeCount; ++i)
        if (out.nodes[(size_t) i].type == outputType)
            ++outputs;
    if (outputs != 1)
        return fail ("Synth needs one output.");

    return juce::Result::ok();
}

// Stores cables with node positions in place of ids and counts the cables arriving at each node
// position in incoming, for settleOrder.
juce::Result readCables (const Item& cables, SynthConfig& out,
                         std::array<int, SynthConfig::maxNodes>& incoming)
{
    for (int i = 0; i < cables.size(); ++i)
    {
        const auto cable = cables[i];
        if (! exact (cable, { "from", "to", "target", "amount" }) || ! wholeWithin (cable["from"], 0.0, 999999.0)
            || ! wholeWithin (cable["to"], 0.0, 999999.0) || ! wholeWithin (cable["target"], -1.0, 3.0)
            || ! within (cable["amount"], -1.0, 1.0))
            return fail ("Invalid synth cable.");

        auto& stored = out.cables[(size_t) i];
        // For example, with nodes of ids [10, 20], a cable from 20 to 10 is stored as from 1 to 0.
        stored.from = positionOf (out, cable["from"].toInt());
        stored.to = positionOf (out, cable["to"].toInt());
        stored.target = cable["target"].toInt();
        stored.amount = cable["amount"].toDouble();

        // An unknown id gives -1 and fails here, and so does a cable from a node to itself.
        if (stored.from < 0 || stored.to < 0 || stored.from == stored.to)
            return fail ("Invalid synth connection.");

        const auto sourceType = out.nodes[(size_t) stored.from].type;
        const auto destinationType = out.nodes[(size_t) stored.to].type;
        // No cable may leave the output node.
        if (sourceType == outputType)
            return fail ("Invalid synth connection.");
        // For target -1, an lfo may not be the source, and oscillator, nature and lfo nodes may
        // not be the destination. Targets 0..3 carry no such type limit here.
        if (stored.target == -1
            && (sourceType == lfoType || destinationType == oscillatorType || destinationType == natureType
                || destinationType == lfoType))
            return fail ("Invalid synth connection.");

        // Duplicates match on source, destination and target together. The same pair of nodes with
        // two different targets is allowed.
        for (int earlier = 0; earlier < i; ++earlier)
        {
            const auto& e = out.cables[(size_t) earlier];
            if (e.from == stored.from && e.to == stored.to && e.target == stored.target)
                return fail ("Duplicate cable.");
        }

        // Counted for every cable whatever its target, so settleOrder orders all of them.
        ++incoming[(size_t) stored.to];
    }
    return juce::Result::ok();
}

// Kahn's method over every cable, so each node runs after all its sources, audio and value alike.
juce::Result settleOrder (SynthConfig& out, std::array<int, SynthConfig::maxNodes>& incoming)
{
    // out.order doubles as the queue: front is its head and queued its tail. It starts with every
    // node that no cable enters.
    int queued = 0;
    for (int i = 0; i < out.nodeCount; ++i)
        if (incoming[(size_t) i] == 0)
            out.order[(size_t) queued++] = i;

    // Each dequeued node releases its cables. A node joins the queue once its last incoming cable
    // is released. For example, with A→B and B→C the order is A, B, C. Two cables between the same
    // pair are counted twice and released twice.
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

    // Nodes on a loop never reach zero, so fewer than nodeCount are queued.
    if (queued < out.nodeCount)
        return fail ("Synth cable loop. Use Echo for feedback.");
    return juce::Result::ok();
}

juce::Result readMelody (const Item& melody, SynthConfig& out)
{
    if (! exact (melody, { "mode", "tempo", "division", "swing", "root", "scale", "octaves", "direction", "seed", "steps" }))
        return fail ("Invalid melody.");

    const auto mode = melody["mode"].toString();
    const auto steps = melody["steps"];
    // division is not in this test; its allowed values are checked once it is read.
    if (! (mode == "keys" || mode == "arp" || mode == "melody") || ! within (melody["tempo"], 40.0, 200.0)
        || ! within (melody["swing"], 0.0, 1.0) || ! wholeWithin (melody["root"], 0.0, 11.0)
        || ! wholeWithin (melody["scale"], 0.0, 3.0) || ! wholeWithin (melody["octaves"], 1.0, 4.0)
        || ! wholeWithin (melody["direction"], 0.0, 3.0) || ! wholeWithin (melody["seed"], 1.0, 999999.0)
        || ! steps.isArray() || steps.size() != SynthConfig::stepCount)
        return fail ("Invalid melody.");

    // The players drive synth creations from the keys; the mode word is checked but not used.
    out.mode = 0;
    out.tempo = melody["tempo"].toDouble();
    out.division = melody["division"].toDouble();
    // Only 1, 2, 4 or 8 passes; for example, 3 or 2.5 fails.
    if (! (out.division == 1.0 || out.division == 2.0 || out.division == 4.0 || out.division == 8.0))
        return fail ("Invalid melody speed.");
    out.swing = melody["swing"].toDouble();
    out.root = melody["root"].toInt();
    out.scale = melody["scale"].toInt();
    out.octaves = melody["octaves"].toInt();
    out.direction = melody["direction"].toInt();
    out.seed = melody["seed"].toInt();

    // Exactly stepCount steps. Each needs six keys, a whole degree 0..14 and a whole ratchet 1..4,
    // and is stored into out.steps at the same index.
    for (int i = 0; i < SynthConfig::stepCount; ++i)
    {
        const auto step = steps[i];
        if (! exact (step, { "on", "degree", "velocity", "gate", "chance", "ratchet" }) || ! step["on"].isBool()
            || ! wholeWithin (step["degree"], 0.0, 14.0) || ! within (step["velocity"], 0.0, 1.0)
            || ! within (step["gate"], 0.0, 1.0) || ! within (step["chance"], 0.0, 1.0)
            || ! wholeWithin (step["ratchet"], 1.0, 4.0))
            return fail ("Invalid melody step.");

        auto& stored = out.steps[(size_t) i];
        stored.on = step["on"].toBool();
        stored.degree = step["degree"].toInt();
        stored.velocity = step["velocity"].toDouble();
        stored.gate = step["gate"].toDouble();
        stored.chance = step["chance"].toDouble();
        stored.ratchet = step["ratchet"].toInt();
    }
    return juce::Result::ok();
}

// Checks the four panel controls without storing them. Each label is non-blank, with at most 24
// characters counted before trimming. Each node must be the id of an existing node, and each
// parameter a whole 0..3.
juce::Result checkControls (const Item& controls, const SynthConfig& out)
{
    if (! controls.isArray() || controls.size() != 4)
        return fail ("Four panel controls required.");

    for (const auto control : controls.entries())
    {
        if (! exact (control, { "label", "node", "parameter" }))
            return fail ("Invalid panel controls.");

        const auto label = control["label"];
        const auto node = control["node"];
        if (! label.isString() || label.toString().trim().isEmpty() || label.toString().length() > 24
            || ! wholeWithin (node, 0.0, 999999.0) || positionOf (out, node.toInt()) < 0
            || ! wholeWithin (control["parameter"], 0.0, 3.0))
            return fail ("Invalid panel controls.");
    }
    return juce::Result::ok();
}
} // namespace

namespace rules
{

// The steps must run in this order: counts are set before readNodes, nodes before cables
// (positionOf needs them), and cables before settleOrder (it needs incoming). The first failure is
// returned.
juce::Result synthRules (const Item& synth, SynthConfig& out)
{
    if (! exact (synth, { "nodes", "cables", "envelope", "melody", "controls" }))
        return fail ("Invalid synth patch.");

    const auto nodes = synth["nodes"];
    const auto cables = synth["cables"];
    // Between 2 and maxNodes nodes and at most maxCables cables keep every write into the fixed
    // arrays in bounds.
    if (! nodes.isArray() || nodes.size() < 2 || nodes.size() > SynthConfig::maxNodes || ! cables.isArray()
        || cables.size() > SynthConfig::maxCables)
        return fail ("Invalid synth patch.");

    // Reset so nothing from a previous read of out remains.
    out = SynthConfig();
    out.valid = true;
    out.nodeCount = nodes.size();
    out.cableCount = cables.size();

    if (auto r = readNodes (nodes, out); r.failed())
        return r;

    // Starts at zero for each call; readCables fills it and settleOrder uses it up.
    std::array<int, SynthConfig::maxNodes> incoming {};
    if (auto r = readCables (cables, out, incoming); r.failed())
        return r;
    if (auto r = settleOrder (out, incoming); r.failed())
        return r;

    const auto envelope = synth["envelope"];
    if (! envelope.isArray() || envelope.size() != 4)
        return fail ("Invalid envelope.");
    // Four envelope values, each in 0..1, stored in order.
    for (int k = 0; k < 4; ++k)
    {
        const auto value = envelope[k];
        if (! within (value, 0.0, 1.0))
            return fail ("Invalid envelope.");
        out.envelope[(size_t) k] = value.toDouble();
    }

    if (auto r = readMelody (synth["melody"], out); r.failed())
        return r;

    // Controls come last because they look up node ids in out.
    return checkControls (synth["controls"], out);
}

} // namespace rules

juce::Result readSynth (const juce::var& synth, SynthConfig& out)
{
    JsonDocument storage;
    // storage holds the parsed JSON of the var for the call.
    return rules::synthRules (rules::itemOf (synth, storage), out);
}

} // namespace zevrin
