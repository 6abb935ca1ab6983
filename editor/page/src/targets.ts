// The page's copy of the control-target grammar. It must agree with the processor's resolver on
// every path, range and step (tests/data/control-targets.json is shared by both test suites); the
// page only adds musical sharp and flat signs to the key names and rounds halves upward.

import type { Doc } from "./document";

export interface TargetEntry {
  min: number;
  max: number;
  step: number;
  options?: string[];
}

const rootNames = ["C", "C\u266F", "D", "E\u266D", "E", "F", "F\u266F", "G", "A\u266D", "A", "B\u266D", "B"];
const scaleLabels = ["Pentatonic", "Major", "Minor", "Dorian"];
const scaleNames = ["minor-pentatonic", "major", "minor", "dorian"];
const chordNames = ["I", "II", "III", "IV", "V", "VI", "VII"];

const entry = (min: number, max: number, step: number, options?: string[]): TargetEntry =>
  options ? { min, max, step, options } : { min, max, step };

const voiceFields: ReadonlyArray<[string, TargetEntry]> = [
  ["source", entry(0, 10, 1, ["Sine", "Triangle", "Saw", "FM bell", "Sample", "Noise", "Air texture", "Kick", "Snare", "Hi-hat", "Ostrel Super"])],
  ["role", entry(0, 5, 1, ["Sequencer", "Drone", "Arpeggiator", "Bass", "Beats", "Chords"])],
  ["direction", entry(0, 2, 1, ["Up", "Down", "Up/down"])],
  ["arpOctaves", entry(1, 3, 1)],
  ["mute", entry(0, 1, 1)],
  ["gain", entry(0, 1, 0.01)],
  ["pan", entry(-1, 1, 0.01)],
  ["tone", entry(0, 1, 0.01)],
  ["attack", entry(0.005, 2, 0.005)],
  ["release", entry(0.05, 8, 0.05)],
  ["octave", entry(-2, 2, 1)],
  ["pitch", entry(-12, 12, 1)],
  ["length", entry(1, 32, 1)],
  ["rate", entry(0, 4, 1, ["1/16", "1/8", "1/4", "1/2", "1 bar"])],
  ["probability", entry(0, 1, 0.01)],
  ["evolution", entry(0, 1, 0.01)],
  ["bus", entry(0, 2, 1, ["Bus A", "Bus B", "Dry"])],
];

const list = (value: unknown): any[] => (Array.isArray(value) ? value : []);

/** Every path the document's controls may address, with its range. */
export function controlTargets(document: Doc): Map<string, TargetEntry> {
  const targets = new Map<string, TargetEntry>();
  targets.set("tempo", entry(40, 160, 1));
  targets.set("root", entry(0, 11, 1, rootNames));
  targets.set("scale", entry(0, 3, 1, scaleLabels));

  const studio = document.studio;
  if (!studio || typeof studio !== "object")
    return targets;

  targets.set("chordBars", entry(1, 8, 1));
  list(studio.chords).forEach((_, i) => targets.set(`chord.${i}`, entry(0, 6, 1, chordNames)));

  for (let k = 0; k < 4; ++k)
    for (const [field, range] of voiceFields)
      targets.set(`v${k}.${field}`, range);

  const moduleLists: ReadonlyArray<[string, unknown]> = [
    ["fx", document.modules],
    ["a", list(studio.buses)[0]],
    ["b", list(studio.buses)[1]],
  ];
  for (const [prefix, modules] of moduleLists)
    list(modules).forEach((_, m) => {
      for (let u = 0; u < 4; ++u)
        targets.set(`${prefix}.${m}.${u}`, entry(0, 1, 0.01));
    });

  list(studio.modulations).forEach((_, i) => {
    targets.set(`mod.${i}.rate`, entry(0.01, 8, 0.01));
    targets.set(`mod.${i}.depth`, entry(0, 1, 0.01));
  });

  return targets;
}

// The object (or array) that holds a path's value and the key within it.
function place(document: Doc, path: string): [any, string | number] {
  if (path.startsWith("mod.")) {
    const [, index, member] = path.split(".");
    return [document.studio?.modulations?.[Number(index)], member];
  }
  if (path === "chordBars")
    return [document.studio, "chordBars"];
  if (path.startsWith("chord."))
    return [document.studio?.chords, Number(path.slice(6))];
  if (path === "scale" || path === "root" || path === "tempo")
    return [document.generator, path];
  if (path.startsWith("v")) {
    const [voice, field] = path.split(".");
    return [document.studio?.voices?.[Number(voice.slice(1))], field];
  }
  const [prefix, m, u] = path.split(".");
  const modules = prefix === "fx" ? document.modules : document.studio?.buses?.[prefix === "a" ? 0 : 1];
  return [modules?.[Number(m)]?.values, Number(u)];
}

/** The number stored at a path; "scale" gives the index of its name (-1 for an unknown name). */
export function readTarget(document: Doc, path: string): number {
  const [holder, key] = place(document, path);
  const value = holder?.[key];
  return path === "scale" ? scaleNames.indexOf(value) : value;
}

/** Clamps, rounds whole-number targets (halves upward) and stores the value in place. */
export function writeTarget(document: Doc, path: string, value: number): void {
  const range = controlTargets(document).get(path);
  if (!range || typeof value !== "number" || !Number.isFinite(value))
    throw new Error("Unknown control binding");

  let stored = Math.min(range.max, Math.max(range.min, value));
  if (range.step === 1)
    stored = Math.floor(stored + 0.5);

  const [holder, key] = place(document, path);
  if (holder == null || typeof holder !== "object")
    return;
  holder[key] = path === "scale" ? scaleNames[stored] : stored;

  // A beat layer needs a percussive source: unless it plays a sample, it becomes a kick.
  if (key === "role" && stored === 4 && Number(holder.source) !== 4)
    holder.source = 7;
}
