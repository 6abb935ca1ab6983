// Rules of the studio object: four layers, chords, two effect buses, modulations and the panel.
// Every defect reads "Invalid instrument design."; the counts are the capacities of the studio
// configuration the player fills without bounds of its own. Voice ranges and control validity come
// from the control-target grammar so that the validator, the editor and the state restore agree.

#include "documents/ControlTargets.h"
#include "documents/Documents.h"
#include "documents/RuleChecks.h"

#include <cmath>

namespace zevrin
{
namespace
{

using namespace rules;

// Up to 64000 bytes of 16-bit samples, as Base64.
bool validSample (const Item& sample)
{
    // Computed before the type test, but any non-string is refused on the next line anyway.
    const auto text = sample.toString();

    // 64000 bytes encode to 85336 Base64 characters (21334 groups of four), so longer text is
    // refused before it is decoded.
    if (! sample.isString() || text.length() > 85336)
        return false;

    juce::MemoryOutputStream bytes;

    // Text that the decoder refuses fails here.
    if (! juce::Base64::convertFromBase64 (bytes, text))
        return false;

    // Samples are 16-bit, so an odd byte count such as 63999 fails.
    return bytes.getDataSize() <= 64000 && bytes.getDataSize() % 2 == 0;
}

// A step needs a bool "on", a whole degree from -12 to 24, and velocity and probability in 0..1.
bool validStep (const Item& step)
{
    return exact (step, { "on", "degree", "velocity", "probability" })
           && member (step, "on").isBool()
           && wholeWithin (member (step, "degree"), -12, 24)
           && within (member (step, "velocity"), 0, 1)
           && within (member (step, "probability"), 0, 1);
}

// index names this voice's targets. For example, voice 2's "gain" is looked up as "v2.gain", so
// the ranges here match what studioTarget gives the editor and the state restore.
bool validVoice (const StudioLists& lists, const Item& voice, int index)
{
    if (! exact (voice, { "name", "source", "role", "direction", "arpOctaves", "mute", "gain", "pan", "tone", "attack",
                          "release", "octave", "pitch", "length", "rate", "probability", "evolution", "bus", "sample",
                          "sampleName", "steps" })
        || ! boundedText (member (voice, "name"), 24))
        return false;

    for (auto* field : { "source", "role", "direction", "arpOctaves", "mute", "gain", "pan", "tone", "attack", "release",
                         "octave", "pitch", "length", "rate", "probability", "evolution", "bus" })
    {
        const auto info = studioTarget (lists, "v" + juce::String (index) + "." + field);
        const auto v = member (voice, field);

        // A target step of 1.0 means the field must be whole. For any other step, only the range
        // counts.
        if (! within (v, info.min, info.max) || (info.step == 1.0 && ! whole (v)))
            return false;
    }

    const auto sampleName = member (voice, "sampleName");

    // sampleName may be empty but not longer than 100 characters; the sample itself must decode as
    // described above.
    if (! sampleName.isString() || sampleName.toString().length() > 100 || ! validSample (member (voice, "sample")))
        return false;

    const auto steps = member (voice, "steps");

    // Exactly 32 steps, each checked in full.
    if (! steps.isArray() || steps.size() != 32)
        return false;

    for (const auto step : steps.entries())
        if (! validStep (step))
            return false;

    return true;
}

// Same shape as a graph module: three keys, a known type, a bool "enabled" and four values in
// 0..1.
bool validBusModule (const Item& module)
{
    if (! exact (module, { "type", "enabled", "values" })
        || ! oneOf (member (module, "type"), { "saturation", "delay", "chorus", "reverb" })
        || ! member (module, "enabled").isBool())
        return false;

    const auto values = member (module, "values");

    if (! values.isArray() || values.size() != 4)
        return false;

    for (const auto value : values.entries())
        if (! within (value, 0, 1))
            return false;

    return true;
}

bool validControl (const StudioLists& lists, const Item& control, int pageCount)
{
    // Looked up before the shape test; a missing target reads as empty text, and the valid test
    // below refuses it.
    const auto info = studioTarget (lists, member (control, "target").toString());
    const auto kind = member (control, "kind");

    // page must be a whole index into pages. With two pages, only 0 or 1 passes.
    if (! exact (control, { "kind", "label", "target", "page" })
        || ! oneOf (kind, { "knob", "switch", "selector", "display" })
        || ! boundedText (member (control, "label"), 24)
        || ! info.valid
        || ! wholeWithin (member (control, "page"), 0, pageCount - 1))
        return false;

    // A selector needs a target that offers choices; a knob or display only needs a valid target.
    if (kind.toString() == "selector" && info.choices.isEmpty())
        return false;

    // A switch may only drive a target running 0 to 1 in steps of 1.
    if (kind.toString() == "switch" && ! (info.min == 0.0 && info.max == 1.0 && info.step == 1.0))
        return false;

    return true;
}

bool validModulation (const StudioLists& lists, const Item& modulation)
{
    if (! exact (modulation, { "source", "target", "rate", "depth" })
        || ! oneOf (member (modulation, "source"), { "lfo", "envelope", "random" }))
        return false;

    const auto target = member (modulation, "target").toString();
    // "v0.gain" splits into "v0" and "gain". A target with more or fewer dots fails the count of
    // two.
    const auto parts = juce::StringArray::fromTokens (target, ".", "");

    if (parts.size() != 2 || ! studioTarget (lists, target).valid
        || ! (parts[1] == "gain" || parts[1] == "pan" || parts[1] == "tone" || parts[1] == "pitch"))
        return false;

    // rate must lie from 0.01 to 8 and depth from 0 to 1.
    return within (member (modulation, "rate"), 0.01, 8) && within (member (modulation, "depth"), 0, 1);
}

bool validStudio (const Item& document)
{
    const auto studio = member (document, "studio");
    // Computed before anything is checked. studioLists tolerates missing or malformed lists by
    // counting them as 0.
    const auto lists = studioLists (document);

    if (! exact (studio, { "voices", "chords", "chordBars", "buses", "modulations", "pages", "controls" }))
        return false;

    const auto voices = member (studio, "voices");

    if (! arrayOf (voices, 4, 4))
        return false;

    // Each voice is checked with its own position, so its targets use the matching "v<i>." prefix.
    for (int i = 0; i < 4; ++i)
        if (! validVoice (lists, voices[i], i))
            return false;

    const auto chords = member (studio, "chords");

    // One to eight chords, each a whole 0..6, and chordBars a whole 1..8.
    if (! arrayOf (chords, 1, 8) || ! wholeWithin (member (studio, "chordBars"), 1, 8))
        return false;

    for (const auto chord : chords.entries())
        if (! wholeWithin (chord, 0, 6))
            return false;

    const auto buses = member (studio, "buses");

    if (! arrayOf (buses, 2, 2))
        return false;

    for (const auto bus : buses.entries())
    {
        // Each of the two buses holds 0 to 4 modules; an empty bus passes.
        if (! arrayOf (bus, 0, 4))
            return false;

        for (const auto module : bus.entries())
            if (! validBusModule (module))
                return false;
    }

    const auto pages = member (studio, "pages");

    if (! arrayOf (pages, 1, 4))
        return false;

    for (const auto page : pages.entries())
        if (! boundedText (page, 24))
            return false;

    const auto controls = member (studio, "controls");

    if (! arrayOf (controls, 1, 24))
        return false;

    // Controls are checked after pages because pages.size() bounds their page index.
    for (const auto control : controls.entries())
        if (! validControl (lists, control, pages.size()))
            return false;

    const auto modulations = member (studio, "modulations");

    if (! arrayOf (modulations, 0, 12))
        return false;

    for (const auto modulation : modulations.entries())
        if (! validModulation (lists, modulation))
            return false;

    return true;
}

} // namespace

namespace rules
{

// Counts the lists that target names depend on. member of a non-object and size of a non-array
// both give nothing or 0, so this works on a document that has not been checked yet.
StudioLists studioLists (const Item& document)
{
    const auto studio = member (document, "studio");
    StudioLists lists;
    lists.chords = member (studio, "chords").size();
    lists.modulations = member (studio, "modulations").size();
    // Modules are counted at the document's top level, not inside "studio".
    lists.modules = member (document, "modules").size();

    // A missing bus reads as an empty Item, so its count is 0.
    for (int bus = 0; bus < 2; ++bus)
        lists.busModules[bus] = member (studio, "buses")[bus].size();

    return lists;
}

juce::Result studioRules (const Item& document)
{
    // Every defect gives the same message.
    return validStudio (document) ? juce::Result::ok() : juce::Result::fail ("Invalid instrument design.");
}

} // namespace rules

juce::Result validateStudio (const juce::var& document)
{
    JsonDocument storage;
    // storage holds the parsed JSON of the var for the call.
    return rules::studioRules (rules::itemOf (document, storage));
}

} // namespace zevrin
