/*
 * Tests `readSynth`, which checks a parsed synth patch and fills a SynthConfig. `validPatch`
 * builds a valid patch from `basePatch` plus sixteen generated steps, and `expectCases` applies
 * one change per row to a fresh copy and compares the returned message, or "ok", with the expected
 * one. Rows with two faults fix which check reports first: duplicate ids come before value ranges
 * and the output count, and the output count comes before cables. Loops come before the envelope,
 * melody members before division, and division before steps. Other tests check how fields are
 * converted, that defaults are restored on each read, and the processing order.
 */
#include "documents/Documents.h"
#include "engines/SynthConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace
{
using zevrin::SynthConfig;

// A small valid patch: oscillator 1 and lfo 2 into filter 3, filter into output 4.
const char* const basePatch = R"({
  "nodes": [
    { "id": 1, "type": "oscillator", "values": [0.0, 0.5, 0.5, 0.2] },
    { "id": 2, "type": "lfo", "values": [0.3, 0.0, 0.5, 0.5] },
    { "id": 3, "type": "filter", "values": [0.6, 0.2, 0.1, 1.0] },
    { "id": 4, "type": "output", "values": [0.8, 0.5, 0.5, 0.0] }
  ],
  "cables": [
    { "from": 1, "to": 3, "target": -1, "amount": 1.0 },
    { "from": 2, "to": 3, "target": 0, "amount": 0.5 },
    { "from": 3, "to": 4, "target": -1, "amount": 1.0 }
  ],
  "envelope": [0.1, 0.2, 0.7, 0.3],
  "melody": { "mode": "keys", "tempo": 120, "division": 4, "swing": 0.25, "root": 5, "scale": 3,
              "octaves": 3, "direction": 2, "seed": 4242, "steps": [] },
  "controls": [
    { "label": "Bright", "node": 3, "parameter": 0 },
    { "label": "Wave", "node": 1, "parameter": 0 },
    { "label": "Speed", "node": 2, "parameter": 0 },
    { "label": "Volume", "node": 4, "parameter": 0 }
  ]
})";

// An empty object wrapped in a var, used both to build members and as a wrong-typed value where an
// array or number is expected.
juce::var object() { return juce::var (new juce::DynamicObject()); }

// The var is const, but the DynamicObject it refers to is shared, so setting a property through
// any copy of the var changes the patch itself.
void set (const juce::var& o, const char* key, const juce::var& value) { o.getDynamicObject()->setProperty (key, value); }
void remove (const juce::var& o, const char* key) { o.getDynamicObject()->removeProperty (key); }
// Dereferences the array held under `key`, so callers use it only on keys that hold arrays. The
// returned reference lets rows add, remove or replace entries in place.
juce::Array<juce::var>& list (const juce::var& o, const char* key) { return *o[key].getArray(); }

// Six members whose values vary with i yet stay inside the step rules. For example, i = 4 gives on
// false, degree 4, velocity 0.62, chance 1.0 and ratchet 1, and i = 15 gives on true, degree 0,
// velocity 0.95, chance 0.5 and ratchet 4. Degree never reaches the refused 15, and ratchet stays
// within 1 to 4.
juce::var step (int i)
{
    auto s = object();
    set (s, "on", i % 5 != 4);
    set (s, "degree", i % 15);
    set (s, "velocity", 0.5 + 0.03 * i);
    set (s, "gate", 0.25);
    set (s, "chance", i % 2 == 0 ? 1.0 : 0.5);
    set (s, "ratchet", 1 + i % 4);
    return s;
}

// A module with four equal values, 0.5 by default. Rows pass 1.2 to create an out-of-range value.
juce::var node (int id, const char* type, double v = 0.5)
{
    auto n = object();
    set (n, "id", id);
    set (n, "type", type);
    set (n, "values", juce::Array<juce::var> { v, v, v, v });
    return n;
}

// Takes vars instead of ints so rows can pass text, booleans or fractions and reach the type
// checks.
juce::var cable (const juce::var& from, const juce::var& to, const juce::var& target, const juce::var& amount)
{
    auto c = object();
    set (c, "from", from);
    set (c, "to", to);
    set (c, "target", target);
    set (c, "amount", amount);
    return c;
}

