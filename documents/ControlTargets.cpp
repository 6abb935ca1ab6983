/*
 * Resolves control-target paths against the list lengths of a studio document, and writes clamped
 * values into that document in place. resolve is the one parser: fixed names, indexed chords,
 * modulations, voice fields and module values each yield a range and a Place that says where the
 * value lives, with indices checked against StudioLists. studioTarget reports only the range.
 * studioWrite resolves again against the document's current lists, clamps and rounds the value,
 * then stores it through small member and entry helpers that do nothing when a container is
 * missing or of the wrong type.
 */
#include "documents/ControlTargets.h"

#include <cmath>

namespace zevrin
{
namespace
{

// Where a resolved target's value lives in the document.
enum class Place
{
    none,
    chordBars,
    chord,
    tempo,
    root,
    scale,
    modulation,
    voice,
    module
};

// The outcome of parsing one target: info is the range reported to callers, while place and the
// index fields tell studioWrite where to store. place stays none for every target that names
// nothing.
struct Resolved
{
    TargetInfo info;
    Place place = Place::none;
    int index = 0;          // chord, modulation, voice or module index
    int value = 0;          // module value index
    juce::String field;     // voice field or modulation member
    int moduleList = 0;     // for a module: 0 the chain ("fx"), 1 bus A ("a"), 2 bus B ("b")
};

TargetInfo range (double min, double max, double step, juce::StringArray choices = {})
{
    TargetInfo info;
    info.min = min;
    info.max = max;
    info.step = step;
    info.choices = std::move (choices);
    return info;
}

TargetInfo invalid()
{
    TargetInfo info;
    info.valid = false;
    return info;
}

// A static void var lets member and entry return a reference even when nothing is found. Writes
// through it do nothing, because a void var holds neither an object nor an array.
const juce::var& nothing()
{
    static const juce::var none;
    return none;
}

const juce::var& member (const juce::var& v, const char* name)
{
    if (auto* object = v.getDynamicObject())
        return object->getProperty (name);

    return nothing();
}

// A document without a studio object gives void for every studio member, so each studio list
// counts as 0 entries.
const juce::var& studioMember (const juce::var& document, const char* name)
{
    return member (member (document, "studio"), name);
}

int listSize (const juce::var& v)
{
    if (auto* array = v.getArray())
        return array->size();

    return 0;
}

bool isDigits (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}

// Decimal value of a digit run, saturating instead of overflowing so that a very long index just
// counts as out of range.
int saturatedIndex (const juce::String& digits)
{
    // For example, "99999999999" stops at 1073741824 instead of wrapping, so the index compares as
    // out of range against any shorter list.
    constexpr int limit = 1 << 30;
    juce::int64 result = 0; // below the limit before each step, so ten times it still fits

    for (auto c : digits)
    {
        // For example, the digits of "123" give 1, then 12, then 123.
        result = result * 10 + (int) (c - '0');

        if (result >= limit)
            return limit;
    }

    return (int) result;
}

// Fills info for a known voice field and returns false for any other name, so an unknown field
// leaves the target invalid. Each choice list holds max - min + 1 labels: source runs 0 to 10 with
// eleven names.
bool voiceField (const juce::String& field, TargetInfo& info)
{
    if (field == "source")
        info = range (0, 10, 1, { "Sine", "Triangle", "Saw", "FM bell", "Sample", "Noise", "Air texture",
                                  "Kick", "Snare", "Hi-hat", "Ostrel Super" });
    else if (field == "role")
        info = range (0, 5, 1, { "Sequencer", "Drone", "Arpeggiator", "Bass", "Beats", "Chords" });
    else if (field == "direction")
        info = range (0, 2, 1, { "Up", "Down", "Up/down" });
    else if (field == "arpOctaves")
        info = range (1, 3, 1);
    else if (field == "mute")
        info = range (0, 1, 1);
    else if (field == "pan")
        info = range (-1, 1, 0.01);
    else if (field == "attack")
        info = range (0.005, 2, 0.005);
    else if (field == "release")
        info = range (0.05, 8, 0.05);
    else if (field == "octave")
        info = range (-2, 2, 1);
    else if (field == "pitch")
        info = range (-12, 12, 1);
    else if (field == "length")
        info = range (1, 32, 1);
    else if (field == "rate")
        info = range (0, 4, 1, { "1/16", "1/8", "1/4", "1/2", "1 bar" });
    else if (field == "bus")
        info = range (0, 2, 1, { "Bus A", "Bus B", "Dry" });
    else if (field == "gain" || field == "tone" || field == "probability" || field == "evolution")
        info = range (0, 1, 0.01);
    else
        return false;

    return true;
}

Resolved resolve (const StudioLists& lists, const juce::String& target)
{
    Resolved r;

    if (target == "chordBars")
    {
        r.info = range (1, 8, 1);
        r.place = Place::chordBars;
        return r;
    }

    // Only a single digit from 0 to 7 is accepted, and an index at or past the chord count falls
    // through. For example, "chord.5" with three chords matches none of the later shapes and ends
    // up invalid.
    if (target.length() == 7 && target.startsWith ("chord.") && juce::String ("01234567").containsChar (target.getLastCharacter()))
    {
        const auto index = (int) (target.getLastCharacter() - '0');

        if (index < lists.chords)
        {
            r.info = range (0, 6, 1, { "I", "II", "III", "IV", "V", "VI", "VII" });
            r.place = Place::chord;
            r.index = index;
            return r;
        }
    }

    if (target == "tempo")
    {
        r.info = range (40, 160, 1);
        r.place = Place::tempo;
        return r;
    }

    if (target == "root")
    {
        r.info = range (0, 11, 1, { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" });
        r.place = Place::root;
        return r;
    }

    if (target == "scale")
    {
        r.info = range (0, 3, 1, { "Pentatonic", "Major", "Minor", "Dorian" });
        r.place = Place::scale;
        return r;
    }

    // From here each shape starts from an invalid result. A path that matches a shape but fails
    // its checks returns with place still none, without trying the other shapes.
    r.info = invalid();
    const auto parts = juce::StringArray::fromTokens (target, ".", "");

    // For example, "mod.1.depth" with two modulations gives index 1 and range 0 to 1.
    // "mod.01.rate" also resolves to index 1, because leading zeros are digits.
    if (parts.size() == 3 && parts[0] == "mod")
    {
        if (isDigits (parts[1])
            && saturatedIndex (parts[1]) < lists.modulations
            && (parts[2] == "rate" || parts[2] == "depth"))
        {
            r.info = parts[2] == "rate" ? range (0.01, 8, 0.01) : range (0, 1, 0.01);
            r.place = Place::modulation;
            r.index = saturatedIndex (parts[1]);
            r.field = parts[2];
        }

        return r;
    }

    // Voices 0 to 3 are accepted without checking any voice count. A voice that is absent is left
    // to studioWrite's entry lookup, which finds nothing and so writes nothing.
    if (parts.size() == 2 && parts[0].length() == 2 && parts[0][0] == 'v' && juce::String ("0123").containsChar (parts[0][1]))
    {
        TargetInfo info;

        if (voiceField (parts[1], info))
        {
            r.info = info;
            r.place = Place::voice;
            r.index = (int) (parts[0][1] - '0');
            r.field = parts[1];
        }

        return r;
    }

    // For example, "b.2.3" is module 2 of bus B, value 3, and it is valid only when bus B has at
    // least three modules. The value index is not checked here against the module's values list.
    if (parts.size() == 3 && (parts[0] == "fx" || parts[0] == "a" || parts[0] == "b")
        && parts[1].length() == 1 && juce::String ("012345").containsChar (parts[1][0])
        && parts[2].length() == 1 && juce::String ("0123").containsChar (parts[2][0]))
    {
        const auto list = parts[0] == "fx" ? 0 : parts[0] == "a" ? 1 : 2;
        const auto index = (int) (parts[1][0] - '0');

        if (index < (list == 0 ? lists.modules : lists.busModules[list - 1]))
        {
            r.info = range (0, 1, 0.01);
            r.place = Place::module;
            r.index = index;
            r.value = (int) (parts[2][0] - '0');
            r.moduleList = list;
        }
    }

    return r;
}

// Replaces entry index of an array value; leaves anything that is not such an array alone.
void setEntry (const juce::var& list, int index, const juce::var& value)
{
    // isPositiveAndBelow turns away negative and past-the-end indices, so a write never grows or
    // pads the array.
    if (auto* array = list.getArray())
        if (juce::isPositiveAndBelow (index, array->size()))
            array->set (index, value);
}

void setMember (const juce::var& object, const juce::String& name, const juce::var& value)
{
    if (auto* o = object.getDynamicObject())
        o->setProperty (name, value);
}

const juce::var& entry (const juce::var& list, int index)
{
    if (auto* array = list.getArray())
        if (juce::isPositiveAndBelow (index, array->size()))
            return array->getReference (index);

    return nothing();
}

} // namespace

// Entry 0 of the buses list is bus A and entry 1 is bus B. A missing bus, or one that is not a
// list, counts as 0 modules.
StudioLists studioLists (const juce::var& document)
{
    StudioLists lists;
    lists.chords = listSize (studioMember (document, "chords"));
    lists.modulations = listSize (studioMember (document, "modulations"));
    lists.modules = listSize (member (document, "modules"));

    for (int bus = 0; bus < 2; ++bus)
        lists.busModules[bus] = listSize (entry (studioMember (document, "buses"), bus));

    return lists;
}

// Every unresolved target maps to a fresh invalid(), whatever range resolve left in info.
TargetInfo studioTarget (const StudioLists& lists, const juce::String& target)
{
    auto r = resolve (lists, target);
    return r.place == Place::none ? invalid() : r.info;
}

TargetInfo studioTarget (const juce::var& document, const juce::String& target)
{
    return studioTarget (studioLists (document), target);
}

void studioWrite (juce::var& document, const juce::String& target, double value)
{
    // The lists are taken from the document being written, so indices are checked against its
    // lengths at this moment.
    const auto r = resolve (studioLists (document), target);

    // NaN survives clamping and would leave a value no JSON text can hold, so it writes nothing.
    if (r.place == Place::none || std::isnan (value))
        return;

    // For example, a tempo of 200.6 clamps to 160, and 99.5 then rounds to 100. A gain of 1.5
    // clamps to 1 and is not rounded, because its step is 0.01.
    value = juce::jlimit (r.info.min, r.info.max, value);

    if (r.info.step == 1.0)
        value = std::round (value); // halves away from zero

    // Rounding -0.4 gives -0.0, and clamping leaves a -0.0 it is given; a document holds no
    // negative zero (its text would read "-0.0").
    if (value == 0.0)
        value = 0.0;

    const juce::var stored (value);

    switch (r.place)
    {
        case Place::chordBars:  setMember (member (document, "studio"), "chordBars", stored); break;
        case Place::chord:      setEntry (studioMember (document, "chords"), r.index, stored); break;
        case Place::tempo:      setMember (member (document, "generator"), "tempo", stored); break;
        case Place::root:       setMember (member (document, "generator"), "root", stored); break;

        case Place::scale:
        {
            // Clamping and rounding to 0..3 have already made value a valid index here. The
            // document stores the word rather than the number, so value 1 writes "major".
            static const char* const words[] = { "minor-pentatonic", "major", "minor", "dorian" };
            setMember (member (document, "generator"), "scale", juce::String (words[(int) value]));
            break;
        }

        case Place::modulation:
            setMember (entry (studioMember (document, "modulations"), r.index), r.field, stored);
            break;

        case Place::voice:
        {
            const auto& voice = entry (studioMember (document, "voices"), r.index);
            setMember (voice, r.field, stored);

            // A beat layer needs a percussive source: unless it plays a sample, it becomes a kick.
            if (r.field == "role" && value == 4.0 && voice.isObject() && (int) member (voice, "source") != 4)
                setMember (voice, "source", 7);

            break;
        }

        case Place::module:
        {
            // moduleList 1 and 2 select entries 0 and 1 of the buses list. A values list shorter
            // than the value index is left unchanged.
            const auto& list = r.moduleList == 0 ? member (document, "modules") : entry (studioMember (document, "buses"), r.moduleList - 1);
            setEntry (member (entry (list, r.index), "values"), r.value, stored);
            break;
        }

        case Place::none:
            break;
    }
}

} // namespace zevrin
