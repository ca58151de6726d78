#!/usr/bin/env python3
"""Scenario tests of tolvaric-runtime, driven as a separate process through its automation interface.

Usage: scenarios.py --runtime BINARY [--sample PROJECT] GROUP

Without --sample the operator scenarios run over a tiny two-machine project built in a temporary folder;
with it they run over the sample project (and the tiny project still serves the tests that need a
project of known content: damaged state files, pictures, names that leave the project).
"""
import argparse
import json
import os
import re
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import select
import shlex
import time
import unittest

RUNTIME = None
SAMPLE = None

GREY = 0xC0C0C0


def prefix(t):
    return "Ch1.%s_T_kx<.m%s" % (t, t)


def input_block(t, page):
    return prefix(t) + ("_kx_input>" if page <= 2 else "_kx_input2>")


def output_block(t, page):
    return prefix(t) + ("_kx_output>" if page <= 2 else "_kx_output2>")


def change_flag(t):
    return prefix(t) + "_kx_aender>"


def definition_input_name(t, page):
    return prefix(t) + "_kx_input" + ("" if page <= 2 else "2") + str(page if page <= 2 else page - 2) + ">"


# ---------------------------------------------------------------- tiny project


def gif_bytes(w=4, h=2):
    # A valid GIF89a of one colour.
    head = b"GIF89a" + struct.pack("<HH", w, h) + bytes([0x80, 0, 0]) + b"\x00\x00\x00\xff\xff\xff"
    image = b"," + struct.pack("<HHHH", 0, 0, w, h) + b"\x00"
    data = b"\x02\x02\x44\x01\x00"  # LZW min code size 2, one sub-block, terminator
    return head + image + data + b";"


