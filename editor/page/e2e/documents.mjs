// Creation documents as the editor pushes them ("creation" payloads), for the browser run.

const voice = (name, source, role, extra = {}) => ({
  name, source, role, direction: 0, arpOctaves: 1, mute: 0, gain: 0.8, pan: 0, tone: 0.5, attack: 0.01,
  release: 0.5, octave: 0, pitch: 0, length: 16, rate: 1, probability: 1, evolution: 0.25, bus: 0, ...extra,
});

export function synthCreation(faceplate) {
  return {
    schemaVersion: 5,
    engine: "zevrin-synth-v1",
    id: "glass-pluck",
    name: "Glass Pluck",
    modules: [{ type: "reverb", enabled: true, values: [0.5, 0.5, 0.4, 0.25] }],
    appearance: faceplate ? { accent: "#f2a65a", faceplate } : { accent: "#f2a65a" },
    synth: {
      nodes: [
        { id: 1, type: "oscillator", values: [0.5, 0.2, 0.5, 0.5] },
        { id: 2, type: "filter", values: [0.6, 0.3, 0, 0] },
        { id: 3, type: "output", values: [0.8, 0, 0, 0] },
      ],
      melody: { mode: "keys", tempo: 96 },
      controls: [
        { label: "Pitch", node: 1, parameter: 0 },
        { label: "Shape", node: 1, parameter: 1 },
        { label: "Cutoff", node: 2, parameter: 0 },
        { label: "Level", node: 3, parameter: 0 },
      ],
    },
    nativeHostTempo: 0,
  };
}

export function studioCreation(faceplate) {
  return {
    schemaVersion: 4,
    engine: "zevrin-studio-v1",
    id: "spool-garden-designer",
    name: "Spool Garden",
    modules: [
      { type: "saturation", enabled: true, values: [0.25, 0.5, 0.6, 0.7] },
      { type: "reverb", enabled: true, values: [0.65, 0.6, 0.55, 0.3] },
    ],
    appearance: faceplate ? { accent: "#d4f18a", faceplate } : { accent: "#d4f18a" },
    generator: { mode: "loops", scale: "minor-pentatonic", root: 2, seed: 1974, tempo: 84 },
    performance: { midiOut: false, tempoSync: false, tempo: 84, division: 0.5 },
    studio: {
      voices: [voice("Foundation", 0, 3), voice("Tines", 4, 0), voice("Glass", 2, 2), voice("Air", 6, 1, { mute: 1 })],
      chords: [0, 3, 4, 2],
      chordBars: 4,
      buses: [[{ type: "delay", enabled: true, values: [0.4, 0.35, 0.5, 0.3] }], [{ type: "reverb", enabled: true, values: [0.7, 0.6, 0.5, 0.4] }]],
      modulations: [{ source: "lfo", target: "v2.pan", rate: 0.25, depth: 0.4 }],
      pages: ["Play", "Voices"],
      controls: [
        { kind: "knob", label: "Tempo", target: "tempo", page: 0 },
        { kind: "selector", label: "Key", target: "root", page: 0 },
        { kind: "selector", label: "Scale", target: "scale", page: 0 },
        { kind: "knob", label: "Bars", target: "chordBars", page: 0 },
        { kind: "selector", label: "First chord", target: "chord.0", page: 0 },
        { kind: "knob", label: "Echo time", target: "a.0.0", page: 0 },
        { kind: "knob", label: "Room", target: "b.0.1", page: 0 },
        { kind: "display", label: "Drive", target: "fx.0.0", page: 0 },
        { kind: "switch", label: "Mute air", target: "v3.mute", page: 1 },
        { kind: "selector", label: "Tines sound", target: "v1.source", page: 1 },
        { kind: "knob", label: "Sway", target: "mod.0.depth", page: 1 },
      ],
    },
    nativeHostTempo: 0,
  };
}

