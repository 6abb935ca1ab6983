// Small creation documents as the editor would push them, and a recording stand-in for the
// native backend.

import type { Backend } from "../src/bridge";
import type { Doc } from "../src/document";

export function synthDocument(): Doc {
  return {
    schemaVersion: 5,
    engine: "zevrin-synth-v1",
    name: "Glass Pluck",
    modules: [{ type: "reverb", enabled: true, values: [0.5, 0.5, 0.4, 0.25] }],
    appearance: { accent: "#f2a65a" },
    synth: {
      nodes: [
        { id: 3, type: "output", values: [0.8, 0, 0, 0] },
        { id: 1, type: "oscillator", values: [0.5, 0.2, 0.5, 0.5] },
        { id: 2, type: "filter", values: [0.6, 0.3, 0, 0] },
      ],
      melody: { tempo: 96 },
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

const voice = (name: string, source: number, role: number) => ({
  name, source, role, direction: 0, arpOctaves: 1, mute: 0, gain: 0.8, pan: 0, tone: 0.5, attack: 0.01,
  release: 0.5, octave: 0, pitch: 0, length: 16, rate: 1, probability: 1, evolution: 0.25, bus: 0,
});

export function studioDocument(): Doc {
  return {
    schemaVersion: 4,
    engine: "zevrin-studio-v1",
    name: "Spool Garden",
    modules: [{ type: "saturation", enabled: true, values: [0.25, 0.5, 0.6, 0.7] }],
    appearance: { accent: "#d4f18a" },
    generator: { tempo: 84, root: 2, scale: "minor-pentatonic" },
    performance: { midiOut: false, tempoSync: false, tempo: 84, division: 0.5 },
    studio: {
      voices: [voice("Foundation", 0, 3), voice("Tines", 4, 0), voice("Glass", 2, 2), { ...voice("Air", 6, 1), mute: 1 }],
      chords: [0, 3, 4, 2],
      chordBars: 4,
      buses: [[{ type: "delay", enabled: true, values: [0.4, 0.35, 0.5, 0.3] }], []],
      modulations: [{ source: "lfo", target: "v2.pan", rate: 0.25, depth: 0.4 }],
      pages: ["Play", "Voices", "Space"],
      controls: [
        { kind: "knob", label: "Tempo", target: "tempo", page: 0 },
        { kind: "selector", label: "Key", target: "root", page: 0 },
        { kind: "knob", label: "Foundation sound", target: "v0.source", page: 0 },
        { kind: "display", label: "Drive", target: "fx.0.0", page: 0 },
        { kind: "switch", label: "Mute air", target: "v3.mute", page: 1 },
        { kind: "selector", label: "Foundation role", target: "v0.role", page: 1 },
        { kind: "display", label: "Foundation source", target: "v0.source", page: 1 },
        { kind: "knob", label: "Sway", target: "mod.0.depth", page: 1 },
      ],
    },
    nativeHostTempo: 0,
  };
}

export interface RecordingBackend extends Backend {
  sent: Array<[string, Record<string, unknown>]>;
  push(name: string, payload: unknown): void;
}

/** Installs a backend that records what the page sends and lets a test push events to it. */
export function installBackend(): RecordingBackend {
  const handlers = new Map<string, Array<(payload: any) => void>>();
  const backend: RecordingBackend = {
    sent: [],
    addEventListener(name, handler) {
      handlers.set(name, [...(handlers.get(name) ?? []), handler]);
    },
    emitEvent(name, payload) {
      backend.sent.push([name, payload]);
    },
    push(name, payload) {
      for (const handler of handlers.get(name) ?? [])
        handler(payload);
    },
  };
  window.__JUCE__ = { backend };
  return backend;
}
