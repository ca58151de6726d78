// Browser test of the recipe view (key 2) on the sample line: save the live presets, compare after the
// controller changed, load them as pending entries and write them with OK; delete after asking; a load
// over two pages with a refused row, in German and English, at the panel sizes, checked with axe-core.
// Results are checked through the runtime's automation interface.
//
//   node tests/browser/recipes_test.mjs --runtime BUILD/runtime/tolvaric-runtime \
//        --project BUILD/examples/line --node-modules SOURCE/node_modules --artifacts BUILD/screenshots
//
// Exit code 77 (skipped) when no chromium is installed. Screenshots recipes-*.png at 1280×1024, and
// recipes-refused-<w>x<h>-<language>.png at 800×600, 1024×768 and 1280×800.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import {
  browserTestSetup, acquireBrowser, releaseBrowser, routeScreenSocket, waitFor, Runtime,
} from "./harness.mjs";

const { args, chromiumPath, chromium } = browserTestSetup();
const artifacts = args.artifacts;
const requireModule = createRequire(path.join(path.resolve(args["node-modules"]), "noop.js"));
const AXE = fs.readFileSync(requireModule.resolve("axe-core/axe.min.js"), "utf8");
const SIZES = [
  { width: 800, height: 600 },
  { width: 1024, height: 768 },
  { width: 1280, height: 800 },
];

const INPUT = "Ch1.EX1_T_kx<.mEX1_kx_input>";
const CHEF = { name: "chef", level: 5, password: "Schicht-5-Leitung" };

let rt;
let browser;
before(async () => {
  // Element 4's upper limit (offset 4 of page 1, 20..300) narrowed to 200: a recipe holding 205 there is
  // refused on loading, never clamped.
  rt = await Runtime.start({ runtime: args.runtime, project: args.project, users: [CHEF], edit: (copy) => {
    const r = spawnSync("python3", ["-c", `import sqlite3,sys
db = sqlite3.connect(sys.argv[1])
n = db.execute("UPDATE PRESET_DEFS SET Max = 200 WHERE machine_type = 'EX1' AND var_name LIKE '%input1>' AND offset_or_bitno = 4").rowcount
db.commit()
sys.exit(0 if n == 1 else 1)`, path.join(copy, "Tolvaric", "Tolvaric.mdb")], { encoding: "utf8" });
    if (r.status !== 0) throw new Error("narrowing the limit: " + r.stderr);
  } });
  browser = await acquireBrowser(chromium, chromiumPath);
});
after(async () => {
  if (browser) await releaseBrowser();
  if (rt) await rt.stop();
});

const key = (page, k) => page.locator(`.key[data-key="${k}"]`);
const box = (page, r) => page.locator(`.box[data-index="${r}"]`);
const view = (page) => page.locator("dialog.recipes");

