#!/usr/bin/env python3
"""Tests of tolvaric-runtime init and check: a project of one's own.

Usage: project_tests.py --runtime BINARY [--sample PROJECT] [GROUP ...]

Init: each variant of the skeleton passes the check without a finding, and an operator's entry confirmed
with OK reaches the controller. Check: a skeleton with exactly one mistake is reported with that
mistake; the sample and the forms that the control reads without trouble are not.
"""
import argparse
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

RUNTIME = None
SAMPLE = None


def run(*args, stdin=None):
    return subprocess.run([RUNTIME] + list(args), input=stdin, capture_output=True, text=True, timeout=120)


def prefix(t):
    return "Ch1.%s_T_kx<.m%s" % (t, t)


def session(project, state, commands):
    """Answers of a script session, one per command."""
    lines = "".join(json.dumps(c, ensure_ascii=False) + "\n" for c in commands)
    result = run("script", "--project", project, "--state", state, stdin=lines)
    answers = [json.loads(l) for l in result.stdout.splitlines()]
    assert len(answers) == len(commands), (answers, result.stderr)
    return answers


class Init(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvaric-init-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    # machines, pages, width, languages
    VARIANTS = [
        (["P1"], 2, 1024, "de,en"),
        (["EX1", "WI1"], 4, 800, "en"),
        (["A-1"], 4, 1280, "de"),
        (["M1", "M2"], 2, 1280, "fr,de"),
    ]

    def test_every_variant_is_clean_and_an_entry_reaches_the_controller(self):
        for machines, pages, width, languages in self.VARIANTS:
            with self.subTest(machines=machines, pages=pages, width=width):
                project = os.path.join(self.tmp, "p-%s-%d-%d" % ("-".join(machines), pages, width))
                args = ["init", project, "--pages", str(pages), "--width", str(width), "--languages", languages]
                for m in machines:
                    args += ["--machine", m]
                result = run(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                check = run("check", "--project", project)
                self.assertEqual((check.returncode, check.stdout), (0, project + ": no findings\n"))
                for number, machine in enumerate(machines, start=1):
                    self.entry_reaches_the_controller(project, number, machine, pages, languages.split(",")[0])

    def entry_reaches_the_controller(self, project, number, machine, pages, language):
        state = os.path.join(self.tmp, "state-%s" % machine)
        block = prefix(machine) + "_kx_input>"
        answers = session(project, state, [
            {"cmd": "set", "var": "Ch-1.intern<.aktuelle_maschine>", "value": number},
            {"cmd": "create"}, {"cmd": "show"}, {"cmd": "log"}, {"cmd": "state"},
            {"cmd": "press", "child": "Wert", "index": 37},  # slot 17: the first setpoint of column 2
            {"cmd": "mask", "value": 42}, {"cmd": "mask_done"}, {"cmd": "key", "index": 10},
            {"cmd": "get", "var": block}, {"cmd": "get", "var": prefix(machine) + "_kx_aender>"},
            {"cmd": "key", "index": 6}, {"cmd": "state"}])
        for a in answers:
            self.assertIs(a.get("ok"), True, a)
        events = answers[3]["events"]
        self.assertEqual([e for e in events if e["kind"] in ("report", "message")], [])
        st = answers[4]
        self.assertEqual((st["control"]["MaschinenName"], st["control"]["SeitenAnzahl"]), (machine, pages))
        title = st["children"]["Überschrift"]
        self.assertTrue(title["Text"].endswith("(Platzhalter)" if language == "de" else "(placeholder)"), title)
        label = st["children"]["Beschriftung"]["17"]
        self.assertTrue(label["Visible"] and label["Text"] != label["TextKey"], label)
        self.assertEqual((st["children"]["Wert"]["37"]["LowerLimit"], st["children"]["Wert"]["37"]["UpperLimit"]),
                         (" 0", " 100"))
        self.assertTrue(all(answers[i]["delivered"] for i in (5, 7, 8)), answers)
        self.assertEqual(answers[9]["value"][16], 42)
        self.assertEqual(answers[10]["value"], 1)
        self.assertEqual(answers[12]["control"]["Seite"], 2)

    def test_a_folder_that_is_not_empty_is_refused(self):
        project = os.path.join(self.tmp, "mine")
        os.makedirs(project)
        open(os.path.join(project, "notes.txt"), "w").write("mine")
        result = run("init", project, "--machine", "M1")
        self.assertEqual(result.returncode, 1)
        self.assertIn("is not an empty folder", result.stderr)
        self.assertEqual(os.listdir(project), ["notes.txt"])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["mine"])  # no half-made folder beside it
        os.remove(os.path.join(project, "notes.txt"))
        self.assertEqual(run("init", project + os.sep, "--machine", "M1").returncode, 0)  # empty: taken
        self.assertIn("Runtime.ini", os.listdir(project))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["mine"])

    def test_wrong_options_write_nothing(self):
        for args, text in ((["--machine", "M 1"], "letters, digits"), ([], "at least one --machine"),
                           (["--machine", "M1", "--pages", "3"], "2 or 4"),
                           (["--machine", "M1", "--width", "1600"], "800, 1024 or 1280"),
                           (["--machine", "M1", "--machine", "M1"], "given twice"),
                           (["--machine", "M1", "--languages", "de,,en"], "language ''")):
            with self.subTest(args=args):
                result = run("init", os.path.join(self.tmp, "x"), *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(text, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "x")))


