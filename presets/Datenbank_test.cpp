/*
 * Runs the load, the lookup and the save against real SQLite files in project folders made for the
 * tests. A typical test fills PRESET_DEFS by SQL, loads it into modul.INI_Daten, changes records
 * or the file behind the control's back, saves, and then reads the rows back by SQL and the
 * reports from the host. The order matters: a save writes through the locators the last load put
 * into the records, and reports pile up until they are taken. The last test adds a file layer that
 * kills a forked process in the middle of a commit.
 */
#include "presets/Datenbank.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "presets/DatenbankSchema.h"
#include "presets/Datenbank_testhilfe.h"
#include "tests/support/Fifo.h"
#include "tests/support/Fixture.h"

namespace tolvaric {
namespace {

using testing::Definition;
using testing::KontrollTest;
using testing::TestProjekt;
using testing::Zeile;

// The name as the project gives it, with a backslash. The tests expect report 3024 to quote it
// unchanged, while the operator message and report 3343 quote the path it resolves to under the
// project root, projekt.DbPfad().
const std::string kName = "Tolvaric\\Tolvaric.mdb";

// GoogleTest builds a new fixture for each test, so projekt is a new folder each time. It holds no
// database until the test makes one, which the test for the missing file relies on.
class DatenbankTest : public KontrollTest {
 protected:
  void SetUp() override {
    host.platform.real_files = true;
    host.file_names.root = projekt.root;
  }
  int16_t Laden(const std::string& maschine, const std::string& filter = "alle") {
    return INI_Datenbank_Einlesen(kontext, kName, maschine, filter);
  }
  void Speichern(const std::string& filter = "alle") { INI_Datenbank_Schreiben(kontext, kName, filter); }
  // Counts from 0, while INI_Daten_Lesen answers from 1: a lookup result of 1 means Satz(0).
  Vorgabe& Satz(int i) { return modul.INI_Daten[static_cast<size_t>(i)]; }
  // Reports taken as "number procedure".
  std::vector<std::string> Meldungen() {
    std::vector<std::string> m;
    // Taking the reports empties the list, so a second call shows only what was reported after the
    // first.
    for (const auto& r : NimmMeldungen())
      m.push_back(std::to_string(static_cast<int>(r.number)) + " " + testing::ProzedurAus(r.text));
    return m;
  }
  // An earlier load's record, to see which fields a load leaves alone.
  static Vorgabe Alt() {
    // The numbers all differ from each other, so a field that kept its old value can be told from
    // one that was read or mixed up with its neighbour. No locator is set.
    Vorgabe v;
    v.var_name = "alt";
    v.offset_or_bitno = 7;
    v.abs_min = -1;
    v.abs_max = -2;
    v.Min = -3;
    v.Max = -4;
    v.Pass = 9;
    return v;
  }