async function pressKey(page, k) {
  await waitFor(`key ${k} enabled`, async () => (await key(page, k).getAttribute("data-enabled")) === "true");
  await key(page, k).click();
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

// The view inside the window, its buttons not cut off.
async function fitProblems(page, what) {
  return page.evaluate((what) => {
    const out = [];
    const vw = window.innerWidth, vh = window.innerHeight;
    const d = document.querySelector("dialog.recipes").getBoundingClientRect();
    if (d.left < 0 || d.top < 0 || d.right > vw || d.bottom > vh) out.push(`${what}: the view ${Math.round(d.width)}×${Math.round(d.height)} leaves the window ${vw}×${vh}`);
    for (const b of document.querySelectorAll("dialog.recipes button")) {
      const r = b.getBoundingClientRect();
      if (b.scrollWidth > b.clientWidth + 1) out.push(`${what}: the text of "${b.textContent}" is cut off`);
      if (r.right > d.right + 1) out.push(`${what}: "${b.textContent}" sticks out of the view`);
    }
    return out;
  }, what);
}

// The layout after a change of the window's size: two animation frames.
function laidOut(page) {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

async function openScreen(context) {
  const page = await context.newPage();
  await routeScreenSocket(page);
  await page.goto(rt.url + "/");
  await page.waitForSelector("body[data-ready=true]");
  await page.waitForSelector("#connection", { state: "hidden" });
  return page;
}

async function login(page) {
  await pressKey(page, 3);
  await page.fill('dialog.login input[name="user"]', CHEF.name);
  await page.fill('dialog.login input[name="password"]', CHEF.password);
  await page.click("dialog.login .login-submit");
  await page.waitForSelector("dialog.login", { state: "detached" });
  await waitFor("the header naming chef", async () => (await page.textContent(".header-user")).includes("chef"));
}

async function openView(page) {
  await pressKey(page, 2);
  await view(page).waitFor({ state: "visible" });
}

async function closeView(page) {
  await page.click("dialog.recipes .dlg-close");
  await view(page).waitFor({ state: "detached" });
}

async function choose(page, name) {
  const item = view(page).locator(".recipe-item-name", { hasText: name });
  await item.waitFor({ state: "visible" });
  await item.click();
}

async function setElements(changes) {
  const block = await rt.get(INPUT);
  for (const [e, v] of Object.entries(changes)) block[Number(e)] = v;
  const a = await rt.command({ cmd: "set", var: INPUT, value: block });
  assert.equal(a.ok, true, JSON.stringify(a));
}

describe("the recipe view", () => {
  it("saves the live presets, compares them after a change, loads them and OK writes them", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 1024 } });
    const page = await context.newPage();
    await routeScreenSocket(page);
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    await page.goto(rt.url + "/");
    await page.waitForSelector("body[data-ready=true]");
    await page.waitForSelector("#connection", { state: "hidden" });
    // Saving needs level 4: a nobody-logged-in screen (level 0) is refused.
    await pressKey(page, 3);
    await page.fill('dialog.login input[name="user"]', CHEF.name);
    await page.fill('dialog.login input[name="password"]', CHEF.password);
    await page.click("dialog.login .login-submit");
    await page.waitForSelector("dialog.login", { state: "detached" });
    await waitFor("the header naming chef", async () => (await page.textContent(".header-user")).includes("chef"));

    const saved = await rt.get(INPUT);
    await pressKey(page, 2);
    await view(page).waitFor({ state: "visible" });
    assert.equal(await view(page).locator(".dlg-title").textContent(), "Rezepte", "the screen's language");
    await page.fill("dialog.recipes .recipe-name", "Produkt B");
    await page.click("dialog.recipes .recipe-save");
    await waitFor("Produkt B listed", async () => (await view(page).locator(".recipe-item-name").allTextContents()).includes("Produkt B"));
    // Saving again asks before it saves over the stored one.
    await page.click("dialog.recipes .recipe-save");
    await view(page).locator(".recipe-overwrite").waitFor({ state: "visible" });
    await page.screenshot({ path: path.join(artifacts, "recipes-list.png") });
    await page.click("dialog.recipes .recipe-close, dialog.recipes .dlg-close");
    await view(page).waitFor({ state: "detached" });

    // The controller changes two of page 1's setpoints (within their limits 20..300).
    await setElements({ 0: 250, 2: 260 });
    await waitFor("box 21 shows 250", async () => (await box(page, 21).getAttribute("data-value")) === "250");

    await pressKey(page, 2);
    await view(page).waitFor({ state: "visible" });
    await view(page).locator(".recipe-item-name", { hasText: "Produkt B" }).click();
    await page.click("dialog.recipes .recipe-compare");
    const rows = view(page).locator(".recipe-rows tbody tr");
    await waitFor("two differing rows", async () => (await rows.count()) === 2);
    const first = await rows.nth(0).locator("td").allTextContents();
    await page.screenshot({ path: path.join(artifacts, "recipes-compare.png") });
    assert.deepEqual([first[0], first[2], first[3]], ["1", "250", String(saved[0])], first.join(" | "));
    assert.equal(first[1], await page.locator('.label[data-index="1"] .label-text').textContent(), "the row's label");

    await page.click("dialog.recipes .recipe-load");
    await waitFor("two rows taken", async () => (await view(page).locator(".recipe-rows").count()) === 1 &&
      (await rows.count()) === 2 && (await view(page).locator("h3").first().textContent()).includes("übernommen"));
    await page.screenshot({ path: path.join(artifacts, "recipes-loaded.png") });
    await page.click("dialog.recipes .dlg-close");
    await view(page).waitFor({ state: "detached" });
    await waitFor("box 21 green with the recipe's value", async () =>
      (await box(page, 21).getAttribute("data-value")) === String(saved[0]) && /\bentered\b/.test(await box(page, 21).getAttribute("class")));
    assert.equal((await rt.get(INPUT))[0], 250, "nothing written before OK");
    await page.screenshot({ path: path.join(artifacts, "recipes-pending.png") });

    await pressKey(page, 10);
    await waitFor("the recipe's values in the controller", async () => {
      const block = await rt.get(INPUT);
      return block[0] === saved[0] && block[2] === saved[2];
    });
    assert.deepEqual(await rt.get(INPUT), saved, "exactly the recipe's values, nothing else");

    // A delete asks first: cancelled, the recipe stays; confirmed, it is gone.
    await pressKey(page, 2);
    await view(page).waitFor({ state: "visible" });
    const names = () => view(page).locator(".recipe-item-name").allTextContents();
    await waitFor("Produkt B listed", async () => (await names()).includes("Produkt B"));
    await view(page).locator(".recipe-item-name", { hasText: "Produkt B" }).click();
    await page.click("dialog.recipes .recipe-delete");
    const question = view(page).locator(".recipe-question");
    await question.waitFor({ state: "visible" });
    assert.match(await question.textContent(), /„Produkt B“ löschen\?/);
    await page.screenshot({ path: path.join(artifacts, "recipes-delete-asks.png") });
    await page.click("dialog.recipes .recipe-delete-cancel");
    await question.waitFor({ state: "detached" });
    // A list asked for after the cancel answers after anything the cancel could have sent.
    await page.fill("dialog.recipes .recipe-filter", "kein solches");
    await waitFor("the empty list", async () => (await view(page).locator(".recipe-list .empty").count()) === 1);
    await page.fill("dialog.recipes .recipe-filter", "");
    await waitFor("Produkt B listed again", async () => (await names()).includes("Produkt B"));
    await page.click("dialog.recipes .recipe-delete");
    await page.click("dialog.recipes .recipe-delete-confirm");
    await waitFor("Produkt B gone", async () => (await names()).length === 0 &&
      (await view(page).locator(".recipe-list .empty").count()) === 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("loads a recipe page by page, lists a refused row with its reason, in the screen's language", async () => {
    const context = await browser.newContext({ viewport: SIZES[2] });
    const page = await openScreen(context);
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    await login(page);
    const saved = await rt.get(INPUT);
    await openView(page);
    await page.fill("dialog.recipes .recipe-name", "Mehrseitig");
    await page.click("dialog.recipes .recipe-save");
    await choose(page, "Mehrseitig");
    await closeView(page);

    // Page 1: element 0 changes within its limits, element 4 below the narrowed 200 (the recipe's 205 is
    // above it); page 2: element 32 (its first input box).
    await setElements({ 0: 250, 4: 150, 32: 100 });
    await waitFor("box 21 shows 250", async () => (await box(page, 21).getAttribute("data-value")) === "250");
    await openView(page);
    await choose(page, "Mehrseitig");
    await page.click("dialog.recipes .recipe-load");
    const tables = view(page).locator(".recipe-rows");
    await waitFor("taken and refused rows", async () => (await tables.count()) === 2);
    const refused = await tables.nth(0).locator("tbody tr td").allTextContents();
    const taken = await tables.nth(1).locator("tbody tr").allTextContents();
    assert.equal(taken.length, 1, taken.join(" | "));
    assert.equal(refused[3], String(saved[4]), refused.join(" | "));
    assert.match(refused[5], /^Außerhalb der Grenzen 20 … 200$/, "the reason in the screen's language");
    assert.match(await view(page).locator(".recipe-other-pages").textContent(), /^Weitere Seiten mit Unterschieden: 2\./);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await laidOut(page);
      problems.push(...(await fitProblems(page, `${size.width}x${size.height}`)));
      await page.screenshot({ path: path.join(artifacts, `recipes-refused-${size.width}x${size.height}-de.png`) });
    }
    problems.push(...(await axeProblems(page, "the recipe view with a refused row")));
    await closeView(page);
    assert.equal((await rt.get(INPUT))[4], 150, "the refused row was not taken");

    // OK writes page 1; showing page 2 takes its row by itself and tells it in the view.
    await pressKey(page, 10);
    await waitFor("element 0 written", async () => (await rt.get(INPUT))[0] === saved[0]);
    await pressKey(page, 6);
    await view(page).locator(".recipe-step").waitFor({ state: "visible" });
    assert.equal(await view(page).locator(".recipe-step").textContent(), "Rezept „Mehrseitig“, Seite 2");
    assert.equal(await tables.count(), 1);
    await page.screenshot({ path: path.join(artifacts, "recipes-page-2-1280x800-de.png") });
    await closeView(page);
    await waitFor("box 21 of page 2 green with the recipe's value", async () =>
      (await box(page, 21).getAttribute("data-value")) === String(saved[32]) && /\bentered\b/.test(await box(page, 21).getAttribute("class")));
    assert.equal((await rt.get(INPUT))[32], 100, "nothing written before OK");
    await pressKey(page, 10);
    await waitFor("element 32 written", async () => (await rt.get(INPUT))[32] === saved[32]);

    // The same view in English: texts and the refused row's reason.
    await page.selectOption('select[name="language"]', "en");
    await waitFor("the English screen", async () => (await page.evaluate(() => document.documentElement.lang)) === "en");
    await openView(page);
    assert.equal(await view(page).locator(".dlg-title").textContent(), "Recipes");
    await choose(page, "Mehrseitig");
    await page.click("dialog.recipes .recipe-load");
    await waitFor("the refused row", async () => (await view(page).locator("h3").allTextContents()).includes("Not taken"));
    const english = await view(page).locator(".recipe-rows").first().locator("tbody tr td").allTextContents();
    assert.equal(english[5], "Outside the limits 20 … 200", english.join(" | "));
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await laidOut(page);
      problems.push(...(await fitProblems(page, `${size.width}x${size.height} en`)));
      await page.screenshot({ path: path.join(artifacts, `recipes-refused-${size.width}x${size.height}-en.png`) });
    }
    problems.push(...(await axeProblems(page, "the English recipe view")));
    await closeView(page);

    // ESC over a load that has a page still to come ends it, and the view says so by itself.
    await page.setViewportSize(SIZES[2]);
    await setElements({ 0: 250, 32: 100 });
    await waitFor("box 21 shows 250", async () => (await box(page, 21).getAttribute("data-value")) === "250");
    await openView(page);
    await choose(page, "Mehrseitig");
    await page.click("dialog.recipes .recipe-load");
    await waitFor("page 2 to come", async () => (await view(page).locator(".recipe-other-pages").count()) === 1);
    await closeView(page);
    await pressKey(page, 11);
    const ended = view(page).locator(".recipe-ended");
    await ended.waitFor({ state: "visible" });
    assert.equal(await ended.textContent(), "The load of recipe \"Mehrseitig\" ended: its entries of page 1 were " +
      "discarded without OK; the other pages are not taken");
    await page.screenshot({ path: path.join(artifacts, "recipes-ended-1280x800-en.png") });
    const block = await rt.get(INPUT);
    assert.deepEqual([block[0], block[32]], [250, 100], "nothing written");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
