// Browser tests of the screen on a panel PC: a window of exactly the panel's size (800×600, 1024×768,
// 1280×1024), in the kiosk form and with the runtime's bar; the control and every dialog seen whole, no
// glyph cut off, an unreadable controller shown as unknown, and no serious accessibility fault (axe-core
// in the page).
//
//   node tests/browser/panel_test.mjs --runtime BUILD/runtime/tolvaric-runtime \
//        --project BUILD/examples/line --node-modules SOURCE/node_modules --artifacts BUILD/screenshots
//
// Exit code 77 (skipped) when no chromium is installed. Screenshots panel-<size>-<what>.png.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import zlib from "node:zlib";
import path from "node:path";
import readline from "node:readline";
import { createRequire } from "node:module";
import { browserTestSetup, acquireBrowser, releaseBrowser, waitFor, Runtime } from "./harness.mjs";

const { args, chromiumPath, chromium } = browserTestSetup();
const requireModule = createRequire(path.join(path.resolve(args["node-modules"]), "noop.js"));
const AXE = fs.readFileSync(requireModule.resolve("axe-core/axe.min.js"), "utf8");
const artifacts = args.artifacts;

const SIZES = [
  { width: 800, height: 600 },
  { width: 1024, height: 768 },
  { width: 1280, height: 1024 },
];
const CHEF = { name: "chef", level: 5, password: "Schicht-5-Leitung" };
// Letters that reach above the capitals and below the baseline.
const INK = "ÄÖÜ Éñ ÇŞ gjpqy";

let browser;
const open = new Set();

before(async () => {
  browser = await acquireBrowser(chromium, chromiumPath);
});
afterEach(async () => {
  for (const context of open) await context.close();
  open.clear();
});
after(async () => {
  if (browser) await releaseBrowser();
});

async function openScreen(rt, viewport, query = "") {
  const context = await browser.newContext({ viewport });
  open.add(context);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(rt.url + "/" + query);
  await page.waitForSelector("body[data-ready=true]");
  await page.waitForSelector("#connection", { state: "hidden" });
  page.problems = problems;
  return page;
}

// The process's resolution, chosen on the screen (from the drawer in the kiosk form).
async function chooseResolution(page, width) {
  const current = await page.evaluate(() => document.getElementById("control").style.width);
  if (current === width + "px") return;
  if (!(await page.locator('select[name="resolution"]').isVisible())) {
    await page.click(".header-menu");
    await page.waitForSelector("dialog.drawer[open]");
  }
  await page.selectOption('select[name="resolution"]', String(width));
  await waitFor(`the control at ${width} pixels`, async () =>
    (await page.evaluate(() => document.getElementById("control").style.width)) === width + "px");
  if (await page.locator("dialog.drawer[open]").count()) await page.click("dialog.drawer .drawer-close");
  await page.waitForSelector("dialog.drawer", { state: "hidden" });
}

// The elements of `selector` that are shown and reach outside the window, or make it scroll.
function outsideWindow(page, selector) {
  return page.evaluate((selector) => {
    const vw = document.documentElement.clientWidth;
    const vh = window.innerHeight;
    const out = [];
    for (const n of document.querySelectorAll(selector)) {
      const r = n.getBoundingClientRect();
      if (!r.width || !r.height) continue;
      if (r.left < -0.5 || r.top < -0.5 || r.right > vw + 0.5 || r.bottom > vh + 0.5)
        out.push(`${n.className} ${n.dataset.key || n.dataset.action || n.dataset.index || ""} at ${Math.round(r.left)},${Math.round(r.top)}..${Math.round(r.right)},${Math.round(r.bottom)} in ${vw}×${vh}`);
    }
    const root = document.documentElement;
    if (root.scrollWidth > vw || root.scrollHeight > vh) out.push(`the page scrolls: ${root.scrollWidth}×${root.scrollHeight} in ${vw}×${vh}`);
    return out;
  }, selector);
}