juce::var validPatch()
{
    // The text holds an empty steps list. The sixteen steps are added after parsing because
    // fifteen are refused.
    auto patch = juce::JSON::parse (basePatch);
    auto& steps = list (patch["melody"], "steps");
    for (int i = 0; i < 16; ++i)
        steps.add (step (i));
    return patch;
}

// These return copies of the var, which share the underlying object, so `set` on the result edits
// the patch in place.
juce::var nodeAt (const juce::var& patch, int i) { return list (patch, "nodes")[i]; }
juce::var cableAt (const juce::var& patch, int i) { return list (patch, "cables")[i]; }
juce::var stepAt (const juce::var& patch, int i) { return list (patch["melody"], "steps")[i]; }
juce::var controlAt (const juce::var& patch, int i) { return list (patch, "controls")[i]; }

juce::String read (const juce::var& patch)
{
    // A fresh config per call, so no earlier read can leave values behind in it.
    SynthConfig config;
    const auto r = zevrin::readSynth (patch, config);
    // Turns success into "ok" so each row's expectation is a single string, and a mismatch prints
    // the actual error text.
    return r.wasOk() ? juce::String ("ok") : r.getErrorMessage();
}

// One row: a name printed on failure, a change made to a fresh valid patch, and the exact message
// `readSynth` must return.
struct RuleCase
{
    const char* name;
    std::function<void (juce::var&)> change;
    const char* expected;
};

void expectCases (const std::vector<RuleCase>& cases)
{
    for (const auto& c : cases)
    {
        // Each row starts from a fresh patch, so its change is the only difference from a valid
        // one.
        auto patch = validPatch();
        c.change (patch);
        EXPECT_EQ (read (patch), juce::String (c.expected)) << c.name;
    }
}

TEST (SynthReader, ReadsTheWholePatch)
{
    auto patch = validPatch();
    // Sets the mode to "melody" to show that even this word gives mode 0 below.
    set (patch["melody"], "mode", "melody");

    SynthConfig config;
    ASSERT_TRUE (zevrin::readSynth (patch, config).wasOk());

    EXPECT_TRUE (config.valid);
    EXPECT_EQ (config.nodeCount, 4);
    EXPECT_EQ (config.cableCount, 3);
    EXPECT_EQ (config.nodes[1].id, 2);
    // Types come out as numbers: the lfo at position 1 reads as 7 and the output at position 3 as
    // 8.
    EXPECT_EQ (config.nodes[1].type, 7);
    EXPECT_EQ (config.nodes[3].type, 8);
    EXPECT_EQ (config.nodes[2].values, (std::array<double, 4> { 0.6, 0.2, 0.1, 1.0 }));

    // Cables hold node positions, not ids.
    EXPECT_EQ (config.cables[1].from, 1);
    // Cable 1 runs from id 2 to id 3, which sit at positions 1 and 2, so ids have been turned into
    // positions.
    EXPECT_EQ (config.cables[1].to, 2);
    EXPECT_EQ (config.cables[1].target, 0);
    EXPECT_EQ (config.cables[1].amount, 0.5);
    EXPECT_EQ (config.cables[2].target, -1);
    // Unused cable slots keep their defaults.
    EXPECT_EQ (config.cables[3], SynthConfig::Cable());

    EXPECT_EQ (config.envelope, (std::array<double, 4> { 0.1, 0.2, 0.7, 0.3 }));

    EXPECT_EQ (config.mode, 0); // whatever the word, the players play from the keys
    EXPECT_EQ (config.tempo, 120.0);
    EXPECT_EQ (config.division, 4.0);
    EXPECT_EQ (config.swing, 0.25);
    EXPECT_EQ (config.root, 5);
    EXPECT_EQ (config.scale, 3);
    EXPECT_EQ (config.octaves, 3);
    EXPECT_EQ (config.direction, 2);
    EXPECT_EQ (config.seed, 4242);

    // Recomputes each step with the same expressions as `step(i)`. Exact equality on velocity
    // therefore holds only if the double is stored without change.
    for (int i = 0; i < 16; ++i)
    {
        const auto& s = config.steps[(size_t) i];
        EXPECT_EQ (s.on, i % 5 != 4) << i;
        EXPECT_EQ (s.degree, i % 15) << i;
        EXPECT_EQ (s.velocity, 0.5 + 0.03 * i) << i;
        EXPECT_EQ (s.gate, 0.25) << i;
        EXPECT_EQ (s.chance, i % 2 == 0 ? 1.0 : 0.5) << i;
        EXPECT_EQ (s.ratchet, 1 + i % 4) << i;
    }
}