def edit(rel, old, new):
    def go(root):
        path = os.path.join(root, rel)
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
        assert old in text, (rel, old)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text.replace(old, new, 1))
    return go


def sql(statement):
    def go(root):
        con = sqlite3.connect(os.path.join(root, "Tolvaric", "Tolvaric.mdb"))
        try:
            assert con.execute(statement).rowcount > 0, statement
            con.commit()
        finally:
            con.close()
    return go


def remove(rel):
    return lambda root: os.remove(os.path.join(root, rel))


def truncate(rel, size):
    def go(root):
        with open(os.path.join(root, rel), "r+b") as f:
            f.truncate(size)
    return go


def rewrite(root, rel, change):
    path = os.path.join(root, rel)
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(change(data))


def copy(src, dst):
    return lambda root: shutil.copy(os.path.join(root, src), os.path.join(root, dst))


M2_INPUT1 = prefix("M2") + "_kx_input1>"
ONE_ROW = "rowid = (SELECT MIN(rowid) FROM PRESET_DEFS WHERE machine_type = 'M2' AND var_name = '%s')" % M2_INPUT1

# The runtime's own screen texts (runtime/ScreenTexts.cpp), counted there.
def count_screen_texts():
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ScreenTexts.cpp")
    with open(source, encoding="utf-8") as f:
        return len(re.findall(r'^    \{"[A-Za-z_0-9]+",', f.read(), re.M))


SCREEN_TEXTS = count_screen_texts()

