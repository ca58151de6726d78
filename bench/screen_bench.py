#!/usr/bin/env python3
"""Benchmark of the screens (not a test): a live runtime on the sample line, spoken to over WebSocket on
loopback as a browser would, with the state folder on disk.

  bench/screen_bench.py [--runtime build/default/runtime/tolvaric-runtime]
                        [--sample build/default/examples/line] [--clicks 300] [--idle-seconds 60]

Measures: a click to the screen updated (press a value box until the patch that opens the keypad
arrives, then cancel until the patch that closes it), p50 and p95; the bytes an idle screen receives in
a minute; the bytes for a tick with one changed value; the runtime's resident memory with 1 and 8
screens. Prints a Markdown table for docs/performance.md.

  bench/screen_bench.py --scale 1,8,64 [--node node --node-modules node_modules]

With `[Screen] Screens=64` and a state whose values have settled, for each number of screens (one of
them a headless chromium tab when --node is given): the server's CPU while idle, a `get` on standard
input, a screen's action (press, keypad patch) alone and during a burst of 40 `set` commands written at
once, the tab's press-to-keypad round trip measured in the page (the press made in the page, and a tap
through the DevTools protocol), the resident memory.

  bench/screen_bench.py --soak-minutes 30 [--soak-screens 64]

A soak at that many screens with a setpoint changed every second and an action every two seconds: the
resident memory every 30 s (use the asan build's runtime for a LeakSanitizer run: its report on exit
is printed).
"""
import argparse
import json
import os
import subprocess
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "runtime", "tests"))
from screens import Serve, merge  # noqa: E402
import screens  # noqa: E402


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def settle(sc, quiet_seconds=3.0, limit=120):
    """Reads until the screen got nothing for quiet_seconds (the actual values have settled)."""
    start = time.time()
    while time.time() - start < limit:
        try:
            m = sc.ws.receive(timeout=quiet_seconds)
        except OSError:
            return
        if m and m["t"] == "patch":
            merge(sc.view, m["v"])


def step(text):
    print("screen_bench: " + text, file=sys.stderr, flush=True)


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, max(0, int(round(q * len(values))) - 1))]


def drain(sockets):
    """Reads whatever the screens were sent (nothing waits), and sends a ping every 20 s as the browser's
    page does: a screen that sends nothing for 60 s while patches flow to it is closed by the server."""
    now = time.time()
    for sc in sockets:
        if getattr(sc, "closed", False):
            continue
        try:
            sc.waiting()
        except ConnectionError:
            sc.closed = True  # counted below
            continue
        if now - getattr(sc, "pinged", 0) >= 20:
            sc.send(t="ping")
            sc.pinged = now


def project_for(sample, tmp, screens_max=64):
    project = os.path.join(tmp, "line")
    shutil.copytree(sample, project)
    ini = os.path.join(project, "Runtime.ini")
    with open(ini, encoding="utf-8") as f:
        text = f.read()
    with open(ini, "w", encoding="utf-8") as f:
        f.write(text.replace("[Screen]\n", "[Screen]\nScreens=%d\n" % screens_max, 1))
    return project


