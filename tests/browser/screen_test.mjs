// Browser tests of the operator screen: what an operator does on the sample line, in a real chromium,
// against a runtime of their own. Results are checked through the runtime's automation interface
// (controller variables, the definition database), not through the page.
//
//   node tests/browser/screen_test.mjs --runtime BUILD/runtime/tolvaric-runtime \
//        --project BUILD/examples/line --node-modules SOURCE/node_modules --artifacts BUILD/screenshots
//
// Exit code 77 (skipped) when no chromium is installed. Screenshots of the screen at 800, 1024 and 1280
// pixels, of the keypad, a refused entry, the definition input and the trend are written to --artifacts.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import {
  browserTestSetup, acquireBrowser, releaseBrowser, routeScreenSocket, waitFor, Runtime,
} from "./harness.mjs";

const { args, chromiumPath, chromium } = browserTestSetup();
const artifacts = args.artifacts;

const M1 = "Ch1.EX1_T_kx<.mEX1_kx_";
const M2 = "Ch1.WI1_T_kx<.mWI1_kx_";
const USERS = [
  { name: "chef", level: 5, password: "Schicht-5-Leitung" },
  { name: "bediener", level: 0, password: "nur-ansehen-0" },
];

let rt;
let browser;

before(async () => {
  rt = await Runtime.start({ runtime: args.runtime, project: args.project, users: USERS });
  browser = await acquireBrowser(chromium, chromiumPath);
});

// A test that failed half-way leaves no screen open for the next one (an open keypad would keep entries
// pending on it).
const open = new Set();
afterEach(async () => {
  for (const context of open) await context.close();
  open.clear();
});

after(async () => {
  if (browser) await releaseBrowser();
  if (rt) await rt.stop();
});

// A new screen: its own browser context (own cookies), one page, the first view shown.
async function openScreen(viewport = { width: 1700, height: 1120 }, options = {}) {
  const context = await browser.newContext({ viewport, ...options });
  open.add(context);
  const page = await context.newPage();
  await routeScreenSocket(page);
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => m.type() === "error" && !/Failed to load resource/.test(m.text()) && problems.push(m.text()));
  await page.goto(rt.url + "/");
  await page.waitForSelector("body[data-ready=true]");
  await page.waitForSelector("#connection", { state: "hidden" });
  page.problems = problems;
  return { context, page };
}

async function closeScreen(s) {
  assert.deepEqual(s.page.problems, [], "the page reported no script errors");
  open.delete(s.context);
  await s.context.close();
}

const box = (page, r) => page.locator(`.box[data-index="${r}"]`);
const label = (page, i) => page.locator(`.label[data-index="${i}"] .label-text`);
const key = (page, k) => page.locator(`.key[data-key="${k}"]`);
const sw = (page, k) => page.locator(`.switch[data-index="${k}"]`);
const keypad = (page) => page.locator("dialog.keypad");

async function element(name, index) {
  const block = await rt.get(name);
  return block[index];
}

// Taps a value box, types `digits` on the keypad's own keys and presses its Enter.
async function enterOnKeypad(page, r, digits) {
  await box(page, r).click();
  await keypad(page).waitFor({ state: "visible" });
  assert.equal(await keypad(page).getAttribute("data-index"), String(r));
  for (const ch of digits) await page.click(`dialog.keypad .kp-key[data-action="${ch === "-" ? "sign" : ch}"]`);
  await page.click('dialog.keypad .kp-key[data-action="enter"]');
}

async function keyEnabled(page, k) {
  return (await key(page, k).getAttribute("data-enabled")) === "true";
}

async function pressKey(page, k) {
  await waitFor(`key ${k} enabled`, () => keyEnabled(page, k));
  await key(page, k).click();
}

async function login(page, user) {
  await pressKey(page, 3);
  await page.waitForSelector("dialog.login[open]");
  await page.fill('dialog.login input[name="user"]', user.name);
  await page.fill('dialog.login input[name="password"]', user.password);
  await page.click("dialog.login .login-submit");
  await page.waitForSelector("dialog.login", { state: "detached" });
  await waitFor("the header naming " + user.name, async () => (await page.textContent(".header-user")).includes(user.name));
}

// Resizes the viewport to the page's content (the frame beside the control) and keeps a screenshot.
async function screenshot(page, name) {
  await page.setViewportSize({ width: 1900, height: 1300 });
  const size = await page.evaluate(() => {
    const frame = document.getElementById("frame").getBoundingClientRect();
    const control = document.querySelector(".control-wrap").getBoundingClientRect();
    return { width: Math.ceil(Math.max(frame.right, control.right) + 12), height: Math.ceil(Math.max(frame.bottom, control.bottom) + 12) };
  });
  await page.setViewportSize(size);
  await page.screenshot({ path: path.join(artifacts, name) });
}

