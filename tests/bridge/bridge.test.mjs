// The faceplate bridge as a page meets it: the bridge host (a real instrument processor with the
// page server and the five listeners, no window) serves the test page, and headless Chromium
// drives it through window.__JUCE__.backend exactly as the faceplate page does.
//
//   ZEVRIN_BRIDGE_HOST=<build>/tests/zevrin_bridge_host node --test bridge.test.mjs
//
// A screenshot of the page goes to artefacts/ (not kept in the repository).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const hostProgram = process.env.ZEVRIN_BRIDGE_HOST;
const chromiumPath = process.env.ZEVRIN_CHROMIUM || "/usr/bin/chromium";
const waitLimit = 10_000;

// The host program, with its stdout lines kept for the tests to wait on.
class BridgeHost {
  constructor(creation) {
    this.lines = [];
    this.waiters = [];
    this.process = spawn(hostProgram, ["--page", path.join(here, "page", "index.html"),
                                       "--creation", creation, "--seconds", "300"],
                         { stdio: ["pipe", "pipe", "inherit"] });
    let pending = "";
    this.process.stdout.on("data", (chunk) => {
      pending += chunk.toString();
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        this.lines.push(pending.slice(0, end));
        pending = pending.slice(end + 1);
        this.waiters = this.waiters.filter((w) => !w());
      }
    });
  }

  // Resolves with the first line at or after index `from` that matches.
  waitForLine(pattern, from = 0) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const index = this.lines.findIndex((line, i) => i >= from && pattern.test(line));
        if (index < 0) return false;
        clearTimeout(timer);
        resolve({ line: this.lines[index], index });
        return true;
      };
      const timer = setTimeout(() => reject(new Error(`no line matching ${pattern} from ${from}:\n`
                                                      + this.lines.join("\n"))), waitLimit);
      if (!check()) this.waiters.push(check);
    });
  }

  stop() {
    this.process.stdin.end();
    this.process.kill("SIGTERM");
  }
}

