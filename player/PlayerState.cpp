#include "player/Player.h"

#include "documents/ControlTargets.h"
#include "documents/Documents.h"
#include "player/DocumentEdits.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace zevrin
{

namespace
{
constexpr int currentStateVersion = 4;
constexpr int maximumStateBytes = 1500000;
constexpr int maximumRuntimeChanges = 32;

// The framework's binary XML header: magic number, then the text length.
constexpr juce::uint32 xmlMagic = 0x21324356;

// A state holds a dozen tags; far more can only be hostile, and the framework's XML reader
// recurses once per nesting level.
constexpr int maximumTags = 1024;

struct ParameterRange
{
    const char* id;
    double min, max;
};

// Checked in this order; the ranges of the parameter tree.
const ParameterRange checkedParameters[] = {
    { "macro.1", 0.0, 1.0 },           { "macro.2", 0.0, 1.0 },         { "macro.3", 0.0, 1.0 },
    { "macro.4", 0.0, 1.0 },           { "delay.timeMs", 1.0, 2000.0 }, { "delay.feedback", 0.0, 0.95 },
    { "delay.mix", 0.0, 1.0 },         { "delay.toneHz", 200.0, 20000.0 }, { "delay.drive", 0.0, 1.0 },
};

/** True for well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF). The
    framework's UTF-8 reader steps over the end of a string cut inside a sequence, so nothing
    else reaches it. */
bool wellFormedUtf8 (const juce::uint8* p, size_t size) noexcept
{
    size_t i = 0;

    while (i < size)
    {
        const auto c = p[i];

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        juce::uint32 code = 0, lowest = 0;

        if ((c & 0xe0) == 0xc0)      { extra = 1; code = c & 0x1fu; lowest = 0x80; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; code = c & 0x0fu; lowest = 0x800; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; code = c & 0x07u; lowest = 0x10000; }
        else return false;

        if (size - i <= (size_t) extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = p[i + (size_t) k];

            if ((next & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (next & 0x3fu);
        }

        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }

    return true;
}

/** True when every "&#" starts a whole numeric character reference: the framework's reader steps
    past the end of the text after a cut one. */
bool wholeCharacterReferences (const juce::uint8* p, size_t size) noexcept
{
    for (size_t i = 0; i + 1 < size; ++i)
    {
        if (p[i] != '&' || p[i + 1] != '#')
            continue;

        size_t j = i + 2;
        const bool hex = j < size && (p[j] == 'x' || p[j] == 'X');
        j += hex ? 1 : 0;
        const size_t first = j;

        while (j < size && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) p[j]) >= 0
                                : (p[j] >= '0' && p[j] <= '9')))
            ++j;

        const auto digits = j - first;

        if (digits == 0 || digits > (hex ? 8u : 12u) || j >= size || p[j] != ';')
            return false;

        // A character the text can hold, so that no malformed UTF-8 comes out of the reader.
        juce::int64 code = 0;

        for (auto k = first; k < j; ++k)
            code = code * (hex ? 16 : 10) + (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) p[k]) : p[k] - '0');

        if (code < 1 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i = j;
    }

    return true;
}

/** True when the only processing instruction is a leading XML declaration: the framework's reader
    loops for ever on one that is followed by text inside an element. */
bool onlyLeadingDeclaration (const juce::uint8* p, size_t size) noexcept
{
    size_t start = 0;

    while (start < size && (p[start] == ' ' || p[start] == '\t' || p[start] == '\r' || p[start] == '\n'))
        ++start;

    for (size_t i = 0; i + 1 < size; ++i)
        if (p[i] == '<' && p[i + 1] == '?' && i != start)
            return false;

    return true;
}

