#!/usr/bin/env python3
"""scripts/run keeps standard output for the runtime's JSON: what the set-up and the build print goes to
standard error.

Usage: run_script_test.py REPOSITORY

Runs REPOSITORY/scripts/run (an up-to-date build does nothing but report) with two commands on standard
input and checks both streams.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = None
BUILD_OUTPUT = re.compile(r"Built target|Scanning dependencies|^\[\s*\d+%\]|^-- |^installing:|Linking CXX")


class RunScript(unittest.TestCase):
    def test_standard_output_carries_json_only(self):
        with tempfile.TemporaryDirectory(prefix="tolvaric-run-") as state:
            # A free port: the screens of other runs may hold the default one.
            result = subprocess.run([os.path.join(REPOSITORY, "scripts", "run"), "--state", state,
                                     "--listen", "127.0.0.1:0"],
                                    input='{"cmd":"state"}\n{"cmd":"quit"}\n', capture_output=True, text=True,
                                    timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertTrue(lines, result.stderr)
        first = json.loads(lines[0])
        self.assertIs(first.get("ok"), True, first)
        self.assertIn("control", first)
        for line in lines:
            self.assertIsNone(BUILD_OUTPUT.search(line), "build output on standard output: %r" % line)
        self.assertRegex(result.stderr, BUILD_OUTPUT)  # the build still reports, on standard error


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.path.isdir(sys.argv[1]):
        sys.exit("usage: run_script_test.py REPOSITORY [unittest options]")
    REPOSITORY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