  TestProjekt projekt;
};

TEST_F(DatenbankTest, LoadTakesTheRowsOfTheMachineTypeExactlyInTableOrder) {
  projekt.Anlegen();
  // Only rowids 1 and 6 match: the others differ in letter case, carry a trailing space, are null
  // or name another machine. The second record therefore comes from rowid 6, which shows that the
  // locator is the row's own id and not its place among the taken rows.
  projekt.Einfuegen({Definition("M1", "a", 0, 1, 10, 2), Definition("m1", "a", 1), Definition("M1 ", "a", 2),
                     Zeile{Variant::Null(), "a", int32_t{3}, int32_t{1}, 0.0, 1.0, 0.0, 1.0},
                     Definition("M2", "a", 4), Definition("M1", "b", 5, -5.5, 0.25, 4)});
  for (int i = 0; i < 5; ++i) Satz(i) = Alt();
  modul.INI_Daten_Anzahl = 5;

  EXPECT_EQ(Laden("M1"), 2);
  EXPECT_EQ(modul.INI_Daten_Anzahl, 2);
  // Definition puts the absolute limits 1000 beyond Min and Max: Min 1 and Max 10 give abs_min
  // -999 and abs_max 1010.
  Vorgabe erster{Lesezeichen{1, "M1", "a"}, "a", 0, -999, 1010, 1, 10, 2};
  Vorgabe zweiter{Lesezeichen{6, "M1", "b"}, "b", 5, -1005.5, 1000.25, -5.5, 0.25, 4};
  // The locator also remembers the six definition columns as loaded. After a load without errors
  // they equal the record's fields, and the next save compares against them to find what changed.
  for (Vorgabe* v : {&erster, &zweiter}) {
    Lesezeichen& lz = *v->bookmark;
    lz.abs_max = v->abs_max, lz.abs_min = v->abs_min, lz.Max = v->Max, lz.Min = v->Min;
    lz.offset_or_bitno = v->offset_or_bitno, lz.Pass = v->Pass;
  }
  EXPECT_EQ(Satz(0), erster);
  EXPECT_EQ(Satz(1), zweiter);
  EXPECT_EQ(Satz(2), Alt()) << "entries above the count keep the records of earlier loads";
  EXPECT_EQ(modul.INI_Daten_Datenbank, kName);
  EXPECT_EQ(modul.INI_Daten_Maschine, "M1");
}

// The load reads only the rows of its machine type where it can (through the index the presets tool
// makes), yet takes exactly the rows the comparison of their texts takes, whatever the column's declared
// type or collation and however a value is stored: a number or binary data in machine_type makes it read
// the whole table.
TEST_F(DatenbankTest, TheRowsTakenDependNeitherOnTheIndexNorOnHowMachineTypeIsStored) {
  // Row n of a case gets offset_or_bitno n, so the loaded offsets name the rows taken, in order.
  // In the column without type, rows 0, 1, 2, 3 and 6 compare as the text 12, while row 4 is the
  // text '12.0' and stays out although its number would be equal.
  struct Fall {
    const char* name;
    const char* spalte;  // declaration of machine_type
    const char* werte;   // machine_type of rows 0, 1, 2, ... as SQL literals
    const char* maschine;
    std::vector<int16_t> nummern;  // offset_or_bitno = row number of the rows taken
  } faelle[] = {
      {"text column", "machine_type TEXT", "'M1', 'm1', 'M1 ', NULL, 'M1', 'M2'", "M1", {0, 4}},
      {"binary data in a text column", "machine_type TEXT", "'M1', X'4D31', 'M2', X'4D32'", "M1", {0, 1}},
      {"letter case ignored by the column",
       "machine_type TEXT COLLATE NOCASE",
       "'m1', 'M1', 'M1'",
       "M1",
       {1, 2}},
      {"column without type",
       "machine_type",
       "12, '12', 12.0, X'3132', '12.0', 13, 1.2e1",
       "12",
       {0, 1, 2, 3, 6}},
      {"numeric column", "machine_type NUMERIC", "'12.5', 12.5, '0x10', 12", "12.5", {0, 1}},
      {"numeric column, hexadecimal text", "machine_type NUMERIC", "'0x10', 16", "0x10", {0}},
      {"numeric column holding texts only", "machine_type NUMERIC", "'A', 'a', 'A'", "A", {0, 2}},
      {"infinite number", "machine_type REAL", "9e999, 'inf'", "inf", {0, 1}},
  };
  for (const auto& f : faelle) {
    for (bool index : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (index ? ", with index" : ", without index"));
      TestProjekt eigenes;
      host.file_names.root = eigenes.root;
      eigenes.Sql(
          std::string("CREATE TABLE PRESET_DEFS (") + f.spalte +
          ", var_name TEXT, offset_or_bitno INTEGER, Pass INTEGER, abs_min REAL, abs_max REAL, Min REAL, "
          "Max REAL)");
      if (index) eigenes.Sql(kDefinitionIndex);
      std::string werte = f.werte;
      int nummer = 0;
      // Cuts the list at each comma and blank, so no literal may contain that pair. For "9e999,
      // 'inf'" the first round takes 0 to 5 and goes on at 7; the second finds no separator, takes
      // the rest up to 12, and von becomes 14, which ends the loop.
      for (size_t von = 0; von < werte.size(); ++nummer) {
        size_t bis = werte.find(", ", von);
        if (bis == std::string::npos) bis = werte.size();
        eigenes.Sql("INSERT INTO PRESET_DEFS VALUES (" + werte.substr(von, bis - von) + ", 'v', " +
                    std::to_string(nummer) + ", 1, 0, 9, 1, 8)");
        von = bis + 2;
      }
      EXPECT_EQ(Laden(f.maschine), static_cast<int16_t>(f.nummern.size()));
      std::vector<int16_t> geladen;
      for (int i = 0; i < modul.INI_Daten_Anzahl; ++i) geladen.push_back(Satz(i).offset_or_bitno);
      EXPECT_EQ(geladen, f.nummern);
    }
  }
}

// A load keeps the records it took while the database is unchanged and hands them over again. Whatever
// happened in between, the second load takes exactly what a load in a fresh process (with the same table
// before it) takes, with the same reports.
TEST_F(DatenbankTest, ALoadTakesWhatAFreshProcessWouldWhateverChangedSinceTheLastOne) {
  // Each change runs between two loads under the same file name. Some leave the kept records
  // usable, others must be noticed by a different sign: a commit, another inode, the file's change
  // time, or the missing file.
  struct Fall {
    const char* name;
    std::function<void()> aendern;
    std::string maschine = "M1";
  } faelle[] = {
      {"nothing", [] {}},
      {"records changed in memory",
       [this] {
         Satz(0).Min = 77;
         Satz(1).var_name = "x";
         Satz(1).bookmark.reset();
       }},
      {"a row changed by another program",
       [this] { projekt.Sql("UPDATE PRESET_DEFS SET Min = 5, var_name = 'c' WHERE rowid = 2"); }},
      {"a row added by another program", [this] { projekt.Einfuegen(Definition("M1", "d", 9)); }},
      {"saved by the control",
       [this] {
         Satz(0).Max = 55;
         Speichern();
       }},
      {"a column emptied by another program",
       [this] { projekt.Sql("UPDATE PRESET_DEFS SET Pass = NULL WHERE rowid = 1"); }},
      {"the file replaced by another",
       [this] {
         TestProjekt anderes;
         anderes.Anlegen();
         anderes.Einfuegen({Definition("M1", "neu", 1), Definition("M1", "neu", 2)});
         // Renaming over the path puts another inode there, while the connection kept from the
         // first load still has the old file open.
         std::filesystem::rename(anderes.DbPfad(), projekt.DbPfad());
       }},
      {"the file overwritten in place by another program",
       [this] {
         std::string inhalt = projekt.Datei(projekt.DbPfad());
         std::fill(inhalt.begin(), inhalt.begin() + 16, 'x');
         std::fstream(projekt.DbPfad(), std::ios::in | std::ios::out | std::ios::binary)
             .write(inhalt.data(), 16);
       }},
      {"the file removed", [this] { std::filesystem::remove(projekt.DbPfad()); }},
      {"another machine type", [] {}, "M2"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    TestProjekt eigenes;
    std::swap(projekt.root, eigenes.root);  // each case its own file; the fixture's folder is removed last
    host.file_names.root = projekt.root;
    projekt.Anlegen();
    projekt.Einfuegen({Definition("M1", "a", 0), Definition("M1", "b", 1), Definition("M2", "a", 2),
                       Definition("M1", "a", 3)});
    ASSERT_EQ(Laden("M1"), 3);
    NimmMeldungen();
    f.aendern();

    // Only the table and its three companions are copied, not INI_Daten_Quelle, so this load has
    // nothing to hand over again and must read the file.
    ModulZustand frisch;
    frisch.INI_Daten = modul.INI_Daten;
    frisch.INI_Daten_Anzahl = modul.INI_Daten_Anzahl;
    frisch.INI_Daten_Datenbank = modul.INI_Daten_Datenbank;
    frisch.INI_Daten_Maschine = modul.INI_Daten_Maschine;
    Kontext frischer_kontext{frisch, host};
    int16_t erwartet = INI_Datenbank_Einlesen(frischer_kontext, kName, f.maschine, "alle");
    std::vector<std::string> erwartete_meldungen = Meldungen();
    EXPECT_EQ(Laden(f.maschine), erwartet);
    EXPECT_EQ(Meldungen(), erwartete_meldungen);
    EXPECT_EQ(modul.INI_Daten_Anzahl, frisch.INI_Daten_Anzahl);
    EXPECT_EQ(modul.INI_Daten_Maschine, frisch.INI_Daten_Maschine);
    // Six records reach past the at most four a load fills here, so the leftovers above the count
    // are compared too.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(modul.INI_Daten[i], frisch.INI_Daten[i]) << "record " << i;
    host.platform.messages.clear();
    std::swap(projekt.root, eigenes.root);
  }
}

// Only the lower-case word is the wildcard. A variable named ALLE is an ordinary row: filter ALLE
// finds row 3 alone, while Alle, which no variable carries, finds nothing.
TEST_F(DatenbankTest, TheFilterComparesExactlyAndOnlyAlleTakesAll) {
  projekt.Anlegen();
  projekt.Einfuegen({Definition("M1", "a", 0), Definition("M2", "a", 1), Definition("M1", "b", 2),
                     Definition("M1", "ALLE", 3), Definition("M1", "alle", 4)});
  struct Fall {
    std::string filter;
    std::vector<int16_t> nummern;
  } faelle[] = {{"alle", {0, 2, 3, 4}}, {"ALLE", {3}}, {"b", {2}}, {"B", {}}, {"Alle", {}}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.filter);
    EXPECT_EQ(Laden("M1", f.filter), static_cast<int16_t>(f.nummern.size()));
    std::vector<int16_t> geladen;
    for (int i = 0; i < modul.INI_Daten_Anzahl; ++i) geladen.push_back(Satz(i).offset_or_bitno);
    EXPECT_EQ(geladen, f.nummern);
    // Only a load of all rows stands for the machine's definitions.
    EXPECT_EQ(modul.INI_Daten_Maschine, f.filter == "alle" ? "M1" : "");
  }
}

// A load without matches is still a complete one: it sets the count to 0 and the machine to M9.
// Lookups stop at the count, so the record of a that remains at Satz(0) is not found.
TEST_F(DatenbankTest, AMachineTypeWithoutRowsLoadsNothingAndLookupsFindNothing) {
  projekt.Anlegen();
  projekt.Einfuegen({Definition("M1", "a", 0), Definition("M1", "b", 1)});
  ASSERT_EQ(Laden("M1"), 2);
  EXPECT_EQ(INI_Daten_Lesen(kontext, "a", 0), 1);
  EXPECT_EQ(Laden("M9"), 0);
  EXPECT_EQ(modul.INI_Daten_Anzahl, 0);
  EXPECT_EQ(Satz(0).var_name, "a") << "the table is never cleared";
  EXPECT_EQ(INI_Daten_Lesen(kontext, "a", 0), -1);
  EXPECT_EQ(modul.INI_Daten_Maschine, "M9");
}

// Number 1 is held by records 1 and 2 under names that differ only in case, and the lookup must
// answer 2. The names with Ü and Š show that case folding goes beyond ASCII.
TEST_F(DatenbankTest, LookupIgnoresLetterCaseAndTheLastMatchWins) {
  projekt.Anlegen();
  projekt.Einfuegen({Definition("M1", "Ch1.a", 1), Definition("M1", "CH1.A", 1), Definition("M1", "ch1.a", 2),
                     Definition("M1", "Übergabe", 3), Definition("M1", "Šalter", 5)});
  ASSERT_EQ(Laden("M1"), 5);
  Satz(5) = Alt();  // above the count: never read
  struct Fall {
    std::string name;
    int16_t nummer;
    int16_t ergebnis;
  } faelle[] = {{"ch1.A", 1, 2},    {"CH1.a", 2, 3},  {"Ch1.a", 3, -1}, {"x", 1, -1},
                {"übergabe", 3, 4}, {"šalter", 5, 5}, {"alt", 7, -1},   {"", 0, -1}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(INI_Daten_Lesen(kontext, f.name, f.nummer), f.ergebnis);
  }
}

// Each case spoils one column of a good row. One report must name the column and the rowid, and
// the record must hold the row's values in the other fields, while the spoiled one shows what Alt
// put there.
TEST_F(DatenbankTest, AColumnThatCannotBecomeItsFieldIsReportedAndTheFieldKeepsItsValue) {
  struct Fall {
    const char* name;
    std::string sql;  // applied to the one row
    int nummer;
    const char* spalte;
    std::function<void(Vorgabe&)> erwartet;  // what the record holds beside the loaded row
  } faelle[] = {
      {"var_name null", "var_name = NULL", 94, "var_name", [](Vorgabe& v) { v.var_name = "alt"; }},
      {"offset null", "offset_or_bitno = NULL", 94, "offset_or_bitno",
       [](Vorgabe& v) { v.offset_or_bitno = 7; }},
      {"offset 40000", "offset_or_bitno = 40000", 6, "offset_or_bitno",
       [](Vorgabe& v) { v.offset_or_bitno = 7; }},
      {"offset text", "offset_or_bitno = 'abc'", 13, "offset_or_bitno",
       [](Vorgabe& v) { v.offset_or_bitno = 7; }},
      {"Pass null", "Pass = NULL", 94, "Pass", [](Vorgabe& v) { v.Pass = 9; }},
      {"Pass -40000", "Pass = -40000", 6, "Pass", [](Vorgabe& v) { v.Pass = 9; }},
      {"abs_min null", "abs_min = NULL", 94, "abs_min", [](Vorgabe& v) { v.abs_min = -1; }},
      {"abs_min text", "abs_min = 'viel'", 13, "abs_min", [](Vorgabe& v) { v.abs_min = -1; }},
      {"abs_max binary", "abs_max = x'0102'", 13, "abs_max", [](Vorgabe& v) { v.abs_max = -2; }},
      {"Min null", "Min = NULL", 94, "Min", [](Vorgabe& v) { v.Min = -3; }},
      {"Max infinite", "Max = 1e999", 6, "Max", [](Vorgabe& v) { v.Max = -4; }},
      {"Max null", "Max = NULL", 94, "Max", [](Vorgabe& v) { v.Max = -4; }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    TestProjekt eigenes;
    host.file_names.root = eigenes.root;
    eigenes.Anlegen();
    eigenes.Einfuegen(Definition("M1", "v", 3, 5, 50, 2));
    eigenes.Sql(std::string("UPDATE PRESET_DEFS SET ") + f.sql);
    Satz(0) = Alt();

    EXPECT_EQ(Laden("M1"), 1) << "the record still counts";
    auto m = NimmMeldungen();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].number, f.nummer);
    EXPECT_EQ(testing::ProzedurAus(m[0].text), "INI_Datenbank_Einlesen");
    EXPECT_NE(m[0].description.find(std::string("column ") + f.spalte + " of row 1"), std::string::npos)
        << m[0].description;
    EXPECT_EQ(m[0].source, "Tolvaric.Datenbank");
    Vorgabe erwartet{Satz(0).bookmark, "v", 3, -995, 1050, 5, 50, 2};
    f.erwartet(erwartet);
    EXPECT_EQ(Satz(0), erwartet);
  }
}

