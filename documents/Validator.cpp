// The one gate for creation documents. Rules run in a fixed order and the first failing rule's
// message is the verdict; nothing is repaired. Graph documents go on to the shared rule sets,
// delay documents are checked here in full.

#include "documents/Documents.h"
#include "documents/RuleChecks.h"

#include "engines/DelayEngine.h"
#include "engines/SynthConfig.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace zevrin
{
namespace
{

using namespace rules;

constexpr size_t maxDocumentBytes = 500000;

// The document without one member, written with its doubles rounded to 15 places and read back:
// the values an upgrade copy holds. The values read back do not depend on the layout, so the
// one-line form serves: its length follows the input's, where the indents of the multi-line form
// grow with the nesting depth on every line.
bool roundedCopy (const JsonDocument::Value& document, std::string_view leftOut, JsonDocument& copy)
{
    std::string text;
    return toJson (document, true, 15, std::numeric_limits<size_t>::max(), text, leftOut)
           && parseJson (juce::String (text), copy).wasOk() && copy.root().isObject();
}

//==============================================================================
// An object's member of this name, when it has one.
std::optional<JsonDocument::Value> memberOf (const JsonDocument::Value& object, const char* name)
{
    const auto index = object.indexOf (name);
    return index < object.size() ? std::optional (object[index]) : std::nullopt;
}

// The performance settings are checked on the parsed document itself, before any var is built:
// a document that carries them is refused or accepted as a whole by the split below, which needs
// only the document's text.
juce::Result validatePerformance (const JsonDocument::Value& document, const JsonDocument::Value& performance)
{
    const auto midiOut = memberOf (performance, "midiOut"), tempoSync = memberOf (performance, "tempoSync");
    const auto tempo = memberOf (performance, "tempo"), division = memberOf (performance, "division");

    if (performance.size() != 4 || ! midiOut || ! tempoSync || ! tempo || ! division
        || midiOut->kind() != JsonDocument::Kind::boolean || tempoSync->kind() != JsonDocument::Kind::boolean
        || ! tempo->isNumber() || ! std::isfinite (tempo->toDouble()) || tempo->toDouble() < 40.0 || tempo->toDouble() > 240.0
        || ! division->isNumber())
        return fail ("Invalid MIDI or tempo sync settings.");

    const auto d = division->toDouble();

    if (! (d == 0.25 || d == 0.5 || d == 0.75 || d == 1.0 || d == 2.0 || d == 4.0))
        return fail ("Invalid beat division.");

    // The framework's conversion: a missing member is 0, a text is read as a number.
    if (const auto version = memberOf (document, "schemaVersion"); (version ? version->toDouble() : 0.0) < 2.0)
        return fail ("This legacy format does not support MIDI/sync settings.");

    return juce::Result::ok();
}

juce::Result validateSynth (const JsonDocument::Value& value)
{
    const Item document (value);

    // Loose equality on purpose, as a var compares: 5, 5.0, "5" and true all match.
    if (! member (document, "schemaVersion").looselyEquals (5)
        || ! exact (document, { "schemaVersion", "engine", "id", "name", "description", "modules", "macros", "appearance", "synth" }))
        return fail ("Invalid synth creation.");

    {
        auto scratch = std::make_unique<SynthConfig>();
        auto synth = synthRules (member (document, "synth"), *scratch);

        if (synth.failed())
            return synth;
    }

    JsonDocument copy;

    if (! roundedCopy (value, "synth", copy))
        return fail ("Invalid synth creation.");

    return graphRules (copy.root(), GraphDocument::synthCopy);
}

juce::Result validateStudioDocument (const JsonDocument::Value& value)
{
    const Item document (value);
    const auto version = member (document, "schemaVersion");

    if (! number (version) || version.toDouble() != 4.0
        || ! exact (document, { "schemaVersion", "engine", "id", "name", "description", "modules", "macros", "appearance", "generator", "studio" }))
        return fail ("Invalid studio creation.");

    auto studio = studioRules (document);

    if (studio.failed())
        return studio;

    JsonDocument copy;

    if (! roundedCopy (value, "studio", copy))
        return fail ("Invalid studio creation.");

    return graphRules (copy.root(), GraphDocument::studioCopy);
}

juce::Result validateDelay (const Item& document, const juce::String& engine)
{
    if (! exact (document, { "schemaVersion", "engine", "id", "name", "parameters", "appearance" }))
        return fail ("Creation contains missing or unsupported fields.");

    const auto version = member (document, "schemaVersion");
    const bool colour = engine == "zevrin-delay-colour-v1";

    if (! number (version) || version.toDouble() != 1.0 || ! (colour || engine == "zevrin-delay-v1"))
        return fail ("This creation needs an unsupported schema or engine version.");

    if (! validId (member (document, "id")))
        return fail ("Invalid creation ID.");

    const auto name = member (document, "name").toString();

    if (! member (document, "name").isString() || name.trim().isEmpty() || name.length() > 80)
        return fail ("Creation name must contain 1-80 characters.");

    if (! printable (name))
        return fail ("Invalid name characters.");

    const auto parameters = member (document, "parameters");

    if (colour ? ! exact (parameters, { "timeMs", "feedback", "mix", "toneHz", "drive" })
               : ! exact (parameters, { "timeMs", "feedback", "mix" }))
        return fail ("Invalid delay parameters.");

    static constexpr const char* keys[] = { "timeMs", "feedback", "mix", "toneHz", "drive" };

    for (int i = 0; i < (colour ? 5 : 3); ++i)
        if (! number (member (parameters, keys[i])))
            return fail ("Parameters must be numbers.");

    DelayEngine::Parameters p;
    p.timeMs = member (parameters, "timeMs").toDouble();
    p.feedback = member (parameters, "feedback").toDouble();
    p.mix = member (parameters, "mix").toDouble();
    p.toneHz = colour ? member (parameters, "toneHz").toDouble() : 20000.0;
    p.drive = colour ? member (parameters, "drive").toDouble() : 0.0;

    if (! DelayEngine::valid (p))
        return fail ("Delay parameters are out of range.");

    return appearanceRules (member (document, "appearance"));
}

// Every rule after the parse, on a document without performance settings.
juce::Result validateRules (const JsonDocument::Value& root)
{
    const auto engine = member (root, "engine").toString();

    if (engine == "zevrin-synth-v1")
        return validateSynth (root);

    if (engine == "zevrin-studio-v1")
        return validateStudioDocument (root);

    if (engine == "zevrin-modular-v1" || engine == "zevrin-generative-v1")
        return graphRules (root, GraphDocument::asGiven);

    return validateDelay (root, engine);
}

juce::Result exceedsSize()
{
    return fail ("Creation exceeds 500 KB.");
}

juce::Result check (const juce::String& text, JsonDocument& document);

// The document without its performance settings, as its own multi-line text (at most 17 places),
// must pass every rule from the size limit on; the caller's out keeps the settings. With 17 places
// a written and re-read copy holds the very same values, so this is the text such a copy would
// give. The writer gives up as soon as the text passes the limit, so a compact document that would
// spread out to many megabytes (deep nesting indents every line) costs no more than one at the limit.
juce::Result validateWithoutPerformance (const JsonDocument::Value& document)
{
    std::string text;

    if (! toJson (document, false, 17, maxDocumentBytes, text, "performance"))
        return exceedsSize();

    JsonDocument fresh;
    return check (juce::String (text), fresh);
}

// Every rule, on the document only: the caller builds a var of what passed.
juce::Result check (const juce::String& text, JsonDocument& document)
{
    // The stored bytes themselves: getNumBytesAsUTF8 re-counts decoded characters, which is less
    // for overlong sequences (a file's text keeps them) and stops at an overlong NUL.
    if (std::strlen (text.toRawUTF8()) > maxDocumentBytes)
        return exceedsSize();

    if (parseJson (text, document).failed())
        return fail ("Invalid JSON creation file.");

    const auto root = document.root();

    if (const auto performance = memberOf (root, "performance"))
    {
        const auto verdict = validatePerformance (root, *performance);
        return verdict.wasOk() ? validateWithoutPerformance (root) : verdict;
    }

    return validateRules (root);
}

} // namespace

//==============================================================================
bool exact (const juce::var& value, std::initializer_list<const char*> keys)
{
    auto* object = value.getDynamicObject();

    if (object == nullptr || object->getProperties().size() != (int) keys.size())
        return false;

    for (auto* key : keys)
        if (! object->hasProperty (key))
            return false;

    return true;
}

bool number (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

juce::Result validate (const juce::String& text, juce::var& out)
{
    JsonDocument document;
    const auto verdict = check (text, document);
    out = verdict.wasOk() ? document.root().toVar() : juce::var();
    return verdict;
}

//==============================================================================
namespace rules
{

Item itemOf (const juce::var& v, JsonDocument& storage)
{
    if (! v.isObject() && ! v.isArray())
        return {};

    // With 17 places every double reads back to the same value.
    return parseJson (toJson (v, true, 17), storage).wasOk() ? Item (storage.root()) : Item();
}

} // namespace rules

} // namespace zevrin