TEST (SynthReader, StartsFromDefaultsOnEveryRead)
{
    SynthConfig config;
    // Slots 10 and 15 lie beyond the three cables and four nodes in the patch, so after a
    // successful read they show that unused slots are reset, not just left unwritten.
    config.cables[10].amount = -0.25;
    config.nodes[15].id = 99;
    ASSERT_TRUE (zevrin::readSynth (validPatch(), config).wasOk());
    EXPECT_EQ (config.cables[10], SynthConfig::Cable());
    EXPECT_EQ (config.nodes[15], SynthConfig::Node());
}

TEST (SynthReader, DefaultRecordIsNotAPatch)
{
    const SynthConfig config;
    // A default-built config is marked not valid. The default field values below are pinned
    // exactly, so changing any default breaks this test.
    EXPECT_FALSE (config.valid);
    EXPECT_EQ (config.seed, 1974);
    EXPECT_EQ (config.tempo, 96.0);
    EXPECT_EQ (config.envelope, (std::array<double, 4> { 0.15, 0.3, 0.7, 0.4 }));
    EXPECT_EQ (config.steps[7], SynthConfig::Step());
    EXPECT_EQ (config.steps[7].gate, 0.6);
    EXPECT_EQ (config.steps[7].ratchet, 1);
}

TEST (SynthReader, AcceptedVariants)
{
    // Rows here must all pass. An id of 3.0 counts as a whole number, and division accepts 1.0, 8
    // and even the text "2". A value cable's target picks one of the destination's four values.
    // The same pair of nodes may be joined twice on different targets. Labels are limited by
    // characters, not bytes.
    const std::vector<RuleCase> cases {
        { "id written as 3.0", [] (juce::var& p) {
              set (nodeAt (p, 2), "id", 3.0);
          }, "ok" },
        { "mode arp", [] (juce::var& p) { set (p["melody"], "mode", "arp"); }, "ok" },
        { "division 8", [] (juce::var& p) { set (p["melody"], "division", 8); }, "ok" },
        { "division 1.0", [] (juce::var& p) { set (p["melody"], "division", 1.0); }, "ok" },
        { "division as the text 2", [] (juce::var& p) { set (p["melody"], "division", "2"); }, "ok" },
        { "value cable from lfo into oscillator value 2", [] (juce::var& p) {
              list (p, "cables").add (cable (2, 1, 2, -1.0));
          }, "ok" },
        { "value cable into the output", [] (juce::var& p) {
              list (p, "cables").add (cable (2, 4, 0, 1.0));
          }, "ok" },
        { "same pair on two different values", [] (juce::var& p) {
              list (p, "cables").add (cable (2, 3, 1, 0.5));
              list (p, "cables").add (cable (2, 3, 2, 0.5));
          }, "ok" },
        { "label of 24 characters", [] (juce::var& p) {
              set (controlAt (p, 0), "label", juce::String::repeatedString ("x", 24));
          }, "ok" },
        { "label of 24 non-ASCII characters", [] (juce::var& p) {
              // Twenty-four copies of a two-byte UTF-8 character make 48 bytes but 24 characters,
              // and this still passes.
              set (controlAt (p, 0), "label", juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 24));
          }, "ok" },
        { "two nodes and no cables", [] (juce::var& p) {
              // Removes positions 1 and 2, the lfo and the filter, leaving the oscillator (id 1)
              // and the output (id 4). The cables are cleared because they name removed ids, and
              // every control moves to id 4.
              list (p, "nodes").removeRange (1, 2);
              list (p, "cables").clear();
              for (int i = 0; i < 4; ++i)
                  set (controlAt (p, i), "node", 4);
          }, "ok" },
        { "twenty nodes and 64 cables", [] (juce::var& p) {
              auto& nodes = list (p, "nodes");
              auto& cables = list (p, "cables");
              for (int i = 0; i < 16; ++i)
                  nodes.add (node (100 + i, "fold"));
              // Adds up to four cables per fold module, targets -1 to 2, into the output, stopping
              // at 64. The first three cables plus fifteen modules times four gives 63, so the
              // last fold module gets only its audio cable, and the 4 + 16 = 20 nodes and 64
              // cables sit at the accepted maxima.
              for (int i = 0; i < 16; ++i)
                  for (int t = -1; t < 3 && cables.size() < 64; ++t)
                      cables.add (cable (100 + i, 4, t, 0.1));
          }, "ok" },
        { "extreme numbers", [] (juce::var& p) {
              // Each of these values sits at an accepted edge: ids 0 and 999999, amount -1, tempo
              // 40, seed 999999 and swing 1. Cable and control ids are changed together so they
              // still name existing modules.
              set (nodeAt (p, 0), "id", 0);
              set (cableAt (p, 0), "from", 0);
              set (controlAt (p, 1), "node", 0);
              set (nodeAt (p, 3), "id", 999999);
              set (cableAt (p, 2), "to", 999999);
              set (cableAt (p, 0), "amount", -1);
              set (controlAt (p, 3), "node", 999999);
              set (p["melody"], "tempo", 40);
              set (p["melody"], "seed", 999999);
              set (p["melody"], "swing", 1);
          }, "ok" },
    };
    expectCases (cases);
}

