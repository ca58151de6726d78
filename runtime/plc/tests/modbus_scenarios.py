#!/usr/bin/env python3
"""Scenario tests of the Modbus TCP link: tolvaric-runtime against Modbus TCP servers on loopback.

Usage: modbus_scenarios.py --runtime BINARY --server TEST_SERVER [--node NODE --node-modules DIR] GROUP

The servers are started and stopped by the tests, each on a free port: the libmodbus test server of this
folder (Session, Faults, Check) and the independent jsmodbus server driven by jsmodbus_server.js
(Independent: the session and round-trip tests again). Machine M1 of the tiny project is linked to the
server; M2 stays simulated.
"""
import argparse
import json
import math
import os
import socket
import struct
import subprocess
import sys
import time
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
import scenarios as base  # noqa: E402  (the tiny project and the runtime session)

SERVER = None
NODE = None
NODE_MODULES = None

SWITCH_KEYS = ["schalter1", "schalter2", "schalter21", "schalter22"]


# ---------------------------------------------------------------- registers


def words32(bits, order):
    high, low = (bits >> 16) & 0xFFFF, bits & 0xFFFF
    return [high, low] if order == "high-first" else [low, high]


def encode(kind, order, values):
    out = []
    for v in values:
        if kind == "int16":
            out.append(int(v) & 0xFFFF)
        elif kind == "int32":
            out += words32(int(v) & 0xFFFFFFFF, order)
        else:
            out += words32(struct.unpack(">I", struct.pack(">f", v))[0], order)
    return out


def as_float32(v):
    return struct.unpack(">f", struct.pack(">f", v))[0]


def shown_float32(v):
    """What the link shows of a float register holding v: the shortest decimal of the same float."""
    f = as_float32(v)
    for digits in range(1, 10):
        d = float("%.*g" % (digits, f))
        if as_float32(d) == f:
            return d
    return f


class Server:
    """A Modbus TCP server process with the line commands of modbus_test_server."""

    def __init__(self, kind="libmodbus", port=None):
        if kind == "libmodbus":
            argv = [SERVER] + (["--port", str(port)] if port else [])
            env = None
        else:
            argv = [NODE, os.path.join(HERE, "jsmodbus_server.js")]
            env = dict(os.environ, NODE_PATH=NODE_MODULES)
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        first = self.proc.stdout.readline().split()
        if len(first) != 2 or first[0] != "port":
            raise AssertionError("the %s server did not start: %r" % (kind, first))
        self.port = int(first[1])

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().rstrip("\n")
        if not answer.startswith("ok"):
            raise AssertionError("server command %r: %r" % (text, answer))
        return answer[2:].strip()

    def set(self, table, address, values):
        self.command("set %s %d %s" % (table, address, " ".join(str(v) for v in values)))

    def get(self, table, address, count):
        return [int(v) for v in self.command("get %s %d %d" % (table, address, count)).split()]

    def log(self):
        return json.loads(self.command("log"))

    def stopped_log(self, timeout=10):
        """The log printed by a server that stopped after its planned writes."""
        line = self.proc.stdout.readline()
        self.proc.wait(timeout=timeout)
        if not line.startswith("stopped "):
            raise AssertionError("the server did not stop as planned: %r" % line)
        return json.loads(line[len("stopped "):])

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


# Mapping of the session: both tables, every register type, both word orders.
MIXED = {"schalter1": "holding:0", "schalter2": "holding:2:low-first", "schalter21": "holding:4",
         "schalter22": "holding:6:low-first", "input": "holding:100:int16", "output": "input:100:int16",
         "input2": "holding:300:float:low-first", "output2": "holding:500:int32:high-first",
         "aender": "holding:99"}
INT16 = {"schalter1": "holding:0", "schalter2": "holding:2", "schalter21": "holding:4", "schalter22": "holding:6",
         "input": "holding:100:int16", "output": "holding:200:int16", "input2": "holding:300:int16",
         "output2": "holding:400:int16", "aender": "holding:99"}


# Where no timeout is under test, a request or a connect gets seconds: on a loaded machine (two cores, a
# sanitizer build, tests side by side) a server may well answer later than the built-in half second.
SURE = "RequestTimeout=5000\nConnectTimeout=5000\n"


# A start whose first view is to show the PLC's values waits for the link's first cycle as long as a loaded
# machine may need, not the built-in 2 s: a healthy PLC ends the wait with its first cycle.
HEALTHY_START = 60000


def runtime_ini(port, areas, block_type="double", timeouts=SURE, first_cycle_wait=None):
    ini = base.TINY_RUNTIME_INI.split("[Initial.M1]")[0].replace("BlockElementType=double",
                                                                 "BlockElementType=" + block_type)
    if first_cycle_wait is not None:
        ini = ini.replace("[Runtime]\n", "[Runtime]\nFirstCycleWait=%d\n" % first_cycle_wait, 1)
    ini += "[Modbus.M1]\nHost=127.0.0.1\nPort=%d\nUnit=7\n%s" % (port, timeouts)
    for key, area in areas.items():
        ini += "%s=%s\n" % (key, area)
    return ini


def writes(log):
    return [e for e in log if e["fc"] in (6, 16)]


def area_of(areas, key):
    parts = areas[key].split(":")
    return parts[0], int(parts[1])


