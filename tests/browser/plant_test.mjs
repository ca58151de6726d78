// Browser test of a plant's proposal on the operator's screen: the MES proposes preset values over the
// broker (the namespace's JSON command topic); the rows within their limits become pending entries, green
// as the operator's, with a notice naming the requester; the row above its limit is refused in the answer;
// nothing is written until the operator's OK. At the panel sizes 800×600 and 1024×768, the control whole
// in the window with the notice above it; in the kiosk form the notice lies over the header, the footer
// keys free and the header's menu key reachable through it, and ESC discards the entries.
//
//   node tests/browser/plant_test.mjs --runtime BUILD/runtime/tolvaric-runtime \
//        --project BUILD/examples/line --node-modules SOURCE/node_modules \
//        --broker BUILD/tests/browser/tolvaric-test-broker --artifacts BUILD/screenshots
//
// Exit code 77 (skipped) when no chromium is installed; the test skips when no broker can be made.
// Screenshots plant-proposal-<w>x<h>.png and plant-proposal-kiosk-800x600.png.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { createRequire } from "node:module";
import { browserTestSetup, acquireBrowser, releaseBrowser, routeScreenSocket, waitFor, Runtime } from "./harness.mjs";

const { args, chromiumPath, chromium } = browserTestSetup();
const artifacts = args.artifacts;
const requireModule = createRequire(path.join(path.resolve(args["node-modules"]), "noop.js"));
const mqtt = requireModule("mqtt");
const INPUT = "Ch1.EX1_T_kx<.mEX1_kx_input>";
const SIZES = [
  { width: 800, height: 600 },
  { width: 1024, height: 768 },
];

let broker, port, skip, rt, browser, client;
const answers = [];

// The test's broker: "port N" once it takes connections; it ends when its standard input closes.
function startBroker() {
  return new Promise((resolve, reject) => {
    broker = spawn(args.broker, [], { stdio: ["pipe", "pipe", "inherit"] });
    readline.createInterface({ input: broker.stdout }).once("line", (line) => {
      const m = /^port (\d+)$/.exec(line);
      if (m) resolve(Number(m[1]));
      else resolve(null), (skip = line);
    });
    broker.on("error", reject);
  });
}

before(async () => {
  if (!args.broker) {
    skip = "no --broker";
    return;
  }
  port = await startBroker();
  if (!port) return;
  rt = await Runtime.start({ runtime: args.runtime, project: args.project, edit: (copy) => {
    fs.appendFileSync(path.join(copy, "Runtime.ini"), `
[Plant]
Broker=mqtt://127.0.0.1:${port}
Form=json
Prefix=plant/line3
Commands=on
RetryMin=50
RetryMax=400
`);
  } });
  client = mqtt.connect(`mqtt://127.0.0.1:${port}`, { clientId: "mes-" + process.pid, protocolVersion: 4 });
  await new Promise((resolve) => client.once("connect", resolve));
  await new Promise((resolve, reject) =>
    client.subscribe("plant/line3/EX1/command/answer", { qos: 1 }, (e) => (e ? reject(e) : resolve())));
  client.on("message", (topic, message) => answers.push(JSON.parse(message.toString())));
  browser = await acquireBrowser(chromium, chromiumPath);
});
after(async () => {
  if (client) client.end(true);
  if (browser) await releaseBrowser();
  if (rt) await rt.stop();
  if (broker) broker.stdin.end();
});

const box = (page, r) => page.locator(`.box[data-index="${r}"]`);
const key = (page, k) => page.locator(`.key[data-key="${k}"]`);

async function openScreen(context, query = "") {
  const page = await context.newPage();
  await routeScreenSocket(page);
  await page.goto(rt.url + "/" + query);
  await page.waitForSelector("body[data-ready=true]");
  await page.waitForSelector("#connection", { state: "hidden" });
  return page;
}

// The control inside the window (nothing of it below the bottom edge), and the notice whole.
async function fitProblems(page, what) {
  return page.evaluate((what) => {
    const out = [];
    const c = document.getElementById("control-wrap").getBoundingClientRect();
    if (c.bottom > window.innerHeight + 1 || c.right > window.innerWidth + 1)
      out.push(`${what}: the control ends at ${Math.round(c.right)}×${Math.round(c.bottom)}, the window is ${window.innerWidth}×${window.innerHeight}`);
    const n = document.getElementById("proposal");
    if (n.scrollWidth > n.clientWidth + 1) out.push(`${what}: the notice is cut off`);
    return out;
  }, what);
}

