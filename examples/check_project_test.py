#!/usr/bin/env python3
"""Tests of the sample project's generator and checker.

    python3 -B check_project_test.py --runtime BINARY PROJECT_DIR

PROJECT_DIR is the built sample project, BINARY tolvaric-runtime, whose check the checker runs. Each case
copies the project, breaks one thing the control or the runtime depends on, and expects the check to name
exactly that problem; the untouched copy and the forms the control reads without trouble must pass. The
picture encoders are checked by decoding what they wrote.
"""
import os
import random
import re
import shutil
import sqlite3
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_project  # noqa: E402
import make_project  # noqa: E402

PROJECT = None
RUNTIME = None


def edit_text(path, change):
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    new = change(text)
    assert new != text, f"the edit of {path} changed nothing"
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(new)


def sql(root, statement):
    con = sqlite3.connect(os.path.join(root, "Tolvaric", "Tolvaric.mdb"))
    try:
        changed = con.execute(statement).rowcount
        con.commit()
    finally:
        con.close()
    assert changed > 0, f"{statement} changed no row"


def remove(rel):
    return lambda root: os.remove(os.path.join(root, rel))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def cut(rel, drop):
    return lambda root: write_bytes(os.path.join(root, rel), read_bytes(os.path.join(root, rel))[:-drop])


def flip(rel, offset, mask):
    def go(root):
        data = bytearray(read_bytes(os.path.join(root, rel)))
        data[offset] ^= mask
        write_bytes(os.path.join(root, rel), bytes(data))
    return go


def text(rel, old, new, count=1):
    return lambda root: edit_text(os.path.join(root, rel), lambda t: t.replace(old, new, count))


def regex(rel, pattern, new):
    return lambda root: edit_text(os.path.join(root, rel), lambda t: re.sub(pattern, new, t, count=1, flags=re.M))


