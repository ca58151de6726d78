// Browser test of the recipe view (key 2) on the sample line: save the live presets, compare after the
// controller changed, load them as pending entries and write them with OK. Results are checked through
// the runtime's automation interface.
//
//   node tests/browser/recipes_test.mjs --runtime BUILD/runtime/tolvaric-runtime \
//        --project BUILD/examples/line --node-modules SOURCE/node_modules --artifacts BUILD/screenshots
//
// Exit code 77 (skipped) when no chromium is installed. Screenshots recipes-*.png at 1280×1024.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import {
  browserTestSetup, acquireBrowser, releaseBrowser, routeScreenSocket, waitFor, Runtime,
} from "./harness.mjs";

const { args, chromiumPath, chromium } = browserTestSetup();
const artifacts = args.artifacts;

const INPUT = "Ch1.EX1_T_kx<.mEX1_kx_input>";
const CHEF = { name: "chef", level: 5, password: "Schicht-5-Leitung" };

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

const key = (page, k) => page.locator(`.key[data-key="${k}"]`);
const box = (page, r) => page.locator(`.box[data-index="${r}"]`);
const view = (page) => page.locator("dialog.recipes");

async function pressKey(page, k) {
  await waitFor(`key ${k} enabled`, async () => (await key(page, k).getAttribute("data-enabled")) === "true");
  await key(page, k).click();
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
});