class PlcScenario(base.Scenario):
    kind = "libmodbus"

    def setUp(self):
        super().setUp()
        self.servers = []
        self.held = {}

    def tearDown(self):
        for s in self.servers:
            s.kill()
        for hold in self.held.values():
            hold.close()
        super().tearDown()

    def server(self, port=None):
        s = Server(self.kind, port)
        self.servers.append(s)
        hold = self.held.pop(port, None)
        if hold:
            hold.close()
        return s

    def stop(self, plc):
        """Ends the server as a PLC that is gone, and keeps its port bound, not listening, until a server is
        started on it again (server(port)): a connect is refused as with no server, and no other socket of
        the machine (another test's free port, a connect's own port) takes the port meanwhile."""
        plc.kill()
        hold = socket.socket()
        hold.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        hold.bind(("127.0.0.1", plc.port))
        self.held[plc.port] = hold

    def configure(self, server, areas, block_type="double", timeouts=SURE, first_cycle_wait=None):
        self.areas = areas
        with open(os.path.join(self.project, "Runtime.ini"), "w", encoding="utf-8") as f:
            f.write(runtime_ini(server.port, areas, block_type, timeouts, first_cycle_wait))

    def session(self):
        """A runtime on page 1 whose link is up and whose page was read on the connection."""
        s = self.start()
        s.ok("create")
        s.ok("show")
        self.wait_connected(s)
        return s

    def link(self, s):
        return s.ok("state")["links"]["M1"]

    def wait_link(self, s, state, limit=15):
        """Waits until the link of M1 is in `state`; returns its link entry."""
        end = time.monotonic() + limit
        while True:
            link = self.link(s)
            if link["state"] == state:
                return link
            if time.monotonic() > end:
                self.fail("the link is not %s: %r" % (state, link))
            time.sleep(0.02)

    def next_cycle(self, s, limit=15):
        """Waits until the link has read every area once after this call (a cycle begun after it)."""
        start = self.link(s)["cycles"]
        end = time.monotonic() + limit
        while self.link(s)["cycles"] < start + 2:
            if time.monotonic() > end:
                self.fail("the link's cycles stopped: %r" % self.link(s))
            time.sleep(0.01)

    def wait_connected(self, s, limit=15):
        """Waits until the link of M1 is up and has read every area on the connection; then ticks once so
        that the control shows the image."""
        self.wait_link(s, "connected", limit)
        self.next_cycle(s, limit)
        s.ok("tick")

    def reports(self, session):
        return [e for e in session.ok("log")["events"] if e["kind"] == "report"]

    def box(self, state, index):
        return state["children"]["Wert"][str(index)]

    def enter(self, s, index, value):
        self.assertTrue(s.ok("press", child="Wert", index=index)["delivered"])
        s.ok("mask", value=value)
        s.ok("mask_done")

    def assert_written_from(self, log, before, entered):
        """Every register a write request carries holds what the PLC had (`before`) or what the operator
        entered (`entered`: address -> value)."""
        for w in writes(log):
            for i, v in enumerate(w["values"]):
                address = w["address"] + i
                allowed = {before.get(address, 0), entered.get(address)}
                self.assertIn(v, allowed, "register %d written with %d (request %r)" % (address, v, w))


