"""The creations the host tests load, as documents."""

MACROS = [{"label": "Mix", "module": 0, "parameter": 3}, {"label": "Time", "module": 0, "parameter": 0},
          {"label": "Feedback", "module": 0, "parameter": 1}, {"label": "Tone", "module": 0, "parameter": 2}]


def module(kind, values):
    return {"type": kind, "enabled": True, "values": values}


def performance(midi_out=False, tempo_sync=True, tempo=120, division=0.5):
    return {"midiOut": midi_out, "tempoSync": tempo_sync, "tempo": tempo, "division": division}


def synced_delay(own_ms=200.0, mix=0.5, sync=True):
    """One delay module, no feedback, unfiltered: a click comes back once, after the delay time
    (its own, or half a beat of the host's tempo when it follows the song)."""
    return {"schemaVersion": 2, "engine": "zevrin-modular-v1", "id": "host-echo", "name": "Host Echo",
            "description": "One echo.",
            "modules": [module("delay", [(own_ms - 1.0) / 1999.0, 0.0, 1.0, mix])],
            "macros": MACROS, "appearance": {"accent": "#50d6c2"},
            "performance": performance(tempo_sync=sync)}


def plain_delay(time_ms=300.0):
    return {"schemaVersion": 1, "engine": "zevrin-delay-v1", "id": "plain", "name": "Plain",
            "parameters": {"timeMs": time_ms, "feedback": 0.4, "mix": 0.5}, "appearance": {"accent": "#50d6c2"}}


def chain(sync=True):
    return {"schemaVersion": 2, "engine": "zevrin-modular-v1", "id": "afterglow", "name": "Afterglow",
            "description": "Dusty tape echoes drift gently into a soft room.",
            "modules": [module("saturation", [0.3, 0.5, 0.65, 0.7]), module("chorus", [0.08, 0.32, 0.65, 0.3]),
                        module("delay", [0.22, 0.57, 0.42, 0.35]), module("reverb", [0.7, 0.7, 0.6, 0.3])],
            "macros": [{"label": "Age", "module": 0, "parameter": 0}, {"label": "Drift", "module": 1, "parameter": 1},
                       {"label": "Echoes", "module": 2, "parameter": 1}, {"label": "Space", "module": 3, "parameter": 3}],
            "appearance": {"accent": "#d3f178"}, "performance": performance(tempo_sync=sync)}


def generative(midi_out=False, sync=True):
    """Plays on every step, so the first note tells where the step clock stands."""
    return {"schemaVersion": 3, "engine": "zevrin-generative-v1", "id": "host-steps", "name": "Host Steps",
            "description": "Four voices on every step.",
            "modules": [{"type": "chorus", "enabled": False, "values": [0.2, 0.4, 0.5, 0.3]}],
            "macros": [{"label": "Width", "module": 0, "parameter": 1}, {"label": "Depth", "module": 0, "parameter": 2},
                       {"label": "Rate", "module": 0, "parameter": 0}, {"label": "Mix", "module": 0, "parameter": 3}],
            "appearance": {"accent": "#8fb3ff"},
            "generator": {"mode": "ensemble", "scale": "dorian", "root": 9, "seed": 4242, "tempo": 160,
                          "density": 1.0, "evolution": 0.4, "tone": 0.6, "sustain": 0.9, "lanes": [0.8, 0.6, 0.5, 0.4]},
            "performance": performance(midi_out=midi_out, tempo_sync=sync)}


def _voice(name, source, role, octave, pan, pattern):
    return {"name": name, "source": source, "role": role, "octave": octave, "pan": pan, "pattern": pattern}


def synth_document(id="glass-pluck", name="Glass Pluck"):
    """Oscillator into a resonant filter into the output, played from the keys."""
    steps = [{"on": True, "degree": 0, "velocity": 0.8, "gate": 0.6, "chance": 1, "ratchet": 1}] * 16
    return {"schemaVersion": 5, "engine": "zevrin-synth-v1", "id": id, "name": name,
            "description": "A bright oscillator through a resonant filter.",
            "modules": [module("reverb", [0.5, 0.5, 0.4, 0.25])],
            "macros": [{"label": "Size", "module": 0, "parameter": 0}, {"label": "Damp", "module": 0, "parameter": 1},
                       {"label": "Width", "module": 0, "parameter": 2}, {"label": "Mix", "module": 0, "parameter": 3}],
            "appearance": {"accent": "#f2a65a"},
            "synth": {"nodes": [{"id": 1, "type": "oscillator", "values": [0.5, 0.2, 0.5, 0.5]},
                                {"id": 2, "type": "filter", "values": [0.6, 0.3, 0, 0]},
                                {"id": 3, "type": "output", "values": [0.8, 0, 0, 0]}],
                      "cables": [{"from": 1, "to": 2, "target": -1, "amount": 1},
                                 {"from": 2, "to": 3, "target": -1, "amount": 1}],
                      "envelope": [0.1, 0.3, 0.7, 0.4],
                      "melody": {"mode": "keys", "tempo": 96, "division": 4, "swing": 0, "root": 2, "scale": 0,
                                 "octaves": 2, "direction": 0, "seed": 1974, "steps": steps},
                      "controls": [{"label": "Pitch", "node": 1, "parameter": 0}, {"label": "Shape", "node": 1, "parameter": 1},
                                   {"label": "Cutoff", "node": 2, "parameter": 0}, {"label": "Level", "node": 3, "parameter": 0}]}}