TEST_F(DatenbankTest, NumbersAreConvertedAsTheClassicRuntimeDoes) {
  projekt.Anlegen();
  projekt.Einfuegen(Definition("M1", "v", 0));
  // Banker's rounding into the 16-bit fields; numeric text is a number; a number is a name.
  projekt.Sql("UPDATE PRESET_DEFS SET offset_or_bitno = 2.5, Pass = 3.5, var_name = 42");
  ASSERT_EQ(Laden("M1"), 1);
  // A tie goes to the even neighbour: 2.5 becomes 2, but 3.5 becomes 4.
  EXPECT_EQ(Satz(0).offset_or_bitno, 2);
  EXPECT_EQ(Satz(0).Pass, 4);
  EXPECT_EQ(Satz(0).var_name, "42");
  EXPECT_EQ(INI_Daten_Lesen(kontext, "42", 2), 1);
}

// Records 2 and 3 end up looking like k number 0, one because 40000 does not fit and its field
// kept 0, the other because its null name left the preset k standing. As the last match wins, a
// lookup by fields alone would answer 3; the expected answer is 1.
TEST_F(DatenbankTest, ARecordWhoseKeyCouldNotBeLoadedIsNeverFound) {
  projekt.Anlegen();
  projekt.Einfuegen({Definition("M1", "k", 0, 1, 2), Definition("M1", "k", 40000, 3, 4),
                     Zeile{"M1", Variant::Null(), int32_t{0}, int32_t{1}, 0.0, 1.0, 0.0, 1.0}});
  Satz(2).var_name = "k";  // what the null name would otherwise leave behind
  ASSERT_EQ(Laden("M1"), 3);
  EXPECT_EQ(Meldungen(), (std::vector<std::string>{"6 INI_Datenbank_Einlesen", "94 INI_Datenbank_Einlesen"}));
  EXPECT_EQ(Satz(1).offset_or_bitno, 0) << "the field kept the older value";
  EXPECT_EQ(INI_Daten_Lesen(kontext, "k", 0), 1) << "not the later records, whose keys are unknown";
}

