// The browser side of bench/plc_link_bench.py and bench/screen_bench.py: opens the screen in headless
// chromium. Lines on standard input:
//   "wait BOX TEXT" answers "at MS" with the wall-clock time (Date.now()) at which the box's text became
//     TEXT in the page, as a MutationObserver saw it;
//   "clicks N BOX" taps value box BOX N times (30 ms apart, as an operator might) and answers
//     "ms S1 D1 S2 D2 ..." with each tap's round trips in the page (performance.now()): from the tap's
//     pointerdown to the arrival of the server's patch that opens the keypad on the page's socket (S), and
//     to the keypad shown (D). Escape closes the keypad after each. The tap comes through the DevTools
//     protocol as the mouse's press and release.
//   "presses N BOX" does the same with the press made in the page: a pointerdown dispatched on the box,
//     handled by the page's own code, answers "ms S1 D1 ..." like "clicks" (the action's round trip
//     without the browser's input pipeline).
import readline from "node:readline";
import { findChromium, loadPlaywright, parseArgs, CHROMIUM_FLAGS } from "../tests/browser/harness.mjs";

const args = parseArgs(process.argv.slice(2));
const { chromium } = loadPlaywright(args["node-modules"]);
// --chromium-flags "--a --b": more switches for chromium (to see what its frame pacing costs a tap).
const extraFlags = (args["chromium-flags"] || "").split(" ").filter(Boolean);
const browser = await chromium.launch({ executablePath: findChromium(), headless: true,
  args: [...CHROMIUM_FLAGS, ...extraFlags] });
const page = await (await browser.newContext({ viewport: { width: 1280, height: 1024 } })).newPage();
// When each message of the screen's socket arrived in the page (for "clicks").
await page.addInitScript(() => {
  window.__arrivals = [];
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      window.__socket = this;
      this.addEventListener("message", (ev) => {
        if (typeof ev.data === "string" && ev.data.includes('"keypad"')) window.__arrivals.push(performance.now());
      });
    }
  };
});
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
  if (cmd === "presses") {
    const times = [];
    for (let i = 0; i < Number(index); i++) {
      await page.waitForTimeout(30);
      const pair = await page.evaluate((b) => new Promise((resolve) => {
        window.__arrivals = [];
        const node = document.querySelector(`.box[data-index="${b}"]`);
        let down = 0;
        const seen = () => {
          const d = document.querySelector("dialog.keypad");
          if (!d || !d.open || !window.__arrivals.length) return;
          observer.disconnect();
          resolve([window.__arrivals[0] - down, performance.now() - down]);
        };
        const observer = new MutationObserver(seen);
        observer.observe(document.body, { attributes: true, childList: true, subtree: true });
        down = performance.now();
        node.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true, button: 0 }));
      }), text);
      for (const t of pair) times.push(t.toFixed(3));
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !(document.querySelector("dialog.keypad") || {}).open, null, { timeout: 10000 });
    }
    console.log("ms " + times.join(" "));
    continue;
  }
  if (cmd === "clicks") {
    const times = [];
    for (let i = 0; i < Number(index); i++) {
      await page.waitForTimeout(30);
      await page.evaluate((b) => {
        window.__tap = { down: 0, open: 0 };
        window.__arrivals = [];
        const node = document.querySelector(`.box[data-index="${b}"]`);
        node.addEventListener("pointerdown", () => { window.__tap.down = performance.now(); }, { capture: true, once: true });
        const seen = () => {
          const d = document.querySelector("dialog.keypad");
          if (d && d.open && !window.__tap.open) window.__tap.open = performance.now();
        };
        window.__tapObserver = new MutationObserver(seen);
        window.__tapObserver.observe(document.body, { attributes: true, childList: true, subtree: true });
      }, text);
      // A press and release of the mouse at the box's middle, as chromium gets them from a mouse (the
      // DevTools protocol's input events); Playwright's own click would add its checks of the target.
      const box = await page.locator(`.box[data-index="${text}"]`).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      const handle = await page.waitForFunction(() => window.__tap.open && window.__arrivals.length &&
        [window.__arrivals[0] - window.__tap.down, window.__tap.open - window.__tap.down],
        null, { polling: "raf", timeout: 10000 });
      for (const t of await handle.jsonValue()) times.push(t.toFixed(3));
      await page.evaluate(() => window.__tapObserver.disconnect());
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !(document.querySelector("dialog.keypad") || {}).open, null, { timeout: 10000 });
    }
    console.log("ms " + times.join(" "));
    continue;
  }
  if (cmd === "sends") {
    // The page's own socket sends the press and then the cancel, each waiting for its patch.
    const times = await page.evaluate(async ([n, b]) => {
      const out = [];
      const patch = (test) => new Promise((resolve) => {
        const on = (ev) => {
          if (typeof ev.data !== "string" || !test(ev.data)) return;
          window.__socket.removeEventListener("message", on);
          resolve(performance.now());
        };
        window.__socket.addEventListener("message", on);
      });
      for (let i = 0; i < n; i++) {
        await new Promise((r) => setTimeout(r, 30));
        const opened = patch((d) => d.includes('"keypad"'));
        const t0 = performance.now();
        window.__socket.send(JSON.stringify({ t: "press", child: "Wert", index: b }));
        out.push(((await opened) - t0).toFixed(3));
        const closed = patch((d) => d.includes('"keypad":null'));
        window.__socket.send(JSON.stringify({ t: "mask_cancel" }));
        await closed;
      }
      return out;
    }, [Number(index), Number(text)]);
    console.log("ms " + times.join(" "));
    continue;
  }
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