TEST (SynthReader, PatchAndModuleRules)
{
    // The patch must be an object with exactly the five members of `basePatch`, and must hold 2 to
    // 20 nodes and at most 64 cables. Module ids must be whole numbers from 0 to 999999 held as
    // numbers, types must be known and lower case, and there must be exactly four values and no
    // extra keys. Out-of-range or non-numeric values give the control message, not the module
    // message.
    const std::vector<RuleCase> cases {
        { "not an object", [] (juce::var& p) { p = juce::Array<juce::var>(); }, "Invalid synth patch." },
        { "missing controls", [] (juce::var& p) { remove (p, "controls"); }, "Invalid synth patch." },
        { "sixth member", [] (juce::var& p) { set (p, "extra", 1); }, "Invalid synth patch." },
        { "nodes not an array", [] (juce::var& p) { set (p, "nodes", object()); }, "Invalid synth patch." },
        { "one node", [] (juce::var& p) { list (p, "nodes").removeRange (1, 3); }, "Invalid synth patch." },
        { "21 nodes", [] (juce::var& p) {
              for (int i = 0; i < 17; ++i)
                  list (p, "nodes").add (node (200 + i, "fold"));
          }, "Invalid synth patch." },
        { "65 cables", [] (juce::var& p) {
              // With the three base cables this makes 65. The added entries are void, yet the
              // patch-level message wins, so the count is checked before any cable's shape.
              for (int i = 0; i < 62; ++i)
                  list (p, "cables").add (juce::var());
          }, "Invalid synth patch." },
        { "cables not an array", [] (juce::var& p) { set (p, "cables", 0); }, "Invalid synth patch." },

        { "id 3.5", [] (juce::var& p) { set (nodeAt (p, 2), "id", 3.5); }, "Invalid synth module." },
        { "id -1", [] (juce::var& p) { set (nodeAt (p, 2), "id", -1); }, "Invalid synth module." },
        { "id 1000000", [] (juce::var& p) { set (nodeAt (p, 2), "id", 1000000); }, "Invalid synth module." },
        { "id true", [] (juce::var& p) { set (nodeAt (p, 2), "id", true); }, "Invalid synth module." },
        { "id as text", [] (juce::var& p) { set (nodeAt (p, 2), "id", "3"); }, "Invalid synth module." },
        { "type with capital", [] (juce::var& p) { set (nodeAt (p, 0), "type", "Oscillator"); }, "Invalid synth module." },
        { "type unknown", [] (juce::var& p) { set (nodeAt (p, 0), "type", "reverb"); }, "Invalid synth module." },
        { "type as number", [] (juce::var& p) { set (nodeAt (p, 0), "type", 0); }, "Invalid synth module." },
        { "three values", [] (juce::var& p) {
              set (nodeAt (p, 0), "values", juce::Array<juce::var> { 0.1, 0.2, 0.3 });
          }, "Invalid synth module." },
        { "extra node key", [] (juce::var& p) { set (nodeAt (p, 0), "name", "osc"); }, "Invalid synth module." },
        { "node not an object", [] (juce::var& p) { list (p, "nodes").set (1, 5); }, "Invalid synth module." },

        { "duplicate id before its bad values", [] (juce::var& p) {
              // Both a duplicate id and a value of 1.2, with "Duplicate module." expected, so
              // duplicates are found before value ranges.
              set (nodeAt (p, 0), "id", 7);
              list (p, "nodes").add (node (7, "fold", 1.2));
          }, "Duplicate module." },
        { "duplicate id before the output count", [] (juce::var& p) {
              // A second output that also repeats id 7 reports the duplicate, not the output
              // count.
              set (nodeAt (p, 0), "id", 7);
              list (p, "nodes").add (node (7, "output"));
          }, "Duplicate module." },
        { "value 1.2", [] (juce::var& p) {
              set (nodeAt (p, 1), "values", juce::Array<juce::var> { 0.1, 0.2, 1.2, 0.3 });
          }, "Invalid synth control." },
        { "value -0.01", [] (juce::var& p) {
              set (nodeAt (p, 1), "values", juce::Array<juce::var> { -0.01, 0.2, 0.2, 0.3 });
          }, "Invalid synth control." },
        { "value as text", [] (juce::var& p) {
              set (nodeAt (p, 1), "values", juce::Array<juce::var> { 0.1, "0.2", 0.2, 0.3 });
          }, "Invalid synth control." },
        { "value infinite", [] (juce::var& p) {
              set (nodeAt (p, 1), "values", juce::Array<juce::var> { 0.1, 0.2, std::numeric_limits<double>::infinity(), 0.3 });
          }, "Invalid synth control." },

        { "no output, before a bad cable", [] (juce::var& p) {
              // Renaming the only output to a mixer leaves none, and the bad cable added with it
              // is not reported, so the output count is checked before cables.
              set (nodeAt (p, 3), "type", "mixer");
              list (p, "cables").add (cable (1, 1, 9, 9));
          }, "Synth needs one output." },
        { "two outputs", [] (juce::var& p) { list (p, "nodes").add (node (9, "output")); }, "Synth needs one output." },
    };
    expectCases (cases);
}

