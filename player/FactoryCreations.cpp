/*
 * Keeps the built-in creations as JSON text compiled into the binary and finds one by its display
 * name. The factory table pairs each name with its text. Its "Spool Garden" entry points at the
 * same studioDefault text that the instrument build loads as its default, so both give identical
 * bytes. factoryCreation walks the table in order and turns the matching text into a juce::String;
 * firstDelayDocument sits outside the table, so no name lookup returns it. Including the header
 * first matters: its extern declarations give these namespace-scope const definitions the external
 * linkage a const object would otherwise lack.
 */
#include "player/FactoryCreations.h"

namespace zevrin
{

// Adjacent string literals join at compile time into one JSON object, so a piece may end anywhere,
// even inside a key or a number. The effect build's document names schema version 1 and the delay
// engine, and it keeps its three settings under "parameters" rather than in a module list.
// studioDefault below uses the raw-string delimiter ~, which lets a piece contain a )" sequence
// without ending the literal, and its pieces break mid-word freely for the same reason.
const char* const firstDelayDocument =
    R"({"schemaVersion": 1, "engine": "zevrin-delay-v1", "id": "first-delay", "name": "First Delay", )"
    R"("parameters": {"timeMs": 420, "feedback": 0.4, "mix": 0.3}, "appearance": {"accent": "#50d6c2"}})";

// The instrument build's default: a four-layer studio creation.
const char* const studioDefault =
      R"~({"schemaVersion":4,"engine":"zevrin-studio-v1","id":"spool-garden-designer","name":"Spool Garden","description)~"
      R"~(":"Tape-worn tines and a soft bass turn over a slow four-chord cycle in D.","modules":[{"type":"saturation","e)~"
      R"~(nabled":true,"values":[0.22,0.5,0.6,0.7]},{"type":"chorus","enabled":true,"values":[0.12,0.28,0.55,0.3]},{"typ)~"
      R"~(e":"delay","enabled":true,"values":[0.3,0.4,0.35,0.25]},{"type":"reverb","enabled":true,"values":[0.65,0.55,0.)~"
      R"~(5,0.28]}],"macros":[{"label":"Warmth","module":0,"parameter":0},{"label":"Drift","module":1,"parameter":1},{"l)~"
      R"~(abel":"Echo","module":2,"parameter":1},{"label":"Space","module":3,"parameter":3}],"appearance":{"accent":"#d4)~"
      R"~(f18a"},"generator":{"mode":"loops","scale":"minor-pentatonic","root":2,"seed":1974,"tempo":84,"density":0.6,"e)~"
      R"~(volution":0.35,"tone":0.5,"sustain":0.65,"lanes":[0.8,0.7,0.6,0.5]},"studio":{"voices":[{"name":"Foundation",")~"
      R"~(source":1,"role":3,"direction":0,"arpOctaves":1,"mute":0,"gain":0.62,"pan":0.0,"tone":0.35,"attack":0.01,"rele)~"
      R"~(ase":0.9,"octave":-1,"pitch":0,"length":16,"rate":0,"probability":0.95,"evolution":0.15,"bus":2,"sample":"","s)~"
      R"~(ampleName":"","steps":[{"on":true,"degree":0,"velocity":0.85,"probability":1.0},{"on":false,"degree":0,"veloci)~"
      R"~(ty":0.6,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"ve)~"
      R"~(locity":0.6,"probability":1.0},{"on":false,"degree":0,"velocity":0.85,"probability":1.0},{"on":false,"degree":)~"
      R"~(0,"velocity":0.6,"probability":1.0},{"on":true,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degre)~"
      R"~(e":0,"velocity":0.6,"probability":1.0},{"on":true,"degree":4,"velocity":0.85,"probability":1.0},{"on":false,"d)~"
      R"~(egree":4,"velocity":0.6,"probability":1.0},{"on":false,"degree":4,"velocity":0.7,"probability":1.0},{"on":fals)~"
      R"~(e,"degree":4,"velocity":0.6,"probability":1.0},{"on":false,"degree":4,"velocity":0.85,"probability":1.0},{"on")~"
      R"~(:false,"degree":4,"velocity":0.6,"probability":1.0},{"on":true,"degree":3,"velocity":0.7,"probability":1.0},{")~"
      R"~(on":false,"degree":3,"velocity":0.6,"probability":1.0},{"on":true,"degree":0,"velocity":0.85,"probability":1.0)~"
      R"~(},{"on":false,"degree":0,"velocity":0.6,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability")~"
      R"~(:1.0},{"on":false,"degree":0,"velocity":0.6,"probability":1.0},{"on":false,"degree":0,"velocity":0.85,"probabi)~"
      R"~(lity":1.0},{"on":false,"degree":0,"velocity":0.6,"probability":1.0},{"on":true,"degree":0,"velocity":0.7,"prob)~"
      R"~(ability":1.0},{"on":false,"degree":0,"velocity":0.6,"probability":1.0},{"on":true,"degree":4,"velocity":0.85,")~"
      R"~(probability":1.0},{"on":false,"degree":4,"velocity":0.6,"probability":1.0},{"on":false,"degree":4,"velocity":0)~"
      R"~(.7,"probability":1.0},{"on":false,"degree":4,"velocity":0.6,"probability":1.0},{"on":false,"degree":4,"velocit)~"
      R"~(y":0.85,"probability":1.0},{"on":false,"degree":4,"velocity":0.6,"probability":1.0},{"on":true,"degree":3,"vel)~"
      R"~(ocity":0.7,"probability":1.0},{"on":false,"degree":3,"velocity":0.6,"probability":1.0}]},{"name":"Tines","sour)~"
      R"~(ce":3,"role":0,"direction":0,"arpOctaves":1,"mute":0,"gain":0.42,"pan":-0.3,"tone":0.55,"attack":0.005,"releas)~"
      R"~(e":1.6,"octave":1,"pitch":0,"length":32,"rate":0,"probability":0.8,"evolution":0.3,"bus":0,"sample":"","sample)~"
      R"~(Name":"","steps":[{"on":true,"degree":0,"velocity":0.8,"probability":1.0},{"on":false,"degree":0,"velocity":0.)~"
      R"~(55,"probability":1.0},{"on":false,"degree":0,"velocity":0.65,"probability":1.0},{"on":true,"degree":2,"velocit)~"
      R"~(y":0.7,"probability":1.0},{"on":false,"degree":2,"velocity":0.8,"probability":1.0},{"on":false,"degree":2,"vel)~"
      R"~(ocity":0.55,"probability":1.0},{"on":true,"degree":4,"velocity":0.65,"probability":1.0},{"on":false,"degree":4)~"
      R"~(,"velocity":0.7,"probability":1.0},{"on":false,"degree":4,"velocity":0.8,"probability":1.0},{"on":false,"degre)~"
      R"~(e":4,"velocity":0.55,"probability":1.0},{"on":true,"degree":7,"velocity":0.65,"probability":1.0},{"on":false,")~"
      R"~(degree":7,"velocity":0.7,"probability":1.0},{"on":true,"degree":5,"velocity":0.8,"probability":1.0},{"on":fals)~"
      R"~(e,"degree":5,"velocity":0.55,"probability":1.0},{"on":false,"degree":5,"velocity":0.65,"probability":1.0},{"on)~"
      R"~(":false,"degree":5,"velocity":0.7,"probability":1.0},{"on":true,"degree":4,"velocity":0.8,"probability":1.0},{)~"
      R"~("on":false,"degree":4,"velocity":0.55,"probability":1.0},{"on":false,"degree":4,"velocity":0.65,"probability":)~"
      R"~(1.0},{"on":true,"degree":2,"velocity":0.7,"probability":1.0},{"on":false,"degree":2,"velocity":0.8,"probabilit)~"
      R"~(y":1.0},{"on":false,"degree":2,"velocity":0.55,"probability":1.0},{"on":true,"degree":1,"velocity":0.65,"proba)~"
      R"~(bility":1.0},{"on":false,"degree":1,"velocity":0.7,"probability":1.0},{"on":false,"degree":1,"velocity":0.8,"p)~"
      R"~(robability":1.0},{"on":false,"degree":1,"velocity":0.55,"probability":1.0},{"on":true,"degree":0,"velocity":0.)~"
      R"~(65,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":2,"velocit)~"
      R"~(y":0.8,"probability":1.0},{"on":true,"degree":2,"velocity":0.55,"probability":1.0},{"on":false,"degree":2,"vel)~"
      R"~(ocity":0.65,"probability":1.0},{"on":false,"degree":2,"velocity":0.7,"probability":1.0}]},{"name":"Glass","sou)~"
      R"~(rce":0,"role":2,"direction":2,"arpOctaves":2,"mute":0,"gain":0.3,"pan":0.35,"tone":0.7,"attack":0.02,"release")~"
      R"~(:1.2,"octave":0,"pitch":0,"length":16,"rate":1,"probability":0.7,"evolution":0.25,"bus":0,"sample":"","sampleN)~"
      R"~(ame":"","steps":[{"on":true,"degree":0,"velocity":0.6,"probability":1.0},{"on":false,"degree":0,"velocity":0.4)~"
      R"~(5,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probability":1.0},{"on":false,"degree":0,"velocity")~"
      R"~(:0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probability":1.0},{"on":false,"degree":0,"veloc)~"
      R"~(ity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probability":1.0},{"on":false,"degree":0,"v)~"
      R"~(elocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probability":1.0},{"on":false,"degree":)~"
      R"~(0,"velocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probability":1.0},{"on":false,"degr)~"
      R"~(ee":0,"velocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probability":1.0},{"on":false,")~"
      R"~(degree":0,"velocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probability":1.0},{"on":fal)~"
      R"~(se,"degree":0,"velocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probability":1.0},{"on")~"
      R"~(:false,"degree":0,"velocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probability":1.0},{)~"
      R"~("on":false,"degree":0,"velocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probability":1.)~"
      R"~(0},{"on":false,"degree":0,"velocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probability)~"
      R"~(":1.0},{"on":false,"degree":0,"velocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"probabi)~"
      R"~(lity":1.0},{"on":false,"degree":0,"velocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,"pro)~"
      R"~(bability":1.0},{"on":false,"degree":0,"velocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":0.6,)~"
      R"~("probability":1.0},{"on":false,"degree":0,"velocity":0.45,"probability":1.0},{"on":true,"degree":0,"velocity":)~"
      R"~(0.6,"probability":1.0},{"on":false,"degree":0,"velocity":0.45,"probability":1.0}]},{"name":"Air","source":6,"r)~"
      R"~(ole":1,"direction":0,"arpOctaves":1,"mute":0,"gain":0.28,"pan":0.0,"tone":0.45,"attack":1.5,"release":6.0,"oct)~"
      R"~(ave":0,"pitch":0,"length":16,"rate":4,"probability":1.0,"evolution":0.1,"bus":1,"sample":"","sampleName":"","s)~"
      R"~(teps":[{"on":true,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probabil)~"
      R"~(ity":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"prob)~"
      R"~(ability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,")~"
      R"~(probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0)~"
      R"~(.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocit)~"
      R"~(y":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"vel)~"
      R"~(ocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,)~"
      R"~("velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree)~"
      R"~(":0,"velocity":0.7,"probability":1.0},{"on":true,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"deg)~"
      R"~(ree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,)~"
      R"~("degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":fa)~"
      R"~(lse,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on)~"
      R"~(":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},)~"
      R"~({"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1)~"
      R"~(.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probabilit)~"
      R"~(y":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0},{"on":false,"degree":0,"velocity":0.7,"probab)~"
      R"~(ility":1.0},{"on":false,"degree":0,"velocity":0.7,"probability":1.0}]}],"chords":[0,3,4,2],"chordBars":4,"buse)~"
      R"~(s":[[{"type":"delay","enabled":true,"values":[0.37,0.42,0.5,0.3]}],[{"type":"reverb","enabled":true,"values":[)~"
      R"~(0.75,0.6,0.5,0.45]}]],"modulations":[{"source":"lfo","target":"v2.pan","rate":0.12,"depth":0.45}],"pages":["Pl)~"
      R"~(ay","Voices"],"controls":[{"kind":"knob","label":"Tempo","target":"tempo","page":0},{"kind":"selector","label")~"
      R"~(:"Key","target":"root","page":0},{"kind":"selector","label":"Scale","target":"scale","page":0},{"kind":"knob",)~"
      R"~("label":"Bars per chord","target":"chordBars","page":0},{"kind":"knob","label":"Echo","target":"a.0.1","page":)~"
      R"~(0},{"kind":"knob","label":"Room","target":"b.0.3","page":0},{"kind":"switch","label":"Bass","target":"v0.mute")~"
      R"~(,"page":1},{"kind":"knob","label":"Tines","target":"v1.gain","page":1},{"kind":"knob","label":"Glass","target")~"
      R"~(:"v2.gain","page":1},{"kind":"knob","label":"Air","target":"v3.gain","page":1},{"kind":"selector","label":"Tin)~"
      R"~(es sound","target":"v1.source","page":1},{"kind":"knob","label":"Sway","target":"mod.0.depth","page":1}]}})~";

