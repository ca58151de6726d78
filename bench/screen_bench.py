#!/usr/bin/env python3
"""Benchmark of the screens (not a test): a live runtime on the sample line, spoken to over WebSocket on
loopback as a browser would, with the state folder on disk.

  bench/screen_bench.py [--runtime build/default/runtime/tolvaric-runtime]
                        [--sample build/default/examples/line] [--clicks 300] [--idle-seconds 60]

Measures: a click to the screen updated (press a value box until the patch that opens the keypad
arrives, then cancel until the patch that closes it), p50 and p95; the bytes an idle screen receives in
a minute; the bytes for a tick with one changed value; the runtime's resident memory with 1 and 8
screens. Prints a Markdown table for docs/performance.md.
"""
import argparse
import json
import os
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


def main():
    root = os.path.abspath(os.path.join(HERE, ".."))
    p = argparse.ArgumentParser()
    p.add_argument("--runtime", default=os.path.join(root, "build/default/runtime/tolvaric-runtime"))
    p.add_argument("--sample", default=os.path.join(root, "build/default/examples/line"))
    p.add_argument("--clicks", type=int, default=300)
    p.add_argument("--idle-seconds", type=int, default=60)
    a = p.parse_args()
    screens.RUNTIME = os.path.abspath(a.runtime)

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