TEST (SynthReader, CableRules)
{
    // A cable must have exactly four members, whole-number from and to in 0 to 999999, a whole
    // target from -1 to 3, and a numeric amount from -1 to 1. Connection rules then refuse unknown
    // ids, self cables, value cables out of the output, audio out of an lfo, and audio into an
    // oscillator, nature or lfo. Duplicates match on from, to and target, whatever the amount.
    const std::vector<RuleCase> cases {
        { "cable extra key", [] (juce::var& p) { set (cableAt (p, 0), "colour", 1); }, "Invalid synth cable." },
        { "cable missing amount", [] (juce::var& p) { remove (cableAt (p, 0), "amount"); }, "Invalid synth cable." },
        { "cable not an object", [] (juce::var& p) { list (p, "cables").add (1); }, "Invalid synth cable." },
        { "from 1.5", [] (juce::var& p) { set (cableAt (p, 0), "from", 1.5); }, "Invalid synth cable." },
        { "to as text", [] (juce::var& p) { set (cableAt (p, 0), "to", "3"); }, "Invalid synth cable." },
        { "to 1000000", [] (juce::var& p) { set (cableAt (p, 0), "to", 1000000); }, "Invalid synth cable." },
        { "target 4", [] (juce::var& p) { set (cableAt (p, 1), "target", 4); }, "Invalid synth cable." },
        { "target -2", [] (juce::var& p) { set (cableAt (p, 1), "target", -2); }, "Invalid synth cable." },
        { "target 0.5", [] (juce::var& p) { set (cableAt (p, 1), "target", 0.5); }, "Invalid synth cable." },
        { "amount 1.5", [] (juce::var& p) { set (cableAt (p, 1), "amount", 1.5); }, "Invalid synth cable." },
        { "amount true", [] (juce::var& p) { set (cableAt (p, 1), "amount", true); }, "Invalid synth cable." },

        { "unknown source id", [] (juce::var& p) { set (cableAt (p, 0), "from", 55); }, "Invalid synth connection." },
        { "unknown destination id", [] (juce::var& p) { set (cableAt (p, 0), "to", 55); }, "Invalid synth connection." },
        { "self cable", [] (juce::var& p) { list (p, "cables").add (cable (3, 3, 1, 0.5)); }, "Invalid synth connection." },
        { "value cable from the output", [] (juce::var& p) {
              list (p, "cables").add (cable (4, 3, 1, 0.5));
          }, "Invalid synth connection." },
        { "audio from an lfo", [] (juce::var& p) { set (cableAt (p, 1), "target", -1); }, "Invalid synth connection." },
        { "audio into an oscillator", [] (juce::var& p) {
              // The filter (id 3) sends audio into the oscillator (id 1), which accepts no audio
              // input.
              list (p, "cables").add (cable (3, 1, -1, 0.5));
          }, "Invalid synth connection." },
        { "audio into nature", [] (juce::var& p) {
              list (p, "nodes").add (node (9, "nature"));
              list (p, "cables").add (cable (3, 9, -1, 0.5));
          }, "Invalid synth connection." },
        { "audio into an lfo", [] (juce::var& p) {
              list (p, "cables").add (cable (1, 2, -1, 0.5));
          }, "Invalid synth connection." },

        { "same cable with another amount", [] (juce::var& p) {
              list (p, "cables").add (cable (2, 3, 0, -0.5));
          }, "Duplicate cable." },
        { "duplicate audio cable", [] (juce::var& p) {
              list (p, "cables").add (cable (1, 3, -1, 0.2));
          }, "Duplicate cable." },

        { "loop closed by value cables", [] (juce::var& p) {
              // The lfo already feeds the filter through a value cable, and this value cable from
              // the filter back to the lfo closes a loop. So value cables count for loop
              // detection.
              list (p, "cables").add (cable (3, 2, 0, 0.3));
          }, "Synth cable loop. Use Echo for feedback." },
        { "audio loop through echo still loops", [] (juce::var& p) {
              // An echo placed in an audio cycle between filter and echo is still refused as a
              // loop, despite the hint in the message.
              list (p, "nodes").add (node (9, "echo"));
              list (p, "cables").add (cable (3, 9, -1, 0.3));
              list (p, "cables").add (cable (9, 3, -1, 0.3));
          }, "Synth cable loop. Use Echo for feedback." },
        { "loop before a bad envelope", [] (juce::var& p) {
              // A loop plus an envelope that is not even an array, and the loop is reported, so
              // loop detection runs before envelope checks.
              list (p, "cables").add (cable (3, 2, 0, 0.3));
              set (p, "envelope", 0);
          }, "Synth cable loop. Use Echo for feedback." },
    };
    expectCases (cases);
}