// Rowids 1, 3 and 4 are loaded. Row 6 joins later, and the M2 rows 2 and 5 share names and numbers
// with loaded rows, so a save that searched by name or by machine type would show up as a change
// in them.
TEST_F(DatenbankTest, SaveWritesTheSixColumnsOfTheLoadedRowsOnly) {
  projekt.Anlegen();
  projekt.Einfuegen({Definition("M1", "a", 0), Definition("M2", "a", 0), Definition("M1", "b", 1),
                     Definition("M1", "c", 2), Definition("M2", "b", 1)});
  ASSERT_EQ(Laden("M1"), 3);
  projekt.Einfuegen(Definition("M1", "d", 3));  // after the load: not among the loaded rows
  auto andere = [&] {
    return projekt.Abfrage(
        "SELECT rowid, Nr, machine_type, var_name, Kommentar FROM PRESET_DEFS ORDER BY rowid");
  };
  auto vorher_andere = andere();
  auto vorher_m2 = projekt.Abfrage("SELECT * FROM PRESET_DEFS WHERE machine_type <> 'M1' OR rowid = 6");
  for (int i = 0; i < 3; ++i) {
    Vorgabe& r = Satz(i);
    r.abs_max = 2000 + i, r.abs_min = -2000 - i, r.offset_or_bitno = static_cast<int16_t>(10 + i);
    r.Max = 0.1 * (i + 1), r.Min = -7.25, r.Pass = static_cast<int16_t>(5 - i);
  }
  Speichern();
  EXPECT_EQ(
      projekt.Abfrage("SELECT rowid, offset_or_bitno, Pass, abs_min, abs_max, Min, Max FROM PRESET_DEFS "
                      "WHERE machine_type = 'M1' ORDER BY rowid"),
      (std::vector<std::string>{"1|10|5|-2000.0|2000.0|-7.25|0.1", "3|11|4|-2001.0|2001.0|-7.25|0.2",
                                "4|12|3|-2002.0|2002.0|-7.25|0.30000000000000004",
                                "6|3|1|-1000.0|1100.0|0.0|100.0"}));
  EXPECT_EQ(andere(), vorher_andere);
  EXPECT_EQ(projekt.Abfrage("SELECT * FROM PRESET_DEFS WHERE machine_type <> 'M1' OR rowid = 6"), vorher_m2);

  // With a variable name as filter (letter case ignored) only its records are written.
  Satz(0).Min = 1, Satz(1).Min = 2, Satz(2).Min = 3;
  // The first save also changed offset_or_bitno, for b from 1 to 11. This save finds the row again
  // only because the locator's key moved along after the commit.
  Speichern("B");
  EXPECT_EQ(projekt.Abfrage("SELECT Min FROM PRESET_DEFS WHERE machine_type = 'M1' ORDER BY rowid"),
            (std::vector<std::string>{"-7.25", "2.0", "-7.25", "0.0"}));
}