/** The framework's binary XML reading (magic number, length, UTF-8 text), refusing what its XML
    reader cannot take safely: malformed UTF-8, document type declarations (their entities expand
    recursively), processing instructions after the declaration, cut character references and
    runaway nesting. */
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != xmlMagic)
        return {};

    const auto stated = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (stated <= 0)
        return {};

    auto length = (size_t) std::min (sizeInBytes - 8, stated);
    const auto* text = bytes + 8;

    // The text ends at its first zero byte, as it would inside a string.
    if (const auto* zero = std::memchr (text, 0, length))
        length = (size_t) (static_cast<const juce::uint8*> (zero) - text);

    if (length == 0 || ! wellFormedUtf8 (text, length) || ! wholeCharacterReferences (text, length)
        || ! onlyLeadingDeclaration (text, length))
        return {};

    int tags = 0;

    for (size_t i = 0; i < length; ++i)
        if (text[i] == '<' && ++tags > maximumTags)
            return {};

    const juce::String xmlText (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (text)),
                                juce::CharPointer_UTF8 (reinterpret_cast<const char*> (text + length)));

    if (xmlText.containsIgnoreCase ("<!DOCTYPE"))
        return {};

    return juce::parseXML (xmlText);
}

/** The number a parameter's "value" text holds, when the whole text is one finite number. */
std::optional<double> wholeNumber (const juce::var& value)
{
    // Children the reader added for older versions hold plain numbers.
    if (value.isDouble() || value.isInt())
        return std::isfinite ((double) value) ? std::optional<double> ((double) value) : std::nullopt;

    if (! value.isString())
        return {};

    const auto text = value.toString().toStdString();

    if (text.empty())
        return {};

    double result = 0.0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars (text.data(), end, result, std::chars_format::general);

    if (error != std::errc() || stop != end || ! std::isfinite (result))
        return {};

    return result;
}

/** Replays one runtime change onto a document that has not been validated yet. Returns false when
    the entry does not apply, which abandons the restore. */
bool replay (const juce::var& document, const juce::String& key, const juce::var& stored)
{
    if (! number (stored))
        return false;

    const auto v = (double) stored;

    if (! std::isfinite (v))
        return false;

    auto* root = document.getDynamicObject();

    if (root == nullptr)
        return false;

    if (key.length() == 2 && key[0] == 'g' && key[1] >= '0' && key[1] <= '3')
    {
        auto* generator = root->getProperty ("generator").getDynamicObject();

        if (generator == nullptr || v < 0.0 || v > 1.0)
            return false;

        generator->setProperty (edits::generatorKey ((int) (key[1] - '0')), v);
        return true;
    }

    if (key == "p:midiOut" || key == "p:tempoSync")
    {
        if (v != 0.0 && v != 1.0)
            return false;

        edits::writePerformanceFlag (document, key.substring (2), v == 1.0);
        return true;
    }

    if (! key.startsWith ("s:"))
        return false;

    const auto target = key.substring (2);
    const auto& synth = edits::member (document, "synth");

    if (target.startsWith ("synth.") && edits::member (synth, "controls").isArray())
    {
        bool declared = false;

        for (auto& control : *edits::member (synth, "controls").getArray())
            declared = declared || target == "synth." + edits::member (control, "node").toString()
                                                 + "." + edits::member (control, "parameter").toString();

        if (! declared || v < 0.0 || v > 1.0 || ! edits::member (synth, "nodes").isArray())
            return false;

        const auto tokens = juce::StringArray::fromTokens (target, ".", "");
        return edits::writeSynthValue (document, edits::integerValue (tokens[1]), edits::integerValue (tokens[2]), v);
    }

    const auto& controls = edits::member (edits::member (document, "studio"), "controls");

    if (! controls.isArray())
        return false;

    bool declared = false;

    for (auto& control : *controls.getArray())
        declared = declared || (edits::member (control, "target").toString() == target
                                && edits::member (control, "kind").toString() != "display");

    if (! declared)
        return false;

    const auto info = studioTarget (document, target);

    if (v < info.min || v > info.max)
        return false;

    auto writable = document;
    studioWrite (writable, target, v);
    return true;
}

/** The state's value tree when the bytes hold one of ours, else an invalid tree. */
juce::ValueTree readStateTree (const void* data, int sizeInBytes)
{
    if (sizeInBytes < 1 || sizeInBytes > maximumStateBytes)
        return {};

    const auto xml = readStateXml (data, sizeInBytes);

    if (xml == nullptr)
        return {};

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid() || ! tree.hasType ("ZevrinPlayer"))
        return {};

    return tree;
}

/** The runtime changes a state carries (an empty set before the version that kept them); a void
    var when they are missing, unreadable or too many. */
