// Drives the built faceplate.html in headless Chromium. A small server on 127.0.0.1 stands in for
// the editor's page server: it serves the page with a recording backend prepended, as the real one
// prepends its bridge, and the two material pictures. Screenshots go to artefacts/ (not committed).
//
//   npm run build && npm run e2e        (Chromium at /usr/bin/chromium, or CHROMIUM=...)

import { readFileSync, existsSync, mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { finishes, fullStudioCreation, fullSynthCreation, longName, studioCreation, synthCreation } from "./documents.mjs";

const pageDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const materials = join(pageDir, "..", "materials");
const artefacts = join(pageDir, "artefacts");
const html = readFileSync(join(pageDir, "dist", "faceplate.html"), "utf8");

// Records what the page sends; the test pushes "creation" through window.__push.
const stubBackend = `<script>
window.__sent = [];
(function () {
  var handlers = {};
  window.__JUCE__ = { backend: {
    addEventListener: function (name, handler) { (handlers[name] = handlers[name] || []).push(handler); },
    emitEvent: function (name, payload) { window.__sent.push([name, JSON.parse(JSON.stringify(payload))]); }
  } };
  window.__push = function (name, payload) { (handlers[name] || []).forEach(function (h) { h(payload); }); };
})();
</script>`;

const served = [];
const server = createServer((request, response) => {
  served.push(request.url);
  const pictures = { "/materials/aged-metal.png": "aged-metal.png", "/materials/machined-knob.png": "machined-knob.png" };
  if (request.url === "/") {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(stubBackend + html);
  } else if (pictures[request.url] && existsSync(join(materials, pictures[request.url]))) {
    response.writeHead(200, { "Content-Type": "image/png" });
    response.end(readFileSync(join(materials, pictures[request.url])));
  } else {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const root = `http://127.0.0.1:${server.address().port}/`;

// Stops everything even if a step hangs.
const watchdog = setTimeout(() => {
  console.error("faceplate e2e: timed out");
  process.exit(1);
}, 120_000);

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true });
let failed = false;

async function step(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failed = true;
    console.error(`not ok - ${name}\n${error.stack ?? error}`);
  }
}

async function open() {
  const page = await browser.newPage({ viewport: { width: 872, height: 700 } });
  page.on("pageerror", (error) => { failed = true; console.error("page error:", error.message); });
  await page.goto(root);
  await page.waitForFunction(() => window.__sent.some(([name]) => name === "ready"));
  return page;
}

const sent = (page) => page.evaluate(() => window.__sent);
const clearSent = (page) => page.evaluate(() => { window.__sent.length = 0; });
const push = (page, document) => page.evaluate((d) => window.__push("creation", d), document);

await step("start-up: height before any creation, then ready", async () => {
  const page = await open();
  await page.waitForFunction(() => window.__sent.length >= 2);
  // The observer reports asynchronously in a browser, so "ready" may come first.
  const events = await sent(page);
  assert.deepEqual(events.map(([name]) => name).sort(), ["height", "ready"]);
  assert.deepEqual(events.find(([name]) => name === "height"), ["height", { value: 0 }]);
  await page.close();
});

await step("synth plate: knob by mouse and keyboard, MIDI Out, height report", async () => {
  const page = await open();
  await push(page, synthCreation());
  const cutoff = page.getByRole("slider", { name: "Cutoff" });
  await cutoff.waitFor();
  await page.waitForFunction(() => window.__sent.some(([n, p]) => n === "height" && p.value > 300));
  // The reported height covers the plate and its 20-pixel margins, so the view cuts nothing off.
  const reported = (await sent(page)).filter(([n]) => n === "height").at(-1)[1].value;
  const plateBottom = await page.evaluate(() => document.querySelector(".synth-finished-panel").getBoundingClientRect().bottom);
  assert.equal(reported, Math.round(plateBottom) + 20);

  await clearSent(page);
  const box = await cutoff.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - 32, { steps: 4 });
  await page.mouse.up();
  let events = await sent(page);
  const last = events.at(-1);
  assert.equal(last[0], "control");
  assert.equal(last[1].target, "synth.2.0");
  assert.ok(Math.abs(last[1].value - 0.8) < 1e-9, `dragged to ${last[1].value}`);
  assert.equal(await cutoff.getAttribute("aria-valuenow"), "80");

  await clearSent(page);
  await page.keyboard.press("Shift+ArrowDown");
  events = await sent(page);
  assert.equal(events.length, 1);
  assert.ok(Math.abs(events[0][1].value - 0.7) < 1e-9);

  await clearSent(page);
  await page.getByRole("button", { name: "MIDI Out" }).click();
  assert.deepEqual(await sent(page), [["midiOut", { enabled: true }], ["tempoSync", { enabled: false }]]);
  await page.close();
});

