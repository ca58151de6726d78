// What the browser tests of the operator screen stand on: a `tolvaric-runtime serve` of their own (a copy
// of the sample project, a fresh state folder, a free port on loopback) whose automation interface on
// standard input answers the checks, and one headless chromium driven by Playwright, shared by all the
// test files of the process (run_all.mjs runs them in one).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { createRequire } from "node:module";

export function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i].startsWith("--")) args[argv[i].slice(2)] = argv[i + 1], i++;
  }
  return args;
}

// Debian's chromium: TOLVARIC_CHROMIUM, /usr/bin/chromium, or chromium on the PATH.
export function findChromium() {
  const candidates = [process.env.TOLVARIC_CHROMIUM, "/usr/bin/chromium"];
  for (const dir of (process.env.PATH || "").split(path.delimiter))
    for (const name of ["chromium", "chromium-browser"]) candidates.push(path.join(dir, name));
  return candidates.find((c) => c && fs.existsSync(c) && fs.statSync(c).isFile()) || null;
}

export function loadPlaywright(nodeModules) {
  const require = createRequire(path.join(path.resolve(nodeModules), "noop.js"));
  return require("playwright-core");
}

// Flags for a quiet, deterministic browser: nothing of its own on the network, no first-run work.
export const CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

// The one chromium of the process: launched by its first user, closed when its last user is done.
let browser = null;
let browserUsers = 0;

export function acquireBrowser(chromium, executablePath) {
  browserUsers++;
  if (!browser) browser = chromium.launch({ executablePath, headless: true, args: CHROMIUM_FLAGS });
  return browser;
}

export async function releaseBrowser() {
  if (--browserUsers > 0 || !browser) return;
  const launched = browser;
  browser = null;
  await (await launched).close();
}

// The page's own WebSocket to the runtime (the keyed one main.js opens), passed through so that a test can
// make an ordered round trip on it: a message of a kind the runtime does not know, whose error the runtime
// sends after it has handled, and answered, everything the page sent before. A check that something did
// NOT happen makes one before it looks, so that a late wrong write or view cannot slip past it. The error
// is kept from the page (it would show it).
export async function routeScreenSocket(page) {
  const channel = { server: null, waiting: new Map(), next: 1 };
  await page.routeWebSocket(/\/ws\?frame=keyed$/, (ws) => {
    const server = ws.connectToServer();
    channel.server = server;
    server.onMessage((message) => {
      let m = null;
      try {
        m = JSON.parse(message);
      } catch {}
      const done = m && m.t === "error" && channel.waiting.get(m.ref);
      if (!done) return ws.send(message);
      channel.waiting.delete(m.ref);
      done();
    });
  });
  page.roundTrip = (timeoutMs = 15000) => new Promise((resolve, reject) => {
    if (!channel.server) return reject(new Error("the page has no socket to the runtime"));
    const ref = "round-trip-" + channel.next++;
    const timer = setTimeout(() => {
      channel.waiting.delete(ref);
      reject(new Error("no answer to the round trip " + ref));
    }, timeoutMs);
    channel.waiting.set(ref, () => (clearTimeout(timer), resolve()));
    channel.server.send(JSON.stringify({ t: "round-trip", id: ref }));
  });
}

export async function waitFor(what, condition, timeoutMs = 15000, everyMs = 50) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await condition();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what + (last instanceof Error ? ": " + last.message : ""));
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

export class Runtime {
  // Copies the project (the control writes edited definitions into it) and starts `serve` on it.
  static async start({ runtime, project, users = [], edit }) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), "tolvaric-browser-"));
    const copy = path.join(root, "project");
    const state = path.join(root, "state");
    fs.cpSync(project, copy, { recursive: true });
    fs.mkdirSync(state);
    if (edit) edit(copy);
    for (const u of users) {
      const r = spawnSync(runtime, ["user", "add", u.name, "--level", String(u.level), "--project", copy, "--state", state],
        { input: u.password + "\n", encoding: "utf8" });
      if (r.status !== 0) throw new Error("user add " + u.name + ": " + r.stderr);
    }
    const rt = new Runtime(root, copy, state);
    await rt.spawn(runtime);
    return rt;
  }

  constructor(root, project, state) {
    this.root = root;
    this.project = project;
    this.state = state;
    this.pending = [];
    this.stderr = "";
  }

  spawn(runtime) {
    this.proc = spawn(runtime, ["serve", "--project", this.project, "--state", this.state, "--listen", "127.0.0.1:0"],
      { stdio: ["pipe", "pipe", "pipe"] });
    readline.createInterface({ input: this.proc.stdout }).on("line", (line) => {
      const next = this.pending.shift();
      if (next) next.resolve(JSON.parse(line));
    });
    this.exited = new Promise((resolve) => this.proc.on("exit", (code, signal) => resolve({ code, signal })));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the runtime did not start:\n" + this.stderr)), 30000);
      this.proc.stderr.on("data", (chunk) => {
        this.stderr += chunk;
        if (process.env.TOLVARIC_TEST_VERBOSE) process.stderr.write(chunk);
        const m = /screen at (http:\/\/[^\s/]+)\//.exec(this.stderr);
        if (m && !this.url) {
          this.url = m[1];
          clearTimeout(timer);
          resolve();
        }
      });
      this.proc.on("exit", (code) => reject(new Error("the runtime ended (" + code + "):\n" + this.stderr)));
    });
  }

  // One command of the automation interface; its answer. A runtime that does not answer (its thread
  // waits for an open message box, or it ended) fails the command rather than the whole run.
  command(cmd, timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const entry = { resolve: (v) => (clearTimeout(timer), resolve(v)) };
      const timer = setTimeout(() => {
        entry.resolve = () => {};  // its late answer is still taken off the queue
        reject(new Error("no answer to " + JSON.stringify(cmd) + (this.proc.exitCode !== null ? " (the runtime ended)" : "")));
      }, timeoutMs);
      this.pending.push(entry);
      this.proc.stdin.write(JSON.stringify(cmd) + "\n");
    });
  }

  async get(name) {
    const a = await this.command({ cmd: "get", var: name });
    if (!a.ok) throw new Error("get " + name + ": " + a.error);
    return a.value;
  }

  async text(key) {
    const a = await this.command({ cmd: "text", key });
    return a.text;
  }

  async stop() {
    if (this.proc.exitCode === null) {
      this.proc.stdin.write(JSON.stringify({ cmd: "quit" }) + "\n");
      const done = await Promise.race([this.exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
      if (!done) this.proc.kill("SIGKILL");
    }
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// The command line every browser test file takes: its arguments, the chromium to drive and Playwright's
// chromium, with the artifacts folder made. Ends the process with 77 (skipped) where no chromium is installed.
export function browserTestSetup() {
  const args = parseArgs(process.argv.slice(2));
  const chromiumPath = findChromium();
  if (!chromiumPath) {
    console.log("skipped: no chromium (install Debian's chromium or set TOLVARIC_CHROMIUM)");
    process.exit(77);
  }
  for (const need of ["runtime", "project", "node-modules", "artifacts"])
    if (!args[need]) throw new Error("--" + need + " is needed");
  const { chromium } = loadPlaywright(args["node-modules"]);
  fs.mkdirSync(args.artifacts, { recursive: true });
  return { args, chromiumPath, chromium };
}