// The save compares fields with what the load left in them, not with the row: after Max = 60 only
// Max is written, and the null, the 99999 and the text 'tief' remain. Giving Min a new value
// counts as a change and overwrites the null.
TEST_F(DatenbankTest, AColumnThatCouldNotBeReadKeepsItsStoredValueUnlessChanged) {
  projekt.Anlegen();
  projekt.Einfuegen(Definition("M1", "v", 1, 5, 50));
  projekt.Sql("UPDATE PRESET_DEFS SET Min = NULL, Pass = 99999, abs_min = 'tief'");
  ASSERT_EQ(Laden("M1"), 1);
  EXPECT_EQ(NimmMeldungen().size(), 3u);
  Satz(0).Max = 60;
  Speichern();
  EXPECT_EQ(projekt.Abfrage("SELECT offset_or_bitno, Pass, abs_min, abs_max, Min, Max FROM PRESET_DEFS"),
            std::vector<std::string>{"1|99999|'tief'|1050.0|NULL|60.0"});
  Satz(0).Min = 4;  // the operator's new lower limit does reach the row
  Speichern();
  EXPECT_EQ(projekt.Abfrage("SELECT Pass, abs_min, Min FROM PRESET_DEFS"),
            std::vector<std::string>{"99999|'tief'|4.0"});
}

// Only row 1 still fits its record and takes the 42. Each of the other four records gets one
// report, in record order: 3167, 3197, 3197, 3159.
TEST_F(DatenbankTest, ARowDeletedOrReplacedSinceTheLoadIsReportedAndNotOverwritten) {
  projekt.Anlegen();
  projekt.Einfuegen({Definition("M1", "a", 0), Definition("M1", "b", 1), Definition("M1", "c", 2),
                     Definition("M1", "d", 3), Definition("M1", "e", 4)});
  ASSERT_EQ(Laden("M1"), 5);
  projekt.Sql("DELETE FROM PRESET_DEFS WHERE var_name = 'b'");
  projekt.Sql("UPDATE PRESET_DEFS SET var_name = 'x' WHERE var_name = 'c'");
  // Rowid 4 is filled again with another machine's row, as a rewrite of the table by another tool
  // would do. An update by rowid alone would hit that row, so the key has to be compared.
  projekt.Sql(
      "DELETE FROM PRESET_DEFS WHERE rowid = 4;"
      "INSERT INTO PRESET_DEFS (rowid, machine_type, var_name, Min) VALUES (4, 'M2', 'd', 0)");
  for (int i = 0; i < 5; ++i) Satz(i).Min = 42;
  Satz(4).bookmark.reset();  // a record that never came from the database
  Speichern();
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].number, 3167);
  EXPECT_NE(m[0].description.find("'b' number 1, row 2 was deleted"), std::string::npos) << m[0].description;
  EXPECT_EQ(m[1].number, 3197);
  EXPECT_NE(m[1].description.find("replaced by another user since the load: it now holds 'M1' / 'x' number 2 "
                                  "instead of 'M1' / 'c' number 2"),
            std::string::npos)
      << m[1].description;
  EXPECT_EQ(m[2].number, 3197);
  EXPECT_EQ(m[3].number, 3159);
  for (const auto& r : m) EXPECT_EQ(testing::ProzedurAus(r.text), "INI_Datenbank_Schreiben");
  EXPECT_EQ(
      projekt.Abfrage("SELECT rowid, machine_type, var_name, Min FROM PRESET_DEFS ORDER BY rowid"),
      (std::vector<std::string>{"1|'M1'|'a'|42.0", "3|'M1'|'x'|0.0", "4|'M2'|'d'|0.0", "5|'M1'|'e'|0.0"}));
}

