/*
 * Live edits of the playing creation's working document, and the values the editor reads from it.
 * Each edit takes the lock, parses the working JSON text, changes the parsed copy through the
 * edits helpers, stores it back as one-line JSON and records the value in the runtime changes
 * object under a prefixed key ("s:", "g" or "p:"). Studio and generator edits then run readGraph
 * on the stored text so the pending engine configuration follows them. The performance switches
 * only set their pending flag. The readers parse a copy of the working text and pick values out
 * with member and element, which yield a void value for any missing path.
 */
#include "player/Player.h"

#include "documents/ControlTargets.h"
#include "documents/Documents.h"
#include "player/DocumentEdits.h"

#include <cmath>
#include <limits>

namespace zevrin
{

//==============================================================================
namespace edits
{

// When the value is not an object this returns a static void var, so chained lookups such as
// member (member (d, "synth"), "nodes") on a document without "synth" still give a void value to
// test.
const juce::var& member (const juce::var& object, const juce::Identifier& name)
{
    static const juce::var none;

    if (auto* o = object.getDynamicObject())
        return o->getProperty (name);

    return none;
}

// A non-array, a negative index or one at or past the size all give the static void var.
const juce::var& element (const juce::var& array, int index)
{
    static const juce::var none;

    if (auto* a = array.getArray())
        if (juce::isPositiveAndBelow (index, a->size()))
            return a->getReference (index);

    return none;
}

namespace
{
// NaN gives 0 and anything at or beyond the int range clamps to its ends. Values inside it
// truncate toward zero, so 2.9 gives 2 and -2.9 gives -2.
int saturate (double value) noexcept
{
    if (std::isnan (value))
        return 0;

    constexpr auto lo = (double) std::numeric_limits<int>::min();
    constexpr auto hi = (double) std::numeric_limits<int>::max();
    return value <= lo ? std::numeric_limits<int>::min()
         : value >= hi ? std::numeric_limits<int>::max()
                       : (int) value;
}
} // namespace

// "  -42abc" reads as -42, and "abc" or "" read as 0.
int integerValue (const juce::String& text)
{
    // Leading white space, an optional sign and the digits that follow, as the framework reads
    // an integer, but without overflowing on long digit runs.
    auto p = text.getCharPointer();
    p.incrementToEndOfWhitespace();

    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    double result = 0.0;

    while (*p >= '0' && *p <= '9')
    {
        // Capping at 1e12 keeps the running value finite for any length of digit run while staying
        // past the int range, so "99999999999" saturates to 2147483647.
        result = std::min (result * 10.0 + (double) (*p - '0'), 1.0e12);
        ++p;
    }

    return saturate (negative ? -result : result);
}

// Bools count as 0 or 1, and int64 and double values saturate. Strings are read by the text
// overload, and void, objects and arrays give 0.
int integerValue (const juce::var& value)
{
    if (value.isInt() || value.isBool())
        return (int) value;

    if (value.isInt64())
        return saturate ((double) (juce::int64) value);

    if (value.isDouble())
        return saturate ((double) value);

    if (value.isString())
        return integerValue (value.toString());

    return 0;
}

// Nothing is recorded when changes is not an object. A repeated key holds only the latest value.
void recordChange (juce::var& changes, const juce::String& key, double value)
{
    if (auto* object = changes.getDynamicObject())
        object->setProperty (key, value); // an existing key keeps its place
}

// Every node whose id matches gets the value, so duplicate ids are all written. The result is
// false only when a matching node lacks a values array. A missing nodes list or no matching node
// still counts as complete.
bool writeSynthValue (const juce::var& document, int nodeId, int valueIndex, double value)
{
    const auto& nodes = member (member (document, "synth"), "nodes");
    auto* list = nodes.getArray();

    if (list == nullptr)
        return true;

    bool complete = true;

    for (auto& node : *list)
    {
        if (! node.isObject() || integerValue (member (node, "id")) != nodeId)
            continue;

        auto* values = member (node, "values").getArray();

        if (values == nullptr)
        {
            complete = false;
            continue;
        }

        // The framework's set: replaces, appends at or past the end, ignores a negative index.
        values->set (valueIndex, value);
    }

    return complete;
}

void writePerformanceFlag (const juce::var& document, const juce::Identifier& name, bool on)
{
    auto* root = document.getDynamicObject();

    if (root == nullptr)
        return;

    // A missing or non-object performance member is replaced with defaults before the flag is set,
    // so the other three settings exist afterwards.
    if (! root->getProperty ("performance").isObject())
        root->setProperty ("performance", parseJson (R"({"midiOut":false,"tempoSync":false,"tempo":120,"division":0.5})"));

    if (auto* performance = root->getProperty ("performance").getDynamicObject())
        performance->setProperty (name, on);
}

const char* generatorKey (int index) noexcept
{
    static const char* const keys[] = { "density", "evolution", "tone", "sustain" };
    // Any index outside 0 to 3 gives null, which the generator edit and reader use to reject it.
    return juce::isPositiveAndBelow (index, 4) ? keys[index] : nullptr;
}

} // namespace edits

//==============================================================================
namespace
{
juce::String oneLine (const juce::var& document)
{
    // The form the working text is stored in; exportCreation writes the indented form instead.
    return toJson (document, true, 17);
}

// Element index of an array inside a parsed document, replacing, appending at or past the end and
// ignoring a negative index, as the live edits do.
void setArrayValue (const juce::var& array, int index, double value)
{
    if (auto* a = array.getArray())
        a->set (index, value);
}
} // namespace

void Player::setStudioTarget (const juce::String& target, double value)
{
    const juce::ScopedLock sl (lock);

    // Edits run on a parsed copy, so working only changes when the new text is stored below.
    auto document = parseJson (working);

    if (! document.isObject())
        return;

    edits::recordChange (changes, "s:" + target, value);

    const bool synthTarget = target.startsWith ("synth.");

    if (synthTarget)
    {
        // "synth.3.1" splits into "synth", "3" and "1" and writes value index 1 of the nodes with
        // id 3. A missing token is an empty string, which reads as 0.
        const auto tokens = juce::StringArray::fromTokens (target, ".", "");
        edits::writeSynthValue (document, edits::integerValue (tokens[1]), edits::integerValue (tokens[2]), value);
    }
    else
    {
        studioWrite (document, target, value);
    }

    working = oneLine (document);
    // readGraph needs the lock, which is held here, and gets a fresh parse of exactly the text
    // just stored.
    readGraph (parseJson (working));

    // Keep the macro parameters on the values they drive, or the next block would write the old
    // macro value back over this edit. Bus targets and other studio values are not macro-driven.
    if (synthTarget || target.startsWith ("fx."))
    {
        for (size_t i = 0; i < 4; ++i)
            if (auto* parameter = parameters.getParameter (macroParameterId (i)))
                parameter->setValueNotifyingHost ((float) pendingMacroTarget (i));
    }
}

void Player::setGeneratorValue (int index, double value)
{
    const auto* key = edits::generatorKey (index);

    if (key == nullptr)
        return;

    const juce::ScopedLock sl (lock);

    auto document = parseJson (working);
    auto* generator = edits::member (document, "generator").getDynamicObject();

    // Only generator creations have the knobs; an entry without its edit would make the saved
    // state unrestorable.
    if (generator == nullptr)
        return;

    // The change is recorded only once the generator object is found, so changes never holds a key
    // the document lacks.
    edits::recordChange (changes, "g" + juce::String (index), value);
    generator->setProperty (key, value);

    working = oneLine (document);
    readGraph (parseJson (working));
}

namespace
{
/** The shared steps of the two performance switches. Returns false when the creation's schema
    carries no performance settings (delay creations), in which case nothing changed. */
bool applySwitch (juce::String& working, juce::var& changes, const char* name, bool on, bool& pendingFlag)
{
    const auto document = parseJson (working);

    // A missing schemaVersion reads as 0, so it is treated like version 1 and left untouched.
    if (! document.isObject() || edits::integerValue (edits::member (document, "schemaVersion")) < 2)
        return false;

    // The pending flag is set here because readGraph is not run. The audio thread picks it up when
    // it next takes over the pending configuration.
    pendingFlag = on;
    edits::recordChange (changes, juce::String ("p:") + name, on ? 1.0 : 0.0);
    edits::writePerformanceFlag (document, name, on);
    working = oneLine (document);
    return true;
}
} // namespace

void Player::setMidiOut (bool on)
{
    const juce::ScopedLock sl (lock);

    // readGraph is not run: the other pending settings stay as they are.
    if (applySwitch (working, changes, "midiOut", on, pendingPerformance.midiOut))
        updateHostDisplay();
}

void Player::setTempoSync (bool on)
{
    const juce::ScopedLock sl (lock);

    if (applySwitch (working, changes, "tempoSync", on, pendingPerformance.tempoSync))
        updateHostDisplay();
}

//==============================================================================
juce::String Player::exportCreation() const
{
    const juce::ScopedLock sl (lock);

    const auto document = parseJson (working);
    // This reads the live parameter values, which can differ from those stored in the working
    // document until an edit writes them.
    auto macroValue = [this] (size_t i) { return (double) macroValues[i]->load(); };

    if (pendingSynth.valid)
    {
        const auto& nodes = edits::member (edits::member (document, "synth"), "nodes");

        for (size_t i = 0; i < 4; ++i)
        {
            const auto& pair = pendingSynthPairs[i];
            // Macro pairs address nodes by position in the list, not by id. A pair that reaches no
            // values array writes nothing.
            setArrayValue (edits::member (edits::element (nodes, pair.first), "values"), pair.value, macroValue (i));
        }
    }
    else if (! pendingGraphMode)
    {
        // Delay creations come out with all five live parameters, so as colour delays.
        if (auto* root = document.getDynamicObject())
            root->setProperty ("engine", "zevrin-delay-colour-v1");

        if (auto* params = edits::member (document, "parameters").getDynamicObject())
            for (size_t i = 0; i < 5; ++i)
                params->setProperty (delayDocumentKey (i), (double) delayValues[i]->load());
    }
    else
    {
        const auto& modules = edits::member (document, "modules");

        for (size_t i = 0; i < 4; ++i)
        {
            const auto& pair = pendingModulePairs[i];
            // Pairs address modules by position. Out-of-range pairs land on a void value and are
            // skipped by setArrayValue.
            setArrayValue (edits::member (edits::element (modules, pair.first), "values"), pair.value, macroValue (i));
        }
    }

    return toJson (document, false, 15);
}

namespace
{
juce::var parsedCopy (const juce::CriticalSection& lock, const juce::String& working)
{
    juce::String copy;
    {
        const juce::ScopedLock sl (lock);
        // Only the string copy is made under the lock. Parsing happens after it is released, so
        // the audio thread's try-lock is not held off by parsing.
        copy = working;
    }
    return parseJson (copy);
}
} // namespace

juce::String Player::creationName() const
{
    return edits::member (parsedCopy (lock, working), "name").toString();
}

juce::String Player::loadedLabel() const
{
    const juce::ScopedLock sl (lock);
    return edits::member (parseJson (working), "name").toString()
           + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 saved sound"));
}

juce::Colour Player::accent() const
{
    const auto document = parsedCopy (lock, working);
    const auto text = edits::member (edits::member (document, "appearance"), "accent").toString();
    // The first character is dropped and "ff" alpha is put in front, so "#3a7bd5" becomes the
    // opaque "ff3a7bd5".
    return juce::Colour::fromString ("ff" + text.substring (1));
}

juce::String Player::macroLabel (int index) const
{
    const auto document = parsedCopy (lock, working);
    // Synth creations keep their labels under synth.controls and the others under macros. An index
    // outside the list yields an empty label.
    const auto& list = document.hasProperty ("synth") ? edits::member (edits::member (document, "synth"), "controls")
                                                      : edits::member (document, "macros");
    return edits::member (edits::element (list, index), "label").toString();
}

double Player::generatorValue (int index) const
{
    const auto* key = edits::generatorKey (index);

    if (key == nullptr)
        return 0.0;

    const auto document = parsedCopy (lock, working);
    const auto& value = edits::member (edits::member (document, "generator"), key);
    // A missing generator object or key gives 0, and any other value is converted to double.
    return value.isVoid() ? 0.0 : (double) value;
}

juce::var Player::runtimeChanges() const
{
    const juce::ScopedLock sl (lock);
    // The clone keeps callers from editing the stored changes object outside the lock.
    return changes.clone();
}

} // namespace zevrin
