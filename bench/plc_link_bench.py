#!/usr/bin/env python3
"""Benchmark of the PLC link thread (not a test): a live runtime (serve) on the tiny scenario project whose
machine M1 is linked to the libmodbus test server on loopback, with screens opened as a browser opens them.

  bench/plc_link_bench.py [--runtime build/default/runtime/tolvaric-runtime]
                          [--server build/default/runtime/tolvaric-modbus-test-server] [--changes 100]
                          [--node node --node-modules node_modules]

Measures:
- with --node: register change -> browser DOM: headless chromium shows the screen (bench/plc_dom_probe.mjs),
  the server's register is set, and the time until the box's text in the page shows it (Date.now() in
  the page against the wall clock here);
- requests per link cycle with 1 screen and with 8 (the server's count over the link's own count of
  cycles, from the automation `state`), over 5 s each;
- register change -> screen: the server's register is set, and the time until the patch that shows the
  new value arrives on the screen's WebSocket (1 screen and 8 screens, the slowest of the 8 counted);
- a standard-input command's answer (`get` of a runtime variable) while the PLC answers every request
  100 ms late, with 8 screens open: p50, p95, max.
Prints a Markdown table for docs/performance.md.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "runtime", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "runtime", "plc", "tests"))
import modbus_scenarios as m  # noqa: E402
import screens  # noqa: E402

base = m.base


def percentile(values, p):
    values = sorted(values)
    return values[max(0, int(len(values) * p + 0.5) - 1)]


def link(s):
    return s.command("state")["links"]["M1"]


def requests_per_cycle(s, seconds=5):
    before = link(s)
    time.sleep(seconds)
    after = link(s)
    return (after["requests"] - before["requests"]) / max(1, after["cycles"] - before["cycles"])


def drain(sc, seconds=0.3):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if sc.ws.receive(timeout=0.05) is None:
                return
        except OSError:
            pass


def change_to_screen(plc, screens_, changes):
    """Milliseconds from a register write on the PLC to the last of the screens showing it."""
    times = []
    value = 100
    for _ in range(changes):
        value = 100 + (value - 99) % 150  # within the row's limits, never the value shown
        time.sleep(random.uniform(0.05, 0.25))  # anywhere in the link's cycle
        t0 = time.perf_counter()
        plc.set("holding", 104, [value])
        for sc in screens_:
            sc.until(lambda msg, v: v["children"]["Wert"]["25"].get("Value") == value, timeout=10)
        times.append((time.perf_counter() - t0) * 1000)
    return times


def change_to_dom(set_value, s, node, node_modules, changes, after_change=None):
    """`set_value(value)` makes the machine hold `value` in input element 4 (box 25), whatever the link;
    `after_change()`, when given, runs once the page showed it (the MQTT machine's own acknowledgement)."""
    probe = subprocess.Popen([node, os.path.join(HERE, "plc_dom_probe.mjs"), "--url", s.origin,
                              "--node-modules", node_modules], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
    try:
        if probe.stdout.readline().strip() != "ready":
            raise AssertionError("the browser probe did not start")
        times = []
        value = 100
        for _ in range(changes):
            value = 100 + (value - 99) % 150  # within the row's limits, never the value shown
            time.sleep(random.uniform(0.05, 0.25))
            t0 = time.time() * 1000
            set_value(value)
            probe.stdin.write("wait 25 %d\n" % value)
            probe.stdin.flush()
            answer = probe.stdout.readline().split()
            if len(answer) != 2 or answer[0] != "at":
                raise AssertionError("the browser probe answered %r" % answer)
            times.append(float(answer[1]) - t0)
            if after_change:
                after_change()
        return times
    finally:
        probe.stdin.close()
        probe.wait(timeout=30)


def main():
    root = os.path.abspath(os.path.join(HERE, ".."))
    p = argparse.ArgumentParser()
    p.add_argument("--runtime", default=os.path.join(root, "build/default/runtime/tolvaric-runtime"))
    p.add_argument("--server", default=os.path.join(root, "build/default/runtime/tolvaric-modbus-test-server"))
    p.add_argument("--changes", type=int, default=100)
    p.add_argument("--commands", type=int, default=300)
    p.add_argument("--node")
    p.add_argument("--node-modules", default=os.path.join(root, "node_modules"))
    a = p.parse_args()
    screens.RUNTIME = os.path.abspath(a.runtime)
    m.SERVER = os.path.abspath(a.server)
    rows = []
    with tempfile.TemporaryDirectory(prefix="tolvaric-plc-bench-") as tmp:
        project, state = os.path.join(tmp, "project"), os.path.join(tmp, "state")
        base.make_tiny_project(project)
        plc = m.Server("libmodbus")
        try:
            with open(os.path.join(project, "Runtime.ini"), "w", encoding="utf-8") as f:
                f.write(m.runtime_ini(plc.port, m.INT16))
            s = screens.Serve(project, state)
            dom = None
            if a.node:
                print("plc_link_bench: change -> browser DOM", file=sys.stderr)
                dom = change_to_dom(lambda value: plc.set("holding", 104, [value]), s, a.node,
                                    os.path.abspath(a.node_modules), a.changes)
            first = [s.screen()]
            drain(first[0], 1.0)
            one = requests_per_cycle(s)
            print("plc_link_bench: change -> 1 screen", file=sys.stderr)
            t1 = change_to_screen(plc, first, a.changes)
            eight = first + [s.screen() for _ in range(7)]
            for sc in eight:
                drain(sc, 0.5)
            many = requests_per_cycle(s)
            print("plc_link_bench: change -> 8 screens", file=sys.stderr)
            t8 = change_to_screen(plc, eight, a.changes)
            print("plc_link_bench: commands with a slow PLC", file=sys.stderr)
            plc.command("delay 100")
            time.sleep(1.0)
            answers = []
            for _ in range(a.commands):
                t0 = time.perf_counter()
                s.command("get", var="parameter<.maschinenanzahl>")
                answers.append((time.perf_counter() - t0) * 1000)
                for sc in eight:
                    drain(sc, 0.0)
                time.sleep(0.01)
            plc.command("delay 0")
            s.stop()
        finally:
            plc.kill()
    rows.append(("requests per link cycle, 1 screen / 8 screens", "%.2f / %.2f" % (one, many)))
    if dom:
        rows.append(("register change -> browser DOM (headless chromium), %d changes" % len(dom),
                     "p50 %.1f ms, p95 %.1f ms, max %.1f ms"
                     % (statistics.median(dom), percentile(dom, 0.95), max(dom))))
    for label, t in (("1 screen", t1), ("8 screens (the last of them)", t8)):
        rows.append(("register change -> screen patch, %s, %d changes" % (label, len(t)),
                     "p50 %.1f ms, p95 %.1f ms, max %.1f ms" % (statistics.median(t), percentile(t, 0.95), max(t))))
    rows.append(("stdin `get` answered, PLC 100 ms late, 8 screens, %d commands" % len(answers),
                 "p50 %.2f ms, p95 %.2f ms, max %.2f ms"
                 % (statistics.median(answers), percentile(answers, 0.95), max(answers))))
    print("| what | figure |")
    print("|---|---|")
    for what, figure in rows:
        print("| %s | %s |" % (what, figure))


if __name__ == "__main__":
    main()
