// A creation document as the page sees it: plain JSON, read defensively because members such as
// "performance" are optional.

export type Doc = Record<string, any>;

/** Mutates a working copy of the document in place. */
export type Mutation = (document: Doc) => void;

/** The single way widgets change the document. */
export type Edit = (mutation: Mutation) => void;

export interface PerformanceSettings {
  midiOut: boolean;
  tempoSync: boolean;
  tempo: number;
  division: number;
}

/** Echo time choices in beats, in menu order. */
export const echoDivisions: ReadonlyArray<{ value: number; label: string }> = [
  { value: 0.25, label: "1/16 note" },
  { value: 0.5, label: "1/8 note" },
  { value: 0.75, label: "Dotted 1/8" },
  { value: 1, label: "1/4 note" },
  { value: 2, label: "1/2 note" },
  { value: 4, label: "1 bar" },
];

/** The performance values in force: what the document holds, else the defaults. */
export function performanceSettings(document: Doc): PerformanceSettings {
  const tempo = document.synth?.melody?.tempo ?? document.generator?.tempo ?? 120;
  return { midiOut: false, tempoSync: false, tempo, division: 0.5, ...(document.performance ?? {}) };
}

/** Replaces the whole performance object, so a document without one gains all four members. */
export function setPerformance(document: Doc, change: Partial<PerformanceSettings>): void {
  const current = { ...performanceSettings(document), ...change };
  document.performance = {
    midiOut: current.midiOut,
    tempoSync: current.tempoSync,
    tempo: current.tempo,
    division: current.division,
  };
}

export function deepCopy<T>(value: T): T {
  return typeof structuredClone === "function" ? structuredClone(value) : JSON.parse(JSON.stringify(value));
}