class Session(PlcScenario):
    def preload(self, plc):
        """Values with the high half of words set, negative numbers and both page groups; returns the
        holding registers as loaded (address -> value)."""
        before = {}

        def put(address, regs):
            plc.set("holding", address, regs)
            for i, r in enumerate(regs):
                before[address + i] = r

        put(0, words32(0x00010002, "high-first"))        # page 1: switch 2 on, bit 16 beyond its switches
        put(2, words32(0x80010001, "low-first"))         # page 2: bits 16 and 31 beyond its switches
        put(4, words32(0x00000005, "high-first"))
        put(6, words32(0xFFFFFFFF, "low-first"))
        block = [0] * 64
        block[4], block[5], block[36] = -1234, 17, -32768
        put(100, encode("int16", None, block))
        plc.set("input", 100 + 8, [777 & 0xFFFF, -2 & 0xFFFF])    # actual values of page 1, slots 9, 10
        block2 = [0.0] * 64
        block2[0], block2[32] = -2.5, 1.5
        put(300, encode("float", "low-first", block2))
        out2 = [0] * 64
        out2[33] = -70000
        put(500, encode("int32", "high-first", out2))
        return before

    def test_an_operator_session_lands_in_the_registers_with_the_change_flag_last(self):
        plc = self.server()
        self.configure(plc, MIXED, first_cycle_wait=HEALTHY_START)
        before = self.preload(plc)
        s = self.start()
        s.ok("create")
        s.ok("show")
        st = s.ok("state")
        self.assertEqual(self.reports(s), [], "the start waits for the link's first cycle: nothing failed")
        self.assertEqual((st["links"]["M1"]["state"], st["links"]["M1"]["error"]), ("connected", None))
        self.assertEqual(st["links"]["M2"], {"state": "simulated", "error": None})
        self.assertEqual(self.box(st, 25)["Value"], -1234)
        self.assertEqual(self.box(st, 29)["Value"], 777, "output block from the input registers")
        self.assertEqual(self.box(st, 30)["Value"], -2)
        self.assertEqual(st["children"]["Schalter"]["2"]["State"], 2)
        self.assertEqual(st["children"]["Schalter"]["1"]["State"], 0)

        # Page 1: switch 1 on, slot 5 (element 4) = 123, OK.
        s.ok("press", child="Schalter", index=1)
        self.enter(s, 25, 123)
        plc.log()
        s.ok("key", index=10)
        log = plc.log()
        self.assertEqual([(w["address"], len(w["values"])) for w in writes(log)],
                         [(0, 2), (2, 2), (4, 2), (6, 2), (100, 64), (99, 1)])
        self.assertEqual(writes(log)[-1], {"fc": 16, "address": 99, "count": 1, "values": [1]},
                         "the change flag comes last")
        self.assertEqual(writes(log)[0]["values"], words32(0x00010003, "high-first"))
        self.assertEqual(writes(log)[1]["values"], words32(0x80010001, "low-first"), "written back as read")
        self.assertEqual(plc.get("holding", 104, 1), [123])
        self.assertEqual(plc.get("holding", 105, 1), [17])
        self.assert_written_from(log, before, {104: 123, 1: 0x0003, 99: 1})
        self.assertFalse(s.ok("state")["control"]["WerteGeaendert"])

        # The PLC takes the set over and changes values; the next tick after the link's cycle shows them.
        plc.set("holding", 99, [0])
        plc.set("holding", 0, words32(0x00010001, "high-first"))
        plc.set("holding", 105, [-32768 & 0xFFFF])
        plc.set("input", 109, [4242])
        self.next_cycle(s)
        self.assertTrue(s.ok("tick")["delivered"])
        st = s.ok("state")
        self.assertEqual(self.box(st, 26)["Value"], -32768)
        self.assertEqual(self.box(st, 30)["Value"], 4242)
        self.assertEqual(st["children"]["Schalter"]["2"]["State"], 0)
        self.assertEqual(st["children"]["Schalter"]["1"]["State"], 1)

        # Page 4: slot 1 is float element 32 of input2 (low word first), slot 2 int32 element 33 of output2.
        for _ in range(3):
            self.assertTrue(s.ok("key", index=6)["delivered"])
        st = s.ok("state")
        self.assertEqual(st["control"]["Seite"], 4)
        self.assertEqual(self.box(st, 21)["Value"], 1.5)
        self.assertEqual(self.box(st, 22)["Value"], -70000)
        self.enter(s, 21, 42.75)
        before.update({1: 0x0001, 105: -32768 & 0xFFFF, 99: 0})
        plc.log()
        s.ok("key", index=10)
        log = plc.log()
        self.assertEqual([(w["address"], len(w["values"])) for w in writes(log)],
                         [(0, 2), (2, 2), (4, 2), (6, 2), (300, 122), (422, 6), (99, 1)],
                         "each request ends at an element boundary")
        self.assertEqual(writes(log)[-1]["address"], 99)
        entered = dict(zip((364, 365), encode("float", "low-first", [42.75])))
        entered[99] = 1
        self.assert_written_from(log, before, entered)
        self.assertEqual(plc.get("holding", 364, 2), encode("float", "low-first", [42.75]))
        s.ok("quit")
        self.assertEqual(s.close(), 0)

    def test_blocks_of_every_type_and_word_order_round_trip(self):
        cases = [
            # (register type, word order, BlockElementType, values of elements 0..5, entered in slot 5)
            ("int16", "", "double", [-32768, -1, 32767, 12345, 7, -300], 201),
            ("int16", "", "int16", [-32768, -1, 32767, -12345, 7, 300], 99),
            ("int32", "high-first", "int32", [-2147483648, 2147483647, -70000, 65541, 7, -1], 249),
            ("int32", "low-first", "double", [-2147483648, 2147483647, -70000, 65541, 7, -1], 200),
            ("float", "high-first", "double", [-2.5, 0.1, 3.0e38, -1.0e-30, 7.75, 65536.5], 200.25),
            ("float", "low-first", "double", [-2.5, 0.1, 3.0e38, -1.0e-30, 7.75, 65536.5], 12.5),
        ]
        plc = self.server()
        for n, (kind, order, block_type, values, entry) in enumerate(cases):
            with self.subTest(kind=kind, order=order, block_type=block_type):
                self.state = os.path.join(self.tmp, "state-%d" % n)
                area = "holding:1000:%s%s" % (kind, ":" + order if order else "")
                areas = dict(INT16, input=area, output=area.replace("1000", "2000"))
                self.configure(plc, areas, block_type)
                width = 1 if kind == "int16" else 2
                inputs = values + [0] * 58
                outputs = list(reversed(values)) * 10 + [0] * 4
                plc.set("holding", 1000, encode(kind, order, inputs))
                plc.set("holding", 2000, encode(kind, order, outputs))
                s = self.session()
                shown = [shown_float32(v) if kind == "float" else v for v in inputs]
                got = s.ok("get", var=base.input_block("M1", 1))["value"]
                self.assertEqual(got, shown)
                st = s.ok("state")
                self.assertEqual(self.box(st, 29)["Value"], shown_float32(outputs[8]) if kind == "float" else outputs[8])
                self.enter(s, 26, entry)  # slot 6 = element 5
                plc.log()
                s.ok("key", index=10)
                log = plc.log()
                block_writes = [w for w in writes(log) if 1000 <= w["address"] < 2000]
                written = [v for w in block_writes for v in w["values"]]
                expected = encode(kind, order, inputs[:5] + [entry] + inputs[6:])
                self.assertEqual(written, expected)
                self.assertEqual(len(block_writes), 1 if width == 1 else 2)
                self.assertEqual(writes(log)[-1]["address"], 99)
                s.ok("quit")
                s.close()
                plc.set("holding", 99, [0])

    def test_a_scaled_block_and_float_registers_show_what_was_entered(self):
        plc = self.server()
        areas = dict(INT16, input="holding:1000:int16:scale=0.1:offset=-20", output="holding:2000:float")
        self.configure(plc, areas)
        plc.set("holding", 1000, [0, 0, 0, 0, 249, 70])   # element 4: 24.9 - 20 = 4.9; element 5: 7 - 20 = -13
        plc.set("holding", 2000 + 16, encode("float", "high-first", [4.9]))  # element 8: 4.9 as a float
        s = self.session()
        st = s.ok("state")
        self.assertEqual(self.box(st, 25)["Value"], 4.9)
        self.assertEqual(self.box(st, 26)["Value"], -13)
        self.assertEqual(self.box(st, 29)["Value"], 4.9, "a float register holding 4.9 reads 4.9")
        self.enter(s, 26, 12.3)
        plc.log()
        s.ok("key", index=10)
        block = [w for w in writes(plc.log()) if w["address"] == 1000]
        self.assertEqual(len(block), 1)
        self.assertEqual(block[0]["values"][:6], [0, 0, 0, 0, 249, 323], "(12.3 + 20) / 0.1, the rest as read")

    def test_the_plcs_reset_of_the_change_flag_is_seen_at_the_next_command(self):
        plc = self.server()
        self.configure(plc, INT16)
        s = self.session()
        self.enter(s, 25, 55)
        s.ok("key", index=10)
        self.assertEqual(plc.get("holding", 99, 1), [1])

        def statuses():
            return {r["status"] for r in s.ok("audit")["rows"] if r["kind"] == "write"}

        self.assertEqual(statuses(), {"pending"})
        plc.set("holding", 99, [0])
        self.next_cycle(s)  # commands only: no tick, no controller cycle
        self.assertEqual(statuses(), {"accepted"})

    def test_the_link_reads_every_area_once_a_cycle_and_the_control_reads_none(self):
        plc = self.server()
        self.configure(plc, dict(INT16, input2="holding:300:float", output2="holding:500:int16"))
        s = self.session()
        cycle = [(3, 0, 2), (3, 2, 2), (3, 4, 2), (3, 6, 2), (3, 100, 64), (3, 300, 124), (3, 424, 4),
                 (3, 200, 64), (3, 500, 64), (3, 99, 1)]
        self.next_cycle(s)
        plc.log()
        for _ in range(3):
            s.ok("tick")
            s.ok("key", index=6)  # page 2, 3, 4: the control reads other variables, the link the same
        self.next_cycle(s)
        log = [(e["fc"], e["address"], e["count"]) for e in plc.log()]
        # Whole cycles, each request ending at an element boundary; the log may start and end inside one.
        start = log.index(cycle[0])
        self.assertEqual(log[:start], cycle[len(cycle) - start:], log)
        body = log[start:]
        self.assertGreaterEqual(len(body), len(cycle), log)
        for i, request in enumerate(body):
            self.assertEqual(request, cycle[i % len(cycle)], "request %d of %r" % (i, log))


