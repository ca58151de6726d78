#!/usr/bin/env python3
"""The runtime with a machine linked through an MQTT broker, as a process: Debian's mosquitto on a free
loopback port (its own config in a temporary folder) and the simulated machine on MQTT.js
(mqtt_machine.js), driven through the automation interface as an operator would.

  mqtt_scenarios.py --runtime RUNTIME --node NODE --node-modules DIR [groups...]
"""
import argparse
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
import scenarios as base  # noqa: E402  (the tiny project and the runtime session)

MOSQUITTO = "/usr/sbin/mosquitto"
NODE = None
NODE_MODULES = None
PATIENCE = 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """mosquitto on a free loopback port, its config and log in a temporary folder."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tolvaric-mqtt-")
        self.port = free_port()
        with open(os.path.join(self.folder, "mosquitto.conf"), "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\n" % self.port)
            if os.geteuid() == 0:
                f.write("user root\n")
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen([MOSQUITTO, "-c", os.path.join(self.folder, "mosquitto.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + PATIENCE
        while time.monotonic() < end:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.02)
        raise AssertionError("mosquitto did not start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)

    def close(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


# The tiny project's machine M1 on the broker: switch words as fields of one JSON state object, the blocks
# with a topic per element, the flag plain.
LINK_KEYS = {
    "schalter1": ("m1/state /sw/1", "m1/set/sw1"),
    "schalter2": ("m1/state /sw/2", "m1/set/sw2"),
    "schalter21": ("m1/state /sw/21", "m1/set/sw21"),
    "schalter22": ("m1/state /sw/22", "m1/set/sw22"),
    "input": ("m1/state/input/{i}", "m1/set/input/{i}"),
    "input2": ("m1/state/input2/{i}", "m1/set/input2/{i}"),
    "output": ("m1/state/output/{i}", None),
    "output2": ("m1/state/output2/{i}", None),
    "aender": ("m1/state/aender", "m1/set/aender"),
}


def runtime_ini(port):
    ini = base.TINY_RUNTIME_INI.split("[Initial.M1]")[0]
    ini += "[MQTT.M1]\nBroker=mqtt://127.0.0.1:%d\nStatus=m1/status\nRetryMin=50\nRetryMax=400\n" % port
    for key, (read, write) in LINK_KEYS.items():
        ini += "%s.Read=%s\n" % (key, read)
        if write:
            ini += "%s.Write=%s\n" % (key, write)
    return ini


def machine_config(values):
    variables = {}
    for key, (read, write) in LINK_KEYS.items():
        topic, _, pointer = read.partition(" ")
        v = {"read": [topic, pointer]}
        if write:
            v["write"] = [write, ""]
        if "put" in key or "output" in key:
            v["block"] = True
        variables[key] = v
    return {"status": "m1/status", "resetDelayMs": 20, "variables": variables, "values": values}


class Machine:
    """The simulated machine (mqtt_machine.js): JSON commands in, JSON events out."""

    def __init__(self, broker, values, folder):
        path = os.path.join(folder, "machine.json")
        with open(path, "w") as f:
            json.dump(machine_config(values), f)
        env = dict(os.environ, NODE_PATH=NODE_MODULES)
        self.proc = subprocess.Popen([NODE, os.path.join(HERE, "mqtt_machine.js"), "--url",
                                      "mqtt://127.0.0.1:%d" % broker.port, "--config", path],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.events = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.wait("ready")

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(json.loads(line))

    def send(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()

    def wait(self, event, **fields):
        end = time.monotonic() + PATIENCE
        while time.monotonic() < end:
            try:
                e = self.events.get(timeout=0.1)
            except queue.Empty:
                continue
            self.seen.append(e)
            if e.get("ev") == event and all(e.get(k) == v for k, v in fields.items()):
                return e
        raise AssertionError("the machine did not tell %s %r; it told %r" % (event, fields, self.seen[-20:]))

    def writes(self):
        """Every write the machine took so far, after a round trip."""
        self.send(cmd="ping", id=len(self.seen))
        self.wait("pong")
        return [e for e in self.seen if e.get("ev") == "write"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


def initial_values():
    block = [0.0] * 64
    block[4], block[5] = 12.5, 30
    out = [0.0] * 64
    out[8] = 7
    return {"schalter1": 1, "schalter2": 0x00010000, "schalter21": 0, "schalter22": 0,
            "input": block, "input2": [0.0] * 64, "output": out, "output2": [0.0] * 64, "aender": 0}


class MqttScenario(base.Scenario):
    def setUp(self):
        super().setUp()
        self.broker = Broker()
        self.machine = Machine(self.broker, initial_values(), self.tmp)
        with open(os.path.join(self.project, "Runtime.ini"), "w", encoding="utf-8") as f:
            f.write(runtime_ini(self.broker.port))

    def tearDown(self):
        self.machine.close()
        self.broker.close()
        super().tearDown()

    def session(self):
        """A runtime on page 1 whose link is up, the machine's values shown."""
        s = self.start()
        s.ok("create")
        s.ok("show")
        self.wait_for("connected link", lambda: s.ok("state")["links"]["M1"]["state"] == "connected")
        s.ok("tick")
        return s

    def wait_for(self, what, probe):
        end = time.monotonic() + PATIENCE
        while time.monotonic() < end:
            value = probe()
            if value:
                return value
            time.sleep(0.02)
        self.fail("no %s" % what)

    def enter(self, s, index, value):
        self.assertTrue(s.ok("press", child="Wert", index=index)["delivered"])
        s.ok("mask", value=value)
        s.ok("mask_done")

    def rows(self, s):
        return s.ok("audit", page=1)["rows"]