# (mistake, how it is made, a line the check must print)
MISTAKES = [
    ("no Program.ini", remove("Parameter/Program.ini"), "error: Parameter/Program.ini: missing"),
    ("no machine INI", remove("Tolvaric/Tolvaric.ini"), "error: Tolvaric/Tolvaric.ini: missing"),
    ("a footer picture missing", remove("Standard/F_Help.gif"),
     "error: Standard\\F_Help.gif: missing (picture of footer key 1)"),
    ("a level picture missing", remove("Standard/F_Level_4_1280.gif"),
     "error: Standard\\F_Level_4_1280.gif: missing (picture of footer key 3 at password level 4)"),
    ("a GIF cut short", truncate("Standard/F_Exit_1280.gif", 40),
     "error: Standard\\F_Exit_1280.gif: cannot be drawn (footer key 11, exit)"),
    ("a metafile that is none", truncate("Standard/OK.wmf", 10), "error: Standard\\OK.wmf: cannot be drawn"),
    ("a machine symbol missing", remove("Standard/Machinesymbol_M2_1280.gif"),
     "error: Standard\\Machinesymbol_M2_1280.gif: missing (footer key 9, machine symbol of M2)"),
    ("a background of the wrong size", copy("Standard/F_Exit_1280.gif", "Tolvaric/Tolvaric_1280.bmp"),
     "error: Tolvaric\\Tolvaric_1280.bmp: is 100 x 80 pixels; the control's surface at this width is 1280 x 1024"),
    ("a label without text in one language", edit("Texts/en.txt", "Tolvaric.M2.309=", "# Tolvaric.M2.309="),
     "warning: Texts/en.txt: key Tolvaric.M2.309: no text (label of M2, page 3, input slot 9)"),
    ("a title without text", edit("Texts/de.txt", "Tolvaric.3=", "Tolvaric.30="),
     "warning: Texts/de.txt: key Tolvaric.3: no text (title of page 3)"),
    ("Max above abs_max", sql("UPDATE PRESET_DEFS SET Max = 2000 WHERE " + ONE_ROW),
     "(M2 %s 8): Max 2000 is above abs_max 1000" % M2_INPUT1),
    ("Min below abs_min", sql("UPDATE PRESET_DEFS SET Min = -1 WHERE " + ONE_ROW), "abs_min 0 is above Min -1"),
    ("Min above Max", sql("UPDATE PRESET_DEFS SET Min = 150 WHERE " + ONE_ROW),
     "Min 150 is above Max 100: no value can be entered"),
    ("a level outside 0..5", sql("UPDATE PRESET_DEFS SET Pass = 7 WHERE " + ONE_ROW),
     "Pass 7 is no access level 0 to 5: nobody can change the row"),
    ("an empty limit", sql("UPDATE PRESET_DEFS SET Min = NULL WHERE " + ONE_ROW),
     "empty limit Min: the control reports it (94)"),
    ("a machine type without definitions", sql("DELETE FROM PRESET_DEFS WHERE machine_type = 'M2'"),
     "error: Tolvaric/Tolvaric.mdb: no definitions for machine type 'M2';"),
    ("the machine type in another letter case", sql("UPDATE PRESET_DEFS SET machine_type = 'm2' WHERE machine_type = 'M2'"),
     "no definitions for machine type 'M2', but 80 rows carry it in another letter case"),
    ("a row of the layout without definition", sql("DELETE FROM PRESET_DEFS WHERE " + ONE_ROW),
     "error: Tolvaric/Tolvaric.mdb: M2, page 1, input slot 9 has no definition (var_name %s, offset_or_bitno 8)"
     % M2_INPUT1),
    ("maschinenbez_2 not in Machines", edit("Runtime.ini", "maschinenbez_2>=text:M2", "maschinenbez_2>=text:M3"),
     "error: Runtime.ini [Variables] parameter<.maschinenbez_2>: names 'M3', which is not in [Runtime] Machines"),
    ("more machines counted than named", edit("Runtime.ini", "maschinenanzahl>=int16:2", "maschinenanzahl>=int16:3"),
     "error: Runtime.ini [Variables] parameter<.maschinenanzahl>: counts 3 machines, but machine 3 has no "
     "parameter<.maschinenbez_N>"),
    ("a variable the control reads not declared", edit("Runtime.ini", "Ch-1.intern<.passwort>=", "; "),
     "error: Runtime.ini [Variables] Ch-1.intern<.passwort>: not declared, but the control reads"),
    ("no [Footer] F3", edit("Tolvaric/Tolvaric.ini", "F3=Standard\\F_Level_", "F33=x"),
     "error: Tolvaric/Tolvaric.ini [Footer] F3: missing"),
    ("a configured key without picture entry",
     lambda root: [edit("Tolvaric/Tolvaric.ini", *change)(root)
                   for change in (("F7=FALSE", "F7=TRUE"), ("F7=Standard\\F_Key7.gif\r\n", ""))],
     "error: Tolvaric/Tolvaric.ini [Footer] F7: missing, but key 7 is configured for machine 1"),
    ("a blank before '=' in the machine INI", edit("Tolvaric/Tolvaric.ini", "F10=TRUE", "F10 = TRUE"),
     "warning: Tolvaric/Tolvaric.ini:15 [Machine1]: 'F10 = TRUE' is no entry for the control"),
    ("a blank after TRUE in the machine INI", edit("Tolvaric/Tolvaric.ini", "F1=TRUE", "F1=TRUE "),
     "warning: Tolvaric/Tolvaric.ini:6 [Machine1]: 'F1=TRUE ' does not configure the key"),
    ("a screen text key that names no screen text", edit("Texts/de.txt", "Tolvaric.3=", "Screen.refused_outsde=x\nTolvaric.3="),
     "warning: Texts/de.txt: key Screen.refused_outsde: names no screen text of the runtime"),
    ("a language without built-in screen texts",
     lambda root: [copy("Texts/en.txt", "Texts/fr.txt")(root), edit("Runtime.ini", "Languages=de,en", "Languages=de,en,fr")(root),
                   edit("Texts/fr.txt", "Tolvaric.3=", "Screen.cancel=Annuler\nTolvaric.3=")(root)],
     "warning: Texts/fr.txt: lacks %d screen texts of the runtime, which show in English: Screen.machine, "
     "Screen.language," % (SCREEN_TEXTS - 1)),
    ("a Runtime.ini the runtime refuses", edit("Runtime.ini", "BlockElementType=double", "BlockElementType=float"),
     "error: Runtime.ini:5: [Runtime] BlockElementType:"),
]

