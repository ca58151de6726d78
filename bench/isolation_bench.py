#!/usr/bin/env python3
"""Benchmark of screens that must not stall each other (not a test): a live runtime on the sample line
with 8 screens on loopback, as a browser would open them.

  bench/isolation_bench.py [--runtime build/default/runtime/tolvaric-runtime]
                           [--sample build/default/examples/line] [--clicks 100] [--seconds 8]

Measures:
- click -> screen updated on 6 screens at once (press a value box until the patch that opens the
  keypad, cancel until the patch that closes it, 30 ms apart), while a 7th screen holds a message box
  and an 8th floods at its rate limit (40 messages a second, pings and malformed messages): p50, p95,
  max;
- what a ping and a malformed message cost the user-interface thread: its CPU time (the process's main
  thread, /proc/PID/task/PID/stat) while 8 screens send 38 such messages a second each, less its CPU
  time over as long with the same screens idle, divided by the messages sent.
Prints a Markdown table for docs/performance.md.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "runtime", "tests"))
from screens import Serve  # noqa: E402
import screens  # noqa: E402


def ui_thread_seconds(pid):
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    values = sorted(values)
    return values[max(0, int(len(values) * p) - 1)]


def drain(sc, seconds=0.3):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if sc.ws.receive(timeout=0.05) is None:
                return
        except OSError:
            pass


def send_at(sc, text, rate, seconds, counter, lock):
    """Sends `text` at `rate` messages a second for `seconds`; the answers wait in the socket."""
    interval = 1.0 / rate
    start = time.perf_counter()
    n = 0
    while time.perf_counter() - start < seconds:
        due = start + n * interval
        pause = due - time.perf_counter()
        if pause > 0:
            time.sleep(pause)
        sc.ws.send_text(text)
        n += 1
    with lock:
        counter[0] += n


def clicks(sc, count, times, lock):
    own = []
    for _ in range(count):
        for message, opened in (({"t": "press", "child": "Wert", "index": 21}, True), ({"t": "mask_cancel"}, False)):
            time.sleep(0.03)
            t0 = time.perf_counter()
            sc.send(**message)
            sc.until(lambda m, v: m["t"] == "patch" and (("keypad" in v) == opened), timeout=30)
            own.append((time.perf_counter() - t0) * 1000)
    with lock:
        times.extend(own)


def message_cost(s, screens_, text, seconds):
    """UI-thread milliseconds per message of `text`, sent by every screen at 38 a second."""
    for sc in screens_:
        drain(sc, 0.1)
    idle_start = ui_thread_seconds(s.proc.pid)
    time.sleep(seconds)
    idle = ui_thread_seconds(s.proc.pid) - idle_start
    counter, lock = [0], threading.Lock()
    busy_start = ui_thread_seconds(s.proc.pid)
    threads = [threading.Thread(target=send_at, args=(sc, text, 38, seconds, counter, lock)) for sc in screens_]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    time.sleep(0.3)  # the last messages taken
    busy = ui_thread_seconds(s.proc.pid) - busy_start
    for sc in screens_:
        drain(sc)
    return max(0.0, busy - idle) * 1000 / counter[0], counter[0]


def main():
    root = os.path.abspath(os.path.join(HERE, ".."))
    p = argparse.ArgumentParser()
    p.add_argument("--runtime", default=os.path.join(root, "build/default/runtime/tolvaric-runtime"))
    p.add_argument("--sample", default=os.path.join(root, "build/default/examples/line"))
    p.add_argument("--clicks", type=int, default=100)
    p.add_argument("--seconds", type=int, default=8)
    a = p.parse_args()
    screens.RUNTIME = os.path.abspath(a.runtime)
    tmp = tempfile.mkdtemp(prefix="tolvaric-isolation-bench-", dir=os.path.expanduser("~"))
    try:
        project = os.path.join(tmp, "line")
        shutil.copytree(a.sample, project)
        s = Serve(project, os.path.join(tmp, "state"))

        clickers = [s.screen() for _ in range(6)]
        flooder = s.screen()
        s.command("permission", value=0)  # a control created now shows a box at its first press
        holder = s.screen()
        s.command("permission", value=1)
        holder.send(t="press", child="Wert", index=21)
        holder.until(lambda m, v: m["t"] == "message")
        for sc in clickers + [flooder]:
            drain(sc, 0.5)

        print("isolation_bench: clicks while one box is open and one screen floods", file=sys.stderr)
        times, lock, counter = [], threading.Lock(), [0]
        stop_flood = a.clicks * 2 * 0.035 + 5
        flood = threading.Thread(target=send_at, args=(flooder, '{"t":"ping"}', 40, stop_flood, counter, lock))
        flood.start()
        workers = [threading.Thread(target=clicks, args=(sc, a.clicks, times, lock)) for sc in clickers]
        for t in workers:
            t.start()
        for t in workers:
            t.join()
        flood.join()
        holder.send(t="key", index=6)  # the box was open throughout
        assert "message box is open" in holder.until(lambda m, v: m["t"] == "error", timeout=30)["error"]
        print("isolation_bench: ping and malformed costs", file=sys.stderr)
        holder.ws.close()  # the box counts as confirmed
        others = clickers + [flooder]
        ping_ms, pings = message_cost(s, others, '{"t":"ping"}', a.seconds)
        bad_ms, bads = message_cost(s, others, '{bad', a.seconds)
        s.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print("| what | figure |")
    print("|---|---|")
    print("| click -> screen updated on 6 screens at once, a 7th holding a message box, an 8th flooding "
          "at 40 messages/s (%d clicks) | p50 %.2f ms, p95 %.2f ms, max %.2f ms |"
          % (len(times), statistics.median(times), percentile(times, 0.95), max(times)))
    print("| user-interface thread per ping (%d pings from 7 screens) | %.4f ms |" % (pings, ping_ms))
    print("| user-interface thread per malformed message (%d) | %.4f ms |" % (bads, bad_ms))


if __name__ == "__main__":
    main()
