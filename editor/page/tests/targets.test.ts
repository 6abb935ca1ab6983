import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import type { Doc } from "../src/document";
import { controlTargets, readTarget, writeTarget } from "../src/targets";

// Shared with the processor's tests (tests/documents/ControlTargetTableTests.cpp).
const table = JSON.parse(
  readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../../tests/data/control-targets.json"), "utf8"),
);

const tableNumber = (value: number | string) =>
  value === "NaN" ? NaN : value === "Infinity" ? Infinity : value === "-Infinity" ? -Infinity : Number(value);

function setPath(document: Doc, path: string, value: unknown) {
  const keys = path.split("/");
  const last = keys.pop()!;
  let holder: any = document;
  for (const key of keys)
    holder = holder[key];
  holder[last] = value;
}

// The page writes musical sharp and flat signs where the processor writes ASCII.
const asciiLabel = (label: string) => label.replace("\u266F", "#").replace("\u266D", "b");

describe("the shared control-target table", () => {
  const cases: any[] = table.cases.map((c: any) => ({ ...c, ...(c.page ?? {}) }));

  it.each(cases.map((c) => [`${c.document} ${JSON.stringify(c.target)}`, c]))("%s", (_, c: any) => {
    const original: Doc = structuredClone(table.documents[c.document]);
    const entry = controlTargets(original).get(c.target);

    if (!c.valid) {
      expect(entry).toBeUndefined();
      expect(() => writeTarget(structuredClone(original), c.target, 0.5)).toThrow("Unknown control binding");
      return;
    }

    expect(entry).toBeDefined();
    expect([entry!.min, entry!.max, entry!.step]).toEqual([c.min, c.max, c.step]);
    expect(entry!.options?.map(asciiLabel)).toEqual(c.choices);

    if ("read" in c) {
      expect(readTarget(original, c.target)).toBe(c.read);
      const document = structuredClone(original);
      writeTarget(document, c.target, c.read);
      expect(document).toEqual(original);
    }

    for (const tableWrite of c.writes ?? []) {
      const write = { ...tableWrite, ...(tableWrite.page ?? {}) };
      const document = structuredClone(original);
      if (write.refused) {
        expect(() => writeTarget(document, c.target, tableNumber(write.value))).toThrow("Unknown control binding");
        expect(document).toEqual(original);
        continue;
      }
      const expected = structuredClone(original);
      for (const [path, value] of Object.entries(write.changes))
        setPath(expected, path, value);
      writeTarget(document, c.target, tableNumber(write.value));
      expect(document, `writing ${write.value}`).toEqual(expected);
    }
  });
});

describe("page-only target rules", () => {
  it("reads an unknown scale name as -1 and lists key names with musical signs", () => {
    const document: Doc = { generator: { tempo: 90, root: 0, scale: "lydian" } };
    expect(readTarget(document, "scale")).toBe(-1);
    expect(controlTargets(document).get("root")!.options).toEqual(
      ["C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "A♭", "A", "B♭", "B"]);
  });

  it("keeps the voice fields in the documented order", () => {
    const keys = [...controlTargets({ studio: {} }).keys()].filter((k) => k.startsWith("v0."));
    expect(keys).toEqual(["v0.source", "v0.role", "v0.direction", "v0.arpOctaves", "v0.mute", "v0.gain", "v0.pan",
      "v0.tone", "v0.attack", "v0.release", "v0.octave", "v0.pitch", "v0.length", "v0.rate", "v0.probability",
      "v0.evolution", "v0.bus"]);
  });
});