await step("studio plate: selector by mouse and keyboard, switch, tempo sync and echo timing", async () => {
  const page = await open();
  await push(page, studioCreation());
  await page.getByRole("combobox", { name: "Key" }).waitFor();

  await clearSent(page);
  await page.getByRole("combobox", { name: "Key" }).click();
  await page.getByRole("option", { name: "F♯" }).click();
  assert.deepEqual(await sent(page), [["control", { target: "root", value: 6 }]]);
  assert.equal(await page.getByRole("combobox", { name: "Key" }).textContent(), "F♯");

  await clearSent(page);
  await page.getByRole("combobox", { name: "Scale" }).focus();
  await page.keyboard.press("ArrowDown");
  await page.getByRole("listbox").waitFor();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  assert.deepEqual(await sent(page), [["control", { target: "scale", value: 1 }]]);

  await clearSent(page);
  await page.getByRole("slider", { name: "Tempo" }).focus();
  await page.keyboard.press("ArrowUp");
  assert.deepEqual(await sent(page), [["control", { target: "tempo", value: 85 }]]);

  await page.getByRole("button", { name: "Voices" }).click();
  await clearSent(page);
  await page.getByRole("button", { name: "Mute air" }).click();
  assert.deepEqual(await sent(page), [["control", { target: "v3.mute", value: 0 }]]);

  await clearSent(page);
  await page.getByRole("button", { name: "Follow song tempo" }).click();
  assert.deepEqual(await sent(page), [["tempoSync", { enabled: true }]]);
  const echo = page.getByLabel("Faceplate echo timing");
  await echo.selectOption({ label: "1 bar" });
  assert.deepEqual(await sent(page), [["tempoSync", { enabled: true }]]);

  // The processor's answer: tempo now follows the host.
  const answer = studioCreation();
  answer.performance.tempoSync = true;
  answer.nativeHostTempo = 128.4;
  await push(page, answer);
  await page.getByRole("button", { name: "Play" }).click();
  await page.getByRole("slider", { name: "Tempo · SONG" }).waitFor();
  assert.match(await page.getByRole("button", { name: "Follow song tempo" }).textContent(), /Locked to 128 BPM/);
  await page.close();
});

await step("a long studio name ends in an ellipsis on one line", async () => {
  const page = await open();
  const long = studioCreation();
  long.name = "An Extraordinarily Long Creation Name That Cannot Fit";
  await push(page, long);
  const fits = await page.locator(".faceplate-header h1").evaluate((h1) => ({
    cut: h1.scrollWidth > h1.clientWidth,
    lines: Math.round(h1.getBoundingClientRect().height / parseFloat(getComputedStyle(h1).lineHeight)),
  }));
  assert.deepEqual(fits, { cut: true, lines: 1 });
  await page.close();
});

