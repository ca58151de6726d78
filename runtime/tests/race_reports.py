#!/usr/bin/env python3
"""The reports ThreadSanitizer wrote into a folder (its log_path) during a test run.

Usage: race_reports.py DIR --clear   empties DIR before the run
       race_reports.py DIR           prints every report in DIR; exit code 1 when there is one
"""
import os
import shutil
import sys


def main():
    folder = sys.argv[1]
    if sys.argv[2:] == ["--clear"]:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return 0
    reports = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    for name in reports:
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            print("== %s\n%s" % (name, f.read()))
    print("%d ThreadSanitizer report file(s) in %s" % (len(reports), folder))
    return 1 if reports else 0


if __name__ == "__main__":
    sys.exit(main())