TEST_F(DatenbankTest, AMissingDatabaseIsToldOnceAndLeavesTheTableAsItWas) {
  Satz(0) = Alt();
  modul.INI_Daten_Anzahl = 1;
  modul.INI_Daten_Maschine = "M1";
  EXPECT_EQ(Laden("M2"), 0);
  EXPECT_EQ(host.platform.messages,
            std::vector<std::string>{"File '" + projekt.DbPfad() + "' can not be loaded !"});
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].number, 3024);
  EXPECT_EQ(m[0].description, "Could not find file 'Tolvaric\\Tolvaric.mdb'.");
  EXPECT_EQ(testing::ProzedurAus(m[0].text), "INI_Datenbank_Einlesen");
  EXPECT_EQ(modul.INI_Daten_Anzahl, 1);
  EXPECT_EQ(Satz(0), Alt());
  EXPECT_EQ(modul.INI_Daten_Maschine, "M1");

  Speichern();
  EXPECT_EQ(host.platform.messages.size(), 2u);
  EXPECT_EQ(Meldungen(), std::vector<std::string>{"3024 INI_Datenbank_Schreiben"});
  EXPECT_FALSE(std::filesystem::exists(projekt.DbPfad())) << "a save never creates the database";
}

TEST_F(DatenbankTest, AFifoInPlaceOfTheDatabaseCountsAsMissing) {
  std::filesystem::remove(projekt.DbPfad());
  // Opening a FIFO for reading waits for a writer. A load that opened it instead of testing the
  // kind of file first would hang.
  testing::MacheFifo(projekt.DbPfad());
  testing::OhneWartenAuf(projekt.DbPfad(), [&] { EXPECT_EQ(Laden("M1"), 0); });
  // The file-name test already counts it as missing: the operator is told, nothing is opened.
  EXPECT_EQ(host.platform.messages,
            std::vector<std::string>{"File '" + projekt.DbPfad() + "' can not be loaded !"});
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].number, 3024);
}

TEST_F(DatenbankTest, AFileThatIsNoSqliteDatabaseIsNamedOnceAndNeverWritten) {
  struct Fall {
    const char* name;
    // Built with an explicit length where needed, because the Jet and ACE samples begin with a
    // zero byte; as C strings they would end at once and look like the empty file.
    std::string inhalt;
    std::string was;
  } faelle[] = {
      {"Jet", std::string("\0\1\0\0Standard Jet DB\0\0\0\0\x01\x02", 25), "an Access (Jet) database"},
      {"ACE", std::string("\0\1\0\0Standard ACE DB\0\0\0\0", 23), "an Access (ACE) database"},
      {"garbage", "machine_type;var_name\nM1;x\n", "of an unknown format"},
      {"empty", "", "an empty file"},
  };
  // SQLite itself takes a file of length 0 for a new, empty database, so without a check of its
  // own the load would find a missing table there instead of giving report 3343.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    projekt.Schreibe(projekt.DbPfad(), f.inhalt);
    Satz(0) = Alt();
    modul.INI_Daten_Anzahl = 1;
    EXPECT_EQ(Laden("M1"), 0);
    auto m = NimmMeldungen();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].number, 3343);
    EXPECT_EQ(m[0].description,
              "Unrecognized database format '" + projekt.DbPfad() + "': the file is " + f.was +
                  ", not an SQLite definition database. Nothing was read from or written to it.");
    EXPECT_EQ(modul.INI_Daten_Anzahl, 1);

    Speichern();
    EXPECT_EQ(Meldungen(), std::vector<std::string>{"3343 INI_Datenbank_Schreiben"});
    EXPECT_EQ(projekt.Datei(projekt.DbPfad()), f.inhalt);
    EXPECT_FALSE(std::filesystem::exists(projekt.DbPfad() + "-journal"));
  }
  EXPECT_TRUE(host.platform.messages.empty());
}

TEST_F(DatenbankTest, AMissingTableOrColumnEndsTheLoad) {
  projekt.Sql(
      "CREATE TABLE PRESET_DEFS (machine_type TEXT, var_name TEXT, offset_or_bitno INTEGER, "
      "abs_min REAL, abs_max REAL, Min REAL, Max REAL)");
  projekt.Sql("INSERT INTO PRESET_DEFS VALUES ('M1', 'a', 0, 0, 1, 0, 1)");
  EXPECT_EQ(Laden("M1"), 0);
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].number, 3265);
  EXPECT_NE(m[0].description.find("column 'Pass'"), std::string::npos) << m[0].description;
  projekt.Sql("DROP TABLE PRESET_DEFS");
  EXPECT_EQ(Laden("M1"), 0);
  EXPECT_EQ(Meldungen(), std::vector<std::string>{"3078 INI_Datenbank_Einlesen"});
  Speichern();
  EXPECT_EQ(Meldungen(), std::vector<std::string>{"3078 INI_Datenbank_Schreiben"});
}

