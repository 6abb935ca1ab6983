import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { BoundControl, type StudioControl } from "../src/BoundControl";
import type { Doc } from "../src/document";
import { HardwareControl } from "../src/HardwareControl";
import { HardwareSelector } from "../src/HardwareSelector";
import { studioDocument } from "./fixtures";

// A knob that keeps its own value, as the faceplates do through the document.
function Knob({ start, step, onChange }: { start: number; step?: number; onChange: (v: number) => void }) {
  const [value, setValue] = useState(start);
  return (
    <HardwareControl
      label="Drive"
      value={value}
      keyboardStep={step}
      onChange={(v) => { onChange(v); setValue(v); }}
    />
  );
}

const knob = () => screen.getByRole("slider", { name: "Drive" });
const rotation = () => knob().style.getPropertyValue("--rotation");

async function drag(dy: number) {
  const user = userEvent.setup();
  await user.pointer([
    { keys: "[MouseLeft>]", target: knob(), coords: { clientX: 50, clientY: 500 } },
    { target: knob(), coords: { clientX: 90, clientY: 500 + dy / 2 } },
    { target: knob(), coords: { clientX: 10, clientY: 500 + dy } },
    { keys: "[/MouseLeft]", target: knob() },
  ]);
}

describe("HardwareControl", () => {
  it.each([[0, "-135deg", "0 percent"], [0.5, "0deg", "50 percent"], [1, "135deg", "100 percent"]])(
    "at %s points to %s", (value, angle, text) => {
      render(<HardwareControl label="Drive" value={value} onChange={() => {}} />);
      expect(rotation()).toBe(angle);
      expect(knob().getAttribute("aria-valuetext")).toBe(text);
      expect(knob().tabIndex).toBe(0);
    });

  it("shows a display text in place of the percentage", () => {
    const { container } = render(<HardwareControl label="Drive" value={0.2} displayText="Saw" onChange={() => {}} />);
    expect(container.querySelector("output")!.textContent).toBe("Saw");
    expect(knob().getAttribute("aria-valuetext")).toBe("Saw");
  });

  it.each([
    [0.25, -80, 0.75],
    [0.25, -400, 1],
    [0, 120, 0],
  ])("dragging from %s by %s pixels ends at %s, measured from the drag's start", async (start, dy, end) => {
    const changes = vi.fn();
    render(<Knob start={start} onChange={changes} />);
    await drag(dy);
    expect(changes).toHaveBeenLastCalledWith(end);
    expect(changes.mock.calls.every(([v]) => v >= 0 && v <= 1)).toBe(true);
    expect(document.activeElement).toBe(knob());
  });

  it("forgets the drag on pointer up", async () => {
    const changes = vi.fn();
    render(<Knob start={0.5} onChange={changes} />);
    await drag(-16);
    changes.mockClear();
    await userEvent.setup().pointer({ target: knob(), coords: { clientX: 50, clientY: 100 } });
    expect(changes).not.toHaveBeenCalled();
  });

  it.each([
    [0.995, "{ArrowRight}", 1],
    [0.5, "{Shift>}{ArrowUp}{/Shift}", 0.6],
    [0.5, "{ArrowDown}", 0.49],
    [0.5, "{Shift>}{ArrowLeft}{/Shift}", 0.4],
    [0.005, "{ArrowLeft}", 0],
    [0.7, "{Home}", 0],
    [0.2, "{End}", 1],
  ])("from %s the keys %s give %s", async (start, keys, end) => {
    const changes = vi.fn();
    render(<Knob start={start} onChange={changes} />);
    knob().focus();
    await userEvent.setup().keyboard(keys);
    expect(changes).toHaveBeenCalledTimes(1);
    expect(changes.mock.calls[0][0]).toBeCloseTo(end, 10);
  });

  it("suppresses the default action of its keys only", () => {
    render(<HardwareControl label="Drive" value={0.5} onChange={() => {}} />);
    const press = (key: string) => {
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      knob().dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End"].map(press)).toEqual(Array(6).fill(true));
    expect(["Tab", "PageUp", "a", "Enter"].map(press)).toEqual(Array(4).fill(false));
  });
});

describe("HardwareSelector", () => {
  const names = (n: number) => Array.from({ length: n }, (_, i) => `Option ${i}`);

  it.each([[11, "3"], [9, "3"], [8, "2"], [7, "2"], [6, "2"], [5, "1"], [4, "1"]])(
    "with %s options lays them out in %s columns", async (count, columns) => {
      const user = userEvent.setup();
      render(<HardwareSelector label="Source" value={0} options={names(count)} onChange={() => {}} />);
      await user.click(screen.getByRole("combobox", { name: "Source" }));
      const list = await screen.findByRole("listbox");
      expect(list.getAttribute("data-columns")).toBe(columns);
      expect(list.classList.contains("hardware-selector-options")).toBe(true);
      expect(within(list).getAllByRole("option")).toHaveLength(count);
    });

  it("shows the chosen label and passes a clicked option's index on", async () => {
    const user = userEvent.setup();
    const changes = vi.fn();
    render(<HardwareSelector label="Key" value={2} options={["C", "C♯", "D", "E♭"]} accent="#ff8800" onChange={changes} />);
    const trigger = screen.getByRole("combobox", { name: "Key" });
    expect(trigger.tagName).toBe("BUTTON");
    expect(trigger.classList.contains("hardware-selector")).toBe(true);
    expect(trigger.querySelector(".hardware-selector-value")!.textContent).toBe("D");
    expect(trigger.querySelector("svg.hardware-selector-arrow")).not.toBeNull();

    // A press opens the menu on the next animation frame, not during the click itself.
    await user.click(trigger);
    const selected = await screen.findByRole("option", { name: "D" });
    const menu = document.querySelector(".hardware-selector-menu")!;
    expect(menu.querySelector(".hardware-selector-caption")!.textContent).toBe("Key");
    expect((menu.closest(".hardware-selector-positioner") as HTMLElement).style.getPropertyValue("--panel-light")).toBe("#ff8800");
    expect(selected.querySelector(".hardware-selector-check svg")).not.toBeNull();
    expect(screen.getByRole("option", { name: "C" }).querySelector(".hardware-selector-check")).toBeNull();

    await user.click(screen.getByRole("option", { name: "E♭" }));
    expect(changes).toHaveBeenCalledWith(3);
  });

  it("is driven by the keyboard", async () => {
    const user = userEvent.setup();
    const changes = vi.fn();
    render(<HardwareSelector label="Key" value={0} options={["C", "D", "E"]} onChange={changes} />);
    screen.getByRole("combobox", { name: "Key" }).focus();
    await user.keyboard("{ArrowDown}");
    await screen.findByRole("listbox");
    await user.keyboard("{ArrowDown}{ArrowDown}{Enter}");
    expect(changes).toHaveBeenLastCalledWith(2);
  });
});

describe("BoundControl", () => {
  function bound(control: Partial<StudioControl>, document: Doc = studioDocument()) {
    const changes = vi.fn();
    const full = { kind: "knob", label: "Control", target: "tempo", page: 0, ...control };
    const view = render(<BoundControl document={document} control={full} onChange={changes} />);
    return { changes, ...view };
  }

  it("moves a tempo knob by one beat per minute per arrow key", async () => {
    const { changes } = bound({ label: "Tempo" });
    screen.getByRole("slider", { name: "Tempo" }).focus();
    await userEvent.setup().keyboard("{ArrowUp}");
    expect(changes.mock.calls[0][0]).toBeCloseTo(85, 9);
  });

  it("shows a choice target's label on a knob", () => {
    const { container } = bound({ label: "Sound", target: "v2.source" });
    expect(container.querySelector("output")!.textContent).toBe("Saw");
  });

  it("writes plain numbers with at most two decimals", () => {
    const document = studioDocument();
    document.studio.modulations[0].depth = 0.333;
    const { container } = bound({ kind: "display", label: "Sway", target: "mod.0.depth" }, document);
    expect(container.querySelector("output.instrument-display")!.textContent).toBe("0.33");
  });

  it("locks a tempo knob to the host tempo while following it", async () => {
    const document = studioDocument();
    document.performance.tempoSync = true;
    document.nativeHostTempo = 128.4;
    const { changes, container } = bound({ label: "Tempo" }, document);
    const knob = screen.getByRole("slider", { name: "Tempo · SONG" });
    expect(container.querySelector("output")!.textContent).toBe("128.4");
    knob.focus();
    await userEvent.setup().keyboard("{ArrowUp}");
    await userEvent.setup().pointer([
      { keys: "[MouseLeft>]", target: knob, coords: { clientY: 300 } },
      { target: knob, coords: { clientY: 200 } },
      { keys: "[/MouseLeft]", target: knob },
    ]);
    expect(changes).not.toHaveBeenCalled();
  });

  it("shows a muted voice's switch as on and sends 0 when clicked", async () => {
    const { changes } = bound({ kind: "switch", label: "Mute air", target: "v3.mute" });
    const button = screen.getByRole("button", { name: "Mute air" });
    expect(button.className).toBe("panel-switch on");
    expect(button.getAttribute("aria-pressed")).toBe("true");
    expect(button.textContent).toBe("ON");
    await userEvent.setup().click(button);
    expect(changes).toHaveBeenCalledWith(0);
  });

  it("sends 1 from a switch that is off", async () => {
    const { changes } = bound({ kind: "switch", label: "Mute bass", target: "v0.mute" });
    await userEvent.setup().click(screen.getByRole("button", { name: "Mute bass" }));
    expect(changes).toHaveBeenCalledWith(1);
  });

  it("offers a selector bound to the key with twelve options in three columns", async () => {
    const { changes } = bound({ kind: "selector", label: "Key", target: "root" });
    const user = userEvent.setup();
    await user.click(screen.getByRole("combobox", { name: "Key" }));
    const list = await screen.findByRole("listbox");
    expect(within(list).getAllByRole("option").map((o) => o.textContent)).toEqual(
      ["C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "A♭", "A", "B♭", "B"]);
    expect(list.getAttribute("data-columns")).toBe("3");
    await user.click(screen.getByRole("option", { name: "F♯" }));
    expect(changes).toHaveBeenCalledWith(6);
  });

  it("takes no input on a display", () => {
    const { container } = bound({ kind: "display", label: "Drive", target: "fx.0.0" });
    expect(container.querySelector("output.instrument-display")!.textContent).toBe("0.25");
    expect(screen.queryByRole("slider")).toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
  });
});