def action(sc):
    """A press that opens the keypad and the cancel that closes it: ms until the keypad's patch."""
    t0 = time.perf_counter()
    sc.send(t="press", child="Wert", index=21)
    sc.until(lambda m, v: m["t"] == "patch" and "keypad" in v, timeout=30)
    ms = (time.perf_counter() - t0) * 1000
    sc.send(t="mask_cancel")
    sc.until(lambda m, v: m["t"] == "patch" and "keypad" not in v, timeout=30)
    return ms


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def scale(a, tmp):
    project = project_for(a.sample, tmp)
    screens.SAMPLE = project
    step("settling the sample's values once")
    settled = screens.settled_state()
    rows = []
    for n in [int(x) for x in a.scale.split(",")]:
        state = os.path.join(tmp, "state-%d" % n)
        shutil.copytree(settled, state)
        s = Serve(project, state)
        probe = None
        try:
            socks = [s.screen() for _ in range(n)]
            for i, sc in enumerate(socks):
                if i % 2:
                    sc.send(t="choose", machine=2)
                    sc.until(lambda m, v: m["t"] == "view" and v["screen"]["machine"] == 2)
            time.sleep(2)
            drain(socks)
            step("%d screens: idle CPU for %d s (load %s)" % (n, a.idle_seconds, load()))
            cpu0, t0 = cpu_seconds(s.proc.pid), time.time()
            while time.time() - t0 < a.idle_seconds:
                time.sleep(1)
                drain(socks)
            cpu = (cpu_seconds(s.proc.pid) - cpu0) / (time.time() - t0) * 100
            step("%d screens: get" % n)
            gets = []
            for _ in range(300):
                t1 = time.perf_counter()
                s.command("get", var="Ch1.EX1_T_kx<.mEX1_kx_input>")
                gets.append((time.perf_counter() - t1) * 1000)
            drain(socks)
            actor = socks[-1] if socks else None
            alone, burst = [], []
            if actor:
                step("%d screens: actions alone and during bursts" % n)
                for _ in range(30):
                    time.sleep(0.03)
                    alone.append(action(actor))
                lines = "".join(json.dumps({"cmd": "set", "var": "bench<.burst>", "value": i}) + "\n"
                                for i in range(40))
                for _ in range(20):
                    drain(socks)
                    s.proc.stdin.write(lines)
                    s.proc.stdin.flush()
                    burst.append(action(actor))
                    for _ in range(40):
                        s.proc.stdout.readline()
                    time.sleep(0.1)
            rss = rss_kib(s.proc.pid) / 1024
            taps, shown, presses, pressed = [], [], [], []
            if a.node:
                # The tab takes the place of the first screen (a screen of machine 1).
                socks.pop(0).ws.close()
                probe = subprocess.Popen([a.node, os.path.join(HERE, "plc_dom_probe.mjs"), "--url", s.origin,
                                          "--node-modules", a.node_modules, "--chromium-flags", a.chromium_flags],
                                         stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
                assert probe.stdout.readline().strip() == "ready"

                def in_tab(command):
                    values = []
                    for _ in range(0, a.taps, 20):  # the other screens keep reading (and pinging) between
                        probe.stdin.write("%s 20 21\n" % command)
                        probe.stdin.flush()
                        answer = probe.stdout.readline().split()
                        assert answer and answer[0] == "ms", answer
                        values += [float(x) for x in answer[1:]]
                        drain(socks)
                    return values[0::2], values[1::2]

                step("%d screens: presses in chromium" % n)
                presses, pressed = in_tab("presses")
                step("%d screens: taps in chromium" % n)
                taps, shown = in_tab("clicks")
            drain(socks)
            assert not any(getattr(sc, "closed", False) for sc in socks), "a screen was closed"
            rows.append((n, cpu, gets, alone, burst, presses, pressed, taps, shown, rss, load()))
        finally:
            if probe:
                probe.stdin.close()
                probe.wait(timeout=30)
            s.stop()
    print("| screens | idle CPU (% of a core) | stdin `get` p50 / p95 | action alone p50 / max | action during a burst of "
          "40 `set`s p50 / max | chromium: the page's press to the patch on its socket p50 / p95 / p99 | the same "
          "to the keypad shown p50 / p99 | chromium: a mouse press through DevTools to the patch p50 / p95 / p99 | RSS | load |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for n, cpu, gets, alone, burst, presses, pressed, taps, shown, rss, ld in rows:
        fmt = lambda v, qs: " / ".join("%.2f" % percentile(v, q) for q in qs) + " ms" if v else "-"  # noqa: E731
        print("| %d | %.2f %% | %s | %s | %s | %s (%d presses) | %s | %s | %.1f MiB | %s |" % (
            n, cpu, fmt(gets, (0.5, 0.95)), fmt(alone, (0.5, 1.0)), fmt(burst, (0.5, 1.0)),
            fmt(presses, (0.5, 0.95, 0.99)), len(presses), fmt(pressed, (0.5, 0.99)),
            fmt(taps, (0.5, 0.95, 0.99)), rss, ld))


def soak(a, tmp):
    project = project_for(a.sample, tmp)
    screens.SAMPLE = project
    step("settling the sample's values once")
    state = os.path.join(tmp, "soak-state")
    shutil.copytree(screens.settled_state(), state)
    s = Serve(project, state)
    try:
        socks = [s.screen() for _ in range(a.soak_screens)]
        for i, sc in enumerate(socks):
            if i % 2:
                sc.send(t="choose", machine=2)
                sc.until(lambda m, v: m["t"] == "view" and v["screen"]["machine"] == 2)
        name = "Ch1.EX1_T_kx<.mEX1_kx_input>"
        block = s.command("get", var=name)["value"]
        start = time.time()
        samples = []
        next_sample = start
        second = 0
        while time.time() - start < a.soak_minutes * 60:
            second += 1
            block[0] = 185 + (second % 2)  # a setpoint of machine 1 moves, its actual value follows
            s.command("set", var=name, value=block)
            if second % 2 == 0:
                sc = socks[second // 2 % len(socks)]
                drain([sc])
                action(sc)
            drain(socks)
            if time.time() >= next_sample:
                samples.append((time.time() - start, rss_kib(s.proc.pid) / 1024))
                step("soak: %5.0f s  RSS %.2f MiB  load %s" % (samples[-1][0], samples[-1][1], load()))
                next_sample += 30
            time.sleep(max(0.0, start + second - time.time()))
        for sc in socks:
            sc.ws.close()
    finally:
        s.stop()
    log = s.stderr()
    leaks = log[log.find("LeakSanitizer"):] if "LeakSanitizer" in log else ""
    after = [r for t, r in samples if t >= 120]
    print("| soak | figure |")
    print("|---|---|")
    print("| screens, minutes | %d, %g |" % (a.soak_screens, a.soak_minutes))
    print("| RSS at 2 min, at the end | %.2f MiB, %.2f MiB |" % (after[0] if after else 0, samples[-1][1]))
    print("| RSS lowest / highest after 2 min | %.2f / %.2f MiB |" % (min(after or [0]), max(after or [0])))
    print("| LeakSanitizer | %s |" % ("no report" if not leaks else "see below"))
    if leaks:
        print()
        print(leaks[:4000])


def main():
    root = os.path.abspath(os.path.join(HERE, ".."))
    p = argparse.ArgumentParser()
    p.add_argument("--runtime", default=os.path.join(root, "build/default/runtime/tolvaric-runtime"))
    p.add_argument("--sample", default=os.path.join(root, "build/default/examples/line"))
    p.add_argument("--clicks", type=int, default=300)
    p.add_argument("--idle-seconds", type=int, default=60)
    p.add_argument("--scale", help="numbers of screens, e.g. 1,8,64")
    p.add_argument("--node", help="node, for the chromium tab of --scale")
    p.add_argument("--node-modules", default=os.path.join(root, "node_modules"))
    p.add_argument("--taps", type=int, default=200)
    p.add_argument("--chromium-flags", default="", help='more switches for the tab\'s chromium, e.g. '
                   '"--disable-frame-rate-limit --disable-gpu-vsync"')
    p.add_argument("--soak-minutes", type=float)
    p.add_argument("--soak-screens", type=int, default=64)
    a = p.parse_args()
    screens.RUNTIME = os.path.abspath(a.runtime)
    if a.scale or a.soak_minutes:
        tmp = tempfile.mkdtemp(prefix="tolvaric-screen-bench-", dir=os.path.expanduser("~"))
        try:
            if a.scale:
                if a.idle_seconds == 60:
                    a.idle_seconds = 30
                scale(a, tmp)
            else:
                soak(a, tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        return

    tmp = tempfile.mkdtemp(prefix="tolvaric-screen-bench-", dir=os.path.expanduser("~"))  # on disk, not tmpfs
    try:
        project = os.path.join(tmp, "line")
        shutil.copytree(a.sample, project)
        s = Serve(project, os.path.join(tmp, "state"))
        sc = s.screen()
        rss_one = rss_kib(s.proc.pid)
        step("waiting for the actual values to settle")
        settle(sc)
        keyed = s.screen(path="/ws?frame=keyed")  # the keyed form of the frame's variables, for comparison
        settle(keyed, 1.5)
        step("clicks")

        # Click -> screen updated.
        times = []
        for _ in range(a.clicks):
            for message, opened in (({"t": "press", "child": "Wert", "index": 21}, True), ({"t": "mask_cancel"}, False)):
                time.sleep(0.03)  # an operator's pace, below the screen's rate limit
                t0 = time.perf_counter()
                sc.send(**message)
                sc.until(lambda m, v: m["t"] == "patch" and (("keypad" in v) == opened))
                times.append((time.perf_counter() - t0) * 1000)
        # The cancels leave OK/ESC armed on a touched row: put the footer back.
        sc.send(t="key", index=11)
        settle(sc, 1.5)
        times.sort()
        p50 = statistics.median(times)
        p95 = times[int(len(times) * 0.95) - 1]

        step("a tick with one changed value")
        # A tick with one changed value: one actual value moves (an output box of page 1).
        out = "Ch1.EX1_T_kx<.mEX1_kx_output>"
        block = s.command("get", var=out)["value"]
        box = next(i for i in range(21, 53) if sc.view["children"]["Wert"][str(i)]["FrameColour"] == 0xC0C0C0
                   and sc.view["children"]["Wert"][str(i)]["Visible"])
        element = box - 21
        block[element] = float(block[element] or 0) + 1.25
        s.command("set", var=out, value=block)
        tick_bytes = frame_bytes = None
        tick_message = ""
        deadline = time.time() + 3
        while time.time() < deadline and (tick_bytes is None or frame_bytes is None):
            start = sc.ws.bytes_received
            try:
                m = sc.ws.receive(timeout=max(0.1, deadline - time.time()))
            except OSError:
                break
            size = sc.ws.bytes_received - start
            if m["t"] != "patch":
                continue
            merge(sc.view, m["v"])
            if "children" in m["v"] and tick_bytes is None:
                tick_bytes = size
                tick_message = json.dumps(m["v"], ensure_ascii=False, separators=(",", ":"))
            if "variables" in m["v"].get("frame", {}) and frame_bytes is None:
                frame_bytes = size
        keyed_bytes = None
        deadline = time.time() + 3
        while time.time() < deadline and keyed_bytes is None:
            start = keyed.ws.bytes_received
            try:
                m = keyed.ws.receive(timeout=max(0.1, deadline - time.time()))
            except OSError:
                break
            if m["t"] == "patch" and "variables" in m["v"].get("frame", {}):
                keyed_bytes = keyed.ws.bytes_received - start
        keyed.ws.close()
        settle(sc, 1.5)

        step("an idle screen for %d s" % a.idle_seconds)
        # An idle screen.
        start = sc.ws.bytes_received
        cpu_start = cpu_seconds(s.proc.pid)
        deadline = time.time() + a.idle_seconds
        messages = 0
        while time.time() < deadline:
            try:
                # Short waits: an answered ping must not extend the wait beyond the deadline.
                m = sc.ws.receive(timeout=min(1.0, max(0.1, deadline - time.time())))
                messages += 1
            except OSError:
                pass
        idle_bytes = (sc.ws.bytes_received - start) * 60.0 / a.idle_seconds
        cpu_one = (cpu_seconds(s.proc.pid) - cpu_start) / a.idle_seconds * 100

        step("8 screens")
        others = [s.screen() for _ in range(7)]
        time.sleep(2)
        rss_eight = rss_kib(s.proc.pid)
        cpu_start = cpu_seconds(s.proc.pid)
        time.sleep(20)
        cpu_eight = (cpu_seconds(s.proc.pid) - cpu_start) / 20 * 100
        for o in others:
            o.ws.close()
        sc.ws.close()
        s.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print("| Measure | Result |")
    print("|---|---|")
    print("| click to screen updated, loopback (%d round trips) | p50 %.2f ms, p95 %.2f ms |" % (len(times), p50, p95))
    print("| bytes to an idle screen per minute (WebSocket frames incl. headers; pings counted) | %.0f (%d messages in %d s) |"
          % (idle_bytes, messages, a.idle_seconds))
    print("| bytes for a tick with one changed value (frame incl. header) | %s |" % tick_bytes)
    print("| bytes of the frame's variable panel for that change (its block resent, at most every 500 ms) | %s |"
          % frame_bytes)
    print("| the same with the keyed frame (`/ws?frame=keyed`: the moved element alone) | %s |" % keyed_bytes)
    print("| server resident memory, 1 screen | %.1f MiB |" % (rss_one / 1024))
    print("| server resident memory, 8 screens | %.1f MiB |" % (rss_eight / 1024))
    print("| server CPU, idle, 1 screen / 8 screens | %.1f %% / %.1f %% of one core |" % (cpu_one, cpu_eight))
    print()
    print("The patch of that tick: `%s`" % tick_message)


if __name__ == "__main__":
    main()