describe("a plant's proposal", () => {
  it("is pending and green with its requester named until OK writes it; the row above its limit is refused", async (t) => {
    if (skip || !port) return t.skip(skip || "no broker");
    const context = await browser.newContext({ viewport: SIZES[1] });
    const page = await openScreen(context);
    assert.equal(await page.locator("#proposal").isHidden(), true);

    client.publish("plant/line3/EX1/command",
      JSON.stringify({ requester: "MES", presets: { "input/2": 190, "input/0": 301 } }), { qos: 1 });
    await waitFor("the answer", async () => answers.length === 1);
    assert.deepEqual(answers[0].taken, ["input/2"]);
    assert.equal(answers[0].refused.length, 1);
    assert.equal(answers[0].refused[0].preset, "input/0");

    await waitFor("the notice naming the requester", async () =>
      (await page.locator("#proposal").isVisible()) && (await page.textContent("#proposal")).includes("MES"));
    await waitFor("box 23 green with the proposed value", async () =>
      (await box(page, 23).getAttribute("data-value")) === "190" && /\bentered\b/.test(await box(page, 23).getAttribute("class")));
    assert.doesNotMatch(await box(page, 21).getAttribute("class"), /\bentered\b/, "the refused row is not taken");
    assert.equal((await rt.get(INPUT))[2], 195, "nothing written before OK");

    const problems = [];
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      problems.push(...(await fitProblems(page, `${size.width}×${size.height}`)));
      await page.screenshot({ path: path.join(artifacts, `plant-proposal-${size.width}x${size.height}.png`) });
    }
    assert.deepEqual(problems, []);

    await waitFor("key 10 enabled", async () => (await key(page, 10).getAttribute("data-enabled")) === "true");
    await key(page, 10).click();
    await waitFor("the proposed value in the controller", async () => (await rt.get(INPUT))[2] === 190);
    await waitFor("the notice gone", async () => page.locator("#proposal").isHidden());
    await context.close();
  });

  it("shows its notice over the kiosk's header, the keys free, and ESC discards it", async (t) => {
    if (skip || !port) return t.skip(skip || "no broker");
    const context = await browser.newContext({ viewport: SIZES[0] });
    const page = await openScreen(context, "?kiosk=1");
    answers.length = 0;
    client.publish("plant/line3/EX1/command", JSON.stringify({ requester: "MES", presets: { "input/4": 200 } }), { qos: 1 });
    await waitFor("the answer", async () => answers.length === 1);
    assert.deepEqual(answers[0].taken, ["input/4"]);
    await waitFor("the notice and box 25 green", async () => (await page.locator("#proposal").isVisible()) &&
      /\bentered\b/.test(await box(page, 25).getAttribute("class")));
    const overlap = await page.evaluate(() => {
      const n = document.getElementById("proposal").getBoundingClientRect();
      const keys = [...document.querySelectorAll(".key")].map((k) => k.getBoundingClientRect());
      return keys.some((k) => k.top < n.bottom && k.bottom > n.top);
    });
    assert.equal(overlap, false, "the notice covers no footer key");
    const menuReached = await page.evaluate(() => {
      const m = document.querySelector(".header-menu").getBoundingClientRect();
      const hit = document.elementFromPoint(m.left + m.width / 2, m.top + m.height / 2);
      return Boolean(hit && hit.closest(".header-menu"));
    });
    assert.equal(menuReached, true, "a touch on the header's menu key reaches it through the notice");
    assert.deepEqual(await fitProblems(page, "kiosk 800×600"), []);
    await page.screenshot({ path: path.join(artifacts, "plant-proposal-kiosk-800x600.png") });
    await waitFor("key 11 enabled", async () => (await key(page, 11).getAttribute("data-enabled")) === "true");
    await key(page, 11).click();
    await waitFor("the notice gone", async () => page.locator("#proposal").isHidden());
    assert.equal((await rt.get(INPUT))[4], 205, "ESC wrote nothing");
    await context.close();
  });
});
