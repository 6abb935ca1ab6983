/*
 * Builds small creation documents of each engine kind as hand-assembled one-line JSON texts, plus
 * path helpers that parse, edit and rewrite them. A document text is parsed once by edited,
 * changed by a callback using at, set and remove, then written back with toJson on one line with
 * up to 17 places. The path helpers walk "/"-separated member names and array indices, and their
 * edits reach the document because a juce::var copy shares its object or array. The larger
 * fixtures start from studioDocument or synthDocument and only change what they need.
 */
#include "tests/documents/Fixtures.h"

#include "documents/Documents.h"

#include <cmath>

namespace zevrin::test
{
namespace
{

// Joins count copies of item with commas inside brackets, e.g. item "x" and count 2 give "[x,x]";
// a count of 0 gives "[]".
juce::String repeatedText (const juce::String& item, int count)
{
    juce::StringArray items;

    for (int i = 0; i < count; ++i)
        items.add (item);

    return "[" + items.joinIntoString (",") + "]";
}

// Writes one studio layer as JSON text; the arguments fill name, source, role, octave, pan and
// bus, and every other field is fixed.
juce::String voice (const juce::String& name, int source, int role, int octave, double pan, int bus)
{
    // Every fourth step sounds, so the pattern is not trivially uniform.
    juce::StringArray steps;

    // The degree cycles 0 to 7 with the step index, so step 9 has degree 1 and is off, while step
    // 8 has degree 0 and is on.
    for (int i = 0; i < 32; ++i)
        steps.add (juce::String (R"({"on":)") + (i % 4 == 0 ? "true" : "false")
                   + R"(,"degree":)" + juce::String (i % 8) + R"(,"velocity":0.8,"probability":1})");

    return R"({"name":")" + name + R"(","source":)" + juce::String (source) + R"(,"role":)" + juce::String (role)
           + R"(,"direction":0,"arpOctaves":1,"mute":0,"gain":0.7,"pan":)" + juce::String (pan)
           + R"(,"tone":0.5,"attack":0.01,"release":0.4,"octave":)" + juce::String (octave)
           + R"(,"pitch":0,"length":16,"rate":0,"probability":1,"evolution":0.25,"bus":)" + juce::String (bus)
           + R"(,"sample":"","sampleName":"","steps":[)" + steps.joinIntoString (",") + "]}";
}

// Steps one path element: arrays read the key as an integer index, objects read it as a member
// name, and a missing member gives a void var.
juce::var child (const juce::var& container, const juce::String& key)
{
    if (auto* array = container.getArray())
        return (*array)[key.getIntValue()];

    return container.getProperty (key, {});
}

} // namespace

// Schema version 1, with flat parameters and no modules or macros.
juce::String delayDocument()
{
    return R"({"schemaVersion":1,"engine":"zevrin-delay-v1","id":"first-delay","name":"First Delay",)"
           R"("parameters":{"timeMs":420,"feedback":0.4,"mix":0.3},"appearance":{"accent":"#50d6c2"}})";
}

juce::String modularDocument()
{
    return R"({"schemaVersion":2,"engine":"zevrin-modular-v1","id":"afterglow","name":"Afterglow",)"
           R"("description":"Dusty tape echoes drift gently into a soft room.","modules":[)"
           R"({"type":"saturation","enabled":true,"values":[0.3,0.5,0.65,0.7]},)"
           R"({"type":"chorus","enabled":true,"values":[0.08,0.32,0.65,0.3]},)"
           R"({"type":"delay","enabled":true,"values":[0.22,0.57,0.42,0.35]},)"
           R"({"type":"reverb","enabled":true,"values":[0.7,0.7,0.6,0.3]}],"macros":[)"
           R"({"label":"Age","module":0,"parameter":0},{"label":"Drift","module":1,"parameter":1},)"
           R"({"label":"Echoes","module":2,"parameter":1},{"label":"Space","module":3,"parameter":3}],)"
           R"("appearance":{"accent":"#d3f178"}})";
}

juce::String generativeDocument()
{
    // The faceplate carries empty image and imageName strings, so it has placement and colour but
    // no artwork.
    return R"({"schemaVersion":3,"engine":"zevrin-generative-v1","id":"tidal-ensemble","name":"Tidal Ensemble",)"
           R"("description":"Four slow voices over a dorian ground.","modules":[)"
           R"({"type":"chorus","enabled":true,"values":[0.2,0.4,0.5,0.3]},)"
           R"({"type":"reverb","enabled":false,"values":[0.6,0.5,0.4,0.35]}],"macros":[)"
           R"({"label":"Width","module":0,"parameter":1},{"label":"Depth","module":0,"parameter":2},)"
           R"({"label":"Room","module":1,"parameter":0},{"label":"Wash","module":1,"parameter":3}],)"
           R"("appearance":{"accent":"#8fb3ff","faceplate":{"finish":"dark","fit":"cover","text":"light",)"
           R"("opacity":0.8,"x":50,"y":40,"colour":"#202428","image":"","imageName":""}},)"
           R"("generator":{"mode":"ensemble","scale":"dorian","root":9,"seed":4242,"tempo":72,)"
           R"("density":0.55,"evolution":0.4,"tone":0.6,"sustain":0.7,"lanes":[0.8,0.6,0.5,0.4]}})";
}

juce::String studioDocument()
{
    // Four layers in order 0 to 3; Foundation goes to bus 2, Air to bus 1 and the other two to bus
    // 0, and Glass (layer 2) is the one whose pan the LFO modulation targets.
    const juce::String voices = "[" + voice ("Foundation", 2, 3, -1, 0, 2) + "," + voice ("Tines", 3, 2, 0, -0.3, 0)
                                + "," + voice ("Glass", 0, 0, 1, 0.3, 0) + "," + voice ("Air", 6, 1, 0, 0, 1) + "]";

    // The voices text is spliced between raw-string pieces, so it must stay a complete JSON array
    // or the whole text stops parsing.
    return R"({"schemaVersion":4,"engine":"zevrin-studio-v1","id":"spool-garden-designer","name":"Spool Garden",)"
           R"("description":"Four layers of tape loops over a slow chord cycle.","modules":[)"
           R"({"type":"saturation","enabled":true,"values":[0.25,0.5,0.6,0.7]},)"
           R"({"type":"chorus","enabled":true,"values":[0.1,0.3,0.6,0.3]},)"
           R"({"type":"delay","enabled":true,"values":[0.3,0.45,0.4,0.3]},)"
           R"({"type":"reverb","enabled":true,"values":[0.65,0.6,0.55,0.3]}],"macros":[)"
           R"({"label":"Warmth","module":0,"parameter":0},{"label":"Drift","module":1,"parameter":1},)"
           R"({"label":"Echo","module":2,"parameter":1},{"label":"Space","module":3,"parameter":3}],)"
           R"("appearance":{"accent":"#d4f18a"},)"
           R"("generator":{"mode":"loops","scale":"minor-pentatonic","root":2,"seed":1974,"tempo":84,)"
           R"("density":0.6,"evolution":0.35,"tone":0.5,"sustain":0.6,"lanes":[0.8,0.7,0.6,0.5]},)"
           R"("studio":{"voices":)" + voices + R"(,"chords":[0,3,4,2],"chordBars":4,)"
           R"("buses":[[{"type":"delay","enabled":true,"values":[0.4,0.35,0.5,0.3]}],)"
           R"([{"type":"reverb","enabled":true,"values":[0.7,0.6,0.5,0.4]}]],)"
           R"("modulations":[{"source":"lfo","target":"v2.pan","rate":0.25,"depth":0.4}],)"
           R"("pages":["Play","Voices"],"controls":[)"
           R"({"kind":"knob","label":"Tempo","target":"tempo","page":0},)"
           R"({"kind":"selector","label":"Key","target":"root","page":0},)"
           R"({"kind":"selector","label":"Scale","target":"scale","page":0},)"
           R"({"kind":"knob","label":"Bars","target":"chordBars","page":0},)"
           R"({"kind":"selector","label":"First chord","target":"chord.0","page":0},)"
           R"({"kind":"knob","label":"Echo time","target":"a.0.0","page":0},)"
           R"({"kind":"knob","label":"Room","target":"b.0.1","page":0},)"
           R"({"kind":"display","label":"Drive","target":"fx.0.0","page":0},)"
           R"({"kind":"switch","label":"Mute bass","target":"v0.mute","page":1},)"
           R"({"kind":"selector","label":"Tines sound","target":"v1.source","page":1},)"
           R"({"kind":"knob","label":"Sway","target":"mod.0.depth","page":1}]}})";
}

juce::String synthDocument()
{
    // All 16 melody steps are identical and all are on.
    const auto steps = repeatedText (R"({"on":true,"degree":0,"velocity":0.8,"gate":0.6,"chance":1,"ratchet":1})", 16);

    // Three nodes with ids 1 to 3 are chained by cables that name nodes by id, not by index: 1
    // into 2, then 2 into 3.
    return R"({"schemaVersion":5,"engine":"zevrin-synth-v1","id":"glass-pluck","name":"Glass Pluck",)"
           R"("description":"A bright oscillator through a resonant filter.","modules":[)"
           R"({"type":"reverb","enabled":true,"values":[0.5,0.5,0.4,0.25]}],"macros":[)"
           R"({"label":"Size","module":0,"parameter":0},{"label":"Damp","module":0,"parameter":1},)"
           R"({"label":"Width","module":0,"parameter":2},{"label":"Mix","module":0,"parameter":3}],)"
           R"("appearance":{"accent":"#f2a65a"},"synth":{"nodes":[)"
           R"({"id":1,"type":"oscillator","values":[0.5,0.2,0.5,0.5]},)"
           R"({"id":2,"type":"filter","values":[0.6,0.3,0,0]},)"
           R"({"id":3,"type":"output","values":[0.8,0,0,0]}],"cables":[)"
           R"({"from":1,"to":2,"target":-1,"amount":1},{"from":2,"to":3,"target":-1,"amount":1}],)"
           R"("envelope":[0.1,0.3,0.7,0.4],"melody":{"mode":"keys","tempo":96,"division":4,"swing":0,)"
           R"("root":2,"scale":0,"octaves":2,"direction":0,"seed":1974,"steps":)" + steps + R"(},)"
           R"("controls":[{"label":"Pitch","node":1,"parameter":0},{"label":"Shape","node":1,"parameter":1},)"
           R"({"label":"Cutoff","node":2,"parameter":0},{"label":"Level","node":3,"parameter":0}]}})";
}

// The document is written with the same settings the tests use for one-line output (true, 17), so
// an edited text can be compared with another rewrite.
juce::String edited (const juce::String& text, const std::function<void (juce::var&)>& edit)
{
    auto document = parseJson (text);
    edit (document);
    return toJson (document, true, 17);
}

juce::var at (const juce::var& document, const juce::String& path)
{
    // Traced for "studio/voices/1": the root object gives member studio, then member voices (an
    // array), then index 1.
    auto v = document;

    for (auto& key : juce::StringArray::fromTokens (path, "/", ""))
        v = child (v, key);

    return v;
}

namespace
{
// The container that holds the last element of path.
juce::var parent (const juce::var& document, const juce::String& path)
{
    // A path without "/" names a member of the document itself; "studio/voices/0/sample" gives the
    // container at "studio/voices/0".
    return path.containsChar ('/') ? at (document, path.upToLastOccurrenceOf ("/", false, false)) : document;
}
} // namespace

void set (const juce::var& document, const juce::String& path, const juce::var& value)
{
    // If the path names neither an array nor an object, neither branch runs and the document is
    // left as it was.
    const auto container = parent (document, path);
    const auto key = path.fromLastOccurrenceOf ("/", false, false);

    if (auto* array = container.getArray())
        array->set (key.getIntValue(), value);
    else if (auto* object = container.getDynamicObject())
        object->setProperty (key, value);
}

void remove (const juce::var& document, const juce::String& path)
{
    // Only object members are removed; a path whose container is an array changes nothing.
    const auto container = parent (document, path);

    if (auto* object = container.getDynamicObject())
        object->removeProperty (path.fromLastOccurrenceOf ("/", false, false));
}

// Each entry is a clone, so a later edit to one entry does not show up in the others.
juce::var repeated (const juce::var& value, int count)
{
    juce::Array<juce::var> items;

    for (int i = 0; i < count; ++i)
        items.add (value.clone());

    return items;
}

namespace
{
// A full voice sample (64,000 bytes) as Base64 text: a sine in 16-bit little-endian frames.
juce::String fullSample()
{
    // 64,000 bytes hold 32,000 two-byte frames; as Base64 this is 85,336 characters, because
    // 21,334 groups of three bytes each become four characters.
    juce::MemoryBlock pcm (64000);
    auto* bytes = static_cast<uint8_t*> (pcm.getData());
    for (size_t i = 0; i < pcm.getSize(); i += 2)
    {
        // The phase steps by the byte index i, not by the frame number, and the amplitude of 12000
        // stays inside the int16_t range.
        const auto v = (int16_t) (12000.0 * std::sin (0.05 * (double) i));
        // Low byte first, then high byte, which gives the little-endian frame order.
        bytes[i] = (uint8_t) (v & 0xff);
        bytes[i + 1] = (uint8_t) ((v >> 8) & 0xff);
    }
    return juce::Base64::toBase64 (pcm.getData(), pcm.getSize());
}
} // namespace

juce::String largestStudioCreation()
{
    const auto sample = fullSample();
    // The same sample text is set on all four layers, replacing their empty sample strings.
    auto text = edited (studioDocument(), [&] (juce::var& d)
    {
        for (int v = 0; v < 4; ++v)
            set (d, "studio/voices/" + juce::String (v) + "/sample", sample);
    });
    // The count is in UTF-8 bytes because the limit is on text size; every character here is
    // ASCII, so bytes and characters agree.
    const auto size = (int) text.getNumBytesAsUTF8();
    // The last character is the closing brace, so dropping it, padding with spaces and adding "}"
    // back keeps the JSON valid at exactly 500,000 bytes; for example, 345,000 bytes gets 155,000
    // spaces. A text already at or above the limit is returned as it is.
    if (size < 500000)
        text = text.dropLastCharacters (1) + juce::String::repeatedString (" ", 500000 - size) + "}";
    return text;
}

juce::String studioAtCapsDocument()
{
    const auto sample = fullSample();
    return edited (studioDocument(), [&] (juce::var& d)
    {
        const auto delayModule = parseJson (R"({"type":"delay","enabled":true,"values":[0.4,0.35,0.5,0.3]})");
        // The four original modules are replaced by six delays, each a separate clone.
        set (d, "modules", repeated (delayModule, 6));
        // Each bus array entry is replaced whole, so bus A and bus B each become four delays.
        set (d, "studio/buses/0", repeated (delayModule, 4));
        set (d, "studio/buses/1", repeated (delayModule, 4));
        for (int v = 0; v < 4; ++v)
            set (d, "studio/voices/" + juce::String (v) + "/sample", sample);
    });
}

juce::String synthWithLinesDocument()
{
    return edited (synthDocument(), [] (juce::var& d)
    {
        // Index 1 of the nodes array holds the node with id 2, the filter.
        set (d, "synth/nodes/1/type", "space");
        auto nodes = at (d, "synth/nodes");
        auto cables = at (d, "synth/cables");
        // Each echo node is fed from node 2 and feeds node 3, alongside the original cable from 2
        // to 3, so the result has five nodes and six cables.
        for (int id : { 4, 5 })
        {
            // Appending to nodes and cables changes the document because at returned vars that
            // share those arrays.
            nodes.append (parseJson (R"({"id":)" + juce::String (id) + R"(,"type":"echo","values":[0.5,0.4,0.3,0.3]})"));
            cables.append (parseJson (R"({"from":2,"to":)" + juce::String (id) + R"(,"target":-1,"amount":1})"));
            cables.append (parseJson (R"({"from":)" + juce::String (id) + R"(,"to":3,"target":-1,"amount":1})"));
        }
    });
}

} // namespace zevrin::test