await step("knob focus ring: shown after a keyboard Tab, not after a mouse drag", async () => {
  const page = await open();
  await push(page, synthCreation());
  const knob = (name) => page.getByRole("slider", { name });
  await knob("Cutoff").waitFor();
  const ring = (name) => knob(name).evaluate((k) => ({
    focused: document.activeElement === k,
    visible: k.matches(":focus-visible"),
    outline: getComputedStyle(k).outlineStyle === "none" ? "none" : `${getComputedStyle(k).outlineWidth} ${getComputedStyle(k).outlineColor}`,
  }));
  const dragUp = async (name) => {
    const box = await knob(name).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - 24, { steps: 3 });
    await page.mouse.up();
  };
  const keyboardRing = { focused: true, visible: true, outline: "2px rgb(0, 239, 255)" };
  const noRing = { focused: true, visible: false, outline: "none" };

  // A drag on a fresh page, then Tab to the next knob, then a drag while keyboard focus is shown.
  await dragUp("Shape");
  assert.deepEqual(await ring("Shape"), noRing);
  await page.keyboard.press("Tab");
  assert.deepEqual(await ring("Cutoff"), keyboardRing);
  await dragUp("Level");
  assert.deepEqual(await ring("Level"), noRing);
  await page.keyboard.press("Shift+Tab");
  assert.deepEqual(await ring("Cutoff"), keyboardRing);
  await page.close();
});

await step("studio grid at full capacity: a mixed row's captions and widgets line up", async () => {
  const page = await open();
  const full = fullStudioCreation();
  await push(page, full);
  for (const name of full.studio.pages) {
    await page.getByRole("button", { name }).click();
    const cells = await page.locator(".bound-control").evaluateAll((cells) => cells.map((cell) => {
      const caption = cell.querySelector(".hardware-label, label > span");
      const widget = cell.querySelector(".knob-ticks, .panel-switch, .hardware-selector, .instrument-display");
      const style = getComputedStyle(caption);
      return {
        kind: widget.className.split(" ")[0],
        row: Math.round(cell.getBoundingClientRect().top),
        captionTop: Math.round(caption.getBoundingClientRect().top),
        captionHeight: Math.round(caption.getBoundingClientRect().height),
        widgetTop: Math.round(widget.getBoundingClientRect().top),
        caption: [style.whiteSpace, style.textOverflow, style.fontWeight, style.fontSize, style.letterSpacing, style.textTransform].join(" "),
        cut: caption.scrollWidth > caption.clientWidth,
      };
    }));
    assert.equal(cells.length, 6, name);
    assert.deepEqual(new Set(cells.map((c) => c.kind)), new Set(["knob-ticks", "hardware-selector", "panel-switch", "instrument-display"]));
    for (const row of new Set(cells.map((c) => c.row))) {
      const inRow = cells.filter((c) => c.row === row);
      assert.ok(inRow.length > 1, `row at ${row} on ${name} has ${inRow.length} control`);
      for (const key of ["captionTop", "captionHeight", "widgetTop", "caption"])
        assert.equal(new Set(inRow.map((c) => c[key])).size, 1, `${key} differs in the row at ${row} on ${name}: ${JSON.stringify(inRow)}`);
    }
    // 24-character labels do not fit a quarter of the plate: every one is cut the same way.
    assert.ok(cells.every((c) => c.cut && c.caption.startsWith("nowrap ellipsis")), JSON.stringify(cells));
  }
  await page.close();
});