TEST_F(DatenbankTest, MoreThan1000RowsLoadTheFirst1000WithOneReport) {
  projekt.Anlegen();
  std::vector<Zeile> zeilen;
  // Of the 1005 rows for M1 five are left over. The 11 rows for M2, one after each of i = 0, 100,
  // ... 1000, lie between them, so the limit must count rows taken, not rows read.
  for (int i = 0; i < 1005; ++i) {
    zeilen.push_back(Definition("M1", "v", i));
    if (i % 100 == 0) zeilen.push_back(Definition("M2", "v", i));
  }
  projekt.Einfuegen(zeilen);
  EXPECT_EQ(Laden("M1"), 1000);
  EXPECT_EQ(modul.INI_Daten_Anzahl, 1000);
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].number, 9);
  EXPECT_NE(m[0].description.find("5 further rows of machine type 'M1'"), std::string::npos)
      << m[0].description;
  EXPECT_EQ(Satz(999).offset_or_bitno, 999);
  EXPECT_EQ(INI_Daten_Lesen(kontext, "v", 1000), -1);
  for (auto& r : modul.INI_Daten) r.Min = -1;
  Speichern();
  EXPECT_EQ(projekt.Abfrage("SELECT count(*), min(offset_or_bitno), max(offset_or_bitno) FROM PRESET_DEFS "
                            "WHERE Min = -1"),
            std::vector<std::string>{"1000|0|999"});
  EXPECT_EQ(projekt.Abfrage("SELECT count(*) FROM PRESET_DEFS WHERE machine_type = 'M2' AND Min = -1"),
            std::vector<std::string>{"0"});
}

TEST_F(DatenbankTest, AFailingUpdateIsReportedAndTheOthersAreStillSaved) {
  projekt.Anlegen();
  projekt.Einfuegen({Definition("M1", "a", 0), Definition("M1", "b", 1), Definition("M1", "c", 2)});
  // RAISE(ABORT) undoes the one statement and leaves the transaction open. The updates of a and c
  // can therefore still be committed, and b keeps Pass 1.
  projekt.Sql(
      "CREATE TRIGGER gesperrt BEFORE UPDATE ON PRESET_DEFS WHEN old.var_name = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'row b is locked'); END");
  ASSERT_EQ(Laden("M1"), 3);
  for (int i = 0; i < 3; ++i) Satz(i).Pass = 5;
  Speichern();
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].description.find("row b is locked"), std::string::npos) << m[0].description;
  EXPECT_EQ(testing::ProzedurAus(m[0].text), "INI_Datenbank_Schreiben");
  EXPECT_EQ(projekt.Abfrage("SELECT Pass FROM PRESET_DEFS ORDER BY rowid"),
            (std::vector<std::string>{"5", "1", "5"}));
}

TEST_F(DatenbankTest, ASaveWaitsForAnotherWriterInsteadOfFailing) {
  projekt.Anlegen();
  projekt.Einfuegen({Definition("M1", "a", 0), Definition("M1", "b", 1)});
  ASSERT_EQ(Laden("M1"), 2);
  Satz(0).Min = 11;
  Satz(1).Min = 12;
  // An engineering tool holds the write lock for a moment.
  sqlite3* anderer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(projekt.DbPfad().c_str(), &anderer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, before the save starts. It is given back after
  // about 300 ms, well inside kWartezeitMs.
  ASSERT_EQ(
      sqlite3_exec(anderer, "BEGIN IMMEDIATE; UPDATE PRESET_DEFS SET Kommentar = 'tool' WHERE rowid = 2",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  std::thread werkzeug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(anderer, "COMMIT", nullptr, nullptr, nullptr);
  });
  Speichern();
  werkzeug.join();
  sqlite3_close(anderer);
  // Both changes to row 2 survive, the tool's Kommentar and the control's Min, because the save
  // writes single changed columns and not whole rows.
  EXPECT_EQ(projekt.Abfrage("SELECT Min, Kommentar FROM PRESET_DEFS ORDER BY rowid"),
            (std::vector<std::string>{"11.0|'keep me'", "12.0|'tool'"}));
}

// A file system layer over SQLite's own that kills the process at the n-th write to one kind of file,
// to cut a save off at any point of its commit.
struct AbbruchVfs {
  // basis must come first: SQLite sees only the sqlite3_file at the start and passes its address
  // back. The file object of the layer below lies directly behind this struct, in the memory
  // SQLite allocates by szOsFile.
  struct Datei {
    sqlite3_file basis;
    int art;
    sqlite3_file* echt() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static inline sqlite3_vfs* unten = nullptr;
  static inline sqlite3_vfs vfs{};
  static inline sqlite3_io_methods methoden{};
  static inline int ziel_art = 0;
  static inline int abbruch_bei = 0;
  static inline int gezaehlt = 0;

  static sqlite3_file* E(sqlite3_file* f) { return reinterpret_cast<Datei*>(f)->echt(); }
  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    auto* d = reinterpret_cast<Datei*>(f);
    // Files of other kinds get 0 here, so their writes are passed on but never counted.
    d->art = flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL);
    int rc = unten->xOpen(unten, name, d->echt(), flags, out);
    d->basis.pMethods = rc == SQLITE_OK ? &methoden : nullptr;
    return rc;
  }
  static int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    // The write goes through first, so with abbruch_bei = 10 ten writes have been handed to the
    // file when the process dies. SIGKILL cannot be caught: no rollback and no destructor runs, as
    // in a crash.
    int rc = E(f)->pMethods->xWrite(E(f), b, n, o);
    if ((reinterpret_cast<Datei*>(f)->art & ziel_art) && ++gezaehlt == abbruch_bei) raise(SIGKILL);
    return rc;
  }
  // Starts from a copy of the default layer, so that its functions other than xOpen stay in use,
  // and counts from 0. Call it before the connection to be cut is opened; connections already open
  // keep their own methods.
  static void Einrichten(int art, int n) {
    unten = sqlite3_vfs_find(nullptr);
    vfs = *unten;
    vfs.zName = "abbruch";
    // SQLite allocates this many bytes per file, so both objects must be counted, or the lower
    // layer would write past the end.
    vfs.szOsFile = static_cast<int>(sizeof(Datei)) + unten->szOsFile;
    vfs.xOpen = Open;
    // Version 1 says that the later methods for shared memory and memory mapping do not exist, so
    // SQLite does not call the entries left null here.
    methoden.iVersion = 1;
    methoden.xClose = [](sqlite3_file* f) { return E(f)->pMethods->xClose(E(f)); };
    methoden.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return E(f)->pMethods->xRead(E(f), b, n, o);
    };
    methoden.xWrite = Write;
    methoden.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return E(f)->pMethods->xTruncate(E(f), s); };
    methoden.xSync = [](sqlite3_file* f, int fl) { return E(f)->pMethods->xSync(E(f), fl); };
    methoden.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return E(f)->pMethods->xFileSize(E(f), s); };
    methoden.xLock = [](sqlite3_file* f, int l) { return E(f)->pMethods->xLock(E(f), l); };
    methoden.xUnlock = [](sqlite3_file* f, int l) { return E(f)->pMethods->xUnlock(E(f), l); };
    methoden.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return E(f)->pMethods->xCheckReservedLock(E(f), r);
    };
    methoden.xFileControl = [](sqlite3_file* f, int op, void* a) {
      return E(f)->pMethods->xFileControl(E(f), op, a);
    };
    methoden.xSectorSize = [](sqlite3_file* f) { return E(f)->pMethods->xSectorSize(E(f)); };
    methoden.xDeviceCharacteristics = [](sqlite3_file* f) {
      return E(f)->pMethods->xDeviceCharacteristics(E(f));
    };
    ziel_art = art;
    abbruch_bei = n;
    gezaehlt = 0;
    // The 1 makes this the default layer, so a connection opened without naming one passes through
    // it.
    sqlite3_vfs_register(&vfs, 1);
  }
};

