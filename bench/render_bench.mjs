// Benchmark of the browser's drawing (not a test): how much CPU the screen costs chromium while one
// controller value changes once a second, the case of a panel that shows a running machine.
//
//   node bench/render_bench.mjs [--runtime build/default/runtime/tolvaric-runtime]
//        [--project build/default/examples/line] [--node-modules node_modules] [--seconds 30]
//
// One headless chromium (software drawing, as on a panel PC without a GPU), one screen with the bar and
// the panel of controller variables beside the control (1700 × 1120), the sample line. Once a second a
// bit of a switch word is toggled with `set` on the runtime's standard input, so one cell of the panel
// changes (the simulated controller's actual values settle and stay). CPU is the user and system time of the whole chromium process tree (browser,
// renderer, GPU and utility processes) over the window, as a share of one core. Measured twice: as the
// page is, and with the earlier change highlight put back (a 0.9 s box-shadow animation on every changed
// bit and cell) for comparison. Prints a Markdown table for docs/performance.md.
import fs from "node:fs";
import path from "node:path";
import { parseArgs, findChromium, loadPlaywright, CHROMIUM_FLAGS, waitFor, Runtime } from "../tests/browser/harness.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const args = parseArgs(process.argv.slice(2));
const runtime = args.runtime || path.join(here, "../build/default/runtime/tolvaric-runtime");
const project = args.project || path.join(here, "../build/default/examples/line");
const nodeModules = args["node-modules"] || path.join(here, "../node_modules");
const seconds = Number(args.seconds || 30);
const chromiumPath = findChromium();
if (!chromiumPath) throw new Error("no chromium");
const { chromium } = loadPlaywright(nodeModules);
const TICK = 100;  // USER_HZ of Linux

// User and system time (s) of the process `root` and all its descendants.
function treeSeconds(root) {
  const parent = new Map();
  const times = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const fields = fs.readFileSync(`/proc/${name}/stat`, "utf8").split(")").pop().trim().split(/\s+/);
      parent.set(Number(name), Number(fields[1]));
      times.set(Number(name), (Number(fields[11]) + Number(fields[12])) / TICK);
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  for (const [pid, t] of times) {
    for (let p = pid; p; p = parent.get(p)) {
      if (p === root) {
        total += t;
        break;
      }
    }
  }
  return total;
}

// The chromium Playwright started: the child of this process that is not the runtime.
function chromiumRoot(runtimePid) {
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || Number(name) === runtimePid) continue;
    try {
      const fields = fs.readFileSync(`/proc/${name}/stat`, "utf8").split(")").pop().trim().split(/\s+/);
      if (Number(fields[1]) === process.pid) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error("no chromium below this process");
}

const OLD_FLASH = `.bit.changed, .cell.changed { outline: none; animation: flash 0.9s ease-out; }
@keyframes flash { from { box-shadow: inset 0 0 0 2px #e0a100; } }`;

async function measure(browser, rt, extraCss) {
  const context = await browser.newContext({ viewport: { width: 1700, height: 1120 } });
  const page = await context.newPage();
  await page.goto(rt.url + "/?kiosk=0");
  await page.waitForSelector("body[data-ready=true]");
  await page.waitForSelector("#connection", { state: "hidden" });
  if (extraCss) await page.addStyleTag({ content: extraCss });
  await waitFor("the panel's variables", () => page.locator(".frame .var").count());
  // Switch word 2 (the switches of page 2, not on the shown page): the controller leaves it alone, so
  // exactly one value changes a second, one bit cell of the panel.
  const name = "Ch1.EX1_T_kx<.mEX1_kx_schalter2>";
  const word = await rt.get(name);
  await new Promise((r) => setTimeout(r, 3000));  // settled
  const pid = chromiumRoot(rt.proc.pid);
  const before = treeSeconds(pid);
  const start = Date.now();
  for (let i = 0; i < seconds; i++) {
    await rt.command({ cmd: "set", var: name, value: word ^ (i % 2 ? 0 : 1) });
    await new Promise((r) => setTimeout(r, Math.max(0, start + (i + 1) * 1000 - Date.now())));
  }
  const cpu = (treeSeconds(pid) - before) / ((Date.now() - start) / 1000);
  await context.close();
  return cpu;
}

const rt = await Runtime.start({ runtime, project });
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: CHROMIUM_FLAGS });
try {
  const now = await measure(browser, rt, "");
  const old = await measure(browser, rt, OLD_FLASH);
  console.log(`| chromium CPU, one value a second, ${seconds} s | ${(now * 100).toFixed(1)} % of one core | ${(old * 100).toFixed(1)} % |`);
} finally {
  await browser.close();
  await rt.stop();
}