# (what is broken, how, a text the checker must report)
CASES = [
    ("a key-3 picture of one level and width", remove("Standard/F_Level_4_800.gif"),
     "error: Standard\\F_Level_4_800.gif: missing (picture of footer key 3 at password level 4)"),
    ("the machine symbol of machine 2 at 1024", remove("Standard/Machinesymbol_WI1_1024.gif"),
     "error: Standard\\Machinesymbol_WI1_1024.gif: missing"),
    ("a page key picture cut short", cut("Standard/F_PageUp_1280.gif", 40),
     "error: standard\\F_PageUp_1280.gif: cannot be drawn (footer key 5, page up)"),
    ("the OK metafile cut short", cut("Standard/OK.wmf", 200), "error: Standard\\OK.wmf: cannot be drawn"),
    ("a background of the wrong width",
     lambda root: shutil.copy(os.path.join(root, "Tolvaric", "Tolvaric_1024.bmp"),
                              os.path.join(root, "Tolvaric", "Tolvaric_800.bmp")),
     "error: Tolvaric\\Tolvaric_800.bmp: is 1024 x 768 pixels; the control's surface at this width is 800 x 600"),
    ("an English label of a shown slot", regex("Texts/en.txt", r"^Tolvaric\.WI1\.333=.*\n", ""),
     "warning: Texts/en.txt: key Tolvaric.WI1.333: no text (label of WI1, page 4, input slot 1)"),
    ("a label of a slot that no mask shows", text("Texts/de.txt", "param_l1=", "Tolvaric.EX1.64=Frei\nparam_l1="),
     "warning: Texts/de.txt: key Tolvaric.EX1.64: belongs to no shown item of EX1"),
    ("the exit key text of machine 2", regex("Texts/de.txt", r"^1211=.*\n", ""),
     "warning: Texts/de.txt: key 1211: no text (footer key text of machine 2)"),
    ("a definition row of page 4",
     lambda root: sql(root, "DELETE FROM PRESET_DEFS WHERE rowid = (SELECT rowid FROM PRESET_DEFS WHERE "
                            "machine_type = 'WI1' AND var_name LIKE '%_kx_input22>' ORDER BY offset_or_bitno LIMIT 1)"),
     "WI1, page 4, input slot 1 has no definition"),
    ("limits in the wrong order",
     lambda root: sql(root, "UPDATE PRESET_DEFS SET Min = Max + 1 WHERE rowid = (SELECT rowid FROM PRESET_DEFS "
                            "WHERE var_name LIKE '%EX1_kx_input1>' AND offset_or_bitno = 2)"),
     "Min 301 is above Max 300: no value can be entered; keep abs_min <= Min <= Max <= abs_max"),
    ("an access level above 5",
     lambda root: sql(root, "UPDATE PRESET_DEFS SET Pass = 6 WHERE rowid = (SELECT MIN(rowid) FROM PRESET_DEFS)"),
     "Pass 6 is no access level 0 to 5"),
    ("a definition given twice",
     lambda root: sql(root, "INSERT INTO PRESET_DEFS (machine_type, var_name, offset_or_bitno, Pass, abs_min, "
                            "abs_max, Min, Max) SELECT machine_type, UPPER(var_name), offset_or_bitno, Pass, abs_min, "
                            "abs_max, Min, Max FROM PRESET_DEFS WHERE rowid = (SELECT MIN(rowid) FROM PRESET_DEFS)"),
     "defines the same row as row 1; the control uses the later one"),
    ("the password variable", regex("Runtime.ini", r"^Ch-1\.intern<\.passwort>=.*\n", ""),
     "error: Runtime.ini [Variables] Ch-1.intern<.passwort>: not declared"),
    ("a machine designation that differs from Machines",
     text("Runtime.ini", "parameter<.maschinenbez_2>=text:WI1", "parameter<.maschinenbez_2>=text:WI2"),
     "error: Runtime.ini [Variables] parameter<.maschinenbez_2>: names 'WI2', which is not in [Runtime] Machines"),
    ("a first value outside its limits", text("Runtime.ini", "\ninput=185,", "\ninput=999,"),
     "warning: Runtime.ini [Initial.EX1] input: element 0 = 999 (page 1, slot 1) lies outside its limits 20..300"),
    ("an input slot under a visible switch",
     text("Parameter/Program.ini", "Input4=1336", "Input4=1337"),
     "machine 1 (EX1), page 2: slot 17 shares its place with the shown switch 9"),
    ("a slot in both the Input and the Output mask",
     text("Parameter/Program.ini", "Output1=60074", "Output1=60075"),
     "page 1: slot 1 is set in both the Input and the Output mask"),
    ("a mask entry of machine 2", regex("Parameter/Program.ini", r"^Output8=0\r\n(?![\s\S]*Output8=)", ""),
     "warning: Parameter/Program.ini [Tolvaric2] Output8: missing"),
    ("a footer picture entry", regex("Tolvaric/Tolvaric.ini", r"^F7=Standard.*\r\n(?![\s\S]*\[)", ""),
     "error: Tolvaric/Tolvaric.ini [Footer] F7: missing, but key 7 is configured for machine 1"),
]

# Forms the control and the runtime read without trouble: the check reports nothing.
HARMLESS = [
    ("the INI files with bare line feeds", lambda root: [text(rel, "\r\n", "\n", count=-1)(root)
                                                        for rel in ("Tolvaric/Tolvaric.ini", "Parameter/Program.ini")]),
    ("comment lines in Runtime.ini", text("Runtime.ini", "[Variables]\n", "[Variables]\n; a comment\n# one more\n")),
]