// The child process works on its copy of the loaded records and is cut off; the parent then opens
// the file as a restarted control would. A journal left behind lets the first read roll
// half-written pages back, which is why even ten database writes leave the old values.
TEST_F(DatenbankTest, ASaveKilledMidwayLeavesAllOldOrAllNewDefinitions) {
  struct Fall {
    const char* name;
    int art;
    int schreibzugriff;  // 0: not killed
    bool neu;
  } faelle[] = {
      {"killed at the first journal write", SQLITE_OPEN_MAIN_JOURNAL, 1, false},
      {"killed after the first database write", SQLITE_OPEN_MAIN_DB, 1, false},
      {"killed after ten database writes", SQLITE_OPEN_MAIN_DB, 10, false},
      {"completed", 0, 0, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    TestProjekt eigenes;
    host.file_names.root = eigenes.root;
    eigenes.Anlegen();
    std::vector<Zeile> zeilen;
    // i / 64 is the block and i % 64 the element: i = 130 gives input2 with number 2. The 1000
    // rows fill 16 blocks, enough data for a save to need ten database writes.
    for (int i = 0; i < 1000; ++i)
      zeilen.push_back(
          Definition("M1", "Ch1.M1_T_kx<.mM1_kx_input" + std::to_string(i / 64) + ">", i % 64, 1, 2, 3));
    eigenes.Einfuegen(zeilen);
    ASSERT_EQ(Laden("M1"), 1000);
    // All rows get the same three new values, so the two counts below must be 1000 and 0; any
    // other split would be a half save.
    for (auto& r : modul.INI_Daten) r.Min = -8, r.Max = 8, r.Pass = 5;

    pid_t kind = fork();
    ASSERT_NE(kind, -1);
    if (kind == 0) {
      if (f.schreibzugriff > 0) AbbruchVfs::Einrichten(f.art, f.schreibzugriff);
      Speichern();
      // _exit leaves without running destructors or the rest of the test program, which would
      // otherwise work on the folder the parent still needs. Status 3 says that the save reported
      // something.
      _exit(host.reports.empty() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(kind, &status, 0), kind);
    if (f.schreibzugriff > 0) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save ended before the cut";
      EXPECT_TRUE(std::filesystem::exists(eigenes.DbPfad() + "-journal")) << "a cut save leaves its journal";
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(eigenes.Abfrage("PRAGMA integrity_check"), std::vector<std::string>{"'ok'"});
    EXPECT_EQ(eigenes.Abfrage("SELECT count(*) FROM PRESET_DEFS WHERE Min = -8 AND Max = 8 AND Pass = 5"),
              std::vector<std::string>{f.neu ? "1000" : "0"});
    EXPECT_EQ(eigenes.Abfrage("SELECT count(*) FROM PRESET_DEFS WHERE Min = 1 AND Max = 2 AND Pass = 3"),
              std::vector<std::string>{f.neu ? "0" : "1000"});
    EXPECT_EQ(Laden("M1"), 1000) << "and the control reads it again";
  }
}

}  // namespace
}  // namespace tolvaric