// Each entry is a display name and the document text it resolves to. Afterglow lays out four
// modules of four values each, and every macro names one value by module index and parameter
// index. For example, "Echoes" is module 2, parameter 1, the delay's second value 0.57, and
// "Space" is module 3, parameter 3, the reverb's last value 0.3. The Spool Garden studio text uses
// the same module and macro fields, so its "Echo" macro names modules[2].values[1], which is 0.4,
// and it adds voices, buses, modulations and controls beside them.
const FactoryCreation factoryCreations[] = {
    { "Afterglow",
      R"({"schemaVersion": 2, "engine": "zevrin-modular-v1", "id": "afterglow", "name": "Afterglow", )"
      R"("description": "Dusty tape echoes drift gently into a soft room.", )"
      R"("modules": [)"
      R"({"type": "saturation", "enabled": true, "values": [0.3, 0.5, 0.65, 0.7]}, )"
      R"({"type": "chorus", "enabled": true, "values": [0.08, 0.32, 0.65, 0.3]}, )"
      R"({"type": "delay", "enabled": true, "values": [0.22, 0.57, 0.42, 0.35]}, )"
      R"({"type": "reverb", "enabled": true, "values": [0.7, 0.7, 0.6, 0.3]}], )"
      R"("macros": [)"
      R"({"label": "Age", "module": 0, "parameter": 0}, )"
      R"({"label": "Drift", "module": 1, "parameter": 1}, )"
      R"({"label": "Echoes", "module": 2, "parameter": 1}, )"
      R"({"label": "Space", "module": 3, "parameter": 3}], )"
      R"("appearance": {"accent": "#d3f178"}})" },

    { "Spool Garden", studioDefault },
};

// Computed here, where the array's length is known: the header declares factoryCreations with no
// bound, so other files cannot take its sizeof and must read this count instead. With the two
// entries above it is 2, and adding an entry to the table updates it with no further edit. The
// cast turns the size_t quotient into the int that the lookup loop compares against.
const int numFactoryCreations = static_cast<int> (sizeof (factoryCreations) / sizeof (factoryCreations[0]));

// Returns the text of the first entry whose name equals the given one, or an empty string. The
// comparison is exact and case-sensitive, so "afterglow" does not find "Afterglow", and with
// duplicate names only the earlier entry can ever be returned. fromUTF8 decodes the stored bytes
// as UTF-8, and each call builds a fresh String from the static text, so callers may edit the
// result freely.
juce::String factoryCreation (const juce::String& name)
{
    // The loop is bounded by numFactoryCreations rather than a sentinel entry, so the table needs
    // no terminating empty element.
    for (int i = 0; i < numFactoryCreations; ++i)
        if (name == factoryCreations[i].name)
            return juce::String::fromUTF8 (factoryCreations[i].text);
    // An unknown name, the empty name included, gives an empty string; since no entry's text is
    // empty, isEmpty() tells a miss from a hit.
    return {};
}

} // namespace zevrin