def synth(midi_out=False, sync=True):
    return dict(synth_document(), performance=performance(midi_out=midi_out, tempo_sync=sync))


def studio_voice(name, source, role, octave, pan, bus):
    """One layer of a studio creation: a note on every fourth of 32 steps."""
    steps = [{"on": i % 4 == 0, "degree": i % 8, "velocity": 0.8, "probability": 1} for i in range(32)]
    return {"name": name, "source": source, "role": role, "direction": 0, "arpOctaves": 1, "mute": 0,
            "gain": 0.7, "pan": pan, "tone": 0.5, "attack": 0.01, "release": 0.4, "octave": octave,
            "pitch": 0, "length": 16, "rate": 0, "probability": 1, "evolution": 0.25, "bus": bus,
            "sample": "", "sampleName": "", "steps": steps}


def four_module_chain():
    """Saturation, chorus, delay and reverb, with a macro on each: the chain and macros of a studio
    creation with every kind of module."""
    modules = [module("saturation", [0.25, 0.5, 0.6, 0.7]), module("chorus", [0.1, 0.3, 0.6, 0.3]),
               module("delay", [0.3, 0.45, 0.4, 0.3]), module("reverb", [0.65, 0.6, 0.55, 0.3])]
    macros = [{"label": "Warmth", "module": 0, "parameter": 0}, {"label": "Drift", "module": 1, "parameter": 1},
              {"label": "Echo", "module": 2, "parameter": 1}, {"label": "Space", "module": 3, "parameter": 3}]
    return modules, macros


def studio_document(id, name, description, chain, pages, controls):
    """Four layers over a slow chord cycle, an echo on bus A and a room on bus B; chain is the
    (modules, macros) of the creation's own chain."""
    modules, macros = chain
    return {
        "schemaVersion": 4, "engine": "zevrin-studio-v1", "id": id, "name": name, "description": description,
        "modules": modules, "macros": macros,
        "appearance": {"accent": "#d4f18a"},
        "generator": {"mode": "loops", "scale": "minor-pentatonic", "root": 2, "seed": 1974, "tempo": 84,
                      "density": 0.6, "evolution": 0.35, "tone": 0.5, "sustain": 0.6, "lanes": [0.8, 0.7, 0.6, 0.5]},
        "studio": {
            "voices": [studio_voice("Foundation", 2, 3, -1, 0, 2), studio_voice("Tines", 3, 2, 0, -0.3, 0),
                       studio_voice("Glass", 0, 0, 1, 0.3, 0), studio_voice("Air", 6, 1, 0, 0, 1)],
            "chords": [0, 3, 4, 2], "chordBars": 4,
            "buses": [[module("delay", [0.4, 0.35, 0.5, 0.3])], [module("reverb", [0.7, 0.6, 0.5, 0.4])]],
            "modulations": [{"source": "lfo", "target": "v2.pan", "rate": 0.25, "depth": 0.4}],
            "pages": pages,
            "controls": controls}}


def studio(midi_out=False, sync=True):
    chain = ([module("saturation", [0.25, 0.5, 0.6, 0.7]), module("delay", [0.3, 0.45, 0.4, 0.3])],
             [{"label": "Warmth", "module": 0, "parameter": 0}, {"label": "Echo", "module": 1, "parameter": 1},
              {"label": "Time", "module": 1, "parameter": 0}, {"label": "Mix", "module": 1, "parameter": 3}])
    document = studio_document("spool-garden", "Spool Garden", "Four layers of tape loops over a slow chord cycle.",
                               chain, ["Play"], [{"kind": "knob", "label": "Tempo", "target": "tempo", "page": 0}])
    return dict(document, performance=performance(midi_out=midi_out, tempo_sync=sync))
