// Drives the built faceplate.html through the real bridge: the bridge host program (a real
// instrument processor with the page server and its listeners, no window) serves the page, and
// headless Chromium turns knobs, picks selector entries and flips the performance switches. Every
// check reads the processor's answer: the next "creation" push, which carries the exported
// document. Screenshots go to artefacts/ (not committed).
//
//   ZEVRIN_BRIDGE_HOST=<build>/tests/zevrin_bridge_host npm run e2e:bridge   (after npm run build)

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { asCreationFile, fullStudioCreation, fullSynthCreation, longName } from "./documents.mjs";

const pageDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const pageFile = join(pageDir, "dist", "faceplate.html");
const artefacts = join(pageDir, "artefacts");
const hostProgram = process.env.ZEVRIN_BRIDGE_HOST;
const waitLimit = 10_000;

if (!hostProgram) {
  console.error("set ZEVRIN_BRIDGE_HOST to the zevrin_bridge_host program");
  process.exit(2);
}

const watchdog = setTimeout(() => {
  console.error("bridge e2e: timed out");
  process.exit(1);
}, 240_000);

// One bridge host; it ends itself when its stdin closes or after --seconds.
function startHost(creation) {
  const child = spawn(hostProgram, ["--page", pageFile, "--creation", creation, "--seconds", "120"],
                      { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let pending = "";
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf("\n")) >= 0) {
      lines.push(pending.slice(0, end));
      pending = pending.slice(end + 1);
    }
  });
  const waitForLine = async (pattern, from = 0) => {
    const start = Date.now();
    for (;;) {
      const line = lines.slice(from).find((l) => pattern.test(l));
      if (line)
        return line;
      if (Date.now() - start > waitLimit || child.exitCode !== null)
        throw new Error(`no line matching ${pattern}:\n${lines.join("\n")}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  };
  return {
    lines,
    waitForLine,
    root: waitForLine(/^url /).then((line) => line.slice(4)),
    stop() { child.stdin.end(); child.kill("SIGTERM"); },
  };
}

// Records what the page sends and every "creation" it receives, by wrapping the backend that the
// bridge's own script installs.
function recordBridge() {
  window.__creations = [];
  window.__sent = [];
  let value;
  Object.defineProperty(window, "__JUCE__", {
    configurable: true,
    get() { return value; },
    set(v) {
      value = v;
      const backend = v && v.backend;
      if (!backend)
        return;
      const add = backend.addEventListener.bind(backend);
      backend.addEventListener = (name, handler) => add(name, (payload) => {
        if (name === "creation")
          window.__creations.push(JSON.parse(JSON.stringify(payload)));
        handler(payload);
      });
      const emit = backend.emitEvent.bind(backend);
      backend.emitEvent = (name, payload) => {
        window.__sent.push([name, JSON.parse(JSON.stringify(payload))]);
        emit(name, payload);
      };
    },
  });
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true });
let failed = false;
const hosts = [];

async function step(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failed = true;
    console.error(`not ok - ${name}\n${error.stack ?? error}`);
  }
}

async function open(creation) {
  const host = startHost(creation);
  hosts.push(host);
  const root = await host.root;
  const page = await browser.newPage({ viewport: { width: 872, height: 700 } });
  const materials = [];
  page.on("pageerror", (error) => { failed = true; console.error("page error:", error.message); });
  page.on("response", (response) => {
    if (/\/materials\/[a-z-]+\.png$/.test(response.url()))
      materials.push(response.status());
  });
  await page.addInitScript(recordBridge);
  await page.goto(root);
  await page.waitForFunction(() => window.__creations.length > 0, null, { timeout: waitLimit });
  return { host, page, materials };
}

const creationCount = (page) => page.evaluate(() => window.__creations.length);

// Waits for a "creation" push after `from` whose document passes the check (a function's source,
// run in the page, so it can use only its argument).
async function answer(page, from, check) {
  await page.waitForFunction(([n, source]) => window.__creations.slice(n).some(new Function("d", `return (${source})(d);`)),
                             [from, check.toString()], { timeout: waitLimit });
  return page.evaluate(() => window.__creations.at(-1));
}

async function dragUp(page, locator, pixels) {
  const box = await locator.boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - pixels, { steps: 4 });
  await page.mouse.up();
}

await step("studio creation: knob by keyboard and mouse, selector, MIDI Out and Follow song tempo", async () => {
  const { host, page, materials } = await open("studio");
  const first = await page.evaluate(() => window.__creations[0]);
  assert.equal(first.name, "Spool Garden");
  assert.equal(typeof first.nativeHostTempo, "number");
  await page.locator(".user-faceplate").waitFor();

  // The editor learns the rendered height (clamped to 300..1000).
  const height = await page.evaluate(() => document.getElementById("root").scrollHeight);
  await host.waitForLine(new RegExp(`^event height ready=1 height=${Math.min(1000, Math.max(300, height))}$`));
  assert.ok(materials.length >= 2 && materials.every((status) => status === 200), `materials: ${materials}`);

  let from = await creationCount(page);
  await page.getByRole("slider", { name: "Tempo" }).focus();
  await page.keyboard.press("ArrowUp");
  let document = await answer(page, from, `(d) => d.generator.tempo === ${first.generator.tempo + 1}`);
  assert.equal(await page.getByRole("slider", { name: "Tempo" }).getAttribute("aria-valuetext"), String(first.generator.tempo + 1));

  // Echo time is bus A's first module value: 16 pixels up adds a tenth.
  const echoBefore = first.studio.buses[0][0].values[0];
  from = await creationCount(page);
  await dragUp(page, page.getByRole("slider", { name: "Echo time" }), 16);
  // Each step of the drag is pushed back; a loaded machine can show the steps before the last.
  document = await answer(page, from, `(d) => Math.abs(d.studio.buses[0][0].values[0] - ${echoBefore + 0.1}) < 1e-9`);
  assert.ok(Math.abs(document.studio.buses[0][0].values[0] - (echoBefore + 0.1)) < 1e-9, JSON.stringify(document.studio.buses[0]));

  from = await creationCount(page);
  await page.getByRole("combobox", { name: "Key" }).click();
  await page.getByRole("option", { name: "F♯" }).click();
  document = await answer(page, from, (d) => d.generator.root === 6);
  assert.equal(await page.getByRole("combobox", { name: "Key" }).textContent(), "F♯");

  from = await creationCount(page);
  await page.getByRole("button", { name: "MIDI Out" }).click();
  document = await answer(page, from, (d) => d.performance && d.performance.midiOut === true);
  assert.equal(document.performance.tempoSync, false);

  from = await creationCount(page);
  await page.getByRole("button", { name: "Follow song tempo" }).click();
  document = await answer(page, from, (d) => d.performance && d.performance.tempoSync === true);
  assert.equal(await page.getByRole("button", { name: "Follow song tempo" }).getAttribute("aria-pressed"), "true");
  await page.getByLabel("Faceplate echo timing").waitFor();

  // Earlier edits are all still in the processor's document.
  assert.equal(document.generator.root, 6);
  assert.equal(document.generator.tempo, first.generator.tempo + 1);
  assert.equal(document.performance.midiOut, true);

  const sentNames = await page.evaluate(() => window.__sent.map(([name]) => name));
  assert.deepEqual([...new Set(sentNames)].sort(), ["control", "height", "midiOut", "ready", "tempoSync"]);
  await page.close();
  host.stop();
});

await step("synth creation: knob by mouse and keyboard, MIDI Out", async () => {
  const { host, page } = await open("synth");
  const first = await page.evaluate(() => window.__creations[0]);
  const cutoffNode = () => first.synth.controls.find((c) => c.label === "Cutoff");
  const { node, parameter } = cutoffNode();
  const value = (d) => d.synth.nodes.find((n) => n.id === node).values[parameter];
  const start = value(first);

  const knob = page.getByRole("slider", { name: "Cutoff" });
  let from = await creationCount(page);
  await dragUp(page, knob, 32);
  const source = `(d) => Math.abs(d.synth.nodes.find((n) => n.id === ${node}).values[${parameter}] - ${start + 0.2}) < 1e-3`;
  let document = await answer(page, from, source);
  // The processor holds the value after its round trip through the host parameter.
  assert.ok(Math.abs(value(document) - (start + 0.2)) < 1e-3, `cutoff ${value(document)}`);

  from = await creationCount(page);
  await page.keyboard.press("Shift+ArrowDown");
  document = await answer(page, from,
    `(d) => Math.abs(d.synth.nodes.find((n) => n.id === ${node}).values[${parameter}] - ${start + 0.1}) < 1e-3`);
  assert.equal(await knob.getAttribute("aria-valuenow"), String(Math.round(value(document) * 100)));

  from = await creationCount(page);
  await page.getByRole("button", { name: "MIDI Out" }).click();
  document = await answer(page, from, (d) => d.performance && d.performance.midiOut === true);
  assert.equal(document.performance.tempoSync, false);
  await page.close();
  host.stop();
});

await step("screenshots of synth and studio creations in every finish through the bridge", async () => {
  mkdirSync(artefacts, { recursive: true });
  const folder = mkdtempSync(join(tmpdir(), "zevrin-page-"));
  try {
    for (const kind of ["synth", "studio"]) {
      const { host, page } = await open(kind);
      const document = await page.evaluate(() => window.__creations[0]);
      await page.close();
      host.stop();
      delete document.nativeHostTempo;

      for (const finish of ["aged", "dark", "gold", "silver", "grey", "custom"]) {
        document.appearance.faceplate = {
          finish, fit: "cover", text: "light", opacity: 0.75, x: 50, y: 50, colour: "#2a4a3a", image: "", imageName: "",
        };
        const file = join(folder, `${kind}-${finish}.json`);
        writeFileSync(file, JSON.stringify(document));
        const shown = await open(file);
        await shown.page.locator(kind === "synth" ? ".synth-finished-panel" : ".user-faceplate").waitFor();
        await shown.page.waitForTimeout(300);
        const height = await shown.page.evaluate(() => document.getElementById("root").scrollHeight);
        await shown.page.setViewportSize({ width: 872, height });
        await shown.page.screenshot({ path: join(artefacts, `bridge-${kind}-${finish}.png`) });
        assert.ok(shown.materials.length >= 2 && shown.materials.every((s) => s === 200));
        await shown.page.close();
        shown.host.stop();
      }
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

// The full-capacity documents of the stub run's screenshots are creations a player takes: loaded
// here the way a creation file is, they come back from the processor with their longest texts.
await step("full-capacity synth and studio documents load as creations, with their screenshots", async () => {
  mkdirSync(artefacts, { recursive: true });
  const folder = mkdtempSync(join(tmpdir(), "zevrin-page-"));
  try {
    const documents = [["synth", fullSynthCreation({ finish: "dark" })], ["studio", fullStudioCreation({ finish: "aged" })]];
    for (const [kind, creation] of documents) {
      const file = join(folder, `full-${kind}.json`);
      writeFileSync(file, asCreationFile(creation));
      const { host, page } = await open(file);
      const loaded = await page.evaluate(() => window.__creations.at(-1));
      assert.equal(loaded.name, longName);
      const labels = (loaded.synth ?? loaded.studio).controls.map((c) => c.label);
      assert.deepEqual(labels, (creation.synth ?? creation.studio).controls.map((c) => c.label));
      if (kind === "studio")
        assert.deepEqual(loaded.studio.pages, creation.studio.pages);
      await page.locator(kind === "synth" ? ".synth-finished-panel" : ".user-faceplate").waitFor();
      const height = await page.evaluate(() => document.getElementById("root").scrollHeight);
      await page.setViewportSize({ width: 872, height });
      await page.screenshot({ path: join(artefacts, `bridge-full-${kind}.png`) });
      await page.close();
      host.stop();
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

await browser.close();
for (const host of hosts)
  host.stop();
clearTimeout(watchdog);
process.exit(failed ? 1 : 0);