TEST (SynthReader, EnvelopeMelodyAndControlRules)
{
    // The envelope needs four numbers from 0 to 1. The melody must have exactly its ten members,
    // with a lower-case mode of keys, melody or arp. Tempo 40 is accepted while 39.9 and 201 are
    // refused, and root must be a whole number from 0 to 11. Scale 4, octaves 0 or 5, direction 4,
    // seed 0 or 1000000, and any step count other than 16 are all refused.
    const std::vector<RuleCase> cases {
        { "envelope of three", [] (juce::var& p) { set (p, "envelope", juce::Array<juce::var> { 0.1, 0.2, 0.3 }); }, "Invalid envelope." },
        { "envelope 1.1", [] (juce::var& p) { set (p, "envelope", juce::Array<juce::var> { 0.1, 0.2, 1.1, 0.3 }); }, "Invalid envelope." },
        { "envelope text", [] (juce::var& p) { set (p, "envelope", juce::Array<juce::var> { 0.1, 0.2, 0.3, "0" }); }, "Invalid envelope." },
        { "envelope object", [] (juce::var& p) { set (p, "envelope", object()); }, "Invalid envelope." },

        { "melody missing key", [] (juce::var& p) { remove (p["melody"], "seed"); }, "Invalid melody." },
        { "melody extra key", [] (juce::var& p) { set (p["melody"], "key", 1); }, "Invalid melody." },
        { "mode Keys", [] (juce::var& p) { set (p["melody"], "mode", "Keys"); }, "Invalid melody." },
        { "mode chords", [] (juce::var& p) { set (p["melody"], "mode", "chords"); }, "Invalid melody." },
        { "tempo 39.9", [] (juce::var& p) { set (p["melody"], "tempo", 39.9); }, "Invalid melody." },
        { "tempo 201", [] (juce::var& p) { set (p["melody"], "tempo", 201); }, "Invalid melody." },
        { "tempo text", [] (juce::var& p) { set (p["melody"], "tempo", "120"); }, "Invalid melody." },
        { "swing 1.01", [] (juce::var& p) { set (p["melody"], "swing", 1.01); }, "Invalid melody." },
        { "root 12", [] (juce::var& p) { set (p["melody"], "root", 12); }, "Invalid melody." },
        { "root 2.5", [] (juce::var& p) { set (p["melody"], "root", 2.5); }, "Invalid melody." },
        { "scale 4", [] (juce::var& p) { set (p["melody"], "scale", 4); }, "Invalid melody." },
        { "octaves 0", [] (juce::var& p) { set (p["melody"], "octaves", 0); }, "Invalid melody." },
        { "octaves 5", [] (juce::var& p) { set (p["melody"], "octaves", 5); }, "Invalid melody." },
        { "direction 4", [] (juce::var& p) { set (p["melody"], "direction", 4); }, "Invalid melody." },
        { "seed 0", [] (juce::var& p) { set (p["melody"], "seed", 0); }, "Invalid melody." },
        { "seed 1000000", [] (juce::var& p) { set (p["melody"], "seed", 1000000); }, "Invalid melody." },
        { "15 steps", [] (juce::var& p) { list (p["melody"], "steps").remove (3); }, "Invalid melody." },
        { "steps not an array", [] (juce::var& p) { set (p["melody"], "steps", object()); }, "Invalid melody." },
        { "bad melody before bad division", [] (juce::var& p) {
              // Two faults at once, and the general melody message wins, so division is checked
              // after the other melody members.
              set (p["melody"], "division", 3);
              set (p["melody"], "root", -1);
          }, "Invalid melody." },

        { "division 3", [] (juce::var& p) { set (p["melody"], "division", 3); }, "Invalid melody speed." },
        { "division 0.5", [] (juce::var& p) { set (p["melody"], "division", 0.5); }, "Invalid melody speed." },
        { "division object", [] (juce::var& p) { set (p["melody"], "division", object()); }, "Invalid melody speed." },
        { "bad division before bad steps", [] (juce::var& p) {
              // A bad division and a bad ratchet together report the speed fault, so steps are
              // checked last among the melody checks.
              set (p["melody"], "division", 16);
              set (stepAt (p, 0), "ratchet", 9);
          }, "Invalid melody speed." },

        { "step on as number", [] (juce::var& p) { set (stepAt (p, 3), "on", 1); }, "Invalid melody step." },
        { "step degree 15", [] (juce::var& p) { set (stepAt (p, 3), "degree", 15); }, "Invalid melody step." },
        { "step velocity 1.1", [] (juce::var& p) { set (stepAt (p, 3), "velocity", 1.1); }, "Invalid melody step." },
        { "step gate -0.1", [] (juce::var& p) { set (stepAt (p, 3), "gate", -0.1); }, "Invalid melody step." },
        { "step chance 2", [] (juce::var& p) { set (stepAt (p, 15), "chance", 2); }, "Invalid melody step." },
        { "step ratchet 0", [] (juce::var& p) { set (stepAt (p, 3), "ratchet", 0); }, "Invalid melody step." },
        { "step ratchet 5", [] (juce::var& p) { set (stepAt (p, 3), "ratchet", 5); }, "Invalid melody step." },
        { "step extra key", [] (juce::var& p) { set (stepAt (p, 3), "pitch", 5); }, "Invalid melody step." },
        { "step not an object", [] (juce::var& p) { list (p["melody"], "steps").set (3, true); }, "Invalid melody step." },

        { "three controls", [] (juce::var& p) { list (p, "controls").remove (0); }, "Four panel controls required." },
        { "five controls", [] (juce::var& p) { list (p, "controls").add (controlAt (p, 0)); }, "Four panel controls required." },
        { "controls not an array", [] (juce::var& p) { set (p, "controls", object()); }, "Four panel controls required." },
        { "label of 25 characters", [] (juce::var& p) {
              set (controlAt (p, 1), "label", juce::String::repeatedString ("x", 25));
          }, "Invalid panel controls." },
        { "label of spaces", [] (juce::var& p) { set (controlAt (p, 1), "label", "   "); }, "Invalid panel controls." },
        { "label number", [] (juce::var& p) { set (controlAt (p, 1), "label", 5); }, "Invalid panel controls." },
        { "control of no node", [] (juce::var& p) { set (controlAt (p, 2), "node", 77); }, "Invalid panel controls." },
        { "control node 3.5", [] (juce::var& p) { set (controlAt (p, 2), "node", 3.5); }, "Invalid panel controls." },
        { "parameter 4", [] (juce::var& p) { set (controlAt (p, 2), "parameter", 4); }, "Invalid panel controls." },
        { "control extra key", [] (juce::var& p) { set (controlAt (p, 2), "min", 0); }, "Invalid panel controls." },
        { "control not an object", [] (juce::var& p) { list (p, "controls").set (0, "x"); }, "Invalid panel controls." },
    };
    expectCases (cases);
}