class CheckerFindsBrokenProjects(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvaric-sample-")
        self.root = os.path.join(self.tmp, "line")
        shutil.copytree(PROJECT, self.root)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_built_project_passes(self):
        self.assertEqual(check_project.check(self.root, RUNTIME).errors, [])

    def test_each_break_is_reported(self):
        for what, breaks, expected in CASES:
            with self.subTest(what):
                shutil.rmtree(self.root)
                shutil.copytree(PROJECT, self.root)
                breaks(self.root)
                errors = check_project.check(self.root, RUNTIME).errors
                self.assertTrue(any(expected in e for e in errors), f"expected {expected!r}, got {errors}")

    def test_what_the_control_reads_without_trouble_passes(self):
        for what, change in HARMLESS:
            with self.subTest(what):
                shutil.rmtree(self.root)
                shutil.copytree(PROJECT, self.root)
                change(self.root)
                self.assertEqual(check_project.check(self.root, RUNTIME).errors, [])


class Encoders(unittest.TestCase):
    def test_gif_decodes_to_the_drawn_pixels(self):
        rng = random.Random(7)
        # sizes and colour counts that cover one-bit palettes, code-width steps and full-table resets
        for w, h, colours in ((1, 1, 1), (3, 2, 2), (37, 11, 3), (64, 64, 17), (300, 200, 256)):
            with self.subTest(w=w, h=h, colours=colours):
                cv = make_project.Canvas(w, h, (0, 0, 0))
                cv.palette = [(i, 255 - i, i // 2) for i in range(colours)]
                cv.pixels = bytearray(rng.randrange(colours) for _ in range(w * h))
                width, height, palette, pixels = check_project.gif_decode(make_project.gif_bytes(cv))
                self.assertEqual((width, height), (w, h))
                self.assertGreaterEqual(palette, colours)
                self.assertEqual(pixels, bytes(cv.pixels))

    def test_bmp_rows_are_padded_and_bottom_up(self):
        cv = make_project.Canvas(3, 2, (10, 20, 30))
        cv.fill_rect(0, 0, 1, 1, (200, 100, 50))  # top-left pixel
        data = make_project.bmp_bytes(cv)
        self.assertEqual(check_project.check_bmp(data), (3, 2))
        self.assertEqual(len(data), 54 + 2 * 12)  # 9 bytes of pixels padded to 12 per row
        self.assertEqual(data[54:57], bytes((30, 20, 10)))  # first stored row is the bottom one
        self.assertEqual(data[66:69], bytes((50, 100, 200)))  # top-left pixel, stored as blue, green, red

    def test_metafile_size_follows_the_key(self):
        data = make_project.wmf_bytes((100, 80), (40, 140, 60), "cross")
        self.assertEqual(check_project.check_wmf(data), (100, 80))


class GeneratorRefusesBrokenSources(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvaric-sample-src-")
        self.src = os.path.join(self.tmp, "src")
        shutil.copytree(os.path.join(HERE, "line-src"), self.src)
        self.out = os.path.join(self.tmp, "line")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_broken_sources_leave_no_project(self):
        cases = [
            ("pictures.txt", "check\n", "spiral\n", "unknown glyph 'spiral'"),
            ("pictures.txt", "Standard/F_Help.gif ", "Standard/F_Help.png ", "unknown picture format '.png'"),
            ("presets.csv", "machine_type,var_name", "machine,var_name", "the header row must be"),
        ]
        for name, old, new, expected in cases:
            with self.subTest(name=name, new=new):
                path = os.path.join(self.src, name)
                original = read_bytes(path)
                write_bytes(path, original.replace(old.encode(), new.encode(), 1))
                with self.assertRaises(make_project.BuildError) as cm:
                    make_project.build(self.src, self.out, use_sqlite=True)
                self.assertIn(expected, str(cm.exception))
                self.assertFalse(os.path.exists(self.out))
                self.assertFalse(os.path.exists(self.out + ".new"))
                write_bytes(path, original)

    def test_rebuild_replaces_the_whole_folder(self):
        make_project.build(self.src, self.out, use_sqlite=True)
        stray = os.path.join(self.out, "Standard", "stale.gif")
        write_bytes(stray, b"old")
        make_project.build(self.src, self.out, use_sqlite=True)
        self.assertFalse(os.path.exists(stray))
        self.assertEqual(check_project.check(self.out, RUNTIME).errors, [])


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] != "--runtime" or not os.path.isdir(sys.argv[3]):
        sys.exit("usage: check_project_test.py --runtime BINARY PROJECT_DIR [unittest options]")
    RUNTIME = os.path.abspath(sys.argv[2])
    PROJECT = os.path.abspath(sys.argv[3])
    del sys.argv[1:4]
    unittest.main()
