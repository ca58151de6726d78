#!/usr/bin/env python3
"""Instructions per refresh and per page switch under valgrind --tool=callgrind (docs/performance.md).

    bench/callgrind.py [--bench build/default/bench/tolvaric_bench]

Instruction counts do not depend on the load of a shared machine, unlike times. Each figure runs one
fixed-count benchmark with collection only inside the measured function: the refresh inside
Runtime::DeliverTicks (1000 ticks and the one call that arms the timer), the page switch inside
Tolvaric::SeiteWechseln (100 switches and the one of show).
"""
import argparse
import os
import re
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FIGURES = [
    ("refresh (WerteLesen True, 4 pages)", "BM_Takt/iterations:1000$", "tolvaric::runtime::Runtime::DeliverTicks*", 1001),
    ("page switch, 10 own rows", r"BM_Seitenwechsel/own:10/other:0/index:1(/changed:0)?/iterations:100$",
     "tolvaric::Tolvaric::SeiteWechseln()", 101),
    ("page switch, 1000 own rows", r"BM_Seitenwechsel/own:1000/other:0/index:1(/changed:0)?/iterations:100$",
     "tolvaric::Tolvaric::SeiteWechseln()", 101),
    ("page switch, 1000 own rows, database changed before each",
     r"BM_Seitenwechsel/own:1000/other:0/index:1/changed:1/iterations:100$", "tolvaric::Tolvaric::SeiteWechseln()", 101),
    ("page switch, 1000 own + 10000 other rows, changed before each",
     r"BM_Seitenwechsel/own:1000/other:10000/index:1/changed:1/iterations:100$",
     "tolvaric::Tolvaric::SeiteWechseln()", 101),
    ("page switch, 1000 own + 10000 other rows",
     r"BM_Seitenwechsel/own:1000/other:10000/index:1(/changed:0)?/iterations:100$",
     "tolvaric::Tolvaric::SeiteWechseln()", 101),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=os.path.join(ROOT, "build/default/bench/tolvaric_bench"))
    args = parser.parse_args()
    listed = subprocess.run([args.bench, "--benchmark_list_tests"], capture_output=True, text=True).stdout.split()
    for name, pattern, function, calls in FIGURES:
        if not any(re.search(pattern, b) for b in listed):
            continue  # an older build without this figure
        with tempfile.NamedTemporaryFile(suffix=".callgrind") as out:
            run = subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no", f"--toggle-collect={function}",
                                  f"--callgrind-out-file={out.name}", args.bench, f"--benchmark_filter={pattern}"],
                                 capture_output=True, text=True)
        collected = re.search(r"Collected : (\d+)", run.stderr)
        if not collected:
            raise SystemExit(f"{name}: no count\n{run.stderr[-2000:]}")
        print(f"{name}: {int(collected.group(1)) / calls:,.0f} instructions per call", flush=True)


if __name__ == "__main__":
    main()