await step("synth plate with an 80-character name: the maker line stays on one line beside the name", async () => {
  const page = await open();
  for (const name of [longName, "W".repeat(80)]) {
    const creation = fullSynthCreation();
    creation.name = name;
    await push(page, creation);
    await page.getByRole("heading", { name }).waitFor();
    const header = await page.locator(".synth-finished-panel header").evaluate((header) => {
      const box = (e) => e.getBoundingClientRect();
      const [h2, maker] = [header.querySelector("h2"), header.querySelector("span")];
      const lineHeight = parseFloat(getComputedStyle(maker).lineHeight) || parseFloat(getComputedStyle(maker).fontSize) * 1.15;
      return {
        makerLines: Math.round(box(maker).height / lineHeight),
        makerText: maker.textContent,
        gap: Math.round(box(maker).left - box(h2).right),
        nameInside: box(h2).left >= box(header).left && h2.scrollWidth <= h2.clientWidth,
        makerInside: box(maker).right <= box(header).right + 0.5,
      };
    });
    assert.deepEqual(header, { makerLines: 1, makerText: "ZEVRIN · YOUR INSTRUMENT", gap: header.gap, nameInside: true, makerInside: true }, name);
    assert.ok(header.gap >= 20, `${header.gap} pixels between name and maker line`);
  }
  await page.close();
});

await step("screenshots of both plates in every finish", async () => {
  mkdirSync(artefacts, { recursive: true });
  const page = await open();
  for (const [name, faceplate] of finishes) {
    for (const [kind, make] of [["synth", synthCreation], ["studio", studioCreation]]) {
      await push(page, kind === "synth" ? synthCreation() : studioCreation());
      await push(page, make(faceplate));
      await page.waitForTimeout(100);
      const height = await page.evaluate(() => document.getElementById("root").scrollHeight);
      await page.setViewportSize({ width: 872, height: Math.max(300, height) });
      await page.screenshot({ path: join(artefacts, `${kind}-${name}.png`) });
    }
  }
  // The second page (switch, selector, knob) with tempo sync on and keyboard focus on a knob.
  const synced = studioCreation({ finish: "grey" });
  synced.performance.tempoSync = true;
  await push(page, synced);
  await page.getByRole("button", { name: "Voices" }).click();
  await page.getByRole("slider", { name: "Sway" }).focus();
  await page.keyboard.press("ArrowUp");
  await page.waitForTimeout(100);
  await page.setViewportSize({ width: 872, height: await page.evaluate(() => document.getElementById("root").scrollHeight) });
  await page.screenshot({ path: join(artefacts, "studio-voices-focus.png") });
  await page.getByRole("button", { name: "Play" }).click();

  // An open selector, to see the pop-up.
  await push(page, studioCreation({ finish: "silver" }));
  await page.setViewportSize({ width: 872, height: 700 });
  await page.getByRole("combobox", { name: "Key" }).click();
  await page.getByRole("listbox").waitFor();
  await page.waitForTimeout(200);
  await page.screenshot({ path: join(artefacts, "studio-selector-open.png") });
  await page.close();
});

await step("screenshots at full capacity: longest names and labels, four pages of six controls", async () => {
  mkdirSync(artefacts, { recursive: true });
  const page = await open();
  const fit = async () =>
    page.setViewportSize({ width: 872, height: Math.max(300, await page.evaluate(() => document.getElementById("root").scrollHeight)) });
  for (const finish of ["dark", "silver"]) {
    await push(page, fullSynthCreation({ finish }));
    await page.getByRole("slider", { name: "Pitch of the oscillators" }).waitFor();
    await fit();
    await page.screenshot({ path: join(artefacts, `full-synth-${finish}.png`) });
  }
  await push(page, fullStudioCreation({ finish: "aged" }));
  for (const [index, name] of fullStudioCreation().studio.pages.entries()) {
    await page.getByRole("button", { name }).click();
    await fit();
    await page.screenshot({ path: join(artefacts, `full-studio-page${index + 1}.png`) });
  }
  await page.close();
});

await step("the page fetched nothing but itself and the two materials", async () => {
  // Chromium asks for a favicon on its own; the page itself names none.
  const others = served.filter((url) => url !== "/" && url !== "/favicon.ico" && !url.startsWith("/materials/"));
  assert.deepEqual(others, []);
  assert.ok(served.includes("/materials/aged-metal.png") && served.includes("/materials/machined-knob.png"));
});

await browser.close();
server.close();
clearTimeout(watchdog);
process.exit(failed ? 1 : 0);