describe("the operator screen", () => {
  it("shows page 1 with the labels, the title and the values of the controller", async () => {
    const s = await openScreen();
    const { page } = s;
    assert.equal(await page.textContent(".title"), await rt.text("@Tolvaric.1"));
    // Label i of page 1 shows text number i (inputs) or 100 + i (outputs) of machine EX1.
    const cases = [
      { label: 1, key: "@Tolvaric.EX1.1", box: 21, block: "input", element: 0 },
      { label: 3, key: "@Tolvaric.EX1.3", box: 23, block: "input", element: 2 },
      { label: 25, key: "@Tolvaric.EX1.25", box: 45, block: "input", element: 24 },
      { label: 2, key: "@Tolvaric.EX1.102", box: 22, block: "output", element: 1 },
    ];
    for (const c of cases) {
      assert.equal(await label(page, c.label).textContent(), await rt.text(c.key), `label ${c.label}`);
      assert.ok(await box(page, c.box).isVisible(), `box ${c.box} shown`);
    }
    // The values in the boxes are the controller's (the actual values move, so they are compared once
    // they settle on what the controller holds).
    for (const c of cases) {
      await waitFor(`box ${c.box} showing ${c.block}[${c.element}]`, async () =>
        Math.abs(Number(await box(page, c.box).getAttribute("data-value")) - (await element(M1 + c.block + ">", c.element))) < 0.05);
    }
    // Input boxes white, output boxes grey, switches on page 1 as their bits in the switch word.
    assert.match(await box(page, 21).getAttribute("class"), /\binput\b/);
    assert.match(await box(page, 22).getAttribute("class"), /\boutput\b/);
    const word = await rt.get(M1 + "schalter1>");
    for (const k of [9, 12, 16]) {
      const on = (word & (1 << (k - 1))) !== 0;
      assert.equal(await sw(page, k).getAttribute("data-state"), on ? "on" : "off", `switch ${k}`);
    }
    // Eleven footer keys with their texts; key 5 (page back) is disabled on page 1.
    assert.equal(await page.locator(".key").count(), 11);
    assert.equal(await key(page, 1).getAttribute("aria-label"), await rt.text("1101"));
    assert.equal(await keyEnabled(page, 5), false);
    assert.equal(await keyEnabled(page, 6), true);
    await closeScreen(s);
  });

  it("writes an entry from the keypad to the controller with OK", async () => {
    const s = await openScreen();
    const { page } = s;
    await enterOnKeypad(page, 21, "231");
    await keypad(page).waitFor({ state: "hidden" });
    // The accepted entry is marked green in its box until it is written.
    await waitFor("box 21 green with 231", async () =>
      (await box(page, 21).getAttribute("data-value")) === "231" && /\bentered\b/.test(await box(page, 21).getAttribute("class")));
    assert.notEqual(await element(M1 + "input>", 0), 231, "nothing written before OK");
    // OK and ESC armed, with their pictures (metafiles, shown as SVG) drawn.
    for (const k of [10, 11]) {
      await waitFor(`key ${k}'s picture drawn`, () => key(page, k).locator("img").evaluate((img) => img.complete && img.naturalWidth > 0));
    }
    await screenshot(page, "entry-pending.png");
    await page.setViewportSize({ width: 1700, height: 1120 });
    await pressKey(page, 10);
    await waitFor("input[0] = 231 in the controller", async () => (await element(M1 + "input>", 0)) === 231);
    await waitFor("box 21 black again", async () => !/\bentered\b/.test(await box(page, 21).getAttribute("class")));
    await closeScreen(s);
  });

  it("discards an entry with ESC and a keypad closed with Escape or Cancel changes nothing", async () => {
    const s = await openScreen();
    const { page } = s;
    const before = await element(M1 + "input>", 2);
    // Hardware keyboard: digits and Enter on the keypad.
    await box(page, 23).click();
    await keypad(page).waitFor({ state: "visible" });
    await page.keyboard.type("199");
    assert.equal(await page.textContent("dialog.keypad .kp-entry"), "199");
    await page.keyboard.press("Enter");
    await keypad(page).waitFor({ state: "hidden" });
    await waitFor("box 23 showing 199", async () => (await box(page, 23).getAttribute("data-value")) === "199");
    await pressKey(page, 11);
    await waitFor("box 23 back at the controller's value", async () => Number(await box(page, 23).getAttribute("data-value")) === before);
    assert.equal(await element(M1 + "input>", 2), before);
    // Nothing waits for OK or ESC any more: both look disabled, and a click on them sends nothing.
    await waitFor("OK and ESC disabled", async () => !(await keyEnabled(page, 10)) && !(await keyEnabled(page, 11)));

    for (const close of ["Escape", "cancel"]) {
      await box(page, 23).click();
      await keypad(page).waitFor({ state: "visible" });
      await page.keyboard.type("77");
      if (close === "Escape") await page.keyboard.press("Escape");
      else await page.click('dialog.keypad .kp-key[data-action="cancel"]');
      await keypad(page).waitFor({ state: "hidden" });
      assert.equal(Number(await box(page, 23).getAttribute("data-value")), before, `${close}: the box keeps its value`);
      assert.doesNotMatch(await box(page, 23).getAttribute("class"), /\bentered\b/);
    }
    // OK writes nothing that was typed and thrown away (where a closed keypad left it armed).
    if (await keyEnabled(page, 10)) await pressKey(page, 10);
    await page.roundTrip();
    assert.equal(await element(M1 + "input>", 2), before);
    await closeScreen(s);
  });

  it("works by touch: a tapped box opens the keypad, tapped keys enter the value", async () => {
    const s = await openScreen({ width: 1700, height: 1120 }, { hasTouch: true });
    const { page } = s;
    const before = await element(M1 + "input>", 12);
    await box(page, 33).tap();
    await keypad(page).waitFor({ state: "visible" });
    for (const ch of "218") await page.tap(`dialog.keypad .kp-key[data-action="${ch}"]`);
    await page.tap('dialog.keypad .kp-key[data-action="enter"]');
    await keypad(page).waitFor({ state: "hidden" });
    await waitFor("box 33 showing 218", async () => (await box(page, 33).getAttribute("data-value")) === "218");
    await waitFor("ESC enabled", () => keyEnabled(page, 11));
    await key(page, 11).tap();
    await waitFor("box 33 back", async () => Number(await box(page, 33).getAttribute("data-value")) === before);
    await closeScreen(s);
  });

  it("refuses an entry outside the box's limits on the keypad and changes nothing", async () => {
    const s = await openScreen();
    const { page } = s;
    const before = await element(M1 + "input>", 24);
    // Box 45 (setback temperature) takes 50 .. 200.
    await enterOnKeypad(page, 45, "999");
    await page.waitForSelector("dialog.keypad.refused");
    assert.ok(await keypad(page).isVisible(), "the keypad stays open");
    const message = await page.textContent("dialog.keypad .kp-message");
    assert.match(message, /50/);
    assert.match(message, /200/);
    await screenshot(page, "keypad-refused.png");
    await page.setViewportSize({ width: 1700, height: 1120 });
    // A corrected entry is taken.
    await page.click('dialog.keypad .kp-key[data-action="clear"]');
    for (const ch of "150") await page.click(`dialog.keypad .kp-key[data-action="${ch}"]`);
    await screenshot(page, "keypad.png");
    await page.setViewportSize({ width: 1700, height: 1120 });
    await page.click('dialog.keypad .kp-key[data-action="enter"]');
    await keypad(page).waitFor({ state: "hidden" });
    await pressKey(page, 11);
    assert.equal(await element(M1 + "input>", 24), before);
    await closeScreen(s);
  });

  it("toggles a switch on a tap and writes it with OK", async () => {
    const s = await openScreen();
    const { page } = s;
    const bit = 1 << 11;  // switch 12, setback
    const word = await rt.get(M1 + "schalter1>");
    const was = (word & bit) !== 0;
    await sw(page, 12).click();
    await waitFor("switch 12 toggled on the screen", async () => (await sw(page, 12).getAttribute("data-state")) === (was ? "off" : "on"));
    assert.equal(await rt.get(M1 + "schalter1>"), word, "nothing written before OK");
    await pressKey(page, 10);
    await waitFor("bit 11 of schalter1 toggled in the controller", async () => ((await rt.get(M1 + "schalter1>")) & bit) !== (was ? bit : 0));
    // Only that bit changed.
    assert.equal(((await rt.get(M1 + "schalter1>")) ^ word) >>> 0, bit);
    await closeScreen(s);
  });

  it("turns the pages down and up with keys 6 and 5", async () => {
    const s = await openScreen();
    const { page } = s;
    const titles = [await rt.text("@Tolvaric.1"), await rt.text("@Tolvaric.2"), await rt.text("@Tolvaric.3")];
    await pressKey(page, 6);
    await waitFor("page 2", async () => (await page.textContent(".title")) === titles[1]);
    assert.equal(await label(page, 1).textContent(), await rt.text("@Tolvaric.EX1.33"));
    await pressKey(page, 6);
    await waitFor("page 3", async () => (await page.textContent(".title")) === titles[2]);
    assert.equal(await label(page, 1).textContent(), await rt.text("@Tolvaric.EX1.501"));
    await pressKey(page, 5);
    await waitFor("page 2 again", async () => (await page.textContent(".title")) === titles[1]);
    await pressKey(page, 5);
    await waitFor("page 1 again", async () => (await page.textContent(".title")) === titles[0]);
    await waitFor("key 5 disabled on page 1", async () => !(await keyEnabled(page, 5)));
    assert.equal(await label(page, 1).textContent(), await rt.text("@Tolvaric.EX1.1"));
    await closeScreen(s);
  });

  it("keeps two screens apart: each on its own page, each OK lands in its own rows", async () => {
    const a = await openScreen();
    const b = await openScreen();
    const initial = await rt.get(M1 + "input>");
    await pressKey(b.page, 6);
    await waitFor("screen B on page 2", async () => (await b.page.textContent(".title")) === (await rt.text("@Tolvaric.2")));
    assert.equal(await a.page.textContent(".title"), await rt.text("@Tolvaric.1"), "screen A stays on page 1");
    // A: zone 3 setpoint (input[4]); B: main dosing on page 2 (input[36]).
    await enterOnKeypad(a.page, 25, "212");
    await enterOnKeypad(b.page, 25, "91");
    await waitFor("both entries pending", async () =>
      (await box(a.page, 25).getAttribute("data-value")) === "212" && (await box(b.page, 25).getAttribute("data-value")) === "91");
    await pressKey(a.page, 10);
    await waitFor("A's entry in the controller", async () => (await element(M1 + "input>", 4)) === 212);
    assert.equal(await element(M1 + "input>", 36), initial[36], "B's entry waits for B's OK");
    await pressKey(b.page, 10);
    await waitFor("B's entry in the controller", async () => (await element(M1 + "input>", 36)) === 91);
    const block = await rt.get(M1 + "input>");
    assert.equal(block[4], 212, "B's OK kept A's value");
    block.forEach((v, i) => i !== 4 && i !== 36 && assert.equal(v, initial[i], `input[${i}] untouched`));
    await closeScreen(a);
    await closeScreen(b);
  });

  it("lets a level-5 user edit a definition after a login and saves it in the database", async () => {
    const s = await openScreen();
    const { page } = s;
    await login(page, USERS[0]);
    await pressKey(page, 4);
    await waitFor("key 4 green (editing on)", async () => /\blit\b/.test(await key(page, 4).getAttribute("class")));
    await box(page, 47).click();  // feed throat setpoint: limits 10 .. 60 of 5 .. 80, level 2
    const dialog = page.locator("dialog.definition");
    await dialog.waitFor({ state: "visible" });
    assert.match(await dialog.locator(".def-absolute").textContent(), /5 … 80/);
    // Beyond the absolute bound: refused in the dialog before anything is sent.
    await page.fill("dialog.definition input[name=max]", "95");
    assert.equal(await dialog.locator(".def-ok").isDisabled(), true);
    await page.fill("dialog.definition input[name=min]", "12");
    await page.fill("dialog.definition input[name=max]", "70");
    await page.click('dialog.definition .def-level[data-level="3"]');
    await screenshot(page, "definition.png");
    await page.setViewportSize({ width: 1700, height: 1120 });
    await page.click("dialog.definition .def-ok");
    await dialog.waitFor({ state: "hidden" });
    const db = path.join(rt.project, "Tolvaric", "Tolvaric.mdb");
    await waitFor("the definition in the database", () => {
      const r = spawnSync("sqlite3", ["-readonly", db,
        "SELECT Min, Max, Pass FROM PRESET_DEFS WHERE machine_type = 'EX1' AND var_name = 'Ch1.EX1_T_kx<.mEX1_kx_input1>' AND offset_or_bitno = 26"],
        { encoding: "utf8" });
      if (r.status !== 0) throw new Error(r.stderr);
      return r.stdout.trim().split("|").map(Number).join(",") === "12,70,3";
    });
    // Logging out brings the screen back to the local operator.
    await page.click(".bar-logout");
    await waitFor("the header without the user", async () => !(await page.textContent(".header-user")).includes(USERS[0].name));
    assert.equal(await page.locator(".bar-logout").isVisible(), false);
    await closeScreen(s);
  });

  it("refuses a WebSocket from a foreign origin", async () => {
    const port = new URL(rt.url).port;
    const handshake = (origin) => new Promise((resolve, reject) => {
      const req = http.request({ host: "127.0.0.1", port, path: "/ws", headers: {
        Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", Origin: origin } });
      req.on("upgrade", (res, socket) => {
        socket.destroy();
        resolve(res.statusCode);
      });
      req.on("response", (res) => {
        res.resume();
        resolve(res.statusCode);
      });
      req.on("error", reject);
      req.end();
    });
    const cases = [
      { origin: `http://127.0.0.1:${port}`, accepted: true },
      { origin: "http://evil.example", accepted: false },
      { origin: `http://127.0.0.1:${Number(port) + 1}`, accepted: false },
      { origin: `https://127.0.0.1:${port}`, accepted: false },
      { origin: "null", accepted: false },
    ];
    for (const c of cases) {
      const status = await handshake(c.origin);
      assert.equal(status === 101, c.accepted, `Origin ${c.origin}: status ${status}`);
    }
  });

  it("keeps a level-0 screen out of rows above its level, even for events sent by hand", async () => {
    // The same hand-made sequence (press, entry, OK) on a level-5 screen writes the value, on a
    // level-0 screen it writes nothing.
    const sequence = [{ t: "press", child: "Wert", index: 21 }, { t: "mask", value: "123" }, { t: "key", index: 10 }];
    const handMade = (page) => page.evaluate(async (messages) => {
      const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
      const seen = [];
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = () => reject(new Error("no socket"));
      });
      ws.onmessage = (ev) => seen.push(JSON.parse(ev.data));
      const until = (test) => new Promise((resolve) => {
        const check = () => (seen.some(test) ? resolve() : setTimeout(check, 20));
        check();
      });
      await until((m) => m.t === "view");
      for (const m of messages) {
        ws.send(JSON.stringify(m));
        await new Promise((r) => setTimeout(r, 150));
      }
      // A loaded machine may answer late: a keypad that opens shows within 3 s; one that stays shut is
      // waited for the whole time.
      const opened = () => seen.some((m) => (m.t === "view" || m.t === "patch") && m.v && m.v.keypad);
      const deadline = Date.now() + 3000;
      while (!opened() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      // Then a round trip: the error to a message of no known kind comes after every answer to the
      // sequence.
      ws.send(JSON.stringify({ t: "round-trip", id: "after-the-sequence" }));
      await until((m) => m.t === "error" && m.ref === "after-the-sequence");
      ws.close();
      return { keypad: opened(), level: seen[0].v.screen.level };
    }, sequence);

    const s0 = await openScreen();
    await login(s0.page, USERS[1]);
    await waitFor("box 21 closed on the level-0 screen", async () => /\bdisabled\b/.test(await box(s0.page, 21).getAttribute("class")));
    const before = await element(M1 + "input>", 0);
    const low = await handMade(s0.page);
    assert.equal(low.level, 0);
    assert.equal(low.keypad, false, "no keypad opened at level 0");
    // Tapping on the page itself does not open it either.
    await box(s0.page, 21).click({ force: true });
    await new Promise((r) => setTimeout(r, 300));
    await s0.page.roundTrip();
    assert.equal(await keypad(s0.page).isVisible(), false);
    assert.equal(await element(M1 + "input>", 0), before, "level 0 wrote nothing");
    await closeScreen(s0);

    const s5 = await openScreen();
    const high = await handMade(s5.page);
    assert.equal(high.keypad, true, "the same sequence opens the keypad at level 5");
    await waitFor("level 5 wrote 123", async () => (await element(M1 + "input>", 0)) === 123);
    await closeScreen(s5);
  });

  it("brings the second machine's presets with key 9", async () => {
    const s = await openScreen();
    const { page } = s;
    await pressKey(page, 9);
    await waitFor("machine WI1 in the header", async () => (await page.textContent(".header-machine")) === "WI1");
    assert.equal(await label(page, 1).textContent(), await rt.text("@Tolvaric.WI1.1"));
    await waitFor("box 21 showing WI1's input[0]", async () =>
      Number(await box(page, 21).getAttribute("data-value")) === (await element(M2 + "input>", 0)));
    assert.match(await page.textContent(".frame .variables"), /mWI1_kx_input/, "the frame shows WI1's variables");
    await pressKey(page, 9);
    await waitFor("machine EX1 again", async () => (await page.textContent(".header-machine")) === "EX1");
    await closeScreen(s);
  });

  it("asks before a machine change drops entries not yet written", async () => {
    const s = await openScreen();
    const { page } = s;
    const before = await element(M1 + "input>", 8);
    await enterOnKeypad(page, 29, "222");
    await waitFor("entry pending in box 29", async () => (await box(page, 29).getAttribute("data-value")) === "222");
    for (const answer of ["no", "yes"]) {
      await page.selectOption('select[name="machine"]', "2");
      await page.waitForSelector('dialog.box-dialog[open][data-kind="confirm"]');
      await page.click(`dialog.box-dialog .dlg-${answer}`);
      await page.waitForSelector("dialog.box-dialog", { state: "hidden" });
      if (answer === "no") {
        await new Promise((r) => setTimeout(r, 300));
        await page.roundTrip();
        assert.equal(await page.textContent(".header-machine"), "EX1", "No keeps the machine");
        assert.equal(await box(page, 29).getAttribute("data-value"), "222", "and the entry");
        assert.equal(await page.inputValue('select[name="machine"]'), "1", "the choice shows the machine shown");
      }
    }
    await waitFor("machine WI1 after Yes", async () => (await page.textContent(".header-machine")) === "WI1");
    assert.equal(await element(M1 + "input>", 8), before, "the dropped entry was not written");
    await closeScreen(s);
  });

  it("shows the control's message box until the operator confirms it", async () => {
    // The control reads the entry permission when it is created. While the box is open the control
    // waits for it, and so does the runtime's automation interface: its text is asked for before.
    const text = await rt.text("@Standard.15000");
    assert.equal((await rt.command({ cmd: "permission", value: 0 })).ok, true);
    let s;
    try {
      s = await openScreen();
      const { page } = s;
      await box(page, 21).click();
      await page.waitForSelector('dialog.box-dialog[open][data-kind="message"]');
      assert.equal(await page.textContent("dialog.box-dialog .dlg-text"), text);
      assert.equal(await keypad(page).isVisible(), false, "no keypad while entry is not permitted");
      await page.click("dialog.box-dialog .dlg-ok");
      await page.waitForSelector("dialog.box-dialog", { state: "hidden" });
    } finally {
      await rt.command({ cmd: "permission", value: 1 });
    }
    const { page } = s;
    // The screen goes on: the next press opens the keypad (a new control reads the permission anew).
    await page.reload();
    await page.waitForSelector("body[data-ready=true]");
    await box(page, 21).click();
    await keypad(page).waitFor({ state: "visible" });
    await page.keyboard.press("Escape");
    await keypad(page).waitFor({ state: "hidden" });
    await closeScreen(s);
  });

  it("warns of a write the controller did not confirm until the operator acknowledges it", async () => {
    const s = await openScreen();
    const { page } = s;
    assert.equal(await page.locator("#banner").isVisible(), false);
    // The change flag cannot be written: the write of the entry is not confirmed.
    const flag = M1 + "aender>";
    assert.equal((await rt.command({ cmd: "fail", var: flag, on: "write" })).ok, true);
    try {
      await enterOnKeypad(page, 31, "216");
      await keypad(page).waitFor({ state: "hidden" });
      await pressKey(page, 10);
      await page.locator("#banner").waitFor({ state: "visible" });
      assert.notEqual((await page.textContent("#banner .banner-text")).trim(), "");
    } finally {
      await rt.command({ cmd: "fail", var: flag, on: "none" });
    }
    await page.click("#banner .banner-ack");
    await page.locator("#banner").waitFor({ state: "hidden" });
    await closeScreen(s);
  });

  it("shows the error reports as they arrive, in the frame and with key 7", async () => {
    const s = await openScreen();
    const { page } = s;
    const count = async () => Number((await page.textContent('.tab[data-tab="reports"] .tab-count')) || 0);
    const before = await count();
    // The controller's output block cannot be read: the control reports it from its refresh.
    const output = M1 + "output>";
    assert.equal((await rt.command({ cmd: "fail", var: output, on: "read" })).ok, true);
    try {
      await waitFor("a report counted in the frame", async () => (await count()) > before);
    } finally {
      await rt.command({ cmd: "fail", var: output, on: "none" });
    }
    await page.click('.tab[data-tab="reports"]');
    await waitFor("the report in the frame's list", async () => /WerteLesen/.test(await page.textContent(".frame .reports")));
    await pressKey(page, 7);
    await page.waitForSelector("dialog.reports-dialog[open] .report");
    assert.match(await page.textContent("dialog.reports-dialog"), /WerteLesen/);
    // The dialog is titled as its key is labelled.
    assert.equal(await page.textContent("dialog.reports-dialog .dlg-title"), await rt.text("1107"));
    await closeScreen(s);
  });

  it("changes the screen's language without touching another screen's", async () => {
    const a = await openScreen();
    const b = await openScreen();
    const english = Object.fromEntries(fs.readFileSync(path.join(rt.project, "Texts", "en.txt"), "utf8").split("\n")
      .filter((l) => l.includes("=") && !l.trim().startsWith("#")).map((l) => [l.slice(0, l.indexOf("=")).trim(), l.slice(l.indexOf("=") + 1).trim()]));
    await a.page.selectOption('select[name="language"]', "en");
    await waitFor("screen A in English", async () => (await a.page.textContent(".title")) === english["Tolvaric.1"]);
    assert.equal(await label(a.page, 1).textContent(), english["Tolvaric.EX1.1"]);
    assert.equal(await key(a.page, 10).getAttribute("aria-label"), english["1110"]);
    assert.equal(await b.page.textContent(".title"), await rt.text("@Tolvaric.1"), "screen B keeps its language");
    await closeScreen(a);
    await closeScreen(b);
  });

  it("plots an entered setpoint and its actual value settling toward it with key 8", async () => {
    const s = await openScreen();
    const { page } = s;
    // Zone 4: setpoint in box 27 (input[6]), actual in box 28 (output[7]).
    const target = 250;
    const startActual = await element(M1 + "output>", 7);
    await enterOnKeypad(page, 27, String(target));
    await keypad(page).waitFor({ state: "hidden" });
    await pressKey(page, 10);
    await waitFor("setpoint written", async () => (await element(M1 + "input>", 6)) === target);
    await pressKey(page, 8);
    await page.waitForSelector("dialog.trend-dialog[open] canvas");
    const series = () => page.evaluate(() => {
      const chart = window.Chart && window.Chart.getChart(document.querySelector("dialog.trend-dialog canvas"));
      if (!chart) return null;
      return chart.data.datasets.map((d) => ({ index: d.index, kind: d.kind, values: d.data.map((p) => p.y) }));
    });
    const last = (values) => values.filter((v) => v !== null && v !== undefined).at(-1);
    await waitFor("the trend's setpoint at the entry and the actual value near it", async () => {
      const all = await series();
      if (!all) return false;
      const sp = all.find((d) => d.index === 27 && d.kind === "setpoint");
      const act = all.find((d) => d.index === 28 && d.kind === "actual");
      if (!sp || !act || last(sp.values) !== target) return false;
      return Math.abs(last(act.values) - target) < Math.abs(startActual - target) / 4;
    }, 20000, 250);
    // The actual value moved toward the setpoint over the plot, not away from it.
    const act = (await series()).find((d) => d.index === 28).values.filter((v) => v !== null);
    assert.ok(act.length > 2, "the actual value has samples");
    assert.ok(act.at(-1) > act[0], "the actual value rose toward the higher setpoint");
    // A row's setpoint and actual value are told apart by their line and by their legend's box.
    const look = await page.evaluate(() => {
      const chart = window.Chart.getChart(document.querySelector("dialog.trend-dialog canvas"));
      const legend = chart.legend.legendItems;
      return [27, 28].map((index) => {
        const i = chart.data.datasets.findIndex((d) => d.index === index);
        const d = chart.data.datasets[i];
        return { dash: JSON.stringify(d.borderDash), width: d.borderWidth, fill: legend[i].fillStyle, stroke: legend[i].strokeStyle };
      });
    });
    assert.notEqual(look[0].dash, look[1].dash, "setpoint and actual value in different dashes");
    assert.notEqual(look[0].fill, look[1].fill, "their legend boxes differ");
    await screenshot(page, "trend.png");
    await closeScreen(s);
  });

  it("says refusals, warnings and the link's state on a German screen in German only", async () => {
    // Words of the runtime's English texts; none of them is German.
    const english = /\b(the|entry|outside|limits|is|not|has|machine|changes|confirmed|recorded|value|warning|acknowledge|accepted|controller|simulated)\b/i;
    const s = await openScreen();
    const { page } = s;
    assert.equal(await page.getAttribute("html", "lang"), "de");
    await enterOnKeypad(page, 45, "999");  // box 45 takes 50 .. 200
    await page.waitForSelector("dialog.keypad.refused");
    assert.equal(await page.textContent("dialog.keypad .kp-refused"), "Nicht übernommen");
    assert.equal(await page.textContent("dialog.keypad .kp-reason"), "Außerhalb der Grenzen 50 … 200");
    const refusal = await page.textContent("dialog.keypad");
    assert.doesNotMatch(refusal, english);
    await screenshot(page, "keypad-refused-de.png");
    await page.setViewportSize({ width: 1700, height: 1120 });
    await page.click('dialog.keypad .kp-key[data-action="cancel"]');
    await keypad(page).waitFor({ state: "hidden" });

    const flag = M1 + "aender>";
    assert.equal((await rt.command({ cmd: "fail", var: flag, on: "write" })).ok, true);
    try {
      await enterOnKeypad(page, 31, "217");
      await keypad(page).waitFor({ state: "hidden" });
      await pressKey(page, 10);
      await page.locator("#banner").waitFor({ state: "visible" });
    } finally {
      await rt.command({ cmd: "fail", var: flag, on: "none" });
    }
    const banner = await page.textContent("#banner");
    assert.match(banner, /Maschine EX1 hat die Änderungen nicht übernommen/);
    assert.match(banner, /Quittieren/);
    assert.doesNotMatch(banner, english);
    assert.doesNotMatch(await page.textContent(".bar-link"), english);
    await screenshot(page, "warning-de.png");
    await page.setViewportSize({ width: 1700, height: 1120 });
    await page.click("#banner .banner-ack");
    await page.locator("#banner").waitFor({ state: "hidden" });

    await closeScreen(s);

    // The same refusal on a screen switched to English is English: the texts follow the screen.
    const e = await openScreen();
    await e.page.selectOption('select[name="language"]', "en");
    await waitFor("the screen in English", async () => (await e.page.getAttribute("html", "lang")) === "en");
    await enterOnKeypad(e.page, 45, "999");
    await e.page.waitForSelector("dialog.keypad.refused");
    assert.equal(await e.page.textContent("dialog.keypad .kp-refused"), "Not accepted");
    assert.equal(await e.page.textContent("dialog.keypad .kp-reason"), "Outside the limits 50 … 200");
    await e.page.click('dialog.keypad .kp-key[data-action="cancel"]');
    await keypad(e.page).waitFor({ state: "hidden" });
    await closeScreen(e);
  });

  it("holds a narrowed limit at once: the next entry above it is refused and never written", async () => {
    const s = await openScreen();
    const { page } = s;
    const before = await element(M1 + "input>", 8);  // box 29, zone 5 setpoint: 20 .. 300
    await login(page, USERS[0]);
    await pressKey(page, 4);
    await waitFor("editing on", async () => /\blit\b/.test(await key(page, 4).getAttribute("class")));
    await box(page, 29).click();
    const dialog = page.locator("dialog.definition");
    await dialog.waitFor({ state: "visible" });
    await page.fill("dialog.definition input[name=max]", "250");
    await page.click("dialog.definition .def-ok");
    await dialog.waitFor({ state: "hidden" });
    await pressKey(page, 4);
    await waitFor("editing off", async () => !/\blit\b/.test(await key(page, 4).getAttribute("class")));

    await box(page, 29).click();
    await keypad(page).waitFor({ state: "visible" });
    assert.match(await page.textContent("dialog.keypad .kp-limits"), /20 … 250/);
    for (const ch of "260") await page.click(`dialog.keypad .kp-key[data-action="${ch}"]`);
    await page.click('dialog.keypad .kp-key[data-action="enter"]');
    await page.waitForSelector("dialog.keypad.refused");
    assert.equal(await page.textContent("dialog.keypad .kp-reason"), "Außerhalb der Grenzen 20 … 250");
    await page.click('dialog.keypad .kp-key[data-action="cancel"]');
    await keypad(page).waitFor({ state: "hidden" });
    // Nothing waits for OK, and the controller never got the value.
    assert.equal(await page.evaluate(() => document.body.classList.contains("pending")), false);
    assert.equal(await element(M1 + "input>", 8), before);
    await closeScreen(s);
  });

  it("is drawn at 800, 1024 and 1280 pixels (screenshots)", async () => {
    const s = await openScreen();
    const { page } = s;
    for (const width of [800, 1024, 1280]) {
      await page.selectOption('select[name="resolution"]', String(width));
      await waitFor(`the control ${width} pixels wide`, async () =>
        (await page.evaluate(() => document.getElementById("control").offsetWidth)) === width);
      // Every shown child lies inside the control.
      const outside = await page.evaluate(() => {
        const c = document.getElementById("control").getBoundingClientRect();
        return [...document.querySelectorAll("#control > :not(.hidden):not(.background)")]
          .filter((n) => { const r = n.getBoundingClientRect(); return r.width && (r.right > c.right + 0.5 || r.bottom > c.bottom + 0.5); })
          .map((n) => n.className + " " + (n.dataset.index || ""));
      });
      assert.deepEqual(outside, [], `at ${width}: children outside the control`);
      await page.waitForFunction(() => [...document.querySelectorAll("#control img")].every((i) => !i.getAttribute("src") || i.complete));
      await screenshot(page, `screen-${width}.png`);
    }
    await closeScreen(s);
  });
});
