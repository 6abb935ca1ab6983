// Rules shared by every graph document: modular and generative documents directly, synth and studio
// documents through their upgrade copies. The counts are the capacities of the player's fixed-size
// records (six chain modules, four macros, four lanes), which it fills without bounds of its own.

#include "documents/Documents.h"
#include "documents/RuleChecks.h"

#include <array>
#include <cmath>

namespace zevrin
{
namespace
{

using namespace rules;

// Checks the generator object in a fixed order and returns the first failure. It needs exactly ten
// keys, a known mode and scale word, seven numeric controls inside their ranges, and a "lanes"
// array of four levels from 0 to 1.
juce::Result validateGenerator (const Item& generator)
{
    // exact compares the member count and then looks up each key by its case-sensitive name. One
    // extra, missing or differently cased key fails.
    if (! exact (generator, { "mode", "scale", "root", "seed", "tempo", "density", "evolution", "tone", "sustain", "lanes" }))
        return fail ("Invalid generator fields.");

    // oneOf compares the member's text form. A number or bool turns into its own text and a
    // missing member reads as empty, so neither matches any of these words.
    if (! oneOf (member (generator, "mode"), { "ensemble", "loops", "bass", "drift" })
        || ! oneOf (member (generator, "scale"), { "minor-pentatonic", "major", "minor", "dorian" }))
        return fail ("Unknown musical behaviour.");

    // whole marks controls that must have no fractional part. For example, root 4.5 lies inside
    // 0..11 but fails, while tempo 92.5 passes.
    struct Control { const char* name; double low, high; bool whole; };
    static constexpr Control controls[] = {
        { "root", 0, 11, true },   { "seed", 0, 999999, true }, { "tempo", 40, 160, false },
        { "density", 0, 1, false }, { "evolution", 0, 1, false }, { "tone", 0, 1, false },
        { "sustain", 0, 1, false }
    };

    for (auto& c : controls)
    {
        const auto v = member (generator, c.name);

        // within rejects anything that is not a finite number before it compares the bounds, so
        // the text "5" fails even where 5 would pass.
        if (! within (v, c.low, c.high) || (c.whole && ! whole (v)))
            return fail ("Invalid musical control.");
    }

    const auto lanes = member (generator, "lanes");

    // A missing or non-array "lanes" fails here. An array of three or five levels also fails.
    if (! lanes.isArray() || lanes.size() != 4)
        return fail ("Four voices required.");

    for (const auto lane : lanes.entries())
        if (! within (lane, 0, 1))
            return fail ("Invalid voice level.");

    return juce::Result::ok();
}

// Picks the generative shape (loose version 3 plus the generative engine text) or else the modular
// shape. For example, version 3 with engine "zevrin-modular-v1" takes the second branch and then
// fails its version test.
juce::Result validateKind (const Item& document)
{
    // Var equality on purpose: 3, 3.0, the text "3" and true all select the generative rules.
    if (member (document, "schemaVersion").looselyEquals (3) && member (document, "engine").toString() == "zevrin-generative-v1")
    {
        // The generative shape is the modular key set plus "generator".
        if (! exact (document, { "schemaVersion", "engine", "id", "name", "description", "modules", "macros", "appearance", "generator" }))
            return fail ("Unsupported modular creation.");

        // Only the generator is checked here; graphRules checks the shared members afterwards.
        return validateGenerator (member (document, "generator"));
    }

    const auto version = member (document, "schemaVersion");

    // The modular branch needs an actual number equal to 2.0, so the text "2" or true fails,
    // unlike the loose test above. The engine must also be a string.
    if (! exact (document, { "schemaVersion", "engine", "id", "name", "description", "modules", "macros", "appearance" })
        || ! number (version) || version.toDouble() != 2.0
        || ! member (document, "engine").isString() || member (document, "engine").toString() != "zevrin-modular-v1")
        return fail ("Unsupported modular creation.");

    return juce::Result::ok();
}

// Each entry must be an object with exactly these three keys, a bool "enabled", one of four type
// words, and four values in 0..1. An empty array passes here; graphRules bounds the count.
juce::Result validateModules (const Item& modules)
{
    for (const auto module : modules.entries())
    {
        if (! exact (module, { "type", "enabled", "values" }) || ! member (module, "enabled").isBool())
            return fail ("Invalid module.");

        const auto values = member (module, "values");

        if (! oneOf (member (module, "type"), { "saturation", "delay", "chorus", "reverb" })
            || ! values.isArray() || values.size() != 4)
            return fail ("Invalid module type or controls.");

        for (const auto value : values.entries())
            if (! within (value, 0, 1))
                return fail ("Control out of range.");
    }

    return juce::Result::ok();
}

// named records which module and parameter pairs already have a macro, so each pair is targeted at
// most once. For example, two macros both at module 1, parameter 2 fail on the second one.
juce::Result validateMacros (const Item& macros, int moduleCount)
{
    // Six rows by four columns. The module index is below moduleCount, which graphRules keeps at
    // most 6, and the parameter is at most 3, so the indices stay in bounds.
    std::array<std::array<bool, 4>, 6> named {};

    for (const auto macro : macros.entries())
    {
        const auto label = member (macro, "label");
        const auto module = member (macro, "module");
        const auto parameter = member (macro, "parameter");

        if (! exact (macro, { "label", "module", "parameter" }) || ! boundedText (label, 24)
            || ! number (module) || ! number (parameter))
            return fail ("Invalid macro.");

        if (! printable (label.toString()))
            return fail ("Invalid macro label.");

        // The whole checks make toInt exact below. A module of 2.5 is refused, and a macro at
        // module 3 fails when only three modules exist (indices 0..2).
        if (! finiteNumber (module) || ! finiteNumber (parameter) || ! whole (module) || ! whole (parameter)
            || module.toDouble() < 0 || module.toDouble() >= moduleCount
            || parameter.toDouble() < 0 || parameter.toDouble() > 3)
            return fail ("Invalid macro target.");

        auto& slot = named[(size_t) module.toInt()][(size_t) parameter.toInt()];

        if (slot)
            return fail ("Invalid macro target.");

        slot = true;
    }

    return juce::Result::ok();
}

} // namespace

namespace rules
{

// synthCopy skips the kind checks entirely. Every kind then goes through the id, name,
// description, counts, modules, macros and appearance, in that order, and the first failure is
// returned.
juce::Result graphRules (const Item& document, GraphDocument kind)
{
    if (kind == GraphDocument::asGiven)
    {
        if (auto result = validateKind (document); result.failed())
            return result;
    }
    else if (kind == GraphDocument::studioCopy)
    {
        if (auto result = validateGenerator (member (document, "generator")); result.failed())
            return result;
    }

    if (! validId (member (document, "id")))
        return fail ("Invalid ID.");

    // name allows up to 80 characters and description up to 300. Both must be non-blank text
    // without control characters.
    for (auto [name, limit] : { std::pair<const char*, int> { "name", 80 }, { "description", 300 } })
    {
        const auto text = member (document, name);

        if (! boundedText (text, limit))
            return fail ("Invalid creation description.");

        if (! printable (text.toString()))
            return fail ("Invalid characters.");
    }

    const auto modules = member (document, "modules");
    const auto macros = member (document, "macros");

    // This count check must come before validateMacros, whose fixed table assumes at most six
    // modules.
    if (! modules.isArray() || modules.size() < 1 || modules.size() > 6 || ! macros.isArray() || macros.size() != 4)
        return fail ("Invalid module or macro count.");

    if (auto result = validateModules (modules); result.failed())
        return result;

    if (auto result = validateMacros (macros, modules.size()); result.failed())
        return result;

    // appearance is checked last, and its result becomes the document's result.
    return appearanceRules (member (document, "appearance"));
}

} // namespace rules

// storage holds the parsed JSON text of the var, and the Item built from it is read only for the
// length of the call.
juce::Result validateModular (const juce::var& document)
{
    JsonDocument storage;
    return rules::graphRules (rules::itemOf (document, storage), rules::GraphDocument::asGiven);
}

} // namespace zevrin
