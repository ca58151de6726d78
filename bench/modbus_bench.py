#!/usr/bin/env python3
"""Benchmark of the Modbus TCP link over loopback: requests and time of a refresh tick and of an OK.

Usage (from the build folder, after a build of the default preset):
  python3 ../../bench/modbus_bench.py --runtime runtime/tolvaric-runtime \
      --server runtime/tolvaric-modbus-test-server [--node node --node-modules ../../node_modules] [--ticks 500]

Machine M1 of the tiny scenario project (four pages) is linked to a server on a free loopback port; the
runtime runs in script mode and every figure is measured around one command ("tick", or "key" 10 after an
entry), so it includes the command's round trip through the pipes. That round trip alone is measured
with a command that touches no variable and printed as "pipe". Requests are counted by the server.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "runtime", "plc", "tests"))
import modbus_scenarios as m  # noqa: E402
base = m.base


def timed(session, count, *command, **fields):
    times = []
    for _ in range(count):
        started = time.perf_counter()
        session.ok(*command, **fields)
        times.append(time.perf_counter() - started)
    return times


def figures(times):
    times = sorted(times)
    return "median %7.3f ms  p95 %7.3f ms" % (statistics.median(times) * 1e3, times[int(len(times) * 0.95)] * 1e3)


def run(kind, areas, label, ticks, page=1):
    with tempfile.TemporaryDirectory(prefix="tolvaric-bench-") as tmp:
        project, state = os.path.join(tmp, "project"), os.path.join(tmp, "state")
        base.make_tiny_project(project)
        server = m.Server(kind)
        try:
            with open(os.path.join(project, "Runtime.ini"), "w", encoding="utf-8") as f:
                f.write(m.runtime_ini(server.port, areas))
            s = base.Session(project, state)
            s.ok("create")
            s.ok("show")
            while s.ok("state")["links"]["M1"]["state"] != "connected":  # the link connects beside the UI
                time.sleep(0.01)
            for _ in range(page - 1):
                s.ok("key", index=6)
            pipe = timed(s, ticks, "text", key="x")
            server.log()
            tick = timed(s, ticks, "tick")
            per_tick = len(server.log()) / ticks
            ok_times, ok_requests = [], []
            for i in range(min(ticks, 100)):
                index = 25 if page == 1 else 21
                s.ok("press", child="Wert", index=index)
                s.ok("mask", value=40 + i % 50)
                s.ok("mask_done")
                server.log()
                ok_times += timed(s, 1, "key", index=10)
                ok_requests.append(len(server.log()))
            s.ok("quit")
            s.close()
        finally:
            server.kill()
    print("%-10s %-40s tick: %5.1f requests  %s" % (kind, label, per_tick, figures(tick)))
    print("%-10s %-40s OK:   %5.1f requests  %s" % ("", "", statistics.mean(ok_requests), figures(ok_times)))
    print("%-10s %-40s pipe:                %s" % ("", "", figures(pipe)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--node")
    parser.add_argument("--node-modules")
    parser.add_argument("--ticks", type=int, default=500)
    args = parser.parse_args()
    base.RUNTIME = os.path.abspath(args.runtime)
    m.SERVER = os.path.abspath(args.server)
    m.NODE, m.NODE_MODULES = args.node, args.node_modules and os.path.abspath(args.node_modules)
    kinds = ["libmodbus"] + (["jsmodbus"] if args.node else [])
    floats = dict(m.INT16, input2="holding:300:float", output2="holding:500:float")
    for kind in kinds:
        run(kind, m.INT16, "page 1 of 4, 16-bit blocks", args.ticks)
        run(kind, floats, "page 3 of 4, float blocks (128 registers)", args.ticks, page=3)


if __name__ == "__main__":
    main()