// axe-core on the page as it is: the serious and critical violations, each with its first nodes.
async function axeProblems(page, what) {
  // Evaluated by the browser's tooling, not as a script of the page: the page's policy allows no inline script.
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(AXE);
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id} (${v.impact}, ${v.nodes.length}): ${v.nodes.slice(0, 3).map((n) => n.target.join(" ") + " " + (n.failureSummary || "").split("\n")[1]).join(" | ")}`);
  });
  return result.map((r) => what + ": " + r);
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(artifacts, name) });
}

describe("the screen in a window of its panel's size", () => {
  let rt;
  before(async () => {
    rt = await Runtime.start({ runtime: args.runtime, project: args.project, users: [CHEF] });
  });
  after(async () => {
    if (rt) await rt.stop();
  });

  for (const size of SIZES) {
    for (const form of ["kiosk", "bar"]) {
      it(`shows the control and its dialogs whole at ${size.width}×${size.height} (${form})`, async () => {
        const page = await openScreen(rt, size, form === "kiosk" ? "?kiosk=1" : "");
        await chooseResolution(page, size.width);
        const tag = `panel-${size.width}-${form}`;
        const problems = [];
        if (form === "kiosk") {
          // The control fills the window 1:1, header to footer, edge to edge.
          const r = await page.evaluate(() => {
            const c = document.getElementById("control").getBoundingClientRect();
            return [c.left, c.top, c.width, c.height].map(Math.round);
          });
          assert.deepEqual(r, [0, 0, size.width, size.height], "the control drawn 1:1 over the whole window");
          assert.equal(await page.locator("#bar").isVisible(), false, "no bar in the kiosk form");
        }
        problems.push(...(await outsideWindow(page, "#control, .header, .footer, .key, .title")));
        for (const k of [10, 11])
          assert.ok(await page.locator(`.key[data-key="${k}"]`).isVisible(), `key ${k} shown`);
        problems.push(...(await axeProblems(page, "view")));
        // A box is named as an operator says it: its row, then its value.
        const said = await page.evaluate(() => {
          const b = document.querySelector('.box[data-index="21"]');
          return [b.getAttribute("aria-label"), document.querySelector('.label[data-index="1"] .label-text').textContent, b.dataset.value];
        });
        assert.equal(said[0], said[1] + ", " + said[2]);
        await shot(page, `${tag}-view.png`);

        // The keypad of a box in the left and one in the right column.
        for (const r of [21, 45]) {
          await page.locator(`.box[data-index="${r}"]`).click();
          await page.waitForSelector("dialog.keypad[open]");
          await page.waitForFunction(() => document.querySelector("dialog.keypad").style.left !== "");
          problems.push(...(await outsideWindow(page, "dialog.keypad, dialog.keypad .kp-key")));
          problems.push(...(await page.evaluate(() => [...document.querySelectorAll("dialog.keypad .kp-key")]
            .filter((b) => b.scrollWidth > b.clientWidth + 0.5).map((b) => `keypad key ${b.dataset.action}: its text cut`))));
          if (r === 45) {
            problems.push(...(await axeProblems(page, "keypad")));
            await shot(page, `${tag}-keypad.png`);
          }
          await page.keyboard.press("Escape");
          await page.waitForSelector("dialog.keypad", { state: "hidden" });
        }

        // The login (key 3) and, logged in at level 5, the definition input of a row (key 4, a tap).
        await waitFor("key 3 enabled", async () => (await page.getAttribute('.key[data-key="3"]', "data-enabled")) === "true");
        await page.click('.key[data-key="3"]');
        await page.waitForSelector("dialog.login[open]");
        problems.push(...(await outsideWindow(page, "dialog.login, dialog.login input, dialog.login button")));
        problems.push(...(await axeProblems(page, "login")));
        await shot(page, `${tag}-login.png`);
        await page.fill('dialog.login input[name="user"]', CHEF.name);
        await page.fill('dialog.login input[name="password"]', CHEF.password);
        await page.click("dialog.login .login-submit");
        await page.waitForSelector("dialog.login", { state: "detached" });
        await waitFor("logged in", async () => (await page.textContent(".header-user")).includes(CHEF.name));
        await waitFor("key 4 enabled", async () => (await page.getAttribute('.key[data-key="4"]', "data-enabled")) === "true");
        await page.click('.key[data-key="4"]');
        await waitFor("definition editing on", async () => /\blit\b/.test(await page.getAttribute('.key[data-key="4"]', "class")));
        await page.locator('.box[data-index="45"]').click();
        await page.waitForSelector("dialog.definition[open]");
        await page.waitForFunction(() => document.querySelector("dialog.definition").style.left !== "");
        problems.push(...(await outsideWindow(page, "dialog.definition, dialog.definition button, dialog.definition input")));
        problems.push(...(await axeProblems(page, "definition input")));
        await shot(page, `${tag}-definition.png`);
        await page.click("dialog.definition .def-cancel");
        await page.waitForSelector("dialog.definition", { state: "hidden" });
        await page.click('.key[data-key="4"]');
        await waitFor("definition editing off", async () => !/\blit\b/.test(await page.getAttribute('.key[data-key="4"]', "class")));

        // The message box of the control (entry not permitted).
        assert.equal((await rt.command({ cmd: "permission", value: 0 })).ok, true);
        try {
          await page.reload();
          await page.waitForSelector("body[data-ready=true]");
          await page.waitForSelector("#connection", { state: "hidden" });
          await page.locator('.box[data-index="21"]').click();
          await page.waitForSelector('dialog.box-dialog[open][data-kind="message"]');
          problems.push(...(await outsideWindow(page, "dialog.box-dialog, dialog.box-dialog button")));
          await shot(page, `${tag}-message.png`);
          await page.click("dialog.box-dialog .dlg-ok");
          await page.waitForSelector("dialog.box-dialog", { state: "hidden" });
        } finally {
          await rt.command({ cmd: "permission", value: 1 });
        }
        assert.deepEqual(problems, []);
        assert.deepEqual(page.problems, [], "no script errors");
      });
    }
  }

  it("scales the control to a larger window, keeping its aspect", async () => {
    const page = await openScreen(rt, { width: 1920, height: 1080 }, "?kiosk=1");
    await chooseResolution(page, 1280);
    const r = await page.evaluate(() => document.getElementById("control").getBoundingClientRect().toJSON());
    assert.ok(Math.abs(r.height - 1080) < 1.5, `the control as high as the window (${r.height})`);
    assert.ok(Math.abs(r.width / r.height - 1280 / 1024) < 0.005, `aspect kept (${r.width}×${r.height})`);
    assert.ok(Math.abs((r.left + r.right) / 2 - 960) < 1.5, "centred");
    assert.deepEqual(await outsideWindow(page, "#control, .key"), []);
  });

  it("reaches machine, language, login and the panel from the kiosk form's menu", async () => {
    const page = await openScreen(rt, { width: 1024, height: 768 }, "?kiosk=1");
    await chooseResolution(page, 1024);
    await page.click(".header-menu");
    await page.waitForSelector("dialog.drawer[open]");
    for (const what of ['select[name="machine"]', 'select[name="language"]', ".bar-login", '.tab[data-tab="variables"]', ".frame .variables .var"])
      assert.ok(await page.locator("dialog.drawer " + what).first().isVisible(), what + " in the drawer");
    assert.deepEqual(await outsideWindow(page, "dialog.drawer"), []);
    assert.deepEqual(await axeProblems(page, "drawer"), []);
    await shot(page, "panel-1024-kiosk-drawer.png");
    await page.selectOption("dialog.drawer select[name=machine]", "2");
    await waitFor("machine WI1", async () => (await page.textContent(".header-machine")) === "WI1");
  });

  // The server's own login page (where a login is required, before any screen): the screens' language,
  // its refusal too, seen whole at the smallest panel.
  it("shows the server's login page in the screens' language", async () => {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    open.add(context);
    const page = await context.newPage();
    const console = [];
    page.on("console", (m) => console.push(m.text()));
    await page.goto(rt.url + "/login");
    assert.equal(await page.getAttribute("html", "lang"), "de");
    assert.equal(await page.textContent("h2"), "Anmelden");
    assert.deepEqual(await page.locator("label").allTextContents(), ["Benutzer", "Passwort"]);
    assert.deepEqual(await outsideWindow(page, "form, input, button"), []);
    assert.deepEqual(await axeProblems(page, "login page"), []);
    await shot(page, "panel-800-login-page.png");
    await page.fill('input[name="user"]', CHEF.name);
    await page.fill('input[name="password"]', "falsch");
    await page.click("button");
    await page.waitForSelector(".p");
    assert.equal(await page.textContent(".p"), "Benutzer oder Passwort falsch.");
    await shot(page, "panel-800-login-page-refused.png");
    // The form's own post logs in (its origin is named, so the server's origin check takes it).
    await page.fill('input[name="user"]', CHEF.name);
    await page.fill('input[name="password"]', CHEF.password);
    await page.click("button");
    await page.waitForSelector("body[data-ready=true]");
    await waitFor("logged in by the form", async () => (await page.textContent(".bar-user")).includes(CHEF.name));
    await page.click(".bar-logout");
    await page.goto(rt.url + "/login?lang=en");
    assert.equal(await page.textContent("h2"), "Log in");
    assert.deepEqual(console.filter((m) => /Content.Security.Policy/i.test(m)), [], "no policy errors");
  });

  // The bar above the control: one line, every text in it whole (the project's name first), and either
  // the login or the logout, never both.
  for (const size of [{ width: 800, height: 600 }, { width: 1024, height: 768 }, { width: 1280, height: 800 }]) {
    it(`keeps the bar whole at ${size.width}×${size.height}, logged out and in`, async () => {
      const page = await openScreen(rt, size);
      const barProblems = () => page.evaluate(() => {
        const bar = document.querySelector(".bar");
        const b = bar.getBoundingClientRect();
        const out = [];
        if (b.height > 60) out.push(`the bar is ${Math.round(b.height)} px high`);
        for (const n of bar.querySelectorAll(".bar-project, .bar-choice, select, .bar-link, .bar-link-text, .bar-user, button")) {
          const r = n.getBoundingClientRect();
          if (!r.width) continue;
          if (r.left < b.left - 0.5 || r.right > b.right + 0.5) out.push(`${n.className || n.name} reaches out of the bar`);
          if (n.scrollWidth > n.clientWidth + 0.5) out.push(`${n.className || n.name} "${n.textContent}" cut (${n.scrollWidth} in ${n.clientWidth})`);
        }
        return out;
      });
      const shown = async () => ({ login: await page.locator(".bar-login").isVisible(), logout: await page.locator(".bar-logout").isVisible() });
      assert.equal(await page.textContent(".bar-project"), "project");
      assert.deepEqual(await barProblems(), [], "logged out");
      assert.deepEqual(await shown(), { login: true, logout: false });
      await shot(page, `panel-bar-${size.width}-out.png`);

      await page.click(".bar-login");
      await page.waitForSelector("dialog.login[open]");
      await page.fill('dialog.login input[name="user"]', CHEF.name);
      await page.fill('dialog.login input[name="password"]', CHEF.password);
      await page.click("dialog.login .login-submit");
      await page.waitForSelector("dialog.login", { state: "detached" });
      await waitFor("logged in", async () => (await page.textContent(".bar-user")).includes(CHEF.name));
      assert.deepEqual(await barProblems(), [], "logged in");
      assert.deepEqual(await shown(), { login: false, logout: true });
      assert.deepEqual(await axeProblems(page, "bar"), []);
      await shot(page, `panel-bar-${size.width}-in.png`);

      await page.click(".bar-logout");
      await waitFor("logged out", async () => !(await page.textContent(".bar-user")).includes(CHEF.name));
      assert.deepEqual(await shown(), { login: true, logout: false });
      assert.deepEqual(page.problems, [], "no script errors");
    });
  }
});

describe("the keys and warnings of a screen", () => {
  let rt;
  before(async () => {
    rt = await Runtime.start({ runtime: args.runtime, project: args.project });
  });
  after(async () => {
    if (rt) await rt.stop();
  });
  const key = (page, k) => page.locator(`.key[data-key="${k}"]`);
  const looksEnabled = async (page, k) => (await key(page, k).getAttribute("aria-disabled")) === "false";

  it("shows keys that do nothing disabled, and OK and ESC apart while an entry waits", async () => {
    const page = await openScreen(rt, { width: 1024, height: 768 }, "?kiosk=1");
    await chooseResolution(page, 1024);
    // With nothing pending OK and ESC have no function; key 2 opens the recipes.
    for (const k of [10, 11]) assert.equal(await looksEnabled(page, k), false, `key ${k} looks disabled`);
    for (const k of [1, 2, 3, 6, 7, 9]) assert.equal(await looksEnabled(page, k), true, `key ${k} looks enabled`);
    await page.locator('.box[data-index="21"]').click();
    await page.waitForSelector("dialog.keypad[open]");
    for (const ch of "199") await page.click(`dialog.keypad .kp-key[data-action="${ch}"]`);
    await page.click('dialog.keypad .kp-key[data-action="enter"]');
    await page.waitForSelector("dialog.keypad", { state: "hidden" });
    await waitFor("OK and ESC enabled", async () => (await looksEnabled(page, 10)) && (await looksEnabled(page, 11)));
    const texts = [await key(page, 10).textContent(), await key(page, 11).textContent()];
    assert.notEqual(texts[0], texts[1], "keys 10 and 11 read differently while an entry waits");
    assert.equal(texts[0], await rt.text("1110"));
    assert.match(await key(page, 10).getAttribute("aria-label"), new RegExp(await rt.text("10000")));
    await shot(page, "panel-1024-pending.png");
    await key(page, 11).click();
    await waitFor("OK and ESC disabled again", async () => !(await looksEnabled(page, 10)) && !(await looksEnabled(page, 11)));
  });

  it("warns of a write the controller refused", async () => {
    const page = await openScreen(rt, { width: 1280, height: 1024 });
    await chooseResolution(page, 1280);
    const block = "Ch1.EX1_T_kx<.mEX1_kx_input>";
    assert.equal((await rt.command({ cmd: "fail", var: block, on: "write" })).ok, true);
    try {
      await page.locator('.box[data-index="23"]').click();
      await page.waitForSelector("dialog.keypad[open]");
      await page.keyboard.type("201");
      await page.keyboard.press("Enter");
      await page.waitForSelector("dialog.keypad", { state: "hidden" });
      await waitFor("OK enabled", async () => looksEnabled(page, 10));
      await key(page, 10).click();
      await page.locator("#banner").waitFor({ state: "visible" });
      assert.match(await page.textContent("#banner .banner-text"), /EX1.*mEX1_kx_input/);
    } finally {
      await rt.command({ cmd: "fail", var: block, on: "none" });
    }
    await page.click("#banner .banner-ack");
    await page.locator("#banner").waitFor({ state: "hidden" });
  });
});

// One GET on the runtime: status, headers and the body as it came (not decompressed).
function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    }).on("error", reject);
  });
}

describe("the pictures of a screen", () => {
  let rt;
  before(async () => {
    rt = await Runtime.start({ runtime: args.runtime, project: args.project });
  });
  after(async () => {
    if (rt) await rt.stop();
  });

  it("sends the background compressed once and answers a reopen with 304", async () => {
    const page = await openScreen(rt, { width: 1280, height: 1024 }, "?kiosk=1");
    await chooseResolution(page, 1280);
    const url = await page.evaluate(() => document.querySelector("#control .background").getAttribute("src"));
    assert.match(url, /^\/pictures\/.*\.bmp$/i);
    const file = path.join(rt.project, ...url.slice("/pictures/".length).split("/").map(decodeURIComponent));
    const raw = fs.readFileSync(file);

    const first = await get(rt.url + url, { "Accept-Encoding": "gzip, deflate" });
    assert.equal(first.status, 200);
    assert.equal(first.headers["content-encoding"], "gzip");
    assert.ok(first.body.length * 4 < raw.length, `compressed: ${first.body.length} of ${raw.length} bytes`);
    assert.ok(zlib.gunzipSync(first.body).equals(raw), "the bitmap as it is in the project");
    assert.ok(first.headers.etag && first.headers["last-modified"], "validators sent");
    // A browser that takes no gzip gets the plain file, under a tag of its own.
    const plain = await get(rt.url + url);
    assert.equal(plain.headers["content-encoding"], undefined);
    assert.ok(plain.body.equals(raw));
    assert.notEqual(plain.headers.etag, first.headers.etag);

    const again = await get(rt.url + url, { "Accept-Encoding": "gzip", "If-None-Match": first.headers.etag });
    assert.equal(again.status, 304);
    assert.equal(again.body.length, 0);
    // A picture changed in the project is a new version: sent again under a new tag.
    const later = new Date(Date.now() + 5000);
    fs.utimesSync(file, later, later);
    const changed = await get(rt.url + url, { "Accept-Encoding": "gzip", "If-None-Match": first.headers.etag });
    assert.equal(changed.status, 200);
    assert.notEqual(changed.headers.etag, first.headers.etag);
    // A picture gone from the project is gone from the screen too, whatever was kept of it.
    fs.rmSync(file);
    assert.equal((await get(rt.url + url, { "Accept-Encoding": "gzip" })).status, 404);
  });
});

describe("the texts of the control", () => {
  let rt;
  before(async () => {
    // Every row label of page 1 of EX1 with letters above the capitals and below the baseline.
    rt = await Runtime.start({ runtime: args.runtime, project: args.project, edit: (dir) => {
      const file = path.join(dir, "Texts", "de.txt");
      const lines = fs.readFileSync(file, "utf8").split("\n").map((l) => {
        const m = /^Tolvaric\.EX1\.(\d+)=/.exec(l);
        return m && (Number(m[1]) <= 32 || (Number(m[1]) > 100 && Number(m[1]) <= 132) || (Number(m[1]) > 200 && Number(m[1]) <= 232))
          ? `Tolvaric.EX1.${m[1]}=${INK}` : l;
      });
      fs.writeFileSync(file, lines.join("\n"));
    } });
  });
  after(async () => {
    if (rt) await rt.stop();
  });

  it("cuts no glyph of a label at any width", async () => {
    const page = await openScreen(rt, { width: 1280, height: 1024 }, "?kiosk=1");
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await chooseResolution(page, size.width);
      await waitFor("the test labels", async () => (await page.textContent('.label[data-index="1"] .label-text')) === INK);
      // Each label's ink (from the text's baseline and the letters' measured extent above and below it)
      // must lie inside every box around it that clips.
      const cut = await page.evaluate(() => {
        const out = [];
        const ctx = document.createElement("canvas").getContext("2d");
        for (const text of document.querySelectorAll("#control .label:not(.hidden) .label-text")) {
          const range = document.createRange();
          range.selectNodeContents(text);
          const line = range.getBoundingClientRect();
          if (!line.width) continue;
          const style = getComputedStyle(text);
          ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
          const m = ctx.measureText(text.textContent);
          // The text's content area starts the font's ascent above its baseline (drawn scaled).
          const scale = line.width / m.width;
          const baseline = line.top + m.fontBoundingBoxAscent * scale;
          const ink = { top: baseline - m.actualBoundingBoxAscent * scale, bottom: baseline + m.actualBoundingBoxDescent * scale,
            left: line.left, right: line.right };
          const index = text.parentNode.dataset.index;
          if (text.scrollWidth > text.clientWidth + 0.5) out.push(`label ${index}: cut at its end`);
          for (let n = text; n && n.id !== "control-scale"; n = n.parentElement) {
            const s = getComputedStyle(n);
            if (s.overflowX === "visible" && s.overflowY === "visible") continue;
            const b = n.getBoundingClientRect();
            if (ink.top < b.top - 0.5 || ink.bottom > b.bottom + 0.5 || ink.left < b.left - 0.5 || ink.right > b.right + 0.5)
              out.push(`label ${index}: ink ${Math.round(ink.top)}..${Math.round(ink.bottom)} cut by ${n.className || n.id} ${Math.round(b.top)}..${Math.round(b.bottom)}`);
          }
        }
        return out;
      });
      assert.deepEqual(cut, [], `at ${size.width}`);
      await shot(page, `panel-${size.width}-ink.png`);
    }
  });
});

// The independent Modbus server of the link tests, as the PLC of machine WI1.
async function startPlc() {
  const server = spawn(process.execPath, [path.resolve(import.meta.dirname, "../../runtime/plc/tests/jsmodbus_server.js")],
    { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, NODE_PATH: path.resolve(args["node-modules"]) } });
  const lines = readline.createInterface({ input: server.stdout });
  const waiting = [];
  let port;
  const ready = new Promise((resolve, reject) => {
    server.on("exit", (code) => reject(new Error("the Modbus server ended (" + code + ")")));
    lines.on("line", (line) => {
      const m = /^port (\d+)/.exec(line);
      if (m && !port) return resolve((port = Number(m[1])));
      const next = waiting.shift();
      if (next) next(line);
    });
  });
  const command = (text) => new Promise((resolve) => {
    waiting.push(resolve);
    server.stdin.write(text + "\n");
  });
  return { port: await ready, command, exited: new Promise((r) => server.on("exit", r)), process: server };
}

describe("a screen whose PLC goes away", () => {
  let rt;
  let plc;
  before(async () => {
    plc = await startPlc();
    // Switch word 1 (bits 0 and 1 on), the first values of input and output of the first page group.
    for (const c of ["set holding 0 0 3", "set holding 100 180 180 100", "set holding 200 178 179 99"])
      assert.match(await plc.command(c), /^ok/);
    // WI1 on the PLC, its first page group mapped, the second not.
    rt = await Runtime.start({ runtime: args.runtime, project: args.project, edit: (dir) => {
      const file = path.join(dir, "Runtime.ini");
      let ini = fs.readFileSync(file, "utf8");
      const start = ini.indexOf("[Initial.WI1]");
      const end = ini.indexOf("\n[", start + 1);
      ini = ini.slice(0, start) + (end < 0 ? "" : ini.slice(end + 1));
      ini += `\n[Modbus.WI1]\nHost=127.0.0.1\nPort=${plc.port}\nUnit=1\nRequestTimeout=3000\nConnectTimeout=3000\n` +
        "schalter1=holding:0\nschalter2=holding:2\ninput=holding:100:int16\noutput=holding:200:int16\naender=holding:99\n";
      fs.writeFileSync(file, ini);
    } });
  });
  after(async () => {
    if (rt) await rt.stop();
    if (plc && plc.process.exitCode === null) plc.process.kill();
  });

  it("turns switches, boxes and the panel's variables to unknown, never to 0", async () => {
    const page = await openScreen(rt, { width: 1700, height: 1120 });
    await page.selectOption('select[name="machine"]', "2");
    await waitFor("machine WI1", async () => (await page.textContent(".header-machine")) === "WI1");
    const sw = (k) => page.locator(`.switch[data-index="${k}"]`);
    await waitFor("switch 1 on as the PLC has it", async () => (await sw(1).getAttribute("data-state")) === "on");
    assert.equal(await page.getAttribute('.box[data-index="21"]', "data-value"), "180");
    const word = '.var[data-name="Ch1.WI1_T_kx<.mWI1_kx_schalter1>"]';
    assert.equal(await page.getAttribute(word, "data-state"), "ok");
    // The second page group has no registers: the panel says so instead of showing 0.
    const unmapped = '.var[data-name="Ch1.WI1_T_kx<.mWI1_kx_schalter21>"]';
    assert.equal(await page.getAttribute(unmapped, "data-state"), "unmapped");
    assert.doesNotMatch(await page.textContent(unmapped), /0x/);

    // An entry written with OK raises the change flag; the PLC resetting it shows in the panel.
    const flag = '.var[data-name="Ch1.WI1_T_kx<.mWI1_kx_aender>"] .var-value';
    await page.locator('.box[data-index="21"]').click();
    await page.waitForSelector("dialog.keypad[open]");
    await page.keyboard.type("181");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog.keypad", { state: "hidden" });
    await waitFor("OK enabled", async () => (await page.getAttribute('.key[data-key="10"]', "data-enabled")) === "true");
    await page.click('.key[data-key="10"]');
    await waitFor("the PLC holding the entry", async () => /^ok 181\b/.test(await plc.command("get holding 100 1")));
    await waitFor("the flag raised in the panel", async () => /^1\b/.test(await page.textContent(flag)));
    assert.match(await plc.command("set holding 99 0"), /^ok/);
    await waitFor("the flag reset in the panel", async () => /^0\b/.test(await page.textContent(flag)));

    assert.match(await plc.command("quit"), /^ok/);
    await plc.exited;
    await waitFor("switch 1 unknown", async () => (await sw(1).getAttribute("data-state")) === "unknown", 30000);
    assert.equal(await sw(1).getAttribute("aria-checked"), "mixed");
    assert.match(await sw(1).getAttribute("aria-label"), /unbekannt/);
    const box = page.locator('.box[data-index="21"]');
    await waitFor("box 21 unknown", async () => (await box.getAttribute("data-state")) === "unknown");
    assert.equal(await box.getAttribute("data-value"), "");
    assert.match(await box.getAttribute("aria-label"), /unbekannt/);
    await waitFor("the panel's switch word unknown", async () => (await page.getAttribute(word, "data-state")) === "unknown");
    // Only the unknown text: no number, no bit lit, no element of a block.
    assert.equal(await page.textContent(word + " .var-state"), "unbekannt");
    assert.equal(await page.textContent(word + " .var-value"), "");
    assert.equal(await page.locator(word + " .bit.on").count(), 0);
    const input = '.var[data-name="Ch1.WI1_T_kx<.mWI1_kx_input>"]';
    await waitFor("the panel's input block unknown", async () => (await page.getAttribute(input, "data-state")) === "unknown");
    assert.deepEqual((await page.locator(input + " .cell b").allTextContents()).filter((x) => x !== ""), []);
    assert.deepEqual(await axeProblems(page, "unknown"), []);
    await page.screenshot({ path: path.join(artifacts, "panel-plc-away.png") });
  });
});
