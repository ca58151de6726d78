#!/usr/bin/env python3
"""Benchmark of the machine link through an MQTT broker (not a test): a live runtime (serve) on the tiny
scenario project whose machine M1 is linked through mosquitto on loopback to the simulated machine on
MQTT.js (runtime/plc/tests/mqtt_machine.js), with the screen in headless chromium (bench/plc_dom_probe.mjs).

  bench/mqtt_link_bench.py [--runtime build/default/runtime/tolvaric-runtime] [--changes 100] [--oks 100]
                           --node node [--node-modules node_modules]

Measures:
- machine's published change -> browser DOM: the machine publishes a new value of input element 4 (box 25)
  and the time until the box's text in the page shows it (Date.now() in the page against the wall clock
  here);
- OK -> flag published: the control's WerteSchreiben called on the automation interface (every switch word,
  the input block element by element, then the change flag) and the time until the machine takes the flag
  (Date.now() in the machine's process against the wall clock here); the machine resets the flag before
  the next OK.
Prints a Markdown table for docs/performance.md.
"""
import argparse
import os
import random
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "runtime", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "runtime", "plc", "tests"))
import mqtt_scenarios as mq  # noqa: E402
from plc_link_bench import change_to_dom, percentile  # noqa: E402
import screens  # noqa: E402

base = mq.base


def figure(times):
    return "p50 %.1f ms, p95 %.1f ms, max %.1f ms" % (statistics.median(times), percentile(times, 0.95), max(times))


def ok_to_flag(machine, s, oks):
    times = []
    for _ in range(oks):
        time.sleep(random.uniform(0.02, 0.1))
        t0 = time.time() * 1000
        answer = s.command("call", method="WerteSchreiben")
        if not answer.get("ok"):
            raise AssertionError("the OK failed: %r" % answer)
        taken = machine.wait("write", key="aender")
        times.append(taken["at"] - t0)
        machine.wait("reset")
    return times


def main():
    root = os.path.abspath(os.path.join(HERE, ".."))
    p = argparse.ArgumentParser()
    p.add_argument("--runtime", default=os.path.join(root, "build/default/runtime/tolvaric-runtime"))
    p.add_argument("--changes", type=int, default=100)
    p.add_argument("--oks", type=int, default=100)
    p.add_argument("--node", required=True)
    p.add_argument("--node-modules", default=os.path.join(root, "node_modules"))
    a = p.parse_args()
    screens.RUNTIME = os.path.abspath(a.runtime)
    mq.NODE, mq.NODE_MODULES = a.node, os.path.abspath(a.node_modules)
    with tempfile.TemporaryDirectory(prefix="tolvaric-mqtt-bench-") as tmp:
        project, state = os.path.join(tmp, "project"), os.path.join(tmp, "state")
        base.make_tiny_project(project)
        broker = mq.Broker()
        machine = None
        s = None
        try:
            machine = mq.Machine(broker, mq.initial_values(), tmp)
            with open(os.path.join(project, "Runtime.ini"), "w", encoding="utf-8") as f:
                f.write(mq.runtime_ini(broker.port))
            s = screens.Serve(project, state)
            print("mqtt_link_bench: change -> browser DOM", file=sys.stderr)
            dom = change_to_dom(lambda value: machine.send(cmd="set", key="input", element=4, value=value), s, a.node,
                                mq.NODE_MODULES, a.changes, after_change=lambda: machine.wait("set"))
            print("mqtt_link_bench: OK -> flag published", file=sys.stderr)
            flag = ok_to_flag(machine, s, a.oks)
        finally:
            if s:
                s.stop()
            if machine:
                machine.close()
            broker.close()
    print("| what | figure |")
    print("|---|---|")
    print("| machine's published change -> browser DOM (headless chromium), %d changes | %s |" % (len(dom), figure(dom)))
    print("| OK (WerteSchreiben: 4 switch words, 64 elements, flag) -> flag taken by the machine, %d OKs | %s |"
          % (len(flag), figure(flag)))


if __name__ == "__main__":
    main()
