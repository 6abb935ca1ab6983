import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FaceplateApp } from "../src/FaceplateApp";
import { installBackend, studioDocument, synthDocument, type RecordingBackend } from "./fixtures";

// jsdom has no layout: the observer stub reports once on observe, as a browser does.
class ReportingResizeObserver {
  constructor(private callback: ResizeObserverCallback) {}
  observe() { this.callback([], this as unknown as ResizeObserver); }
  unobserve() {}
  disconnect() {}
}

let backend: RecordingBackend;

function mount() {
  const root = document.createElement("div");
  root.id = "root";
  document.body.appendChild(root);
  const view = render(<FaceplateApp />, { container: root });
  return { root, ...view };
}

function push(payload: unknown) {
  act(() => backend.push("creation", payload));
}

beforeEach(() => {
  backend = installBackend();
  vi.stubGlobal("ResizeObserver", ReportingResizeObserver);
  return () => {
    vi.unstubAllGlobals();
    document.getElementById("root")?.remove();
  };
});

describe("FaceplateApp start-up", () => {
  it("renders nothing, reports height 0 and then ready before any creation", () => {
    const { root } = mount();
    expect(root.innerHTML).toBe("");
    expect(backend.sent).toEqual([["height", { value: 0 }], ["ready", {}]]);
  });

  it("shows the synth plate for a synth creation and the studio plate otherwise", () => {
    const { container } = mount();
    push(synthDocument());
    expect(container.querySelector(".tolva-app.fitted-studio.signal-master-workspace > main.shared-playing-panel > .synth-finished-panel")).not.toBeNull();
    push(studioDocument());
    expect(container.querySelector(".shared-playing-panel > section.user-faceplate")).not.toBeNull();
  });
});

describe("performance section", () => {
  it("toggles MIDI Out on a document without performance and sends both flags", async () => {
    const user = userEvent.setup();
    mount();
    push(synthDocument());
    backend.sent.length = 0;
    const midi = screen.getByRole("button", { name: "MIDI Out" });
    expect(midi).toHaveProperty("ariaPressed", "false");
    expect(midi.textContent).toContain("MIDI passthrough");
    await user.click(midi);
    expect(backend.sent).toEqual([["midiOut", { enabled: true }], ["tempoSync", { enabled: false }]]);
    expect(screen.getByRole("button", { name: "MIDI Out" }).getAttribute("aria-pressed")).toBe("true");
    expect(midi.textContent).toContain("ON");
  });

  it("shows echo timing only while tempo sync is on, and a choice sends nothing", async () => {
    const user = userEvent.setup();
    mount();
    push(studioDocument());
    expect(screen.getByRole("button", { name: "MIDI Out" }).textContent).toContain("Generated notes");
    expect(screen.queryByLabelText("Faceplate echo timing")).toBeNull();

    await user.click(screen.getByRole("button", { name: "Follow song tempo" }));
    expect(backend.sent.at(-1)).toEqual(["tempoSync", { enabled: true }]);
    const select = screen.getByLabelText("Faceplate echo timing") as HTMLSelectElement;
    expect(select.value).toBe("0.5");
    expect([...select.options].map((o) => o.text)).toEqual(["1/16 note", "1/8 note", "Dotted 1/8", "1/4 note", "1/2 note", "1 bar"]);

    const before = backend.sent.length;
    await user.selectOptions(select, "Dotted 1/8");
    expect(select.value).toBe("0.75");
    expect(backend.sent.length).toBe(before);

    await user.click(screen.getByRole("button", { name: "Follow song tempo" }));
    expect(screen.queryByLabelText("Faceplate echo timing")).toBeNull();
  });

  it("reads the locked host tempo, rounded, only while tempo sync is on", () => {
    mount();
    const document = studioDocument();
    document.performance.tempoSync = true;
    document.nativeHostTempo = 119.5;
    push(document);
    const sync = screen.getByRole("button", { name: "Follow song tempo" });
    expect(sync.textContent).toContain("Locked to 120 BPM");
    push({ ...document, nativeHostTempo: 0 });
    expect(sync.textContent).toContain("Tempo sync · included");
    push({ ...document, nativeHostTempo: 130, performance: { ...document.performance, tempoSync: false } });
    expect(sync.textContent).toContain("Tempo sync · included");
  });

  it("lets the next creation replace a local echo timing choice", async () => {
    const user = userEvent.setup();
    mount();
    const document = studioDocument();
    document.performance.tempoSync = true;
    push(document);
    await user.selectOptions(screen.getByLabelText("Faceplate echo timing"), "1 bar");
    push(document);
    expect((screen.getByLabelText("Faceplate echo timing") as HTMLSelectElement).value).toBe("0.5");
  });
});

describe("studio pages", () => {
  it("keeps the chosen page across creations, limited to the pages there are, and restarts after a synth", async () => {
    const user = userEvent.setup();
    mount();
    push(studioDocument());
    const pages = () => within(screen.getByRole("navigation", { name: "Instrument pages" })).getAllByRole("button");
    expect(pages().map((b) => b.getAttribute("aria-pressed"))).toEqual(["true", "false", "false"]);

    await user.click(pages()[2]);
    expect(screen.getByText("This page is empty. Add a control below.")).toBeTruthy();
    expect(screen.getByRole("region", { name: "MIDI and tempo controls" })).toBeTruthy();

    const twoPages = studioDocument();
    twoPages.studio.pages = ["Play", "Voices"];
    push(twoPages);
    expect(pages().map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "true"]);
    expect(screen.getByRole("button", { name: "Mute air" })).toBeTruthy();

    push(synthDocument());
    push(studioDocument());
    expect(pages()[0].getAttribute("aria-pressed")).toBe("true");
  });

  it("sends a knob change as a whole-number tempo and shows it at once", async () => {
    const user = userEvent.setup();
    mount();
    push(studioDocument());
    backend.sent.length = 0;
    const tempo = screen.getByRole("slider", { name: "Tempo" });
    tempo.focus();
    await user.keyboard("{ArrowUp}");
    expect(backend.sent).toEqual([["control", { target: "tempo", value: 85 }]]);
    expect(tempo.getAttribute("aria-valuetext")).toBe("85");
    await user.keyboard("{Shift>}{ArrowDown}{/Shift}");
    expect(backend.sent.at(-1)).toEqual(["control", { target: "tempo", value: 75 }]);
  });

  it("turns a synth knob into one control event with the synth target", async () => {
    const user = userEvent.setup();
    mount();
    push(synthDocument());
    backend.sent.length = 0;
    const knobs = screen.getAllByRole("slider");
    expect(knobs.map((k) => k.getAttribute("aria-label"))).toEqual(["Pitch", "Shape", "Cutoff", "Level"]);
    knobs[2].focus();
    await user.keyboard("{End}");
    expect(backend.sent).toEqual([["control", { target: "synth.2.0", value: 1 }]]);
    expect(knobs[2].getAttribute("aria-valuenow")).toBe("100");
  });

  it("moves two synth knobs bound to the same value together", async () => {
    const user = userEvent.setup();
    mount();
    const document = synthDocument();
    document.synth.controls[3] = { label: "Pitch again", node: 1, parameter: 0 };
    push(document);
    backend.sent.length = 0;
    screen.getByRole("slider", { name: "Pitch" }).focus();
    await user.keyboard("{Home}");
    expect(screen.getByRole("slider", { name: "Pitch again" }).getAttribute("aria-valuenow")).toBe("0");
    expect(backend.sent).toEqual([
      ["control", { target: "synth.1.0", value: 0 }],
      ["control", { target: "synth.1.0", value: 0 }],
    ]);
  });
});
