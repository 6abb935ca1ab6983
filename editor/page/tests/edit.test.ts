import { describe, expect, it } from "vitest";
import { applyEdit } from "../src/edit";
import type { Doc, Mutation } from "../src/document";
import { setPerformance } from "../src/document";
import { writeTarget } from "../src/targets";
import { studioDocument, synthDocument } from "./fixtures";

function edited(before: Doc, mutation: Mutation) {
  const sent: Array<[string, Record<string, unknown>]> = [];
  const after = applyEdit(before, mutation, (name, payload) => sent.push([name, payload]));
  return { after, sent };
}

describe("the edit function", () => {
  it("copies before mutating, so the previous document stays as it was", () => {
    const before = synthDocument();
    const { after } = edited(before, (d) => { d.synth.nodes[1].values[0] = 0.9; });
    expect(before.synth.nodes[1].values[0]).toBe(0.5);
    expect(after.synth.nodes[1].values[0]).toBe(0.9);
  });

  it("sends both flags when a document without performance gains one", () => {
    const before = synthDocument();
    expect(before.performance).toBeUndefined();
    const { after, sent } = edited(before, (d) => setPerformance(d, { midiOut: true }));
    expect(sent).toEqual([["midiOut", { enabled: true }], ["tempoSync", { enabled: false }]]);
    expect(after.performance).toEqual({ midiOut: true, tempoSync: false, tempo: 96, division: 0.5 });
  });

  it("sends only the flag that changed when performance is complete", () => {
    const { sent } = edited(studioDocument(), (d) => setPerformance(d, { midiOut: true }));
    expect(sent).toEqual([["midiOut", { enabled: true }]]);
  });

  it("sends nothing for an echo timing choice", () => {
    const { after, sent } = edited(studioDocument(), (d) => setPerformance(d, { division: 0.75 }));
    expect(sent).toEqual([]);
    expect(after.performance.division).toBe(0.75);
  });

  it("takes the performance tempo from the melody, else the generator, else 120", () => {
    const generatorOnly = { ...studioDocument(), performance: undefined };
    expect(edited(generatorOnly, (d) => setPerformance(d, {})).after.performance.tempo).toBe(84);
    expect(edited({ studio: {} }, (d) => setPerformance(d, {})).after.performance.tempo).toBe(120);
  });

  it("sends one control event per synth control, duplicates included", () => {
    const before = synthDocument();
    before.synth.controls[3] = { label: "Pitch again", node: 1, parameter: 0 };
    const { sent } = edited(before, (d) => { d.synth.nodes[1].values[0] = 0.7; });
    expect(sent).toEqual([
      ["control", { target: "synth.1.0", value: 0.7 }],
      ["control", { target: "synth.1.0", value: 0.7 }],
    ]);
  });

  it("ignores synth values that no control shows", () => {
    const { sent } = edited(synthDocument(), (d) => { d.synth.nodes[1].values[3] = 0.1; });
    expect(sent).toEqual([]);
  });

  it("sends studio side effects for every control that shows them, displays included", () => {
    // Foundation's role becomes Beats, which switches its Sine source to Kick; v0.source is bound
    // to a knob and to a display.
    const { after, sent } = edited(studioDocument(), (d) => writeTarget(d, "v0.role", 4));
    expect(after.studio.voices[0].source).toBe(7);
    expect(sent).toEqual([
      ["control", { target: "v0.source", value: 7 }],
      ["control", { target: "v0.role", value: 4 }],
      ["control", { target: "v0.source", value: 7 }],
    ]);
  });

  it("does not look at studio controls in a synth document", () => {
    const before = synthDocument();
    before.studio = { controls: [{ kind: "knob", label: "Tempo", target: "tempo", page: 0 }] };
    before.generator = { tempo: 90 };
    const { sent } = edited(before, (d) => { d.generator.tempo = 100; });
    expect(sent).toEqual([]);
  });
});
