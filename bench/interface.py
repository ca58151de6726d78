#!/usr/bin/env python3
"""Figures of the runtime measured through its automation interface (docs/performance.md).

    bench/interface.py [--runtime BIN] [--project DIR] [--oks 1000] [--idle 60] [--only NAME,...]

Figures (--only picks some): ok-disk, ok-tmpfs (the OK footer key after an entry: p50/p95/max of the key
command's round trip, with the state folder on the file system of $TMPDIR and on /dev/shm), startup
(process start to the answer of show, median of 20), idle (serve without commands: CPU, resident size and
bytes written to storage per minute), events (resident size while the event queue fills past its cap and
after `log` took it), ok-export (ok-disk over a store of 20,000 entries while `audit --csv` of it stands
still on a pipe read 4 KiB every 50 ms; with the entries the OKs left and the audit warning). Every figure starts its own runtime over the sample project with a fresh state
folder. The machine is shared: run it when it is quiet and compare medians of several runs.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GREY = 0xC0C0C0


class Runtime:
    def __init__(self, binary, project, state, mode="script"):
        self.proc = subprocess.Popen([binary, mode, "--project", project, "--state", state],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, bufsize=1)

    def __call__(self, cmd, **fields):
        fields["cmd"] = cmd
        self.proc.stdin.write(json.dumps(fields) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if not answer.get("ok"):
            raise RuntimeError(f"{cmd}: {answer}")
        return answer

    def close(self):
        try:
            self("quit")
        except (RuntimeError, ValueError, BrokenPipeError):
            pass
        self.proc.wait(timeout=30)


def proc_io(pid):
    out = {}
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            key, value = line.split(":")
            out[key] = int(value)
    return out


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])  # kB
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def input_box(state):
    for index, box in sorted(state["children"]["Wert"].items(), key=lambda kv: int(kv[0])):
        switch = state["children"]["Schalter"][str((int(index) - 21) // 2 + 1)]
        if box["Visible"] and box["Enabled"] and box["FrameColour"] != GREY and not switch["Visible"]:
            return int(index), box
    raise RuntimeError("the first page has no enabled input box")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def fill_audit_store(args, state, rows):
    """A store of `rows` login entries, made by the runtime and filled beside it."""
    import sqlite3
    rt = Runtime(args.runtime, args.project, state)
    rt("user", name="anna")
    rt.close()
    db = sqlite3.connect(os.path.join(state, "audit.db"))
    db.executemany("INSERT INTO entries (time, kind, user, instance, designation, variable, before, after, what, why) "
                   "VALUES ('2026-01-31T10:00:00.000Z', 'login', 'anna', '9', '', '', '', '', 'login', '')",
                   [()] * rows)
    db.commit()
    db.close()


def slow_export(args, state):
    """`audit --csv` whose output is read 4 KiB every 50 ms: the export stands still on its full pipe."""
    import threading
    proc = subprocess.Popen([args.runtime, "audit", "--state", state, "--csv"], stdout=subprocess.PIPE)
    stop = threading.Event()

    def read():
        while not stop.is_set() and proc.stdout.read(4096):
            time.sleep(0.05)
        proc.stdout.read()

    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(0.5)  # the pipe is full
    return proc, reader, stop


def ok_figures(args, state_root, export=False):
    state = tempfile.mkdtemp(prefix="tolvaric-ok-", dir=state_root)
    export_proc = None
    if export:
        fill_audit_store(args, state, 20000)
    rt = Runtime(args.runtime, args.project, state)
    try:
        rt("create")
        rt("show")
        if export:
            export_proc, reader, stop = slow_export(args, state)
        index, box = input_box(rt("state"))
        try:
            lower, upper = float(box["LowerLimit"]), float(box["UpperLimit"])
        except ValueError:
            lower, upper = 0.0, 100.0
        values = [round(lower + (upper - lower) * f, 1) for f in (0.25, 0.75)]
        times = []
        io_before = proc_io(rt.proc.pid)
        for i in range(args.oks):
            rt("press", child="Wert", index=index)
            rt("mask", value=values[i % 2])
            rt("mask_done")
            start = time.perf_counter()
            answer = rt("key", index=10)
            times.append((time.perf_counter() - start) * 1e3)
            if not answer["delivered"]:
                raise RuntimeError("OK was not delivered")
            if i % 100 == 99:
                rt("log")
        io_after = proc_io(rt.proc.pid)
        extra = {}
        if export:
            still_exporting = export_proc.poll() is None
            warning = rt("warning")["warning"]
            writes = rt("audit", per_page=1, user=rt("user", name="")["user"])["total"]
            extra = {"export_still_running": still_exporting, "entries_of_oks": writes,
                     "audit_warning": warning}
    finally:
        rt.close()
        if export_proc:
            stop.set()
            reader.join()
            export_proc.wait()
        shutil.rmtree(state, ignore_errors=True)
    written = (io_after["write_bytes"] - io_before["write_bytes"]) / args.oks
    return {"p50_ms": percentile(times, 50), "p95_ms": percentile(times, 95), "max_ms": max(times),
            "storage_bytes_written_per_ok": written, "oks": args.oks, "state_folder_on": state_root, **extra}


def startup_figures(args):
    times = []
    for _ in range(20):
        state = tempfile.mkdtemp(prefix="tolvaric-start-")
        start = time.perf_counter()
        rt = Runtime(args.runtime, args.project, state)
        rt("create")
        rt("show")
        times.append((time.perf_counter() - start) * 1e3)
        rt.close()
        shutil.rmtree(state, ignore_errors=True)
    return {"median_ms": statistics.median(times), "min_ms": min(times), "runs": len(times)}


def idle_figures(args):
    state = tempfile.mkdtemp(prefix="tolvaric-idle-")
    proc = subprocess.Popen([args.runtime, "serve", "--project", args.project, "--state", state],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(5)  # started and settled
        cpu0, io0, t0 = cpu_seconds(proc.pid), proc_io(proc.pid), time.monotonic()
        rss0 = proc_status(proc.pid, "VmRSS")
        time.sleep(args.idle)
        cpu1, io1, t1 = cpu_seconds(proc.pid), proc_io(proc.pid), time.monotonic()
        rss1 = proc_status(proc.pid, "VmRSS")
    finally:
        proc.stdin.close()
        proc.terminate()
        proc.wait(timeout=30)
        shutil.rmtree(state, ignore_errors=True)
    minutes = (t1 - t0) / 60
    return {"cpu_percent": 100 * (cpu1 - cpu0) / (t1 - t0), "rss_kb_start": rss0, "rss_kb_end": rss1,
            "storage_bytes_written_per_minute": (io1["write_bytes"] - io0["write_bytes"]) / minutes,
            "seconds": round(t1 - t0)}


def event_figures(args):
    state = tempfile.mkdtemp(prefix="tolvaric-events-")
    rt = Runtime(args.runtime, args.project, state)
    try:
        rt("create")
        rt("show")
        rt("log")
        pid = rt.proc.pid
        rss = {"start": proc_status(pid, "VmRSS")}
        for _ in range(25000):  # six reads a tick: 150,000 events, the queue keeps 100,000
            rt("tick")
        rss["at_the_cap"] = proc_status(pid, "VmRSS")
        for _ in range(10000):
            rt("tick")
        rss["after_60000_more"] = proc_status(pid, "VmRSS")
        answer = rt("log")
        rt("get", var="parameter<.aufloesung>")  # the next command, when the answer's text is gone
        rss["after_log"] = proc_status(pid, "VmRSS")
    finally:
        rt.close()
        shutil.rmtree(state, ignore_errors=True)
    return {"rss_kb": rss, "events_taken": len(answer["events"]), "dropped": answer.get("dropped", 0)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runtime", default=os.path.join(ROOT, "build/default/runtime/tolvaric-runtime"))
    parser.add_argument("--project", default=os.path.join(ROOT, "build/default/examples/line"))
    parser.add_argument("--oks", type=int, default=1000)
    parser.add_argument("--idle", type=int, default=60, help="seconds of idle serve")
    parser.add_argument("--only", default="ok-disk,ok-tmpfs,startup,idle,events")
    args = parser.parse_args()
    figures = {}
    for name in args.only.split(","):
        if name == "ok-disk":
            figures[name] = ok_figures(args, tempfile.gettempdir())
        elif name == "ok-export":
            figures[name] = ok_figures(args, tempfile.gettempdir(), export=True)
        elif name == "ok-tmpfs":
            figures[name] = ok_figures(args, "/dev/shm")
        elif name == "startup":
            figures[name] = startup_figures(args)
        elif name == "idle":
            figures[name] = idle_figures(args)
        elif name == "events":
            figures[name] = event_figures(args)
        else:
            sys.exit(f"unknown figure '{name}'")
        print(json.dumps({name: figures[name]}), flush=True)


if __name__ == "__main__":
    main()