class Independent(Session):
    """The session and round-trip tests against jsmodbus, a Modbus TCP server the project did not write."""
    kind = "jsmodbus"


# Quick retries, so that a link comes back soon after a fault; the faults of these tests (a server that
# stops, refuses or answers garbage) fail a request at once, so its timeout stays generous.
FAST = SURE + "RetryMin=100\nRetryMax=400\n"


class FaultScenario(PlcScenario):
    """A PLC that fails in one way or another."""

    # A request's timeout is under test where an answer stays incomplete or never comes.
    DOUBT = "RequestTimeout=1500\nConnectTimeout=5000\nRetryMin=100\nRetryMax=400\n"

    def loaded(self, areas=INT16, timeouts=FAST, plc=None, first_cycle_wait=None):
        plc = plc or self.server()
        self.configure(plc, areas, timeouts=timeouts, first_cycle_wait=first_cycle_wait)
        block = [0] * 64
        block[4], block[5] = -1234, 321
        plc.set("holding", 100, encode("int16", None, block))
        plc.set("holding", 0, words32(0x00010002, "high-first"))
        plc.set("holding", 2, words32(0x80010000, "high-first"))
        return plc

    def before(self, plc):
        regs = plc.get("holding", 0, 1200)
        return {a: v for a, v in enumerate(regs)}

    def where(self, port):
        return "machine M1, PLC 127.0.0.1:%d unit 7" % port

    def errors_log(self):
        path = os.path.join(self.state, "errors.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line)["description"] for line in f]


class Faults(FaultScenario):
    def test_a_healthy_start_shows_the_plc_values_at_once_and_reports_nothing(self):
        plc = self.loaded(first_cycle_wait=HEALTHY_START)
        s = self.start()
        s.ok("create")
        s.ok("show")
        self.assertEqual(self.reports(s), [], "the first view waits for the link's first cycle")
        st = s.ok("state")
        self.assertEqual(self.box(st, 25)["Value"], -1234)
        self.assertEqual(self.box(st, 26)["Value"], 321)
        self.assertEqual(st["children"]["Schalter"]["2"]["State"], 2)
        s.ok("quit")
        s.close()
        self.assertEqual(self.errors_log(), [])

    def test_a_plc_that_is_away_is_told_once_per_change_of_state_not_once_per_read(self):
        plc = self.loaded()
        s = self.start(mode="serve")
        s.ok("state")
        self.stop(plc)
        # Ticks every 500 ms read six variables each: some 40 failed reads in the time.
        end = time.monotonic() + 3.5
        while time.monotonic() < end:
            s.ok("state")
            time.sleep(0.1)
        told = self.errors_log()
        where = self.where(plc.port)
        self.assertEqual([t for t in told if t.startswith("No link")], [], "the failed reads are not logged")
        link = [t for t in told if t.startswith("PLC link of " + where)]
        self.assertTrue(link and " is down: " in link[0], told)
        # Down, then still down at the 2nd, 4th, 8th ... attempt: a handful, whatever the reads.
        self.assertLessEqual(len(link), 6, told)
        self.assertEqual(len(told), len(link), told)
        failed_reads = [r for r in self.reports(s) if r["description"].startswith("No link")]
        self.assertTrue(failed_reads, "the control still reports each failed read to the service")
        plc = self.loaded(plc=self.server(plc.port))
        self.wait_link(s, "connected")
        s.ok("quit")
        s.close()
        self.assertTrue(any(t.startswith("PLC link of " + where + " is back after") for t in self.errors_log()))

    def test_a_plc_that_does_not_answer_the_connect_never_holds_the_user_interface(self):
        # A listening socket whose accept queue is full drops every further connect without an answer.
        hole = socket.socket()
        hole.bind(("127.0.0.1", 0))
        hole.listen(0)
        fillers = []
        try:
            for _ in range(3):
                c = socket.socket()
                c.setblocking(False)
                c.connect_ex(hole.getsockname())
                fillers.append(c)
            probe = socket.socket()
            probe.settimeout(0.3)
            with self.assertRaises(socket.timeout, msg="the fixture must leave a connect unanswered"):
                probe.connect(hole.getsockname())
            probe.close()
            port = hole.getsockname()[1]
            # The longest connect timeout: the link is still connecting at the end, however slowly a loaded
            # machine starts the runtime and runs the commands.
            self.configure(types.SimpleNamespace(port=port), INT16,
                           timeouts="RequestTimeout=300\nConnectTimeout=60000\nRetryMin=100\nRetryMax=400\n")
            s = self.start()
            s.ok("create")
            worst = 0
            for command, fields in (("show", {}), ("tick", {}), ("press", {"child": "Wert", "index": 25}),
                                    ("mask", {"value": 5}), ("mask_done", {}), ("key", {"index": 10}),
                                    ("tick", {})):
                started = time.monotonic()
                s.ok(command, **fields)
                worst = max(worst, time.monotonic() - started)
            # Far below the connect timeout of 60 s.
            self.assertLess(worst, 3.0, "a command waited %.2f s for the connect" % worst)
            st = s.ok("state")
            self.assertEqual((st["links"]["M1"]["state"], st["links"]["M1"]["error"]), ("connecting", None))
            self.assertTrue(st["control"]["WerteGeaendert"], "nothing could be written: the entry is pending")
            reports = [r["description"] for r in self.reports(s)]
            refused = [r for r in reports if r.startswith("No link to the PLC")]
            self.assertTrue(refused, reports)
            for r in refused:
                self.assertIn("(%s): not connected yet, connecting" % self.where(port), r)
            self.assertEqual([r for r in reports if "Modbus" in r], [], "no request was sent")
            started = time.monotonic()
            s.ok("quit")
            self.assertEqual(s.close(), 0)
            took = time.monotonic() - started
            self.assertLess(took, 5.0, "quitting waited %.2f s for the connect" % took)
        finally:
            for c in fillers:
                c.close()
            hole.close()

    def test_a_server_stopped_before_a_read_fails_the_reads_and_the_link_comes_back(self):
        plc = self.loaded()
        s = self.session()
        port = plc.port
        self.enter(s, 25, 55)
        self.stop(plc)
        self.wait_link(s, "retrying")
        self.reports(s)
        s.ok("tick")
        reports = self.reports(s)
        self.assertTrue(reports, "every failed read is reported")
        self.assertTrue(all(r["text"].endswith("WerteLesen") for r in reports), reports)
        self.assertTrue(any("Modbus read" in r["description"] or "No link" in r["description"] for r in reports))
        st = s.ok("state")
        self.assertEqual(st["links"]["M1"]["state"], "retrying")
        self.assertIsInstance(st["links"]["M1"]["error"], str)
        self.assertEqual(self.box(st, 26)["Value"], 321, "a failed read leaves the box as it was")
        self.assertEqual(self.box(st, 25)["Value"], 55, "the entry is still pending")
        s.ok("key", index=10)  # OK while the PLC is away: nothing can be written
        self.assertTrue(s.ok("state")["control"]["WerteGeaendert"], "the change stays pending")

        plc = self.loaded(plc=self.server(port))
        before = self.before(plc)
        self.wait_connected(s)
        plc.log()
        s.ok("key", index=10)
        log = plc.log()
        self.assertEqual(writes(log)[-1], {"fc": 16, "address": 99, "count": 1, "values": [1]})
        self.assert_written_from(log, before, {104: 55, 99: 1})
        self.assertEqual(plc.get("holding", 104, 2), [55, 321])

    def test_a_server_stopped_between_two_requests_of_a_block_write(self):
        areas = dict(INT16, input="holding:1000:float")
        plc = self.server()
        self.configure(plc, areas, timeouts=FAST)
        values = [0.0] * 64
        values[4], values[63] = -1.25, 99.5
        plc.set("holding", 1000, encode("float", "high-first", values))
        before = self.before(plc)
        s = self.session()
        self.enter(s, 25, 200.5)
        plc.log()
        plc.command("stop-after-writes 5")  # four switch words and the first part of the block
        self.reports(s)
        s.ok("key", index=10)
        log = plc.stopped_log()
        self.assertEqual([(w["address"], w["count"]) for w in writes(log)],
                         [(0, 2), (2, 2), (4, 2), (6, 2), (1000, 122)])
        self.assert_written_from(log, before, dict(zip((1008, 1009), encode("float", "high-first", [200.5]))))
        reports = [r["description"] for r in self.reports(s)]
        partial = [r for r in reports if "after registers 1000..1121 of 1000..1127 were written" in r]
        self.assertTrue(partial, reports)
        self.assertIn("the PLC holds the first 61 elements of the new value", partial[0])
        st = s.ok("state")
        self.assertTrue(st["control"]["WerteGeaendert"], "the change flag was held back; the entry is pending")
        self.assertEqual(st["links"]["M1"]["state"], "retrying")

    def test_exception_answers_fail_the_request_and_keep_the_connection(self):
        plc = self.loaded()
        s = self.session()
        self.enter(s, 25, 77)
        plc.command("exception 2")
        self.next_cycle(s)
        self.reports(s)
        plc.log()
        s.ok("tick")
        reports = [r["description"] for r in self.reports(s)]
        self.assertTrue(any("the PLC refused the request" in r for r in reports), reports)
        st = s.ok("state")
        self.assertEqual(st["links"]["M1"]["state"], "connected")
        self.assertEqual(self.box(st, 26)["Value"], 321)
        s.ok("key", index=10)
        self.assertEqual(writes(plc.log()), [], "nothing is written that could not be read")
        self.assertTrue(s.ok("state")["control"]["WerteGeaendert"])

        plc.command("exception 0")
        plc.set("holding", 105, [4321])
        self.next_cycle(s)
        s.ok("tick")
        self.assertEqual(self.box(s.ok("state"), 26)["Value"], 4321)
        self.assertEqual(self.link(s)["state"], "connected", "no reconnect was needed")

    def test_a_malformed_answer_fails_the_read_and_the_link_starts_afresh(self):
        plc = self.loaded()
        s = self.session()
        plc.command("garbage 1")
        link = self.wait_link(s, "retrying")
        self.assertIn("bytes, not", link["error"])
        self.reports(s)
        s.ok("tick")
        reports = [r["description"] for r in self.reports(s)]
        self.assertTrue(any(r.startswith("No link to the PLC") and "bytes, not" in r for r in reports), reports)
        st = s.ok("state")
        self.assertEqual(self.box(st, 25)["Value"], -1234)
        plc.command("garbage 0")
        plc.set("holding", 104, [-6 & 0xFFFF])
        self.wait_connected(s)
        self.assertEqual(self.box(s.ok("state"), 25)["Value"], -6)

    def test_a_change_flag_answered_by_another_unit_is_no_success(self):
        plc = self.loaded()
        s = self.session()
        self.enter(s, 25, 55)
        plc.command("fault unit after-writes 5")  # four switch words and the block are answered
        self.reports(s)
        s.ok("key", index=10)
        st = s.ok("state")
        self.assertTrue(st["control"]["WerteGeaendert"], "the flag was not taken: the entry stays pending")
        self.assertEqual(st["links"]["M1"]["state"], "retrying")
        reports = [r["description"] for r in self.reports(s)]
        self.assertTrue(any("from unit 8, not from unit 7" in r for r in reports), reports)
        self.assertIn("from unit 8, not from unit 7", st["links"]["M1"]["error"])

    def test_a_plc_that_accepts_and_never_answers_is_never_shown_as_connected(self):
        plc = self.loaded(timeouts=self.DOUBT)
        plc.command("fault silent")
        s = self.start()
        s.ok("create")
        s.ok("show")
        seen = set()
        end = time.monotonic() + 15
        while time.monotonic() < end:
            link = s.ok("state")["links"]["M1"]
            seen.add(link["state"])
            if link["state"] == "retrying" and "timed out" in (link["error"] or ""):
                break
            time.sleep(0.02)
        self.assertIn("retrying", seen)
        self.assertNotIn("connected", seen)
        s.ok("tick")
        self.assertNotIn("connected", s.ok("state")["links"]["M1"]["state"])

    def test_a_reset_inside_an_ok_leaves_whole_elements_a_recorded_cut_write_and_no_false_put_back(self):
        areas = dict(INT16, input="holding:1000:float")
        plc = self.server()
        self.configure(plc, areas, timeouts=FAST)
        values = [float(e) for e in range(64)]
        plc.set("holding", 1000, encode("float", "high-first", values))
        s = self.session()
        self.enter(s, 25, 200.5)    # element 4, in the first request of the block
        plc.log()
        plc.command("fault reset after-writes 5")  # the block's second request meets a reset connection
        self.reports(s)
        s.ok("key", index=10)
        log = plc.log()
        self.assertEqual([(w["address"], w["count"]) for w in writes(log)],
                         [(0, 2), (2, 2), (4, 2), (6, 2), (1000, 122), (1122, 6)])
        held = plc.get("holding", 1000, 128)
        self.assertEqual(held, encode("float", "high-first", values[:4] + [200.5] + values[5:]),
                         "the PLC holds whole elements: the first request's, and its own")
        reports = [r["description"] for r in self.reports(s)]
        cut = [r for r in reports if "after registers 1000..1121 of 1000..1127 were written" in r]
        self.assertTrue(cut, reports)
        self.assertFalse([r for r in reports if "put back as read from the controller, without" in r],
                         "nothing went back while the link was down: %r" % reports)
        self.assertTrue([r for r in reports if "could not be put back" in r], reports)
        st = s.ok("state")
        self.assertTrue(st["control"]["WerteGeaendert"])
        rows = [r for r in s.ok("audit")["rows"] if r["kind"] == "write"]
        self.assertEqual([(r["element"], r["before"], r["after"]) for r in rows], [(4, "4", "200.5")], rows)
        self.assertIn("cut write: registers 1000..1121 reached the machine", rows[0]["what"])

    def test_a_block_write_refused_halfway_is_put_back_and_esc_shows_the_plcs_own_values(self):
        areas = dict(INT16, input="holding:1000:float")
        plc = self.server()
        self.configure(plc, areas, timeouts=FAST)
        values = [float(e) for e in range(64)]
        plc.set("holding", 1000, encode("float", "high-first", values))
        before = plc.get("holding", 1000, 128)
        s = self.session()
        self.enter(s, 25, 200.5)
        plc.command("fault refuse after-writes 5")  # the PLC stays reachable and refuses the block's second part
        self.reports(s)
        s.ok("key", index=10)
        reports = [r["description"] for r in self.reports(s)]
        self.assertTrue([r for r in reports if "after registers 1000..1121 of 1000..1127 were written" in r], reports)
        self.assertTrue([r for r in reports if "and input block" in r and "were put back as read" in r], reports)
        self.assertFalse([r for r in reports if "could not be put back" in r], reports)
        self.assertEqual(plc.get("holding", 1000, 128), before, "the PLC holds its own values again")
        self.assertEqual(plc.get("holding", 99, 1), [0], "no flag")
        st = s.ok("state")
        self.assertEqual(st["links"]["M1"]["state"], "connected", "a refusal keeps the connection")
        self.assertTrue(st["control"]["WerteGeaendert"])
        rows = [r for r in s.ok("audit")["rows"] if r["kind"] == "write"]
        self.assertEqual([(r["element"], r["after"]) for r in rows if "cut write" in r["what"]], [(4, "200.5")], rows)
        self.next_cycle(s)
        s.ok("key", index=11)  # ESC: the entry is discarded, the page shows what the PLC holds
        self.assertEqual(self.box(s.ok("state"), 25)["Value"], 4)

    def test_a_cut_write_not_put_back_is_put_back_on_reconnect_and_no_ok_carries_it_meanwhile(self):
        areas = dict(INT16, input="holding:1000:float")
        plc = self.server()
        self.configure(plc, areas, timeouts=FAST)
        values = [float(e) for e in range(64)]
        own = encode("float", "high-first", values)
        plc.set("holding", 1000, own)
        s = self.session()
        s.ok("create", instance="2")  # another screen on the same machine
        s.ok("show", instance="2")
        self.enter(s, 25, 200.5)  # screen 1: element 4, in the block's first request
        self.assertTrue(s.ok("press", child="Wert", index=26, instance="2")["delivered"])
        s.ok("mask", value=150.5, instance="2")  # screen 2: element 5
        s.ok("mask_done", instance="2")
        mixed = encode("float", "high-first", values[:4] + [200.5] + values[5:])
        # The block's second request and everything after it is lost before the PLC takes it: the
        # control's put-back, and the link's on every reconnect, until the fault ends.
        plc.command("fault drop after-writes 5")
        self.reports(s)
        s.ok("key", index=10)
        self.assertEqual([(w["address"], w["count"]) for w in writes(plc.log())],
                         [(0, 2), (2, 2), (4, 2), (6, 2), (1000, 122), (1122, 6)])
        reports = [r["description"] for r in self.reports(s)]
        self.assertTrue([r for r in reports if "after registers 1000..1121 of 1000..1127 were written" in r], reports)
        self.assertTrue([r for r in reports if "could not be put back" in r], reports)
        self.assertEqual(plc.get("holding", 1000, 128), mixed, "the PLC holds the cut write")
        self.wait_link(s, "retrying")
        sent = []
        end = time.monotonic() + 15
        while not sent:  # the link's put-back on a reconnect, lost as well
            self.assertLess(time.monotonic(), end, "the link tries to put the block back when it reconnects")
            time.sleep(0.02)
            sent += writes(plc.log())

        s.ok("key", index=10, instance="2")  # OK on the other screen while the block is in doubt
        self.assertTrue(s.ok("state", instance="2")["control"]["WerteGeaendert"], "nothing was taken")
        for w in sent + writes(plc.log()):
            self.assertEqual((w["address"], w["values"]), (1000, own[:122]), "only put-backs are sent: %r" % w)
        self.assertEqual(plc.get("holding", 1000, 128), mixed)
        self.assertEqual(plc.get("holding", 99, 1), [0], "no flag")

        plc.command("fault none")
        end = time.monotonic() + 15
        while plc.get("holding", 1000, 128) != own:
            self.assertLess(time.monotonic(), end, "the block is put back once the PLC takes requests")
            time.sleep(0.02)
        self.wait_connected(s)
        log = plc.log()
        first_read = next(i for i, e in enumerate(log) if e["fc"] == 3 and e["address"] == 1000)
        self.assertIn({"fc": 16, "address": 1122, "count": 6, "values": own[122:]}, log[:first_read],
                      "the block is written back before it is read")
        self.assertEqual([w for w in writes(log) if w["address"] != 1000 and w["address"] != 1122], [], log)
        told = self.errors_log()
        self.assertEqual(len([t for t in told if "could not be put back as it was before a cut write" in t]), 1,
                         "a failed put-back is told once, not at every reconnect: %r" % told)
        self.assertTrue([t for t in told if "was put back as it was before a cut write" in t], told)

        s.ok("key", index=10, instance="2")  # now the other screen's own entry goes through, and only it
        self.assertFalse(s.ok("state", instance="2")["control"]["WerteGeaendert"])
        self.assertEqual(plc.get("holding", 1000, 128),
                         encode("float", "high-first", values[:5] + [150.5] + values[6:]))
        self.assertEqual(plc.get("holding", 99, 1), [1])

    def test_a_value_that_does_not_convert_is_a_failed_read_never_a_zero(self):
        plc = self.server()
        areas = dict(INT16, input="holding:1000:float")
        self.configure(plc, areas, block_type="int16", timeouts=FAST)
        values = [0.0] * 64
        values[4] = 12.0
        plc.set("holding", 1000, encode("float", "high-first", values))
        s = self.session()
        self.assertEqual(self.box(s.ok("state"), 25)["Value"], 12)
        plc.set("holding", 1010, encode("float", "high-first", [math.nan]))
        plc.set("holding", 1008, encode("float", "high-first", [13.0]))
        self.next_cycle(s)
        self.reports(s)
        s.ok("tick")
        reports = [r for r in self.reports(s) if "element 5 is no finite number" in r["description"]]
        self.assertEqual(len(reports), 1)
        self.assertEqual(reports[0]["number"], 6)
        self.assertEqual(self.box(s.ok("state"), 25)["Value"], 12, "the whole block read failed")


class Timeouts(FaultScenario):
    """A PLC that answers late or wrongly: these wait longest, for the timeouts under test, and so are a test
    of their own beside Faults."""

    def test_a_slow_server_times_out_without_holding_the_user_interface(self):
        plc = self.loaded(timeouts="RequestTimeout=3000\nConnectTimeout=3000\nRetryMin=4000\nRetryMax=4000\n")
        s = self.session()
        plc.command("delay 5000")
        worst = 0
        end = time.monotonic() + 4
        while True:
            started = time.monotonic()
            s.ok("tick")
            st = s.ok("state")
            worst = max(worst, time.monotonic() - started)
            if st["links"]["M1"]["state"] == "retrying" or time.monotonic() > end:
                break
            time.sleep(0.05)
        # The link thread waits for the slow answers; a command waiting with it would take 3 s.
        self.assertLess(worst, 1.5, "a command against a slow PLC took %.2f s" % worst)
        self.assertEqual(st["links"]["M1"]["state"], "retrying")
        self.assertIn("timed out", st["links"]["M1"]["error"])
        self.assertEqual(self.box(st, 25)["Value"], -1234)
        plc.command("delay 0")
        plc.set("holding", 104, [-5 & 0xFFFF])
        self.wait_connected(s)
        self.assertEqual(self.box(s.ok("state"), 25)["Value"], -5, "no late answer is taken for a new one")

    def test_the_live_mode_answers_while_the_plc_is_slow(self):
        # A pause after a timeout longer than a tick: a tick meets one timeout at most.
        plc = self.loaded(timeouts="RequestTimeout=300\nConnectTimeout=300\nRetryMin=1500\nRetryMax=1500\n")
        plc.command("delay 5000")
        s = self.start(mode="serve")
        worst = 0
        for _ in range(6):
            started = time.monotonic()
            st = s.ok("state")
            worst = max(worst, time.monotonic() - started)
            time.sleep(0.2)
        # A tick that waited for every one of its six requests would hold it 1.8 s; one timeout is 0.3 s.
        self.assertLess(worst, 1.2, "the user-interface thread was held %.2f s" % worst)
        # The connect itself is quick, so the link moves between connected and retrying; what must show is
        # that the slow answers failed and were reported, never taken.
        self.assertIn(st["links"]["M1"]["state"], ("retrying", "connected"))
        failed = [r for r in self.reports(s) if "PLC" in r["description"]]
        self.assertTrue(failed, "the reads from the slow PLC were not reported as failed")
        s.ok("quit")
        self.assertEqual(s.close(), 0)

    def test_an_answer_that_does_not_belong_to_its_request_is_never_taken(self):
        cases = [
            # (fault, what the failure says)
            ("transaction", "transaction"),
            ("protocol", "protocol id 1"),
            ("unit", "from unit 8, not from unit 7"),
            ("function", "function 0x04, not 0x03"),
            ("length", "bytes, not"),
            ("truncate", "timed out"),
            ("silent", "timed out"),
            ("reset", "reset"),
        ]
        plc = self.loaded(timeouts=self.DOUBT)
        s = self.session()
        for fault, says in cases:
            with self.subTest(fault=fault):
                plc.set("holding", 105, [0x7777])
                plc.command("fault " + fault)
                try:
                    self.wait_link(s, "retrying")
                    self.reports(s)
                    s.ok("tick")
                    st = s.ok("state")
                    self.assertEqual(self.box(st, 26)["Value"], 321, "a spoilt answer is never shown")
                    self.assertEqual(st["links"]["M1"]["state"], "retrying", "a stream in doubt is closed")
                    self.assertIn(says, st["links"]["M1"]["error"])
                    reports = [r["description"] for r in self.reports(s)]
                    self.assertTrue(any(says in r for r in reports), reports)
                finally:
                    plc.command("fault none")
                plc.set("holding", 105, [321])
                self.wait_connected(s)
                self.assertEqual(self.box(s.ok("state"), 26)["Value"], 321)


class Check(PlcScenario):
    def run_check(self, *args):
        p = subprocess.run([base.RUNTIME, "modbus-check", "--project", self.project] + list(args),
                           capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout, p.stderr

    def test_modbus_check_reads_every_area_once_and_prints_it(self):
        plc = self.server()
        self.configure(plc, MIXED, timeouts=FAST)
        plc.set("holding", 0, words32(0x00010002, "high-first"))
        plc.set("holding", 100 + 3, [-7 & 0xFFFF])
        plc.log()
        rc, out, err = self.run_check("--machine", "M1")
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertIn("schalter1 holding:0:high-first = 65538 (0x00010002)", lines)
        self.assertTrue(any(l.startswith("input holding:100:int16 = 0 0 0 -7 0") for l in lines), out)
        self.assertTrue(any(l.startswith("aender holding:99 = 0") for l in lines), out)
        self.assertEqual(len([l for l in lines if " = " in l]), 9, out)
        log = plc.log()
        self.assertEqual(writes(log), [], "the check only reads")
        self.assertEqual(len(log), 4 + 1 + 1 + 2 + 2 + 1, "input2 and output2 take two requests each: %r" % log)

        plc.command("exception 2")
        rc, out, err = self.run_check("--machine", "M1")
        self.assertEqual(rc, 1)
        self.assertEqual(len([l for l in out.splitlines() if "FAILED" in l and "refused" in l]), 9, out)
        self.assertEqual([l for l in out.splitlines() if "FAILED" in l and " = " in l], [], "no value sign before a failure")

        plc.kill()
        rc, out, err = self.run_check("--machine", "M1")
        self.assertEqual(rc, 1)
        self.assertIn("connect failed", out)

    def test_modbus_check_refuses_a_machine_without_a_link(self):
        plc = self.server()
        self.configure(plc, INT16)
        for args, problem in ((["--machine", "M2"], "no [Modbus.M2] section"),
                              (["--machine", "M9"], "no [Modbus.M9] section"),
                              ([], "usage")):
            rc, out, err = self.run_check(*args)
            self.assertEqual(rc, 2, (args, out, err))
            self.assertIn(problem, err)


def main():
    global SERVER, NODE, NODE_MODULES
    parser = argparse.ArgumentParser()
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--node")
    parser.add_argument("--node-modules")
    parser.add_argument("groups", nargs="*")
    args = parser.parse_args()
    base.RUNTIME = os.path.abspath(args.runtime)
    SERVER = os.path.abspath(args.server)
    NODE, NODE_MODULES = args.node, args.node_modules
    names = args.groups or ["Session", "Faults", "Timeouts", "Check"] + (["Independent"] if NODE else [])
    if "Independent" in names and not (NODE and os.path.isdir(os.path.join(NODE_MODULES or "", "jsmodbus"))):
        sys.exit("the independent server needs node and jsmodbus in %s (scripts/deps runs npm ci)" % NODE_MODULES)
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = unittest.TestSuite(loader.loadTestsFromName(n, module) for n in names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