// Processing orders: the queue starts with every source-less node in position order, then follows
// each entry's cables in document order.
TEST (SynthReader, ProcessingOrder)
{
    // One ordering scenario: modules as id and type in position order, cables as from id, to id
    // and target, and the expected processing order as node positions.
    struct OrderCase
    {
        const char* name;
        std::vector<std::pair<int, const char*>> nodes;
        std::vector<std::array<int, 3>> cables; // from id, to id, target
        std::vector<int> order;
    };

    const std::vector<OrderCase> cases {
        { "oscillator and lfo into a filter",
          { { 1, "oscillator" }, { 2, "lfo" }, { 3, "filter" }, { 4, "output" } },
          { { 1, 3, -1 }, { 2, 3, 0 }, { 3, 4, -1 } },
          { 0, 1, 2, 3 } },
        { "output written first",
          { { 10, "output" }, { 20, "filter" }, { 30, "oscillator" } },
          { { 30, 20, -1 }, { 20, 10, -1 } },
          { 2, 1, 0 } },
        { "destinations follow cable order",
          { { 1, "oscillator" }, { 2, "output" }, { 3, "fold" }, { 4, "echo" } },
          { { 1, 4, -1 }, { 1, 3, -1 }, { 4, 2, -1 }, { 3, 2, -1 } },
          { 0, 3, 2, 1 } },
        { "value cable decides the order",
          { { 1, "output" }, { 2, "mixer" }, { 3, "lfo" }, { 4, "nature" } },
          { { 2, 1, -1 }, { 4, 2, -1 }, { 3, 4, 1 } },
          { 2, 3, 1, 0 } },
        { "unconnected nodes in position order",
          { { 5, "space" }, { 4, "output" }, { 3, "lfo" } },
          {},
          { 0, 1, 2 } },
    };

    for (const auto& c : cases)
    {
        auto patch = validPatch();
        auto& nodes = list (patch, "nodes");
        auto& cables = list (patch, "cables");
        nodes.clear();
        cables.clear();
        for (const auto& [id, type] : c.nodes)
            nodes.add (node (id, type));
        for (const auto& k : c.cables)
            cables.add (cable (k[0], k[1], k[2], 1.0));
        // The base controls name ids 1 to 4, which a scenario may not contain, so all four are
        // moved to the first module's id to keep the patch valid.
        for (int i = 0; i < 4; ++i)
            set (controlAt (patch, i), "node", c.nodes.front().first);

        SynthConfig config;
        const auto result = zevrin::readSynth (patch, config);
        // Stops the row if the patch is refused, since the order would mean nothing, and prints
        // the message to show which rule fired.
        ASSERT_TRUE (result.wasOk()) << c.name << ": " << result.getErrorMessage();
        // Only the first `nodeCount` entries belong to this patch, so the rest of the order array
        // is left out of the comparison.
        const std::vector<int> order (config.order.begin(), config.order.begin() + config.nodeCount);
        EXPECT_EQ (order, c.order) << c.name;
    }
}

} // namespace
