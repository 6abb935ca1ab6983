import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { faceplateStyle } from "../src/look";
import { SynthFinishedPanel } from "../src/SynthFinishedPanel";
import { UserFaceplate } from "../src/UserFaceplate";
import { studioDocument, synthDocument } from "./fixtures";

const withFaceplate = (faceplate: object) => ({ appearance: { accent: "#fff", faceplate } });
const style = (document: object) => faceplateStyle(document) as Record<string, unknown>;
const lightEmboss = "0 1px 1px #ffffff66";
const darkShadow = "0 1px 3px #000,0 -1px 1px #0009";

describe("faceplate style", () => {
  it("draws the aged finish with its ink and the light emboss when the document has no faceplate", () => {
    const s = style({ appearance: { accent: "#fff" } });
    expect(s["--face-surface"]).toBe("linear-gradient(120deg,#ccc5a226,#25231e15 45%,#17140e55)");
    expect(s["--face-ink"]).toBe("#151817");
    expect(s["--face-edge"]).toBe("#80715c");
    expect(s["--face-text-shadow"]).toBe(lightEmboss);
    expect(s["--face-image"]).toBe("none");
    expect([s["--face-fit"], s["--face-opacity"], s["--face-position"]]).toEqual(["cover", 0.75, "50% 50%"]);
  });

  it.each([
    ["aged", "#151817", lightEmboss],
    ["dark", "#e3edf1", darkShadow],
    ["gold", "#292014", lightEmboss],
    ["silver", "#17252d", lightEmboss],
    ["grey", "#f4f6f6", darkShadow],
    ["brass", "#151817", lightEmboss],
  ])("finish %s inks %s", (finish, ink, shadow) => {
    const s = style(withFaceplate({ finish }));
    expect(s["--face-ink"]).toBe(ink);
    expect(s["--face-text-shadow"]).toBe(shadow);
  });

  it("paints a custom plate flat in its colour with the chosen ink", () => {
    const dark = style(withFaceplate({ finish: "custom", colour: "#204060", text: "dark" }));
    expect(dark["--face-surface"]).toBe("linear-gradient(#204060,#204060)");
    expect(dark["--face-ink"]).toBe("#172029");
    expect(dark["--face-text-shadow"]).toBe(lightEmboss);
    const light = style(withFaceplate({ finish: "custom", colour: "#204060", text: "light" }));
    expect(light["--face-ink"]).toBe("#f0f5f7");
    expect(light["--face-text-shadow"]).toBe(darkShadow);
  });

  it("shows the author's picture only under the custom finish", () => {
    const picture = { image: "data:image/png;base64,AAAA", fit: "contain", x: 0, y: 100, opacity: 0.4 };
    const custom = style(withFaceplate({ finish: "custom", ...picture }));
    expect(custom["--face-image"]).toBe('url("data:image/png;base64,AAAA")');
    expect([custom["--face-fit"], custom["--face-opacity"], custom["--face-position"]]).toEqual(["contain", 0.4, "0% 100%"]);
    expect(style(withFaceplate({ finish: "gold", ...picture }))["--face-image"]).toBe("none");
  });

  it("keeps a picture address inside its url()", () => {
    const s = style(withFaceplate({ finish: "custom", image: 'data:x");background:red;("' }));
    expect(s["--face-image"]).toBe('url("data:x\\22 );background:red;(\\22 ")');
  });
});

describe("plates", () => {
  it("sets the style on the synth plate and shows knobs in control order whatever the node order", () => {
    const { container } = render(<SynthFinishedPanel document={synthDocument()} edit={() => {}} />);
    const plate = container.querySelector<HTMLElement>(".synth-finished-panel")!;
    expect(plate.style.getPropertyValue("--face-ink")).toBe("#151817");
    expect(plate.firstElementChild!.className).toBe("faceplate-image-layer");
    expect(plate.querySelector("header h2")!.textContent).toBe("Glass Pluck");
    expect(plate.querySelector("header span")!.textContent).toBe("ZEVRIN · YOUR INSTRUMENT");
    const knobs = [...plate.querySelectorAll(".synth-macros .hardware-control output")].map((o) => o.textContent);
    expect(knobs).toEqual(["50%", "20%", "60%", "80%"]);
  });

  it("lays out the studio plate with screws, header, tabs, grid and performance section", () => {
    const { container } = render(<UserFaceplate document={studioDocument()} edit={() => {}} />);
    const plate = container.querySelector("section.photoreal-plugin.custom-instrument.user-faceplate")!;
    expect([...plate.children].map((c) => c.className)).toEqual([
      "faceplate-image-layer", "screw screw-tl", "screw screw-tr", "screw screw-bl", "screw screw-br",
      "faceplate-header", "instrument-pages", "custom-controls", "faceplate-performance",
    ]);
    expect(plate.querySelector("h1")!.getAttribute("title")).toBe("Spool Garden");
    expect(plate.querySelector(".faceplate-header p")!.textContent).toBe("YOUR INSTRUMENT · YOUR CONTROLS");
    expect(plate.querySelector(".plate-maker")!.textContent).toBe("ZEVRIN INSTRUMENTSINSTRUMENT DESIGNER");
    expect(plate.querySelectorAll(".custom-controls > .bound-control")).toHaveLength(4);
  });
});