juce::var readRuntimeChanges (const juce::ValueTree& tree, int version)
{
    if (version != currentStateVersion)
        return juce::var (new juce::DynamicObject());

    if (! tree.hasProperty ("runtimeChanges"))
        return {};

    // Counted before any var is built: a var of a wide object costs the square of its width.
    JsonDocument parsed;

    if (parseJson (tree.getProperty ("runtimeChanges").toString(), parsed).failed() || ! parsed.root().isObject()
        || parsed.root().size() > (size_t) maximumRuntimeChanges)
        return {};

    return parsed.root().toVar();
}

/** The stored creation with every runtime change replayed onto it, as text and validated; false
    when a change does not apply or the result is no valid creation. */
bool replayChanges (const juce::String& storedCreation, juce::DynamicObject& changeList,
                    juce::String& replayedText, juce::var& validated)
{
    const auto document = parseJson (storedCreation);

    if (! document.isObject())
        return false;

    for (const auto& entry : changeList.getProperties())
        if (! replay (document, entry.name.toString(), entry.value))
            return false;

    replayedText = toJson (document, true, 17);
    return ! validate (replayedText, validated).failed();
}

/** Adds the parameters a state of an older version lacks, at their defaults; false when the state
    does not hold the children its version had. */
bool addMissingParameters (juce::ValueTree& tree, int version)
{
    const int expectedChildren = version == 1 ? 3 : version == 2 ? 5 : 9;

    if (tree.getNumChildren() != expectedChildren)
        return false;

    auto addParameter = [&tree] (const char* id, double value)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", value, nullptr);
        tree.appendChild (child, nullptr);
    };

    if (version == 1)
    {
        addParameter ("delay.toneHz", 20000.0);
        addParameter ("delay.drive", 0.0);
    }

    if (version <= 2)
        for (const auto* id : { "macro.1", "macro.2", "macro.3", "macro.4" })
            addParameter (id, 0.5);

    return true;
}

/** True when every parameter is there with a whole number inside its range. */
bool parametersInRange (const juce::ValueTree& tree)
{
    for (const auto& parameter : checkedParameters)
    {
        const auto child = tree.getChildWithProperty ("id", juce::String (parameter.id));

        if (! child.isValid() || ! child.hasProperty ("value"))
            return false;

        const auto value = wholeNumber (child.getProperty ("value"));

        if (! value.has_value() || *value < parameter.min || *value > parameter.max)
            return false;
    }

    return true;
}

} // namespace

//==============================================================================
void Player::getStateInformation (juce::MemoryBlock& destData)
{
    // One moment: creation, changes and flags are read under the same lock as the parameters.
    const juce::ScopedLock sl (lock);

    auto state = parameters.copyState();
    state.setProperty ("creation", loadedCreationText, nullptr);
    state.setProperty ("runtimeChanges", toJson (changes, true, 17), nullptr);
    state.setProperty ("playerStateVersion", currentStateVersion, nullptr);
    state.setProperty ("hasSelection", hasSelection.load(), nullptr);
    state.setProperty ("generatorRunning", generatorRunning.load(), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void Player::setStateInformation (const void* data, int sizeInBytes)
{
    // Every check works on the incoming bytes and local copies, without the lock; only the
    // commit at the end touches the processor, so a refused state changes nothing.
    auto tree = readStateTree (data, sizeInBytes);

    if (! tree.isValid())
        return;

    const auto version = edits::integerValue (tree.getProperty ("playerStateVersion", 0));

    if (version < 1 || version > currentStateVersion)
        return;

    const auto storedCreation = tree.getProperty ("creation").toString();
    const auto restoredChanges = readRuntimeChanges (tree, version);
    auto* changeList = restoredChanges.getDynamicObject();

    if (changeList == nullptr)
        return;

    juce::String replayedText;
    juce::var validated;

    if (! replayChanges (storedCreation, *changeList, replayedText, validated))
        return;

    if (! addMissingParameters (tree, version) || ! parametersInRange (tree))
        return;

    const bool selection = tree.getProperty ("hasSelection", true);
    const bool running = tree.getProperty ("generatorRunning", true);

    const juce::ScopedLock sl (lock);

    working = replayedText;
    loadedCreationText = storedCreation;
    changes = restoredChanges;
    hasSelection.store (selection);
    generatorRunning.store (running);
    readGraph (validated);
    parameters.replaceState (tree);
    reconfigure.exchange (true);
}

} // namespace zevrin