class Session(MqttScenario):
    def test_an_operator_session_reaches_the_machine_with_the_flag_last_and_its_reset_confirms_it(self):
        s = self.session()
        st = s.ok("state")
        self.assertEqual(st["links"]["M1"]["state"], "connected", st["links"]["M1"])
        self.assertEqual(st["children"]["Wert"]["25"]["Value"], 12.5, "read from the machine at the start")
        self.assertEqual(st["children"]["Wert"]["29"]["Value"], 7)
        self.enter(s, 25, 40)
        self.assertTrue(s.ok("press", child="Schalter", index=2)["delivered"])
        self.assertTrue(s.ok("key", index=10)["delivered"])
        self.machine.wait("reset")
        writes = self.machine.writes()
        keys = [w["key"] for w in writes]
        self.assertEqual(keys[-1], "aender", "the change flag comes last")
        self.assertEqual(keys.count("aender"), 1)
        block = [w for w in writes if w["key"] == "input"]
        self.assertEqual([w["element"] for w in block], list(range(64)), "element by element, in order")
        self.assertEqual(block[4]["value"], 40)
        self.assertEqual(block[5]["value"], 30, "an element the operator did not touch, as read")
        first = [w for w in writes if w["key"] == "schalter1"][0]
        self.assertEqual(first["value"], 3, "switch 2 on, switch 1 as read")
        second = [w for w in writes if w["key"] == "schalter2"][0]
        self.assertEqual(second["value"], 0x00010000, "a word the operator did not touch, as read")
        self.assertLess(max(i for i, k in enumerate(keys) if k != "aender"), keys.index("aender"))
        # The machine's reset of the flag is the confirmation of the step.
        def accepted():
            s.ok("cycle")
            rows = self.rows(s)
            return rows and all(r["status"] == "accepted" for r in rows) and rows
        rows = self.wait_for("confirmation", accepted)
        self.assertEqual(sorted((r["element"] or -1, r["bit"] or -1) for r in rows), [(-1, 1), (4, -1)])
        self.assertIsNone(s.ok("warning")["warning"])
        s.ok("quit")
        self.assertEqual(s.close(), 0)

    def test_a_machine_gone_offline_fails_the_reads_and_an_ok_then_writes_nothing(self):
        s = self.session()
        self.machine.send(cmd="vanish")
        self.machine.wait("vanished")
        link = self.wait_for("offline link", lambda: (lambda l: l if l["state"] == "retrying" else None)(
            s.ok("state")["links"]["M1"]))
        self.assertIn("offline", link["error"])
        s.ok("log")  # what came before
        s.ok("tick")
        reports = [e for e in s.ok("log")["events"] if e["kind"] == "report"]
        self.assertTrue(any("No link to the machine" in r["description"] and "offline" in r["description"]
                            for r in reports), reports)
        before = len(self.machine.writes())
        self.enter(s, 26, 31)
        s.ok("key", index=10)
        self.assertEqual(len(self.machine.writes()), before, "nothing reaches a machine that is offline")
        self.assertTrue(s.ok("state")["control"]["WerteGeaendert"], "the change stays pending")
        s.ok("quit")
        self.assertEqual(s.close(), 0)


def main():
    global NODE, NODE_MODULES
    parser = argparse.ArgumentParser()
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--node-modules", required=True)
    parser.add_argument("groups", nargs="*")
    args = parser.parse_args()
    base.RUNTIME = os.path.abspath(args.runtime)
    NODE, NODE_MODULES = args.node, os.path.abspath(args.node_modules)
    if not os.access(MOSQUITTO, os.X_OK):
        sys.exit("no broker program %s (package mosquitto)" % MOSQUITTO)
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = unittest.TestSuite(loader.loadTestsFromName(n, module) for n in (args.groups or ["Session"]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