// Full capacity: every text at the longest the validator lets through (80 characters for a
// creation's name, 24 for a page or a control label), four pages and 24 studio controls.
export const longName = "The Slow Unfolding of Glass Harmonics Over a Quiet Harbour at the Edge of Dusk I";
const synthLabels = ["Pitch of the oscillators", "Shape of the oscillators", "Cutoff of the low filter", "Level of the last output"];
const studioPages = ["Harmony and the sequence", "Voices and their sources", "Echoes, rooms and busses", "Movement and modulations"];
// Six a page, every kind on every page.
const studioRow = [
  ["knob", "Tempo of the whole piece", "tempo"],
  ["selector", "Key shared by all voices", "root"],
  ["switch", "Mute the airy texture on", "v3.mute"],
  ["display", "Master stage drive level", "fx.0.0"],
  ["selector", "Tines voice sound source", "v1.source"],
  ["knob", "Sway depth of the voices", "mod.0.depth"],
];

// What the page does not show but a creation must hold, so that a player takes the full-capacity
// documents as they stand (the bridge test loads them through one).
const melodyStep = { on: true, degree: 0, velocity: 0.8, gate: 0.6, chance: 1, ratchet: 1 };
const voiceSteps = Array.from({ length: 32 }, (_, i) => ({ on: i % 4 === 0, degree: i % 8, velocity: 0.8, probability: 1 }));

// A faceplate holds every member; the missing ones take the page's own defaults (src/look.ts), so
// the plate looks as it did with the short form.
const faceplateDefaults = { finish: "aged", image: "", imageName: "", fit: "cover", opacity: 0.75, x: 50, y: 50, colour: "#18232d", text: "light" };

function completed(creation) {
  if (creation.appearance.faceplate)
    creation.appearance.faceplate = { ...faceplateDefaults, ...creation.appearance.faceplate };
  creation.description = "Every text at its longest, every page and control in use.";
  creation.macros = [0, 1, 2, 3].map((parameter) => ({ label: `Macro ${parameter + 1}`, module: 0, parameter }));
  if (creation.synth) {
    creation.synth.cables = [{ from: 1, to: 2, target: -1, amount: 1 }, { from: 2, to: 3, target: -1, amount: 1 }];
    creation.synth.envelope = [0.1, 0.3, 0.7, 0.4];
    creation.synth.melody = { mode: "keys", tempo: 96, division: 4, swing: 0, root: 2, scale: 0, octaves: 2, direction: 0, seed: 1974,
                              steps: Array.from({ length: 16 }, () => ({ ...melodyStep })) };
  }
  if (creation.studio) {
    Object.assign(creation.generator, { density: 0.6, evolution: 0.35, tone: 0.5, sustain: 0.6, lanes: [0.8, 0.7, 0.6, 0.5] });
    creation.studio.voices = creation.studio.voices.map((v) => ({ ...v, sample: "", sampleName: "", steps: voiceSteps.map((s) => ({ ...s })) }));
  }
  return creation;
}

// The creation as a player loads it: the push's own member taken off.
export function asCreationFile(creation) {
  const { nativeHostTempo, ...document } = creation;
  return JSON.stringify(document);
}

export function fullSynthCreation(faceplate) {
  const creation = completed(synthCreation(faceplate));
  creation.name = longName;
  creation.synth.controls = creation.synth.controls.map((control, i) => ({ ...control, label: synthLabels[i] }));
  return creation;
}

export function fullStudioCreation(faceplate) {
  const creation = completed(studioCreation(faceplate));
  creation.name = longName;
  creation.studio.pages = studioPages;
  creation.studio.controls = studioPages.flatMap((_, page) =>
    studioRow.map(([kind, label, target]) => ({ kind, label, target, page })));
  return creation;
}

// A small picture for the custom finish: a ring, so its placement and opacity are easy to see.
const ring = `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120"><circle cx="60" cy="60" r="44" fill="none" stroke="#f2c14e" stroke-width="14"/></svg>`;
export const ringPicture = "data:image/svg+xml;base64," + Buffer.from(ring).toString("base64");

export const finishes = [
  ["aged", undefined],
  ["dark", { finish: "dark" }],
  ["gold", { finish: "gold" }],
  ["silver", { finish: "silver" }],
  ["grey", { finish: "grey" }],
  ["custom", { finish: "custom", colour: "#204060", text: "light", image: ringPicture, fit: "contain", x: 0, y: 100, opacity: 0.4 }],
  ["custom-dark-text", { finish: "custom", colour: "#b8c4a0", text: "dark" }],
];
