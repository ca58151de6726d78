#!/usr/bin/env python3
"""Recipes driven through the automation interface, over the tiny project of the scenario tests.

Usage: recipe_scenarios.py --runtime BINARY

Page 1 of M1 shows switches 1, 2 (bits 0, 1 of schalter1) and input slots 5..8 (boxes 25..28, block elements
4..7, limits 0..250, level 1); the user has level 3. Saving needs level 2 here ([Recipes] Level).
"""
import argparse
import os
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import scenarios  # noqa: E402
from scenarios import change_flag, definition_input_name, input_block, prefix  # noqa: E402

GREEN = 0x008000
WORD = prefix("M1") + "_kx_schalter1>"


class Recipes(scenarios.Scenario):
    def setUp(self):
        super().setUp()
        self.settings("[Recipes]\nLevel=2\n")

    def settings(self, text):
        with open(os.path.join(self.project, "Runtime.ini"), "a", encoding="utf-8") as f:
            f.write(text)

    def session(self):
        s = self.start()
        s.ok("create")
        s.ok("show")
        return s

    def fresh(self, s):
        """The control created anew: definitions and values read again."""
        s.ok("terminate")
        s.ok("create")
        s.ok("show")
        return s.ok("state")

    def block(self, s):
        return s.ok("get", var=input_block("M1", 1))["value"]

    def word(self, s):
        return s.ok("get", var=WORD)["value"]

    def change_controller(self, s, elements, word=None):
        block = self.block(s)
        for e, v in elements.items():
            block[e] = v
        s.ok("set", var=input_block("M1", 1), value=block)
        if word is not None:
            s.ok("set", var=WORD, value=word)

    def definition(self, offset, **columns):
        db = sqlite3.connect(os.path.join(self.project, "Tolvaric", "Tolvaric.mdb"))
        for column, value in columns.items():
            db.execute("UPDATE PRESET_DEFS SET %s = ? WHERE machine_type = 'M1' AND var_name = ? AND offset_or_bitno = ?"
                       % column, (value, definition_input_name("M1", 1), offset))
        db.commit()
        db.close()

    def writes(self, events):
        return [e for e in events if e["kind"] == "write"]

    def recipe_rows(self, s):
        return [r for r in s.ok("audit", per_page=500)["rows"] if r["kind"] in ("recipe", "refused")]

    def test_save_then_compare_after_the_controller_changed(self):
        s = self.session()
        self.assertEqual(s.ok("recipes")["recipes"], [])
        s.ok("recipe_save", name="Produkt A")
        self.assertTrue(os.path.isfile(os.path.join(self.project, "Tolvaric", "Recipes.db")))
        again = s("recipe_save", name="Produkt A")
        self.error(again, "overwrite")
        self.assertTrue(again.get("exists"))
        self.assertEqual(s.ok("recipe_compare", name="Produkt A")["rows"], [])

        # Page 1 element 4 and bit 1, and page 2's first element (32) change in the controller.
        self.change_controller(s, {4: 99, 32: 7}, word=3)
        st = s.ok("state")
        rows = s.ok("recipe_compare", name="Produkt A")["rows"]
        found = [(r["page"], r["row"], r["variable"], r["element"], r["bit"], r["live"], r["recipe"]) for r in rows]
        self.assertEqual(found, [(1, 2, "schalter1", 0, 1, 1, 0), (1, 25, "input", 4, None, 99, 12.5),
                                 (2, 21, "input", 32, None, 7, 0)])
        box = st["children"]["Wert"]["25"]
        self.assertEqual((rows[1]["label"], rows[1]["min"], rows[1]["max"], rows[1]["pass"]),
                         (st["children"]["Beschriftung"]["5"]["Text"], box["LowerLimit"], box["UpperLimit"], 1))
        self.assertTrue(rows[1]["label"])
        self.assertEqual((rows[0]["label"], rows[0]["pass"]), (st["children"]["Beschriftung"]["3"]["Text"], 1))
        self.assertEqual((rows[2]["label"], rows[2]["pass"]), ("", None), "a row of another page")

        s.ok("recipe_save", name="Produkt A", overwrite=True)
        self.assertEqual(s.ok("recipe_compare", name="Produkt A")["rows"], [])
        listed = s.ok("recipes", filter="produkt")["recipes"]
        self.assertEqual([(r["name"], r["machine_type"], r["created_by"]) for r in listed],
                         [("Produkt A", "M1", "operator")])
        self.assertEqual(s.ok("recipes", filter="B")["recipes"], [])

    def test_load_takes_the_rows_within_their_limits_and_ok_writes_exactly_them(self):
        s = self.session()
        s.ok("recipe_save", name="A")  # elements 4..7 = 12.5, 30, 0, 0; bit 0 set, bit 1 clear
        self.change_controller(s, {4: 100, 5: 200, 6: 5}, word=2)
        # Element 5's upper limit narrowed below the recipe's 30 since the save.
        self.definition(5, Max=25)
        st = self.fresh(s)
        self.assertEqual(st["children"]["Wert"]["26"]["UpperLimit"].strip(), "25")
        before_block, before_word = self.block(s), self.word(s)
        flag = s.ok("get", var=change_flag("M1"))["value"]
        s.ok("log")

        load = s.ok("recipe_load", name="A")
        self.assertEqual(sorted((r["row"], r["recipe"]) for r in load["taken"]), [(1, 1), (2, 0), (25, 12.5), (27, 0)])
        self.assertEqual([r["row"] for r in load["refused"]], [26])
        self.assertIn("outside the limits", load["refused"][0]["reason"])
        self.assertEqual(load["other_pages"], [])

        # Nothing reached the controller; the taken rows wait green for OK.
        self.assertEqual(self.writes(s.ok("log")["events"]), [])
        self.assertEqual((self.block(s), self.word(s)), (before_block, before_word))
        self.assertEqual(s.ok("get", var=change_flag("M1"))["value"], flag)
        st = s.ok("state")
        self.assertTrue(st["control"]["WerteGeaendert"])
        self.assertTrue(st["control"]["OkEscAktiv"])
        self.assertTrue(st["children"]["Fußzeile"]["Keys"]["10"]["Enabled"])
        boxes = st["children"]["Wert"]
        self.assertEqual([boxes[i]["TextColour"] == GREEN for i in ("25", "26", "27")], [True, False, True])
        self.assertEqual((boxes["25"]["Value"], boxes["26"]["Value"]), (12.5, 200))
        self.assertFalse(st["children"]["Eingabemaske"]["Active"])

        self.assertTrue(s.ok("key", index=10)["delivered"])
        writes = self.writes(s.ok("log")["events"])
        self.assertEqual(writes[-1]["var"], change_flag("M1"), writes)
        expected = list(before_block)
        expected[4], expected[6] = 12.5, 0
        self.assertEqual(self.block(s), expected, "element 5 kept, neither loaded nor clamped")
        self.assertEqual(self.word(s), 1)
        self.assertEqual(s.ok("get", var=change_flag("M1"))["value"], 1)
        self.assertFalse(s.ok("state")["control"]["OkEscAktiv"])

    def test_escape_after_a_load_leaves_the_controller_untouched(self):
        s = self.session()
        s.ok("recipe_save", name="A")
        self.change_controller(s, {4: 100}, word=2)
        self.fresh(s)
        before_block, before_word = self.block(s), self.word(s)
        s.ok("log")
        self.assertEqual(len(s.ok("recipe_load", name="A")["taken"]), 3)
        self.assertTrue(s.ok("key", index=11)["delivered"])
        self.assertEqual(self.writes(s.ok("log")["events"]), [])
        self.assertEqual((self.block(s), self.word(s)), (before_block, before_word))
        st = s.ok("state")
        self.assertFalse(st["control"]["WerteGeaendert"])
        self.assertEqual(st["children"]["Wert"]["25"]["Value"], 100)
        self.assertNotEqual(st["children"]["Wert"]["25"]["TextColour"], GREEN)

    def test_a_user_below_a_rows_level_neither_loads_it_nor_saves(self):
        s = self.session()
        s.ok("recipe_save", name="A")
        self.change_controller(s, {4: 100, 6: 5})
        self.definition(4, Pass=2)
        s.ok("set", var="Ch-1.intern<.passwort>", value=1)
        st = self.fresh(s)
        self.assertEqual(st["control"]["PasswortStufe"], 1)
        load = s.ok("recipe_load", name="A")
        self.assertEqual([r["row"] for r in load["taken"]], [27])
        self.assertEqual([(r["row"], r["reason"]) for r in load["refused"]],
                         [(25, "needs access level 2 (the user has 1)")])
        self.assertEqual(s.ok("state")["children"]["Wert"]["25"]["Value"], 100)
        s.ok("key", index=11)
        self.error(s("recipe_save", name="A", overwrite=True), "needs access level 2")
        self.error(s("recipe_delete", name="A"), "needs access level 2")
        self.assertEqual(len(s.ok("recipes")["recipes"]), 1)
        refused = [r["what"] for r in self.recipe_rows(s) if r["kind"] == "refused"]
        self.assertIn("recipe save 'A'", refused)
        self.assertIn("recipe delete 'A'", refused)

    def test_a_recipe_of_another_machine_type_is_refused(self):
        s = self.session()
        s.ok("recipe_save", name="A")
        s.ok("set", var="Ch-1.intern<.aktuelle_maschine>", value=2)
        st = self.fresh(s)
        self.assertEqual(st["control"]["MaschinenName"], "M2")
        s.ok("log")
        self.error(s("recipe_load", name="A"), "belongs to machine type M1")
        self.error(s("recipe_compare", name="A"), "belongs to machine type M1")
        self.error(s("recipe_load", name="nothing"), "no recipe 'nothing'")
        self.assertEqual(s.ok("recipes")["recipes"], [])
        self.assertFalse(s.ok("state")["control"]["WerteGeaendert"])
        self.assertEqual(self.writes(s.ok("log")["events"]), [])

    def test_a_load_over_pending_entries_or_an_open_mask_is_refused(self):
        s = self.session()
        s.ok("recipe_save", name="A")
        self.change_controller(s, {4: 100})
        self.fresh(s)
        s.ok("press", child="Wert", index=26)
        self.error(s("recipe_load", name="A"), "an input is open")
        s.ok("mask", value=44)
        s.ok("mask_done")
        self.error(s("recipe_load", name="A"), "entries are pending")
        self.assertEqual(s.ok("state")["children"]["Wert"]["26"]["Value"], 44)

    def test_save_delete_and_load_are_in_the_audit_trail(self):
        s = self.session()
        s.ok("user", name="anna")
        s.ok("recipe_save", name="A")
        s.ok("recipe_save", name="A", overwrite=True)
        self.change_controller(s, {4: 100})
        self.fresh(s)
        s.ok("recipe_load", name="A")
        s.ok("key", index=11)
        s.ok("recipe_delete", name="A")
        rows = sorted((r for r in self.recipe_rows(s) if r["kind"] == "recipe"), key=lambda r: r["id"])
        self.assertEqual([(r["what"], r["why"], r["user"], r["designation"]) for r in rows],
                         [("recipe save 'A'", "", "anna", "M1"),
                          ("recipe save 'A'", "saved over the stored one", "anna", "M1"),
                          ("recipe load 'A'", "1 rows taken as entries, 0 refused", "anna", "M1"),
                          ("recipe delete 'A'", "", "anna", "M1")])
        self.assertEqual(s.ok("recipes")["recipes"], [])

    def test_a_controller_or_store_that_fails_leaves_everything_as_it_was(self):
        s = self.session()
        s.ok("fail", var=input_block("M1", 3), on="read")
        self.error(s("recipe_save", name="A"), "cannot be read from the controller")
        self.assertEqual(s.ok("recipes")["recipes"], [])
        s.ok("fail", var=input_block("M1", 3), on="none")
        s.ok("recipe_save", name="A")
        # The store's file replaced by something else: reported, and the file left as it is.
        path = os.path.join(self.project, "Tolvaric", "Recipes.db")
        s.ok("quit")
        self.assertEqual(s.close(), 0)
        os.remove(path)
        with open(path, "wb") as f:
            f.write(b"not a database\n" * 10)
        s2 = self.start()
        s2.ok("create")
        s2.ok("show")
        self.error(s2("recipe_save", name="B"), "recipe store")
        self.error(s2("recipe_load", name="A"), "recipe store")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"not a database\n" * 10)
        self.assertFalse(s2.ok("state")["control"]["WerteGeaendert"])

    def key(self, s, k):
        self.assertTrue(s.ok("key", index=k)["delivered"], "key %d: %s" % (k, s.ok("state")["control"]))
        return s.ok("state")

    def progress(self, s):
        return s.ok("recipe_progress")["load"]

    def test_a_load_covers_every_page_as_the_operator_shows_it(self):
        # Pages 2, 3 and 4 each show input slot 1 (box 21): elements 32 of input, 0 and 32 of input2.
        s = self.session()
        second = s.ok("get", var=input_block("M1", 3))["value"]
        second[0], second[32] = 60, 70
        s.ok("set", var=input_block("M1", 3), value=second)
        self.change_controller(s, {32: 40})
        s.ok("recipe_save", name="A")
        self.change_controller(s, {4: 100, 32: 5})
        second[0], second[32] = 6, 7
        s.ok("set", var=input_block("M1", 3), value=second)
        db = sqlite3.connect(os.path.join(self.project, "Tolvaric", "Tolvaric.mdb"))
        db.execute("UPDATE PRESET_DEFS SET Max = 50 WHERE var_name = ? AND offset_or_bitno = 32",
                   (definition_input_name("M1", 4),))
        db.commit()
        db.close()
        self.fresh(s)
        input2 = lambda: s.ok("get", var=input_block("M1", 3))["value"]

        load = s.ok("recipe_load", name="A")
        self.assertEqual(([r["row"] for r in load["taken"]], load["other_pages"]), ([25], [2, 3, 4]))
        self.assertEqual(self.progress(s)["other_pages"], [2, 3, 4])
        self.key(s, 10)
        self.assertEqual(self.block(s)[4], 12.5)

        # Page 2 shown: its row taken as an entry, nothing written yet.
        st = self.key(s, 6)
        self.assertEqual((st["control"]["Seite"], st["control"]["WerteGeaendert"]), (2, True))
        self.assertEqual((st["children"]["Wert"]["21"]["Value"], st["children"]["Wert"]["21"]["TextColour"]), (40, GREEN))
        self.assertFalse(st["children"]["Fußzeile"]["Keys"]["6"]["Enabled"], "no page change over pending entries")
        self.assertEqual(self.block(s)[32], 5)
        step = self.progress(s)
        self.assertEqual((step["page"], [r["row"] for r in step["taken"]], step["other_pages"]), (2, [21], [3, 4]))
        self.key(s, 10)
        self.assertEqual(self.block(s)[32], 40)
        st = self.key(s, 6)
        self.assertEqual((st["control"]["Seite"], st["children"]["Wert"]["21"]["Value"]), (3, 60))
        self.assertEqual(input2()[0], 6)
        self.assertEqual(self.progress(s)["other_pages"], [4])
        self.key(s, 10)
        self.assertEqual(input2()[0], 60)
        # Page 4's limit was narrowed below the recipe's 70: refused with the reason, nothing pending, and
        # the load is done.
        s.ok("log")
        st = self.key(s, 6)
        self.assertEqual((st["control"]["WerteGeaendert"], st["children"]["Wert"]["21"]["Value"]), (False, 7))
        self.assertIsNone(self.progress(s))
        self.assertEqual(self.writes(s.ok("log")["events"]), [])
        self.assertEqual((self.block(s)[32], input2()[32]), (40, 7))
        whys = [r["why"] for r in sorted(self.recipe_rows(s), key=lambda r: r["id"]) if r["kind"] == "recipe"]
        self.assertEqual(whys[-4:], ["1 rows taken as entries, 0 refused; pages 2 3 4 are taken when they are shown",
                                     "page 2: 1 rows taken as entries, 0 refused",
                                     "page 3: 1 rows taken as entries, 0 refused",
                                     "page 4: 0 rows taken as entries, 1 refused"])

        # ESC over the load's entries ends the whole load: page 2 is not taken when it is shown again.
        self.change_controller(s, {32: 5})
        self.key(s, 5)
        self.key(s, 5)
        load = s.ok("recipe_load", name="A")
        self.assertEqual((load["page"], [r["row"] for r in load["taken"]], load["other_pages"]), (2, [21], [4]))
        self.key(s, 11)
        self.assertIsNone(self.progress(s))
        self.key(s, 6)
        st = self.key(s, 5)
        self.assertEqual((st["control"]["Seite"], st["control"]["WerteGeaendert"]), (2, False))
        self.assertEqual((st["children"]["Wert"]["21"]["Value"], self.block(s)[32]), (5, 5))
        whys = [r["why"] for r in sorted(self.recipe_rows(s), key=lambda r: r["id"]) if r["kind"] == "recipe"]
        self.assertEqual(whys[-1], "ended: its entries of page 2 were discarded without OK")

    def test_export_and_import_round_trip_and_a_broken_file_changes_nothing(self):
        s = self.session()
        s.ok("user", name="anna")
        s.ok("recipe_save", name="A")
        self.change_controller(s, {4: 99.25, 7: -3}, word=2)
        s.ok("recipe_save", name="Düse, fein")
        exported = os.path.join(self.project, "recipes.csv")
        self.assertEqual(s.ok("recipe_export", file="recipes.csv")["file"], exported)
        with open(exported, "rb") as f:
            text = f.read()
        self.assertEqual(s.ok("recipe_export")["csv"].encode("utf-8"), text)
        self.assertIn('"Düse, fein",M1,input,4,,99.25\r\n'.encode("utf-8"), text)
        before = {n: s.ok("recipe_compare", name=n)["rows"] for n in ("A", "Düse, fein")}

        # A file with a fault on line 4 stores nothing, not even the good rows before it.
        lines = text.decode("utf-8").split("\r\n")
        broken = "\r\n".join(lines[:3] + ["Neu,M1,input,5,,zwölf"] + lines[3:]).replace("A,M1", "Neu,M1")
        self.error(s("recipe_import", csv=broken), "line 4, field 6")
        self.assertEqual([r["name"] for r in s.ok("recipes")["recipes"]], ["A", "Düse, fein"])
        # Names that exist need the overwrite flag; the whole file is refused without it.
        self.assertTrue(s("recipe_import", file="recipes.csv").get("exists"))
        s.ok("recipe_delete", name="A")
        self.assertTrue(s("recipe_import", file=exported).get("exists"))
        self.assertEqual([r["name"] for r in s.ok("recipes")["recipes"]], ["Düse, fein"])
        self.assertEqual(s.ok("recipe_import", file=exported, overwrite=True)["imported"], ["A", "Düse, fein"])
        self.assertEqual({n: s.ok("recipe_compare", name=n)["rows"] for n in before}, before)
        self.assertEqual(s.ok("recipe_export")["csv"].encode("utf-8"), text, "the round trip is exact")
        # Windows-1252 only when asked for; rows of another machine type are refused.
        with open(exported, "wb") as f:
            f.write("name,machine_type,variable,element,value\r\nKühl,M1,input,4,1\r\n".encode("cp1252"))
        self.error(s("recipe_import", file=exported), "not valid UTF-8")
        self.assertEqual(s.ok("recipe_import", file=exported, encoding="windows-1252")["imported"], ["Kühl"])
        self.error(s("recipe_import", csv="name,machine_type,variable,element,value\nX,M2,input,4,1\n"),
                   "belongs to machine type M2, not to M1")
        self.error(s("recipe_import", file="missing.csv"), "cannot read")
        rows = [(r["what"], r["why"]) for r in self.recipe_rows(s) if r["what"] == "recipe import"]
        self.assertIn(("recipe import", "2 recipes: 'A', 'Düse, fein'"), rows)
        # Importing needs the save level.
        s.ok("set", var="Ch-1.intern<.passwort>", value=1)
        self.fresh(s)
        self.error(s("recipe_import", file=exported, encoding="windows-1252", overwrite=True),
                   "needs access level 2")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runtime", required=True)
    args = parser.parse_args()
    scenarios.RUNTIME = os.path.abspath(args.runtime)
    suite = unittest.TestLoader().loadTestsFromTestCase(Recipes)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
