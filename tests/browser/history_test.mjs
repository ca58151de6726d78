// Browser test of the history view: after an operator's change on the screen, its tab beside the control
// shows who changed what from what to what, and that the controller took it; the filters narrow it down.
// The values are checked against the runtime's own record (the automation interface's `audit`).
//
//   node tests/browser/history_test.mjs --runtime BUILD/runtime/tolvaric-runtime \
//        --project BUILD/examples/line --node-modules SOURCE/node_modules --artifacts BUILD/screenshots
//
// Exit code 77 (skipped) when no chromium is installed.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { browserTestSetup, acquireBrowser, releaseBrowser, waitFor, Runtime } from "./harness.mjs";

const { args, chromiumPath, chromium } = browserTestSetup();

const INPUT = "Ch1.EX1_T_kx<.mEX1_kx_input>";
const CHEF = { name: "schichtleitung", level: 5, password: "Schicht-5-Leitung" };

let rt;
let browser;

before(async () => {
  rt = await Runtime.start({ runtime: args.runtime, project: args.project, users: [CHEF] });
  browser = await acquireBrowser(chromium, chromiumPath);
});

after(async () => {
  if (browser) await releaseBrowser();
  if (rt) await rt.stop();
});

async function openScreen() {
  const context = await browser.newContext({ viewport: { width: 1700, height: 1120 } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => m.type() === "error" && !/Failed to load resource/.test(m.text()) && problems.push(m.text()));
  await page.goto(rt.url + "/");
  await page.waitForSelector("body[data-ready=true]");
  await page.waitForSelector("#connection", { state: "hidden" });
  return { context, page, problems };
}

const key = (page, k) => page.locator(`.key[data-key="${k}"]`);

async function pressKey(page, k) {
  await waitFor(`key ${k} enabled`, async () => (await key(page, k).getAttribute("data-enabled")) === "true");
  await key(page, k).click();
}

async function login(page, user) {
  await pressKey(page, 3);
  await page.waitForSelector("dialog.login[open]");
  await page.fill('dialog.login input[name="user"]', user.name);
  await page.fill('dialog.login input[name="password"]', user.password);
  await page.click("dialog.login .login-submit");
  await page.waitForSelector("dialog.login", { state: "detached" });
}

async function enterOnKeypad(page, r, digits) {
  await page.locator(`.box[data-index="${r}"]`).click();
  await page.waitForSelector("dialog.keypad", { state: "visible" });
  for (const ch of digits) await page.click(`dialog.keypad .kp-key[data-action="${ch}"]`);
  await page.click('dialog.keypad .kp-key[data-action="enter"]');
  await page.waitForSelector("dialog.keypad", { state: "hidden" });
}

const historyRows = (page) => page.locator("#history-view tbody tr:not(.empty)");

describe("the history view", () => {
  it("shows a change made on the screen with its user, old and new value and the controller's answer", async () => {
    const s = await openScreen();
    const { page } = s;
    const before = (await rt.get(INPUT))[2];
    await login(page, CHEF);
    await enterOnKeypad(page, 23, "207");
    await pressKey(page, 10);
    await waitFor("input[2] = 207 in the controller", async () => (await rt.get(INPUT))[2] === 207);

    // The runtime's record, which the view must show as it is.
    const record = await waitFor("the write accepted by the controller", async () => {
      const a = await rt.command({ cmd: "audit", variable: "_kx_input>", user: CHEF.name });
      const row = a.rows.find((r) => r.element === 2);
      return row && row.status === "accepted" ? row : null;
    });
    assert.equal(record.before, String(before));
    assert.equal(record.after, "207");

    await page.click('.tab[data-tab="history"]');
    const row = page.locator(`#history-view tr[data-id="${record.id}"]`);
    await row.waitFor({ state: "visible" });
    const cells = await row.locator("td").allTextContents();
    assert.equal(cells[1], CHEF.name, "the user");
    assert.match(cells[2], /EX1/, "the machine");
    assert.match(cells[3], /mEX1_kx_input/, "the variable");
    assert.match(cells[3], /2\b/, "the element");
    assert.equal(cells[4], String(before));
    assert.equal(cells[5], "207");
    assert.equal(await row.locator(".history-status").getAttribute("data-status"), "accepted");
    // Newest first: the change is above the login that came before it.
    const kinds = await historyRows(page).evaluateAll((rows) => rows.map((r) => r.dataset.kind));
    assert.ok(kinds.indexOf("write") < kinds.indexOf("login"), kinds.join(","));
    await page.screenshot({ path: path.join(args.artifacts, "history.png") });

    // A filter that matches nothing empties the table; clearing it brings the change back.
    await page.fill('#history-view input[name="user"]', "nobody");
    await page.click("#history-view .history-show");
    await waitFor("no rows for user nobody", async () => (await historyRows(page).count()) === 0);
    await page.fill('#history-view input[name="user"]', "");
    await page.fill('#history-view input[name="variable"]', "_kx_input>");
    await page.click("#history-view .history-show");
    await row.waitFor({ state: "visible" });
    assert.deepEqual(await historyRows(page).evaluateAll((rows) => [...new Set(rows.map((r) => r.dataset.kind))]), ["write"]);

    assert.deepEqual(s.problems, [], "the page reported no script errors");
    await s.context.close();
  });
});