# Forms the control reads without trouble: no finding.
HARMLESS = [
    ("LF line ends in both INI files",
     lambda root: [rewrite(root, rel, lambda b: b.replace(b"\r\n", b"\n"))
                   for rel in ("Parameter/Program.ini", "Tolvaric/Tolvaric.ini")]),
    ("a German screen text of the project's own", edit("Texts/de.txt", "Tolvaric.3=", "Screen.refused=Abgelehnt\nTolvaric.3=")),
    ("comment lines in Runtime.ini", edit("Runtime.ini", "[Variables]\n", "[Variables]\n; a comment\n# another\n\n")),
    ("a UTF-8 byte-order mark on Program.ini",
     lambda root: rewrite(root, "Parameter/Program.ini", lambda b: b"\xef\xbb\xbf" + b)),
]


class Check(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tolvaric-check-")
        cls.base = os.path.join(cls.tmp, "base")
        result = run("init", cls.base, "--machine", "M1", "--machine", "M2", "--pages", "4", "--languages", "de,en")
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def broken(self, change):
        root = os.path.join(self.tmp, "case")
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree(self.base, root)
        change(root)
        return root, run("check", "--project", root)

    def test_each_mistake_is_reported_where_it_is(self):
        for what, change, expected in MISTAKES:
            with self.subTest(what):
                root, result = self.broken(change)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)
                severity = expected.split(":")[0]
                summary = result.stdout.splitlines()[-1]
                self.assertRegex(summary, r"\d+ error\(s\), \d+ warning\(s\)$")
                if severity == "warning":  # a warning alone is no error
                    self.assertIn(": 0 error(s)", summary, result.stdout)

    def test_what_the_control_reads_without_trouble_is_not_reported(self):
        for what, change in HARMLESS:
            with self.subTest(what):
                root, result = self.broken(change)
                self.assertEqual((result.returncode, result.stdout), (0, root + ": no findings\n"))

    def test_the_sample_has_no_findings(self):
        if not SAMPLE:
            self.skipTest("no sample project")
        result = run("check", "--project", SAMPLE)
        self.assertEqual((result.returncode, result.stdout), (0, SAMPLE + ": no findings\n"))

    def test_a_wrong_command_line(self):
        result = run("check", self.base)
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage: tolvaric-runtime check --project DIR", result.stderr)


def main():
    global RUNTIME, SAMPLE
    parser = argparse.ArgumentParser()
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--sample")
    parser.add_argument("groups", nargs="*")
    args = parser.parse_args()
    RUNTIME = os.path.abspath(args.runtime)
    SAMPLE = os.path.abspath(args.sample) if args.sample and os.path.isdir(args.sample) else None
    module = sys.modules[__name__]
    names = args.groups or ["Init", "Check"]
    suite = unittest.TestSuite(unittest.TestLoader().loadTestsFromName(n, module) for n in names)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