function request(url, { method = "GET", host, body } = {}) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const headers = {};
    if (host !== undefined) headers.Host = host;
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const req = http.request({ hostname: target.hostname, port: target.port, path: target.pathname,
                               method, headers }, (res) => {
      let text = "";
      res.on("data", (d) => { text += d; });
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

let host, browser, page, root;

const emit = (name, payload) => page.evaluate(([n, p]) => window.__JUCE__.backend.emitEvent(n, p), [name, payload]);
const creations = () => page.evaluate(() => window.__creations.length);
const lastCreation = () => page.evaluate(() => window.__creations[window.__creations.length - 1]);
const waitForCreations = (count) =>
  page.waitForFunction((n) => window.__creations.length >= n, count, { timeout: waitLimit });

async function emitAndWaitForListener(name, payload) {
  const from = host.lines.length;
  await emit(name, payload);
  return (await host.waitForLine(new RegExp(`^event ${name} `), from)).line;
}

before(async () => {
  assert.ok(hostProgram, "set ZEVRIN_BRIDGE_HOST to the zevrin_bridge_host program");
  host = new BridgeHost("studio");
  root = (await host.waitForLine(/^url /)).line.slice(4);
  browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"] });
  page = await browser.newPage({ viewport: { width: 872, height: 600 } });
  page.on("pageerror", (error) => console.error("page error:", error));
  // "?manual": the test page then reports no heights of its own.
  await page.goto(root + "?manual");
});

after(async () => {
  await browser?.close();
  host?.stop();
});

test("ready brings the current creation with the host tempo", async () => {
  await host.waitForLine(/^event ready ready=1/);
  await waitForCreations(1);
  const creation = await lastCreation();
  assert.equal(creation.name, "Spool Garden");
  assert.equal(typeof creation.nativeHostTempo, "number");
  assert.equal(creation.generator.tempo, 84);
  assert.ok(Array.isArray(creation.studio.controls));

  // The pictures the page refers to by absolute path load through the secret root.
  const knobWidth = await page.evaluate(() => document.getElementById("knobImage").naturalWidth);
  assert.ok(knobWidth > 0, "machined knob picture did not load");

  mkdirSync(path.join(here, "artefacts"), { recursive: true });
  await page.screenshot({ path: path.join(here, "artefacts", "bridge-page.png") });
});

test("height is truncated and clamped to 300..1000", async () => {
  for (const [value, stored] of [[120, 300], [4000, 1000], [612.9, 612], ["tall", 300], [700, 700]]) {
    const line = await emitAndWaitForListener("height", { value });
    assert.match(line, new RegExp(`height=${stored}$`), `height ${value}`);
  }
});

test("page events arrive one at a time in the order sent", async () => {
  const from = host.lines.length;
  await page.evaluate(() => {
    for (let h = 301; h <= 400; ++h) window.__JUCE__.backend.emitEvent("height", { value: h });
  });
  await host.waitForLine(/^event height .* height=400$/, from);
  const heights = host.lines.slice(from).filter((l) => l.startsWith("event height"))
                                        .map((l) => Number(l.split("height=")[1]));
  assert.deepEqual(heights, Array.from({ length: 100 }, (_, i) => 301 + i));
});

test("a control inside its range changes the processor and comes back in the next push", async () => {
  const count = await creations();
  await emitAndWaitForListener("control", { target: "tempo", value: 159.7 });
  await waitForCreations(count + 1);
  const creation = await lastCreation();
  assert.equal(creation.generator.tempo, 160);  // the processor's form: rounded to a whole number
});

test("controls outside their range or declared only by a display change nothing", async () => {
  const count = await creations();
  await emitAndWaitForListener("control", { target: "tempo", value: 160.5 });
  await emitAndWaitForListener("control", { target: "fx.0.0", value: 0.9 });
  await emitAndWaitForListener("control", { target: "tempo", value: "fast" });
  // Four editor ticks: a change would have been pushed by now.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(await creations(), count);
  assert.equal((await lastCreation()).generator.tempo, 160);
});

test("the MIDI-out switch takes booleans only and comes back", async () => {
  const count = await creations();
  await emitAndWaitForListener("midiOut", { enabled: "true" });
  await emitAndWaitForListener("midiOut", { enabled: 1 });
  await new Promise((resolve) => setTimeout(resolve, 600));
  assert.equal(await creations(), count);

  await emitAndWaitForListener("midiOut", { enabled: true });
  await waitForCreations(count + 1);
  assert.equal((await lastCreation()).performance.midiOut, true);
});

test("requests without the secret or with a foreign Host header are refused", async () => {
  const url = new URL(root);
  const origin = `${url.protocol}//${url.host}`;
  const secretRoot = url.pathname;  // "/<secret>/"
  const eventPath = secretRoot + "__bridge/emit";
  const event = JSON.stringify([{ name: "height", payload: { value: 999 } }]);

  const cases = [
    ["no secret", origin + "/", {}],
    ["no secret, picture", origin + "/materials/aged-metal.png", {}],
    ["wrong secret", origin + "/" + "0".repeat(64) + "/", {}],
    ["foreign host", origin + secretRoot, { host: "attacker.example:" + url.port }],
    ["localhost name", origin + secretRoot, { host: "localhost:" + url.port }],
    ["event without secret", origin + "/__bridge/emit", { method: "POST", body: event }],
    ["event from a foreign host", origin + eventPath, { method: "POST", body: event, host: "attacker.example:" + url.port }],
  ];

  const from = host.lines.length;
  for (const [what, target, options] of cases) {
    const response = await request(target, options);
    assert.equal(response.status, 403, what);
    assert.equal(response.body, "", what);
    assert.ok(!Object.keys(response.headers).some((h) => h.startsWith("access-control-")), what);
  }

  // The page itself cannot reach a resource without the secret either.
  const status = await page.evaluate(() => fetch("/materials/aged-metal.png").then((r) => r.status));
  assert.equal(status, 403);

  // Known good requests still pass, and none of the refused events ran.
  assert.equal((await request(origin + secretRoot)).status, 200);
  assert.equal((await request(origin + secretRoot + "materials/aged-metal.PNG")).status, 404);
  await emitAndWaitForListener("height", { value: 555 });
  assert.ok(!host.lines.slice(from).some((l) => l.endsWith("height=999")));
});

test("a reloaded page says ready again and gets the unchanged creation again", async () => {
  await page.reload();
  await waitForCreations(1);
  const creation = await lastCreation();
  assert.equal(creation.name, "Spool Garden");
  assert.equal(creation.generator.tempo, 160);
});