def bmp_bytes(w=2, h=2):
    row = (b"\x00\x00\xff" * w).ljust((w * 3 + 3) // 4 * 4, b"\x00")
    pixels = row * h
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def wmf_bytes():
    # Placeable metafile with one filled rectangle.
    key = 0x9AC6CDD7
    placeable = struct.pack("<IHhhhhHI", key, 0, 0, 0, 100, 100, 1440, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack("<H", placeable[i:i + 2])[0]
    placeable += struct.pack("<H", checksum)
    records = struct.pack("<IHhh", 5, 0x020B, 0, 0) + struct.pack("<IHhh", 5, 0x020C, 100, 100)
    records += struct.pack("<IHHIH", 7, 0x02FC, 0, 0x00FF00, 0) + struct.pack("<IHH", 4, 0x012D, 0)
    records += struct.pack("<IHhhhh", 7, 0x041B, 90, 90, 10, 10) + struct.pack("<IH", 3, 0)
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(records)) // 2, 1, 7, 0)
    return placeable + header + records


TINY_RUNTIME_INI = """; tiny project of the scenario tests
[Runtime]
Languages=de,en
Language=de
BlockElementType=double
Machines=M1,M2
EntryPermission=1
[Variables]
parameter<.aufloesung>=int16:1280
parameter<.maschinenanzahl>=int16:2
parameter<.maschinenbez_1>=text:M1
parameter<.maschinenbez_2>=text:M2
Ch-1.intern<.aktuelle_maschine>=int16:1
Ch-1.intern<.passwort>=int16:3
Ch-1.intern<.ocxname>=text:
Ch-1.param_client<.arabisch>=bool:false
[Initial.M1]
schalter1=1
input=0,0,0,0,12.5,30
output=0,0,0,0,0,0,0,0,7
"""

# Page p column c: elements 2(p-1)+c of Switch/Input/Output. Page 1 shows switches 1 and 2 (rows 1-4),
# input slots 5..8 and output slots 9, 10; every other page one input slot 1 and one output slot 2.
TINY_PROGRAM_INI = """[Project]
WithMoreTolvaric=TRUE
[Machine1]
Tolvaric_NoCancelBrandChange=0
[Tolvaric1]
Switch1=3
Switch2=0
Input1=240
Input2=0
Output1=768
Output2=0
""" + "".join("Switch%d=0\nInput%d=%d\nOutput%d=%d\n" % (n, n, 1 if n % 2 else 0, n, 2 if n % 2 else 0)
              for n in range(3, 9))

TINY_MACHINE_INI = """[Machine1]
F1=TRUE
F2=FALSE
F10=TRUE
[Machine2]
F1=TRUE
[Footer]
F1=Standard\\F_Help_1280.gif
F3=Standard\\F_Pass
F10=Standard\\F_OK_1280.gif
"""


def tiny_texts(lang):
    de = lang == "de"
    lines = ["# texts of the tiny project", "Tolvaric.0=%s" % ("Vorgaben" if de else "Presets")]
    for page in range(1, 5):
        lines.append("Tolvaric.%d=%s %d" % (page, "Seite" if de else "Page", page))
    lines += ["Tolvaric.M1.5=%s" % ("Temperatur Zone 1" if de else "Temperature zone 1"),
              "Tolvaric.M1.201=%s" % ("Heizung" if de else "Heating"),
              "Standard.15000=%s" % ("Eingabe nicht erlaubt" if de else "Entry not permitted"),
              "param_l1=Min", "param_l2=Max", "1101=%s" % ("Hilfe" if de else "Help")]
    return "\n".join(lines) + "\n"


def make_tiny_project(folder):
    for sub in ("Parameter", "Tolvaric", "Standard", "Texts"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    write = lambda rel, text: open(os.path.join(folder, rel), "w", encoding="utf-8").write(text)
    write("Runtime.ini", TINY_RUNTIME_INI)
    write("Parameter/Program.ini", TINY_PROGRAM_INI)
    write("Tolvaric/Tolvaric.ini", TINY_MACHINE_INI)
    for lang in ("de", "en"):
        write("Texts/%s.txt" % lang, tiny_texts(lang))
    for width in (800, 1024, 1280):
        open(os.path.join(folder, "Tolvaric/Tolvaric_%d.bmp" % width), "wb").write(bmp_bytes())
    for name in ("F_Help", "F_OK", "F_Exit", "F_PageUp", "F_PageDown", "empty", "F_engine", "F_Pass3",
                 "Machinesymbol_M1", "Machinesymbol_M2"):
        open(os.path.join(folder, "Standard/%s_1280.gif" % name), "wb").write(gif_bytes())
    for name in ("OK", "ESC"):
        open(os.path.join(folder, "Standard/%s.wmf" % name), "wb").write(wmf_bytes())
    db = sqlite3.connect(os.path.join(folder, "Tolvaric/Tolvaric.mdb"))
    db.execute("CREATE TABLE PRESET_DEFS (machine_type TEXT, var_name TEXT, offset_or_bitno INTEGER, Pass INTEGER,"
               " abs_min REAL, abs_max REAL, Min REAL, Max REAL)")
    rows = []
    for slot in range(5, 9):  # page 1 input slots 5..8 of M1
        rows.append(("M1", definition_input_name("M1", 1), slot - 1, 1, -100, 500, 0, 250))
    for page in (2, 3, 4):
        rows.append(("M1", definition_input_name("M1", page), ((page - 1) % 2) * 32, 1, 0, 100, 0, 100))
    for bit in (0, 1):
        rows.append(("M1", prefix("M1") + "_kx_schalter1>", bit, 1, 0, 1, 0, 1))
    db.executemany("INSERT INTO PRESET_DEFS VALUES (?,?,?,?,?,?,?,?)", rows)
    db.commit()
    db.close()


# ---------------------------------------------------------------- driving the runtime


class Session:
    """One runtime process; every command gets exactly one answer line."""

    def __init__(self, project, state, mode="script"):
        self.stderr_file = tempfile.TemporaryFile(mode="w+", encoding="utf-8")
        self.mode = mode
        # A live runtime also serves the screens: on a free port, so that tests run side by side.
        listen = ["--listen", "127.0.0.1:0"] if mode == "serve" else []
        self.proc = subprocess.Popen([RUNTIME, mode, "--project", project, "--state", state] + listen,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr_file,
                                     text=True, encoding="utf-8")

    def line(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise AssertionError("runtime ended without an answer to %r; stderr: %s" % (text, self.stderr()))
        return json.loads(answer)

    def __call__(self, cmd, **fields):
        fields["cmd"] = cmd
        return self.line(json.dumps(fields, ensure_ascii=False))

    def ok(self, cmd, **fields):
        answer = self(cmd, **fields)
        if answer.get("ok") is not True:
            raise AssertionError("%s %r failed: %r" % (cmd, fields, answer))
        return answer

    def stderr(self):
        self.stderr_file.seek(0)
        return self.stderr_file.read()

    def close(self, timeout=30):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            # A live runtime goes on serving its screens without standard input: it ends on SIGTERM.
            if self.mode == "serve":
                try:
                    self.proc.wait(timeout=0.5)
                except subprocess.TimeoutExpired:
                    self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout=timeout)
        self.proc.stdout.close()
        return rc


class Scenario(unittest.TestCase):
    sample = False  # operator scenarios of a subclass run over the sample project when there is one

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvaric-scenario-")
        if self.sample and SAMPLE:
            self.project = SAMPLE
        else:
            self.project = os.path.join(self.tmp, "project")
            make_tiny_project(self.project)
        self.state = os.path.join(self.tmp, "state")
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            if s.proc.poll() is None:
                s.proc.kill()
                s.proc.wait()
            s.proc.stdout.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, mode="script", project=None):
        s = Session(project or self.project, self.state, mode)
        self.sessions.append(s)
        return s

    def error(self, answer, *parts):
        self.assertIs(answer.get("ok"), False, answer)
        self.assertIsInstance(answer.get("error"), str)
        for p in parts:
            self.assertIn(p, answer["error"])


# The keys of the state answer: the published interface.
CONTROL_KEYS = {"Seite", "SeitenAnzahl", "Maschine", "MaschinenName", "PasswortStufe", "EingabeErlaubt", "OcxName",
                "WerteGeaendert", "EditierModus", "OkEscAktiv", "EditZeile", "MitMehr", "KeinAbbruchMarkenwechsel",
                "SchalterAbstand", "SchalterOben", "SchalterLinks", "SwitchNr", "InputNr", "OutputNr",
                "SchalterWort", "TastenFarbe", "Tasten", "ZeileGeaendert", "Vorgaben", "Width", "Height"}
PROCESS_KEYS = {"Aufloesung", "AufloesungText", "FaktorX", "FaktorY", "TwipsProPixelX", "TwipsProPixelY", "Arabisch",
                "INI_Daten_Anzahl", "FehlerZaehler"}
TEXT_KEYS = {"Visible", "TextKey", "Text", "TextColour", "FontClass", "Alignment", "Top", "Left", "Width", "Height"}


class Protocol(Scenario):
    def test_bad_lines_get_clear_errors_and_the_run_goes_on(self):
        s = self.start()
        self.error(s.line("{not json"), "malformed JSON")
        self.error(s.line("[1,2]"), "JSON object")
        self.error(s.line('{"value":1}'), "cmd")
        self.error(s("frobnicate"), "unknown command 'frobnicate'")
        self.error(s("get", var="x", vaule=1), "unknown field 'vaule'")
        for cmd in ("show", "state", "press", "key", "mask", "tick", "call"):
            self.error(s(cmd), "not created", "create")
        self.error(s("fail", child="Wert", index=21, property="Value", on="read"), "not created")
        self.error(s("get", var="Ch-1.intern<.unbekannt>"), "unknown variable")
        # The run went on: variables and control still work.
        s.ok("set", var="Ch-1.intern<.neu>", value=7)
        self.assertEqual(s.ok("get", var="Ch-1.intern<.neu>")["value"], 7)
        s.ok("create")
        self.assertEqual(s.ok("state")["control"]["Seite"], 1)
        s.ok("quit")
        self.assertEqual(s.close(), 0)

    def test_set_keeps_or_declares_types(self):
        s = self.start()
        cases = [
            # (set fields, value read back)
            (dict(var="parameter<.aufloesung>", value=1024.4), 1024),         # int16 stays int16 (rounded)
            (dict(var="parameter<.aufloesung>", value="800"), 800),
            (dict(var="Ch-1.param_client<.arabisch>", value=1), True),
            (dict(var="x<.neu>", value=[1, 2.5, "a", True]), [1, 2.5, "a", True]),
            (dict(var="x<.typ>", value=3.7, type="int32"), 4),
            (dict(var="x<.text>", value=12, type="text"), "12"),
            (dict(var="x<.feld>", value=[1, 2], type="array"), [1, 2]),
        ]
        for fields, expected in cases:
            with self.subTest(fields=fields):
                s.ok("set", **fields)
                self.assertEqual(s.ok("get", var=fields["var"])["value"], expected)
        self.error(s("set", var="parameter<.aufloesung>", value=70000), "Overflow")
        self.error(s("set", var="parameter<.aufloesung>", value="abc"), "Type mismatch")
        self.error(s("set", var="x", value=1, type="float"), "unknown type")
        self.error(s("set", var=input_block("M1", 1), value=[1, 2, 3]), "64")
        self.assertEqual(s.ok("get", var="parameter<.aufloesung>")["value"], 800)

    def test_startup_reads_and_reports_are_logged_and_fail_rules_hit_only_the_control(self):
        s = self.start()
        s.ok("fail", var="Ch-1.intern<.passwort>", on="read")
        s.ok("create")
        events = s.ok("log")["events"]
        reads = [e for e in events if e["kind"] == "read"]
        self.assertIn({"kind": "read", "var": "Ch-1.intern<.aktuelle_maschine>"}, reads)
        self.assertIn({"kind": "read", "var": "Ch-1.intern<.passwort>", "failed": True}, reads)
        self.assertIn({"kind": "write", "var": "Ch-1.intern<.ocxname>", "value": "Tolvaric"}, events)
        reports = [e for e in events if e["kind"] == "report"]
        self.assertTrue(reports and reports[0]["first"] is True, events)
        self.assertTrue(reports[0]["text"].endswith("###UserControl_Initialize"), reports[0])
        self.assertEqual(events.index({"kind": "service", "op": "create"}) < events.index(reports[0]), True)
        self.assertEqual(s.ok("state")["control"]["PasswortStufe"], 0)
        # get and state see the true values; the next log starts empty.
        self.assertEqual(s.ok("get", var="Ch-1.intern<.passwort>")["value"], 3)
        self.assertEqual(s.ok("log")["events"], [])
        # The report is in the error log of the state folder, one JSON line with every field.
        with open(os.path.join(self.state, "errors.log"), encoding="utf-8") as f:
            lines = [json.loads(l) for l in f]
        self.assertEqual(set(lines[0]), {"time", "number", "description", "source", "text", "first"})
        self.assertEqual(lines[0]["text"], reports[0]["text"])
        # Termination after a report closes the service once.
        s.ok("terminate")
        self.assertEqual([e for e in s.ok("log")["events"] if e["kind"] == "service"], [{"kind": "service", "op": "close"}])

    def test_state_has_exactly_the_published_keys(self):
        s = self.start()
        s.ok("create")
        s.ok("show")
        st = s.ok("state")
        self.assertEqual(set(st), {"ok", "control", "process", "children", "links"})
        self.assertEqual(st["links"], {"M1": {"state": "simulated", "error": None},
                                       "M2": {"state": "simulated", "error": None}})
        self.assertEqual(set(st["control"]), CONTROL_KEYS)
        self.assertEqual(set(st["process"]), PROCESS_KEYS)
        c = st["children"]
        self.assertEqual(set(c), {"TimerZyklus", "Schalter", "Wert", "Beschriftung", "Überschrift", "Fußzeile",
                                  "Header", "Eingabemaske", "IniEingabe"})
        self.assertEqual(set(c["Schalter"]), {str(k) for k in range(1, 17)})
        self.assertEqual(set(c["Schalter"]["1"]), {"Visible", "Enabled", "State", "Top", "Left", "Width", "Height"})
        self.assertEqual(set(c["Wert"]), {str(i) for i in range(21, 53)})
        self.assertEqual(set(c["Wert"]["21"]), {"Visible", "Enabled", "Value", "FrameColour", "FillColour",
                                                 "TextColour", "LowerLimit", "UpperLimit", "Top", "Left", "Width",
                                                 "Height", "FontSize"})
        self.assertEqual(set(c["Beschriftung"]["32"]), TEXT_KEYS)
        self.assertEqual(set(c["Überschrift"]), TEXT_KEYS)
        self.assertEqual(set(c["Fußzeile"]), {"Top", "Left", "Width", "Height", "Keys"})
        self.assertEqual(set(c["Fußzeile"]["Keys"]), {str(k) for k in range(1, 12)})
        self.assertEqual(set(c["Fußzeile"]["Keys"]["11"]), {"Enabled", "Picture", "TextNumber", "Colour"})
        self.assertEqual(set(c["Eingabemaske"]), {"Active", "Visible", "Left", "Width", "Target"})
        self.assertEqual(set(c["IniEingabe"]), {"Active", "Visible", "Left", "Target", "Grenzen", "AbsMin", "AbsMax",
                                                "Min", "Max", "Pass", "Text1", "Text2", "HasFocus"})
        self.assertEqual(set(c["TimerZyklus"]), {"Enabled", "Interval"})
        self.assertEqual(len(st["control"]["Vorgaben"]), 60)
        self.assertEqual(set(st["control"]["Vorgaben"][0]),
                         {"var_name", "offset_or_bitno", "abs_min", "abs_max", "Min", "Max", "Pass"})
        self.assertEqual(len(st["control"]["ZeileGeaendert"]), 60)
        self.assertEqual(len(st["control"]["Tasten"]), 10)
        self.assertEqual(len(st["control"]["TastenFarbe"]), 11)
        self.assertIsInstance(st["control"]["WerteGeaendert"], bool)
        self.assertEqual(c["TimerZyklus"]["Interval"], 500)

    def test_instances_are_addressed_separately(self):
        s = self.start()
        s.ok("create")
        self.error(s("create"), "exists already")
        self.error(s("state", instance="2"), "instance 2", "not created")
        s.ok("set", var="Ch-1.intern<.aktuelle_maschine>", value=2)
        s.ok("create", instance="2")
        self.assertEqual(s.ok("state", instance="2")["control"]["Maschine"], 2)
        self.assertEqual(s.ok("state")["control"]["Maschine"], 1)
        s.ok("terminate", instance="2")
        self.error(s("show", instance="2"), "terminated")
        s.ok("create", instance="2")

    def test_child_fail_rules_hit_the_control_and_none_heals(self):
        s = self.start()
        s.ok("create")
        self.error(s("fail", child="Wert", index=20, property="Value", on="read"), "21 to 52")
        self.error(s("fail", child="Wert", index=21, property="Colour", on="read"), "no property 'Colour'")
        self.error(s("fail", child="Gadget", property="Top", on="read"), "unknown child")
        self.error(s("fail", child="Header", property="Top", on="sometimes"), "read")
        s.ok("fail", child="TimerZyklus", property="Enabled", on="write")
        s.ok("show")
        reports = [e for e in s.ok("log")["events"] if e["kind"] == "report"]
        self.assertTrue(any(r["text"].endswith("###SeiteWechseln") for r in reports), reports)
        self.assertFalse(s.ok("state")["children"]["TimerZyklus"]["Enabled"])
        s.ok("fail", child="TimerZyklus", property="Enabled", on="none")
        s.ok("call", method="SeiteWechseln")
        self.assertTrue(s.ok("state")["children"]["TimerZyklus"]["Enabled"])

    def test_call_checks_methods_and_arguments(self):
        s = self.start()
        s.ok("create")
        for method, args in (("FußzeileFreigabe", [True]), ("IniLesen", []), ("EingabeDarstellen", [False]),
                             ("WerteLesen", [False]), ("SeiteWechseln", []), ("WerteSchreiben", [])):
            with self.subTest(method=method):
                s.ok("call", method=method, args=args)
        self.error(s("call", method="Explode"), "unknown method")
        self.error(s("call", method="WerteLesen"), "one Boolean")
        self.error(s("call", method="IniLesen", args=[1]), "no arguments")


    def test_every_footer_operation_is_an_event_also_when_nothing_changes(self):
        s = self.start()
        s.ok("create")
        s.ok("show")
        s.ok("log")
        runs = []
        for _ in range(2):
            s.ok("call", method="FußzeileFreigabe", args=[True])
            runs.append([e for e in s.ok("log")["events"] if e["kind"] == "footer"])
        self.assertTrue(runs[0])
        self.assertEqual(runs[1], runs[0])

    def test_definition_input_takes_valid_definitions_and_refuses_others(self):
        s = self.start()
        s.ok("set", var="Ch-1.intern<.passwort>", value=5)
        s.ok("create")
        s.ok("show")
        self.error(s("definition", min=0, max=1, **{"pass": 1}), "no definition input is open")
        self.assertTrue(s.ok("key", index=4)["delivered"])  # editing mode
        boxes = s.ok("state")["children"]["Wert"]
        index = min(int(i) for i, b in boxes.items() if b["Visible"] and b["Enabled"])
        self.assertTrue(s.ok("press", child="Wert", index=index)["delivered"])
        ini = s.ok("state")["children"]["IniEingabe"]
        self.assertTrue(ini["Active"])
        self.assertIs(ini["Grenzen"], True)
        self.assertEqual(ini["Target"], {"child": "Wert", "index": index})
        lo, hi = ini["AbsMin"], ini["AbsMax"]
        for fields, why in ((dict(min=lo - 1, max=hi, **{"pass": 1}), "absolute bounds"),
                            (dict(min=lo, max=hi + 1, **{"pass": 1}), "absolute bounds"),
                            (dict(min=hi, max=lo, **{"pass": 1}), "above the upper"),
                            (dict(min=lo, max=hi, **{"pass": 6}), "access level")):
            with self.subTest(fields=fields):
                self.error(s("definition", **fields), "definition refused", why)
                self.assertEqual(s.ok("state")["children"]["IniEingabe"], ini, "nothing changes")
        s.ok("definition", min=lo, max=hi, **{"pass": 2})
        taken = s.ok("state")["children"]["IniEingabe"]
        self.assertEqual((taken["Min"], taken["Max"], taken["Pass"]), (lo, hi, 2))
        s.ok("definition_lost_focus")
        self.assertIs(s.ok("state")["children"]["IniEingabe"]["HasFocus"], False)

class Controller(Scenario):
    def test_change_flag_is_taken_over_and_outputs_follow_with_a_lag(self):
        s = self.start()
        block = s.ok("get", var=input_block("M1", 1))["value"]
        self.assertEqual(block[:6], [0, 0, 0, 0, 12.5, 30])  # first values of the settings
        block[10] = 100.0
        s.ok("set", var=input_block("M1", 1), value=block)
        s.ok("cycle")
        out = s.ok("get", var=output_block("M1", 1))["value"]
        self.assertEqual(out[10], 0, "no take-over without the change flag")
        self.assertGreater(out[5], 0, "the first setpoints are active from the start")
        s.ok("set", var=change_flag("M1"), value=1)
        s.ok("cycle")
        self.assertEqual(s.ok("get", var=change_flag("M1"))["value"], 0)
        first = s.ok("get", var=output_block("M1", 1))["value"][10]
        self.assertGreater(first, 0)
        self.assertLess(first, 100)
        s.ok("cycle", count=9)
        tenth = s.ok("get", var=output_block("M1", 1))["value"][10]
        self.assertAlmostEqual(tenth, 100 * (1 - (1 - first / 100) ** 10), places=6)  # first order: 63 % after 1 s
        s.ok("cycle", count=400)
        out = s.ok("get", var=output_block("M1", 1))["value"]
        self.assertEqual((out[10], out[5], out[4]), (100, 30, 12.5))
        # Element 8 of the first values (7) falls to its setpoint 0; the other machine stays at rest.
        self.assertEqual(out[8], 0)
        self.assertEqual(s.ok("get", var=output_block("M2", 1))["value"], [0.0] * 64)

    def test_unconfigured_machines_have_no_controller(self):
        s = self.start()
        self.error(s("get", var=change_flag("M3")), "unknown variable")
        s.ok("set", var=change_flag("M3"), value=1)
        s.ok("cycle")
        self.assertEqual(s.ok("get", var=change_flag("M3"))["value"], 1)


class Restart(Scenario):
    def test_retained_values_survive_a_restart(self):
        s = self.start()
        block = list(range(64))
        s.ok("set", var=input_block("M2", 3), value=block)
        s.ok("set", var=prefix("M2") + "_kx_schalter22>", value=-7)
        s.ok("set", var=change_flag("M2"), value=1)
        s.ok("cycle", count=3)
        moved = s.ok("get", var=output_block("M2", 3))["value"]
        s.ok("quit")
        self.assertEqual(s.close(), 0)
        s = self.start()
        self.assertEqual(s.ok("get", var=input_block("M2", 3))["value"], block)
        self.assertEqual(s.ok("get", var=prefix("M2") + "_kx_schalter22>")["value"], -7)
        self.assertEqual(s.ok("get", var=change_flag("M2"))["value"], 0)
        self.assertEqual(s.ok("get", var=output_block("M2", 3))["value"], moved)
        # The taken-over setpoints came back too: the actual values go on towards them.
        s.ok("cycle")
        self.assertGreater(s.ok("get", var=output_block("M2", 3))["value"][63], moved[63])

    def test_a_truncated_state_file_is_reported_and_kept_aside(self):
        s = self.start()
        s.ok("set", var=prefix("M1") + "_kx_schalter2>", value=99)
        s.ok("quit")
        s.close()
        path = os.path.join(self.state, "controller", "M1.json")
        with open(path, "rb") as f:
            whole = f.read()
        with open(path, "wb") as f:
            f.write(whole[: len(whole) // 2])
        s = self.start()
        # Machine M1 starts from its first values, M2 is untouched.
        self.assertEqual(s.ok("get", var=prefix("M1") + "_kx_schalter2>")["value"], 0)
        self.assertEqual(s.ok("get", var=prefix("M1") + "_kx_schalter1>")["value"], 1)
        s.ok("quit")
        s.close()
        aside = [n for n in os.listdir(os.path.dirname(path)) if n.startswith("M1.json.damaged-")]
        self.assertEqual(len(aside), 1, os.listdir(os.path.dirname(path)))
        with open(os.path.join(os.path.dirname(path), aside[0]), "rb") as f:
            self.assertEqual(f.read(), whole[: len(whole) // 2])
        self.assertIn("damaged", s.stderr())
        self.assertIn(aside[0], s.stderr())
        with open(os.path.join(self.state, "errors.log"), encoding="utf-8") as f:
            self.assertIn(aside[0], f.read())

    def test_a_broken_settings_file_stops_the_start(self):
        with open(os.path.join(self.project, "Runtime.ini"), "a", encoding="utf-8") as f:
            f.write("[Initial.M2]\ninput=1,zwei\n")
        s = self.start()
        self.assertEqual(s.close(), 2)
        err = s.stderr()
        self.assertIn("Runtime.ini:22: [Initial.M2] input: value 2 'zwei' is no number", err)
        self.assertFalse(os.path.exists(os.path.join(self.state, "controller", "M1.json")))

    def test_the_state_folder_stays_outside_the_project(self):
        s = Session(self.project, os.path.join(self.project, "state"))
        self.sessions.append(s)
        self.assertEqual(s.close(), 2)
        self.assertIn("inside the project", s.stderr())


class FileNames(Scenario):
    def test_names_that_leave_the_project_are_refused(self):
        outside = os.path.join(self.tmp, "secret.gif")
        with open(outside, "wb") as f:
            f.write(gif_bytes())
        os.symlink(outside, os.path.join(self.project, "Standard", "link.gif"))
        s = self.start()
        for name in ("..\\secret.gif", "Standard\\..\\..\\secret.gif", "\\etc\\passwd", "/etc/passwd",
                     "C:\\secret.gif", "Standard\\link.gif", ""):
            with self.subTest(name=name):
                self.error(s("picture", name=name), "refused")
        ok = s.ok("picture", name="STANDARD\\f_exit_1280.GIF")
        self.assertEqual(ok["path"], os.path.join(os.path.realpath(self.project), "Standard", "F_Exit_1280.gif"))

    def test_a_designation_from_a_variable_cannot_lead_out(self):
        with open(os.path.join(self.tmp, "Machinesymbol_x_1280.gif"), "wb") as f:
            f.write(gif_bytes())
        s = self.start()
        s.ok("set", var="parameter<.maschinenbez_1>", value="..\\..\\x")
        s.ok("create")
        s.ok("show")
        st = s.ok("state")
        self.assertEqual(st["control"]["MaschinenName"], "..\\..\\x")
        picture = st["children"]["Fußzeile"]["Keys"]["9"]["Picture"]
        self.assertEqual(picture, "Standard\\Machinesymbol_..\\..\\x_1280.gif")
        self.error(s("picture", name=picture), "refused")


class Pictures(Scenario):
    def test_bitmaps_gifs_and_converted_metafiles(self):
        with open(os.path.join(self.project, "Standard", "broken.wmf"), "wb") as f:
            f.write(wmf_bytes()[:40])
        s = self.start()
        bmp = s.ok("picture", name="Tolvaric\\Tolvaric_1280.bmp")
        self.assertEqual((bmp["format"], bmp["width"], bmp["height"]), ("bmp", 2, 2))
        self.assertEqual(s.ok("picture", name="Standard\\F_OK_1280.gif")["format"], "gif")
        wmf = s.ok("picture", name="Standard\\OK.wmf")
        self.assertEqual(wmf["format"], "wmf")
        self.assertTrue(wmf["display"].endswith(".svg"))
        with open(wmf["display"], encoding="utf-8") as f:
            svg = f.read()
        self.assertIn("<svg", svg)
        self.assertIn("<rect", svg)
        # A browser shows it as a picture only with the SVG namespace on its root element.
        self.assertRegex(svg, r'<svg[^>]*xmlns="http://www.w3.org/2000/svg"')
        self.assertTrue(wmf["display"].startswith(os.path.realpath(self.state)))
        self.error(s("picture", name="Standard\\broken.wmf"), "481")
        self.error(s("picture", name="Parameter\\Program.ini"), "481")
        self.error(s("picture", name="Standard\\none.gif"), "53")

    def test_a_missing_background_shows_the_message_box_at_once(self):
        os.remove(os.path.join(self.project, "Tolvaric", "Tolvaric_1280.bmp"))
        s = self.start()
        s.ok("create")
        s.ok("show")
        messages = [e["text"] for e in s.ok("log")["events"] if e["kind"] == "message"]
        self.assertEqual(len(messages), 1, messages)
        self.assertIn("Tolvaric_1280.bmp' can not be loaded !", messages[0])


def visible_input_box(state):
    """An enabled, visible input box of the current page, with its limits."""
    for index, box in sorted(state["children"]["Wert"].items(), key=lambda kv: int(kv[0])):
        if box["Visible"] and box["Enabled"] and box["FrameColour"] != GREY:
            switch = state["children"]["Schalter"][str((int(index) - 21) // 2 + 1)]
            if not switch["Visible"]:
                return int(index), box
    return None, None


def limits(box):
    try:
        return float(box["LowerLimit"]), float(box["UpperLimit"])
    except ValueError:  # a box without limit texts takes any number
        return -1000.0, 1000.0


def value_within(box):
    lower, upper = limits(box)
    value = round(lower + (upper - lower) * 0.37, 1)
    if value == box["Value"]:
        value = lower if box["Value"] != lower else upper
    return value


class Operator(Scenario):
    sample = True

    def session(self):
        s = self.start()
        s.ok("create")
        s.ok("show")
        return s

    def test_paging_through_all_four_pages(self):
        s = self.session()
        st = s.ok("state")
        self.assertEqual(st["control"]["SeitenAnzahl"], 4)
        ocx = st["control"]["OcxName"]
        titles = []
        for page in range(1, 5):
            st = s.ok("state")
            self.assertEqual(st["control"]["Seite"], page)
            self.assertEqual(st["children"]["Überschrift"]["TextKey"], "@%s.%d" % (ocx, page))
            titles.append(st["children"]["Überschrift"]["Text"])
            keys = st["children"]["Fußzeile"]["Keys"]
            self.assertEqual(keys["5"]["Enabled"], page > 1)
            self.assertEqual(keys["6"]["Enabled"], page < 4)
            self.assertTrue(st["children"]["TimerZyklus"]["Enabled"])
            if page < 4:
                self.assertTrue(s.ok("key", index=6)["delivered"])
        self.assertFalse(s.ok("key", index=6)["delivered"], "page down is disabled on the last page")
        self.assertEqual(s.ok("state")["control"]["Seite"], 4)
        self.assertEqual(len(set(titles)), 4, titles)
        for page in (3, 2, 1):
            self.assertTrue(s.ok("key", index=5)["delivered"])
            self.assertEqual(s.ok("state")["control"]["Seite"], page)

    def test_a_value_entered_and_confirmed_with_ok_reaches_the_controller_and_survives_a_restart(self):
        s = self.session()
        st = s.ok("state")
        machine = st["control"]["MaschinenName"]
        index, box = visible_input_box(st)
        self.assertIsNotNone(index, "page 1 has an enabled input box")
        value = value_within(box)
        s.ok("log")
        self.assertTrue(s.ok("press", child="Wert", index=index)["delivered"])
        st = s.ok("state")
        self.assertTrue(st["children"]["Eingabemaske"]["Active"])
        self.assertEqual(st["children"]["Eingabemaske"]["Target"], index)
        if box["UpperLimit"].strip():
            self.error(s("mask", value=float(box["UpperLimit"]) + 1), "outside the limits")
        s.ok("mask", value=value)
        s.ok("mask_done")
        st = s.ok("state")
        self.assertTrue(st["control"]["WerteGeaendert"])
        self.assertTrue(st["control"]["OkEscAktiv"])
        self.assertTrue(st["children"]["Fußzeile"]["Keys"]["10"]["Enabled"])
        self.assertEqual(st["children"]["Wert"][str(index)]["TextColour"], 0x008000)
        s.ok("log")
        self.assertTrue(s.ok("key", index=10)["delivered"])
        events = s.ok("log")["events"]
        writes = [e["var"] for e in events if e["kind"] == "write"]
        self.assertEqual(writes[-2:], [input_block(machine, 1), change_flag(machine)], writes)
        self.assertTrue(any(e["kind"] == "footer" and e["key"] == 10 and e["op"] == "enabled" and e["value"] is False
                            for e in events), events)
        element = index - 21
        self.assertEqual(s.ok("get", var=input_block(machine, 1))["value"][element], value)
        self.assertEqual(s.ok("get", var=change_flag(machine))["value"], 1)
        st = s.ok("state")
        self.assertFalse(st["control"]["WerteGeaendert"])
        self.assertFalse(st["control"]["OkEscAktiv"])
        keys = st["children"]["Fußzeile"]["Keys"]
        self.assertEqual(keys["10"]["TextNumber"], 1010 + 100 * st["control"]["Maschine"])
        self.assertNotEqual(st["children"]["Wert"][str(index)]["TextColour"], 0x008000)
        s.ok("cycle")
        self.assertEqual(s.ok("get", var=change_flag(machine))["value"], 0)
        # The cyclic refresh shows the controller's value; the actual value moves towards it.
        self.assertTrue(s.ok("tick")["delivered"])
        self.assertEqual(s.ok("state")["children"]["Wert"][str(index)]["Value"], value)
        s.ok("quit")
        self.assertEqual(s.close(), 0)

        s = self.session()
        self.assertEqual(s.ok("get", var=input_block(machine, 1))["value"][element], value)
        self.assertEqual(s.ok("state")["children"]["Wert"][str(index)]["Value"], value)

    def test_escape_discards_and_forbidden_entry_shows_the_text(self):
        s = self.session()
        st = s.ok("state")
        machine = st["control"]["MaschinenName"]
        index, box = visible_input_box(st)
        before = s.ok("get", var=input_block(machine, 1))["value"]
        s.ok("press", child="Wert", index=index)
        s.ok("mask", value=value_within(box))
        s.ok("mask_done")
        s.ok("key", index=11)
        st = s.ok("state")
        self.assertFalse(st["control"]["WerteGeaendert"])
        self.assertEqual(st["children"]["Wert"][str(index)]["Value"], before[index - 21])
        self.assertEqual(s.ok("get", var=input_block(machine, 1))["value"], before)
        # Entry not permitted: the press shows the language text of "Standard.15000" and opens nothing.
        s.ok("permission", value=0)
        s.ok("create", instance="2")
        s.ok("show", instance="2")
        s.ok("log")
        s.ok("press", child="Wert", index=index, instance="2")
        messages = [e["text"] for e in s.ok("log")["events"] if e["kind"] == "message"]
        self.assertEqual(messages, [s.ok("text", key="Standard.15000")["text"]])
        self.assertFalse(s.ok("state", instance="2")["children"]["Eingabemaske"]["Active"])

    def test_presses_are_delivered_only_to_visible_enabled_children(self):
        s = self.session()
        st = s.ok("state")
        hidden = [int(i) for i, b in st["children"]["Wert"].items() if not b["Visible"]]
        self.assertTrue(hidden)
        self.assertFalse(s.ok("press", child="Wert", index=hidden[0])["delivered"])
        self.assertFalse(s.ok("state")["children"]["Eingabemaske"]["Active"])
        self.error(s("press", child="Wert", index=53), "21 to 52")
        self.error(s("mask", value=1), "no input mask is open")
        self.assertFalse(s.ok("mask_done")["delivered"])


class Audit(Scenario):
    """The audit trail over the tiny project: page 1 of M1 shows switches 1, 2 and input slots 5..8."""

    OPERATOR = "Schichtführer Nord"

    def setUp(self):
        super().setUp()
        self.audit_settings()

    def audit_settings(self):
        with open(os.path.join(self.project, "Runtime.ini"), "a", encoding="utf-8") as f:
            f.write("[Audit]\nLocalOperator=%s\n" % self.OPERATOR)

    def session(self):
        s = self.start()
        s.ok("create")
        s.ok("show")
        return s

    def rows(self, s, **filters):
        rows, page = [], 1
        while True:
            answer = s.ok("audit", page=page, **filters)
            rows += answer["rows"]
            if page >= answer["pages"]:
                return rows
            page += 1

    def enter(self, s, index, value):
        self.assertTrue(s.ok("press", child="Wert", index=index)["delivered"])
        s.ok("mask", value=value)
        s.ok("mask_done")

    def operator_session(self, s):
        self.enter(s, 25, 40)       # element 4: 12.5 -> 40
        self.enter(s, 26, 200.5)    # element 5: 30 -> 200.5
        self.assertTrue(s.ok("press", child="Schalter", index=2)["delivered"])  # bit 1: 0 -> 1
        self.assertTrue(s.ok("key", index=10)["delivered"])

    def test_an_operator_session_leaves_one_entry_per_changed_value_and_the_controller_confirms_it(self):
        s = self.session()
        # The controller changed an element meanwhile: the entry's before is what the controller held.
        block = s.ok("get", var=input_block("M1", 1))["value"]
        block[4] = 13.5
        s.ok("set", var=input_block("M1", 1), value=block)
        self.operator_session(s)
        rows = self.rows(s)
        self.assertEqual(len(rows), 3, rows)
        found = sorted((r["variable"], r["element"], r["bit"], r["before"], r["after"]) for r in rows)
        self.assertEqual(found, sorted([(input_block("M1", 1), 4, None, "13.5", "40"),
                                        (input_block("M1", 1), 5, None, "30", "200.5"),
                                        (prefix("M1") + "_kx_schalter1>", None, 1, "0", "1")]))
        for r in rows:
            self.assertEqual((r["kind"], r["user"], r["machine"], r["designation"], r["instance"]),
                             ("write", self.OPERATOR, 1, "M1", "1"), r)
            self.assertRegex(r["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            self.assertEqual(r["status"], "pending")
        self.assertEqual(len({r["step"] for r in rows}), 1)
        self.assertEqual([r["id"] for r in rows], sorted((r["id"] for r in rows), reverse=True), "newest first")
        s.ok("cycle")
        self.assertEqual({r["status"] for r in self.rows(s)}, {"accepted"})
        self.assertIsNone(s.ok("warning")["warning"])
        # OK without a change writes every word and the block again, and records nothing.
        s.ok("call", method="WerteSchreiben")
        s.ok("cycle")
        self.assertEqual(len(self.rows(s)), 3)

    def test_a_login_names_the_user_and_filters_find_the_entries(self):
        s = self.session()
        s.ok("user", name="anna")
        self.operator_session(s)
        s.ok("cycle")
        s.ok("user", name="")
        self.enter(s, 27, 99)
        s.ok("key", index=10)
        rows = self.rows(s)
        self.assertEqual([(r["kind"], r["user"]) for r in reversed(rows)],
                         [("login", "anna")] + [("write", "anna")] * 3 + [("logout", "anna"),
                                                                            ("write", self.OPERATOR)])
        self.assertEqual(len(self.rows(s, user="anna")), 5)
        self.assertEqual(len(self.rows(s, variable="_kx_schalter1>")), 1)
        self.assertEqual(len(self.rows(s, machine="M1")), 4)
        self.assertEqual(len(self.rows(s, machine="1")), 4)
        self.assertEqual(len(self.rows(s, machine="M2")), 0)
        self.assertEqual(len(self.rows(s, **{"from": rows[0]["time"]})), len([r for r in rows if r["time"] >= rows[0]["time"]]))
        self.assertEqual(len(self.rows(s, to="2000-01-01")), 0)
        self.assertEqual(len(self.rows(s, to=rows[0]["time"][:10])), 6, "a day includes all of it")
        paged = s.ok("audit", per_page=4, page=2)
        self.assertEqual((paged["page"], paged["pages"], paged["total"]), (2, 2, 6))
        self.assertEqual([r["id"] for r in paged["rows"]], [rows[4]["id"], rows[5]["id"]])
        self.error(s("audit", page=0), "page")
        self.error(s("audit", to="yesterday"), "no UTC time")
        self.error(s("audit", colour="red"), "unknown field")

    def test_refused_entries_are_recorded_with_the_reason(self):
        s = self.session()
        s.ok("press", child="Wert", index=25)
        self.error(s("mask", value=251), "outside the limits")
        rows = self.rows(s)
        self.assertEqual(len(rows), 1)
        self.assertEqual((rows[0]["kind"], rows[0]["user"]), ("refused", self.OPERATOR))
        self.assertIn("251", rows[0]["what"])
        self.assertIn("outside the limits", rows[0]["why"])

    def test_a_save_that_changes_one_definition_leaves_one_entry(self):
        s = self.start()
        s.ok("set", var="Ch-1.intern<.passwort>", value=5)
        s.ok("create")
        s.ok("show")
        s.ok("key", index=4)  # editing mode
        s.ok("press", child="Wert", index=26)
        ini = s.ok("state")["children"]["IniEingabe"]
        self.assertTrue(ini["Active"])
        s.ok("definition", min=ini["Min"], max=180, **{"pass": ini["Pass"]})
        rows = self.rows(s)
        self.assertEqual(len(rows), 1, rows)
        r = rows[0]
        self.assertEqual((r["kind"], r["designation"], r["variable"], r["element"], r["what"], r["before"], r["after"]),
                         ("definition", "M1", definition_input_name("M1", 1), 5, "Max", "Max=250", "Max=180"))
        db = sqlite3.connect(os.path.join(self.project, "Tolvaric/Tolvaric.mdb"))
        self.assertEqual(db.execute("SELECT Max FROM PRESET_DEFS WHERE var_name=? AND offset_or_bitno=5",
                                    (definition_input_name("M1", 1),)).fetchone()[0], 180)
        # A change by another program between two saves is not the operator's: the next save's entries are
        # exactly the rows that save changed in the file.
        db.execute("UPDATE PRESET_DEFS SET Min=-50 WHERE var_name=? AND offset_or_bitno=7",
                   (definition_input_name("M1", 1),))
        db.commit()
        query = "SELECT offset_or_bitno, Min, Max, Pass FROM PRESET_DEFS WHERE machine_type='M1' AND var_name=?"
        before = {r[0]: r[1:] for r in db.execute(query, (definition_input_name("M1", 1),))}
        s.ok("press", child="Wert", index=26)
        s.ok("definition", min=ini["Min"], max=180, **{"pass": 3})
        after = {r[0]: r[1:] for r in db.execute(query, (definition_input_name("M1", 1),))}
        db.close()
        changed = sorted(n for n in before if before[n] != after[n])
        self.assertIn(5, changed)
        rows = self.rows(s)
        self.assertEqual(sorted(r["element"] for r in rows[:-1]), changed, rows)
        self.assertIn(("Pass=1", "Pass=3"), [(r["before"], r["after"]) for r in rows if r["element"] == 5])
        self.assertNotIn("Min=-50", [r["after"] for r in rows])
        self.assertEqual({r["machine"] for r in rows}, {1})

    def test_a_change_flag_the_controller_does_not_reset_is_not_confirmed_and_warns_until_acknowledged(self):
        with open(os.path.join(self.project, "Runtime.ini"), "a", encoding="utf-8") as f:
            f.write("ConfirmTimeout=50\n")  # [Audit] is the last section
        s = self.session()
        self.operator_session(s)
        self.assertIsNone(s.ok("warning")["warning"])
        time.sleep(0.2)
        s.ok("cycle")  # too late: the step was decided before this cycle took the flag
        warning = s.ok("warning")["warning"]
        self.assertIn("M1", warning)
        self.assertIn("not confirmed", warning)
        self.assertEqual({r["status"] for r in self.rows(s)}, {"not confirmed"})
        events = s.ok("log")["events"]
        self.assertIn({"kind": "warning", "instance": "1", "text": warning}, events)
        self.assertIsNone(s.ok("warning", instance="2")["warning"], "another screen did not make the change")
        s.ok("ack_warning")
        self.assertIsNone(s.ok("warning")["warning"])

    def test_in_live_mode_the_simulated_controller_confirms_the_step_in_its_cycle(self):
        s = self.start(mode="serve")
        self.operator_session(s)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            statuses = {r["status"] for r in self.rows(s)}
            if statuses != {"pending"}:
                break
            time.sleep(0.05)
        self.assertEqual(statuses, {"accepted"})
        self.assertIsNone(s.ok("warning")["warning"])
        s.ok("quit")
        self.assertEqual(s.close(), 0)

    def test_a_change_flag_that_cannot_be_written_is_not_confirmed_at_once(self):
        s = self.session()
        s.ok("fail", var=change_flag("M1"), on="write")
        self.operator_session(s)
        self.assertIn("could not be written", s.ok("warning")["warning"])
        rows = list(reversed(self.rows(s)))
        changes = [(str(r["element"]), str(r["bit"]), r["before"], r["after"], r["status"]) for r in rows]
        self.assertEqual(sorted(changes[:3]), sorted([("4", "None", "12.5", "40", "not confirmed"),
                                                      ("5", "None", "30", "200.5", "not confirmed"),
                                                      ("None", "1", "0", "1", "not confirmed")]))
        # The control gives the controller its own values back: those writes are recorded as well.
        self.assertEqual(sorted(c[:4] for c in changes[3:]), sorted([("4", "None", "40", "12.5"),
                                                                     ("5", "None", "200.5", "30"),
                                                                     ("None", "1", "1", "0")]))

    def test_the_export_round_trips_and_steps_open_at_the_end_are_not_confirmed(self):
        s = self.session()
        tricky = ['Meier, Hans', 'say "hi"', 'two\nlines', 'cr\r\nlf', 'Ünïcödé ✓', ',"\n']
        for name in tricky:
            s.ok("user", name=name)
        self.operator_session(s)
        s.ok("quit")
        self.assertEqual(s.close(), 0)
        s = self.start()
        rows = list(reversed(self.rows(s)))
        s.ok("quit")
        s.close()
        self.assertEqual({r["status"] for r in rows if r["kind"] == "write"}, {"not confirmed"})
        out = subprocess.run([RUNTIME, "audit", "--state", self.state, "--csv"], capture_output=True, check=True)
        self.assertTrue(out.stdout.endswith(b"\r\n"))
        import csv
        import io
        records = list(csv.reader(io.StringIO(out.stdout.decode("utf-8"), newline=""), strict=True))
        header, body = records[0], records[1:]
        self.assertEqual(len(body), len(rows))
        for record, row in zip(body, rows):
            exported = dict(zip(header, record))
            for key, value in row.items():
                self.assertEqual(exported[key], "" if value is None else str(value), key)
        self.assertEqual([d["user"] for d in (dict(zip(header, r)) for r in body) if d["kind"] == "login"], tricky)
        self.assertEqual(subprocess.run([RUNTIME, "audit", "--state", self.tmp, "--csv"],
                                        capture_output=True).returncode, 1, "no store: an error, none created")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "audit.db")))

    def test_a_step_a_kill_left_open_is_not_confirmed_at_the_next_start(self):
        s = self.session()
        self.operator_session(s)
        self.assertIsNone(s.ok("warning")["warning"])  # everything before is in the store
        self.assertEqual({r["status"] for r in self.rows(s)}, {"pending"})
        s.proc.kill()
        s.proc.wait()
        s = self.start()
        rows = self.rows(s)
        self.assertEqual(len(rows), 3, rows)
        self.assertEqual({r["status"] for r in rows}, {"not confirmed"})
        s.ok("quit")
        s.close()
        db = sqlite3.connect(os.path.join(self.state, "audit.db"))
        self.assertEqual([r[0] for r in db.execute("SELECT why FROM outcomes")],
                         ["the runtime ended (it was killed or lost its power) before the step was decided"])
        db.close()

    def test_a_store_that_cannot_be_written_never_blocks_the_write(self):
        os.makedirs(os.path.join(self.state, "audit.db"))  # a folder where the store belongs
        s = self.session()
        self.operator_session(s)
        block = s.ok("get", var=input_block("M1", 1))["value"]
        self.assertEqual(block[4:6], [40, 200.5], "the write went through")
        self.assertIn("audit trail could not record", s.ok("warning")["warning"])
        events = s.ok("log")["events"]
        self.assertTrue(any(e["kind"] == "audit" and e.get("failed") for e in events), events)
        self.error(s("audit"), "audit.db")
        s.ok("quit")
        s.close()
        self.assertIn("could not record write by %s machine M1" % self.OPERATOR, s.stderr())
        with open(os.path.join(self.state, "errors.log"), encoding="utf-8") as f:
            self.assertIn("200.5", f.read())


class Serve(Scenario):
    def test_live_mode_runs_the_timer_and_the_controller_until_quit(self):
        s = self.start(mode="serve")
        st = s.ok("state")
        self.assertTrue(st["children"]["TimerZyklus"]["Enabled"])
        s.ok("log")
        block = [0.0] * 64
        block[1] = 50.0
        s.ok("set", var=input_block("M2", 1), value=block)
        s.ok("set", var=change_flag("M2"), value=1)
        # The timer and the controller cycle on their own: wait for their effects, not for a fixed time.
        events = []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            events += s.ok("log")["events"]
            if ({"kind": "read", "var": input_block("M1", 1)} in events
                    and s.ok("get", var=change_flag("M2"))["value"] == 0
                    and s.ok("get", var=output_block("M2", 1))["value"][1] > 0):
                break
            time.sleep(0.05)
        self.assertIn({"kind": "read", "var": input_block("M1", 1)}, events)  # cyclic refresh ran
        self.assertEqual(s.ok("get", var=change_flag("M2"))["value"], 0)
        self.assertGreater(s.ok("get", var=output_block("M2", 1))["value"][1], 0)
        s.ok("quit")
        self.assertEqual(s.close(), 0)
        self.assertIn("machines M1,M2", s.stderr())
        self.assertIn("page 1 of 4", s.stderr())

    def test_reports_and_unloadable_footer_pictures_are_echoed_on_standard_error(self):
        os.remove(os.path.join(self.project, "Standard", "F_Help_1280.gif"))
        s = self.start(mode="serve")
        s.ok("fail", var=input_block("M1", 1), on="read")
        s.ok("call", method="WerteLesen", args=[False])
        s.ok("quit")
        self.assertEqual(s.close(), 0)
        err = s.stderr()
        reports = [l for l in err.splitlines() if l.startswith("tolvaric-runtime: report: ")]
        self.assertTrue(any(l.endswith(" WerteLesen 5 Variable '%s' cannot be read" % input_block("M1", 1)) for l in reports), err)
        self.assertRegex(reports[0], r"^tolvaric-runtime: report: \d{4}-\d\d-\d\dT[0-9:.]+Z \S+ \d+ ")
        missing = "footer key 1: picture 'Standard\\F_Help_1280.gif' cannot be loaded"
        self.assertEqual(err.count(missing), 1, err)  # once, although the key is set at every page build
        with open(os.path.join(self.state, "errors.log"), encoding="utf-8") as f:
            notes = [json.loads(l)["description"] for l in f]
        self.assertTrue(any(missing in n for n in notes), notes)

    def test_sigint_ends_the_live_mode(self):
        s = self.start(mode="serve")
        s.ok("state")
        s.proc.send_signal(signal.SIGINT)
        self.assertEqual(s.proc.wait(timeout=10), 0)

    def test_the_user_add_hint_names_the_state_folder_so_that_following_it_adds_a_user_there(self):
        s = self.start(mode="serve")
        s.ok("quit")
        self.assertEqual(s.close(), 0)
        hint = re.search(r"add users with: (.*)$", s.stderr(), re.M)
        self.assertTrue(hint, s.stderr())
        words = shlex.split(hint.group(1))
        self.assertEqual(words[:2], ["tolvaric-runtime", "user"])
        words = [RUNTIME] + [{"NAME": "anna", "N": "2"}.get(w, w) for w in words[1:]]
        r = subprocess.run(words, input="geheim-2\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.state, "users"), encoding="utf-8") as f:
            self.assertIn("anna", f.read())

    def test_help_is_an_answer_not_an_error(self):
        for args in (["--help"], ["-h"], ["help"], ["serve", "--help"]):
            with self.subTest(args):
                r = subprocess.run([RUNTIME] + args, capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertRegex(r.stdout, r"^usage: tolvaric-runtime ")
                self.assertIn("tolvaric-runtime serve --project DIR", r.stdout)
        r = subprocess.run([RUNTIME, "serve", "--bogus"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn("usage:", r.stderr)

    def test_serve_needs_the_settings_file(self):
        os.remove(os.path.join(self.project, "Runtime.ini"))
        s = self.start(mode="serve")
        # It ends by itself; close() would end a slow start with SIGTERM after half a second.
        self.assertEqual(s.proc.wait(timeout=60), 2)
        self.assertEqual(s.close(), 2)
        self.assertIn("Runtime.ini' not found", s.stderr())


def nested(depth, inner="1"):
    return "[" * depth + inner + "]" * depth


def typed_nested(depth):
    return '{"type":"array","value":[' * depth + '{"type":"int16","value":1}' + "]}" * depth


class Hostile(Scenario):
    """A broken project or a careless script gets a clear error, never a crash or a hang."""

    TIMEOUT = 10

    def answer(self, s, line):
        s.proc.stdin.write(line + "\n")
        s.proc.stdin.flush()
        ready, _, _ = select.select([s.proc.stdout], [], [], self.TIMEOUT)
        self.assertTrue(ready, "no answer within %d s to a line of %d bytes" % (self.TIMEOUT, len(line)))
        text = s.proc.stdout.readline()
        self.assertTrue(text, "runtime ended; stderr: %s" % s.stderr()[-2000:])
        return json.loads(text)

    def exit_code(self, s):
        try:
            return s.proc.wait(timeout=self.TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("the runtime did not end within %d s" % self.TIMEOUT)

    def test_values_nested_too_deep_are_refused(self):
        s = self.start()
        s.ok("create")
        for cmd in ("set", "mask"):
            with self.subTest(cmd=cmd):
                line = '{"cmd":"%s",%s"value":%s}' % (cmd, '"var":"x",' if cmd == "set" else "", nested(50000))
                self.error(self.answer(s, line), "deep")
        s.ok("set", var="x", value=json.loads(nested(16, "2")))  # within the bound
        self.error(self.answer(s, '{"cmd":"set","var":"x","value":%s}' % nested(17)), "deep")
        self.assertEqual(s.ok("get", var="x")["value"], json.loads(nested(16, "2")))

    def test_lines_and_values_beyond_their_bounds_are_refused(self):
        s = self.start()
        s.ok("set", var="x", value=[1, 2])
        cases = {
            "long line": '{"cmd":"set","var":"x","value":[%s]}' % ",".join(["7"] * 1500000),
            "many elements": '{"cmd":"set","var":"x","value":[%s]}' % ",".join(["7"] * 70000),
        }
        for name, line in cases.items():
            with self.subTest(name):
                answer = self.answer(s, line)
                self.error(answer, "1048576" if name == "long line" else "65536")
                self.assertEqual(s.ok("get", var="x")["value"], [1, 2])
        s.ok("set", var="x", value=[7] * 65536)

    def test_a_state_file_nested_too_deep_is_set_aside(self):
        folder = os.path.join(self.state, "controller")
        os.makedirs(folder)
        path = os.path.join(folder, "M1.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write('{"format":"tolvaric-controller","version":1,"machine":"M1","variables":{"%s":%s}}'
                    % (input_block("M1", 1), typed_nested(100000)))
        for run in (1, 2):  # the second start finds the file set aside
            with self.subTest(run=run):
                s = self.start()
                self.assertEqual(self.answer(s, '{"cmd":"get","var":"%s_kx_schalter1>"}' % prefix("M1"))["value"], 1)
                s.ok("quit")
                self.assertEqual(self.exit_code(s), 0)
        aside = [n for n in os.listdir(folder) if n.startswith("M1.json.damaged-")]
        self.assertEqual(len(aside), 1, os.listdir(folder))

    def test_a_settings_file_that_is_no_regular_file_stops_the_start(self):
        outside = os.path.join(self.tmp, "Runtime.ini")
        shutil.copy(os.path.join(self.project, "Runtime.ini"), outside)
        ini = os.path.join(self.project, "Runtime.ini")
        def too_large():
            with open(ini, "w", encoding="utf-8") as f:
                f.write(TINY_RUNTIME_INI + ";" * (1 << 20))

        cases = {"link out of the project": lambda: os.symlink(outside, ini),
                 "fifo": lambda: os.mkfifo(ini),
                 "folder": lambda: os.mkdir(ini),
                 "too large": too_large}
        reasons = {"link out of the project": "leads outside the project folder", "fifo": "is no regular file",
                   "folder": "is no regular file", "too large": "is larger than 1048576 bytes"}
        for name, make in cases.items():
            for mode in ("script", "serve"):
                with self.subTest(name, mode=mode):
                    os.remove(ini) if os.path.lexists(ini) and not os.path.isdir(ini) else None
                    if os.path.isdir(ini):
                        os.rmdir(ini)
                    make()
                    s = self.start(mode=mode)
                    try:
                        self.assertEqual(self.exit_code(s), 2, s.stderr())
                        self.assertIn("Runtime.ini", s.stderr())
                        self.assertIn(reasons[name], s.stderr())
                    finally:
                        if s.proc.poll() is None:
                            s.proc.kill()
                            s.proc.wait()

    def test_a_fifo_as_texts_file_stops_the_start(self):
        texts = os.path.join(self.project, "Texts", "en.txt")
        os.remove(texts)
        os.mkfifo(texts)
        s = self.start()
        self.assertEqual(self.exit_code(s), 2)
        self.assertIn("en.txt' is no regular file", s.stderr())

    def test_a_fifo_as_background_picture_is_no_picture(self):
        background = os.path.join(self.project, "Tolvaric", "Tolvaric_1280.bmp")
        os.remove(background)
        os.mkfifo(background)
        s = self.start()
        s.ok("create")
        self.assertIs(self.answer(s, '{"cmd":"show"}')["ok"], True)
        messages = [e["text"] for e in s.ok("log")["events"] if e["kind"] == "message"]
        self.assertEqual(messages, ["Picture '%s' can not be loaded !" % os.path.join(
            os.path.realpath(self.project), "Tolvaric", "Tolvaric_1280.bmp")])
        self.error(self.answer(s, '{"cmd":"picture","name":"Tolvaric\\\\Tolvaric_1280.bmp"}'), "481")

    def test_pictures_are_checked_by_their_content(self):
        gif = gif_bytes()
        bmp = bmp_bytes()
        cases = {
            "truncated.gif": gif[:30],
            "no_trailer.gif": gif[:-1],
            "huge.bmp": bmp[:18] + struct.pack("<ii", 60000, 60000) + bmp[26:70],
            "short_pixels.bmp": bmp[:-4],
        }
        for name, data in cases.items():
            with open(os.path.join(self.project, "Standard", name), "wb") as f:
                f.write(data)
        s = self.start()
        for name in cases:
            with self.subTest(name):
                self.error(s("picture", name="Standard\\" + name), "481")
        self.assertEqual(s.ok("picture", name="Tolvaric\\Tolvaric_1280.bmp")["format"], "bmp")


def main():
    global RUNTIME, SAMPLE
    parser = argparse.ArgumentParser()
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--sample")
    parser.add_argument("groups", nargs="*")
    args = parser.parse_args()
    RUNTIME = os.path.abspath(args.runtime)
    if args.sample:
        if not os.path.isdir(args.sample):
            sys.exit("sample project %s not built" % args.sample)
        SAMPLE = os.path.abspath(args.sample)
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    names = args.groups or ["Protocol", "Controller", "Restart", "FileNames", "Pictures", "Operator", "Serve", "Hostile",
             "Audit"]
    suite = unittest.TestSuite(loader.loadTestsFromName(n, module) for n in names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
