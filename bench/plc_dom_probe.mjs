// The browser side of bench/plc_link_bench.py: opens the screen in headless chromium and tells when a value
// box's text changed. Lines on standard input: "wait BOX TEXT" answers "at MS" with the wall-clock time
// (Date.now()) at which the box's text became TEXT in the page, as a MutationObserver saw it.
import readline from "node:readline";
import { findChromium, loadPlaywright, parseArgs, CHROMIUM_FLAGS } from "../tests/browser/harness.mjs";

const args = parseArgs(process.argv.slice(2));
const { chromium } = loadPlaywright(args["node-modules"]);
const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: CHROMIUM_FLAGS });
const page = await (await browser.newContext({ viewport: { width: 1280, height: 1024 } })).newPage();
await page.goto(args.url + "/");
await page.waitForSelector('.box[data-index="25"] .box-value');
await page.evaluate(() => {
  window.__seen = [];
  const watch = (node) => {
    const index = node.closest(".box").dataset.index;
    new MutationObserver(() => window.__seen.push({ index, text: node.textContent, at: Date.now() }))
      .observe(node, { childList: true, characterData: true, subtree: true });
  };
  document.querySelectorAll(".box .box-value").forEach(watch);
});
console.log("ready");
const input = readline.createInterface({ input: process.stdin });
for await (const line of input) {
  const [cmd, index, text] = line.trim().split(" ");
  if (cmd !== "wait") break;
  const handle = await page.waitForFunction(
    ([i, t]) => {
      const hit = window.__seen.find((s) => s.index === i && Number(s.text.trim().replace(",", ".")) === Number(t));
      if (hit) window.__seen = [];
      return hit && hit.at;
    },
    [index, text],
    { polling: "raf", timeout: 10000 });
  console.log("at " + (await handle.jsonValue()));
}
await browser.close();
