/*
 * Runs IniLesen and IniSchreiben against a real definition database in a test project and checks
 * the page rows, the limits of the boxes, the reports and the table left behind. A typical test
 * fills the table through projekt, loads a page into Vorgaben, edits rows there, saves, and
 * compares the table with a copy taken before. Controls made by Neu share host and modul, so a
 * load by one replaces the INI_Daten that another's save relies on, and the tests with two machine
 * types depend on this. Error reports and message boxes are separate channels and are checked
 * separately.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "control/Tolvaric.h"
#include "presets/Datenbank_testhilfe.h"
#include "tests/support/Fixture.h"

namespace tolvaric {
namespace {

using testing::Definition;
using testing::KontrollTest;
using testing::TestProjekt;
using testing::Zeile;

// Indexed by page number: slot 0 is a filler, so that kSchalter[p] and kEingabe[p] work directly
// for pages 1 to 4. The names for pages 3 and 4 end in 21 and 22, not in 3 and 4.
const std::string kSchalter[5] = {"", "Ch1.M1_T_kx<.mM1_kx_schalter1>", "Ch1.M1_T_kx<.mM1_kx_schalter2>",
                                  "Ch1.M1_T_kx<.mM1_kx_schalter21>", "Ch1.M1_T_kx<.mM1_kx_schalter22>"};
const std::string kEingabe[5] = {"", "Ch1.M1_T_kx<.mM1_kx_input1>", "Ch1.M1_T_kx<.mM1_kx_input2>",
                                 "Ch1.M1_T_kx<.mM1_kx_input21>", "Ch1.M1_T_kx<.mM1_kx_input22>"};

class IniLesenTest : public KontrollTest {
 protected:
  void SetUp() override { a = &Neu("M1"); }
  // A control on machine type `maschine` over the project's database. Its startup runs without the
  // project's files and is not under test here.
  Tolvaric& Neu(const std::string& maschine) {
    host.platform.real_files = false;
    host.file_names.root = "/project";
    StandardVariablen();
    Tolvaric* t;
    if (!control) {
      t = &Erzeuge();
    } else {
      // A further control is built on the same host and modul as the first, so both work on one
      // INI_Daten, as controls in one process do.
      weitere.push_back(std::make_unique<Tolvaric>(host, modul));
      t = weitere.back().get();
    }
    // Whatever the startup reported or showed is thrown away before the real project is switched
    // on, so that a test sees only the output of its own calls. The log is cleared last for the
    // same reason, since GrenzSchreibzugriffe counts its entries.
    NimmMeldungen();
    host.platform.messages.clear();
    host.platform.real_files = true;
    host.file_names.root = projekt.root;
    t->OcxName = "Tolvaric";
    t->MaschinenName = maschine;
    t->Seite = 1;
    host.log.Clear();
    return *t;
  }
  void TearDown() override {
    // The extra controls were built on host and modul, so they are destroyed before the base class
    // takes its own things down.
    weitere.clear();
    KontrollTest::TearDown();
  }
  // Every definition of pages 1 to 4 of M1: switch bit b of page p has Min p*1000 + b, input element e
  // of page p's key has Min p*1000 + 100 + e. Every key has elements 0 to 63, so a wrong offset shows.
  void AlleSeiten() {
    // Each page adds 16 + 64 + 2 = 82 rows, so page 3 starts at row 165, its input elements at
    // 181, and its element 31 is row 212. The save test expects exactly these numbers, so adding
    // or reordering rows here changes its expected texts.
    projekt.Anlegen();
    std::vector<Zeile> zeilen;
    for (int p = 1; p <= 4; ++p) {
      for (int b = 0; b < 16; ++b) zeilen.push_back(Definition("M1", kSchalter[p], b, p * 1000 + b, 1, p));
      for (int e = 0; e < 64; ++e)
        zeilen.push_back(Definition("M1", kEingabe[p], e, p * 1000 + 100 + e, p * 1000 + 100.5 + e, p));
      // The same names under another machine type, and the controller's own block name: never taken.
      zeilen.push_back(Definition("m1", kSchalter[p], 0, -1, -1));
      zeilen.push_back(Definition("M2", kEingabe[p], 0, -1, -1));
    }
    for (int e = 0; e < 64; ++e) zeilen.push_back(Definition("M1", "Ch1.M1_T_kx<.mM1_kx_input>", e, -1, -1));
    projekt.Einfuegen(zeilen);
  }
  // Takes the pending reports as "number procedure", for example "3021 IniSchreiben". Taking
  // empties the list, so a second call gives only what was reported in between.
  std::vector<std::string> Meldungen() {
    std::vector<std::string> m;
    for (const auto& r : NimmMeldungen())
      m.push_back(std::to_string(static_cast<int>(r.number)) + " " + testing::ProzedurAus(r.text));
    return m;
  }
  size_t GrenzSchreibzugriffe() {
    size_t n = 0;
    for (const auto& c : host.log.Writes())
      if (c.property == "LowerLimit" || c.property == "UpperLimit") ++n;
    return n;
  }
  // The bookmark is not set, so such a row stands for one that no load has filled.
  static Vorgabe Alt(double min, double max) {
    Vorgabe v;
    v.var_name = "alt";
    v.Min = min;
    v.Max = max;
    return v;
  }

  TestProjekt projekt;
  Tolvaric* a = nullptr;
  std::vector<std::unique_ptr<Tolvaric>> weitere;
};

TEST_F(IniLesenTest, EachPageTakesItsSwitchWordAndItsOwnDefinitionKeyWithItsOffsets) {
  AlleSeiten();
  for (int p = 1; p <= 4; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    a->Seite = static_cast<uint8_t>(p);
    a->IniLesen();
    // Pages 3 and 4 start over at position 1 and 2 within their group. Row 21 of page 2 therefore
    // reads element 0 + 1 * 32 = 32, and row 52 of page 4 reads element 31 + 32 = 63.
    int k = p > 2 ? p - 2 : p;
    for (int r = 1; r <= 16; ++r) {
      const Vorgabe& v = a->Vorgaben[static_cast<size_t>(r - 1)];
      EXPECT_EQ(v.var_name, kSchalter[p]);
      EXPECT_EQ(v.offset_or_bitno, r - 1);
      EXPECT_EQ(v.Min, p * 1000 + r - 1);
      EXPECT_EQ(v.Pass, p);
    }
    for (int r = 21; r <= 52; ++r) {
      const Vorgabe& v = a->Vorgaben[static_cast<size_t>(r - 1)];
      int e = (r - 21) + (k - 1) * 32;
      EXPECT_EQ(v.var_name, kEingabe[p]);
      EXPECT_EQ(v.offset_or_bitno, e);
      EXPECT_EQ(v.Min, p * 1000 + 100 + e);
      EXPECT_EQ(host.boxes[r]->LowerLimit(), " " + std::to_string(p * 1000 + 100 + e));
      EXPECT_EQ(host.boxes[r]->UpperLimit(), " " + std::to_string(p * 1000 + 100 + e) + ".5");
    }
    EXPECT_EQ(a->Vorgaben[16], Vorgabe()) << "rows 17 to 20 are no definition rows";
  }
  EXPECT_EQ(host.boxes[52]->LowerLimit(), " 4163");  // page 4, element 63
}

// Only switch bit 15 (row 16) and input element 31 (row 52) lack a definition. IniLesen leaves
// such a row alone but still sets the limits of its box, here from the old record.
TEST_F(IniLesenTest, ARowWithoutDefinitionKeepsItsRecordAndItsBoxGetsThatRecordsLimits) {
  projekt.Anlegen();
  std::vector<Zeile> zeilen;
  for (int b = 0; b < 15; ++b) zeilen.push_back(Definition("M1", kSchalter[1], b));
  for (int e = 0; e < 31; ++e) zeilen.push_back(Definition("M1", kEingabe[1], e));
  projekt.Einfuegen(zeilen);
  a->Vorgaben[15] = Alt(1, 2);
  a->Vorgaben[51] = Alt(-5, 0.1);
  a->IniLesen();
  EXPECT_EQ(a->Vorgaben[14].offset_or_bitno, 14);
  EXPECT_EQ(a->Vorgaben[15], Alt(1, 2));
  EXPECT_EQ(a->Vorgaben[51], Alt(-5, 0.1));
  EXPECT_EQ(host.boxes[52]->LowerLimit(), "-5");
  EXPECT_EQ(host.boxes[52]->UpperLimit(), " 0.1");
  EXPECT_EQ(host.boxes[51]->UpperLimit(), " 100");
}

TEST_F(IniLesenTest, LimitTextsAreInvariantWithABlankBeforeNonNegativeNumbers) {
  struct Fall {
    double zahl;
    std::string text;  // "" : any text that reads back exactly
  } faelle[] = {{100, " 100"},  {0, " 0"},     {-5, "-5"},     {0.1, " 0.1"},
                {-2.5, "-2.5"}, {1.0 / 3, ""}, {-2.0 / 3, ""}, {1234567.875, " 1234567.875"}};
  projekt.Anlegen();
  std::vector<Zeile> zeilen;
  for (int i = 0; i < static_cast<int>(std::size(faelle)); ++i)
    zeilen.push_back(Definition("M1", kEingabe[1], i, faelle[i].zahl, -faelle[i].zahl));
  projekt.Einfuegen(zeilen);
  a->IniLesen();
  for (int i = 0; i < static_cast<int>(std::size(faelle)); ++i) {
    SCOPED_TRACE(faelle[i].zahl);
    std::string unten = host.boxes[21 + i]->LowerLimit();
    if (!faelle[i].text.empty()) {
      EXPECT_EQ(unten, faelle[i].text);
    }
    EXPECT_EQ(unten[0], faelle[i].zahl < 0 ? '-' : ' ');
    // Neither a decimal comma nor an exponent may appear, so strtod reads the whole text back to
    // the same double.
    EXPECT_EQ(unten.find_first_of(",e"), std::string::npos);
    EXPECT_EQ(std::strtod(unten.c_str(), nullptr), faelle[i].zahl) << unten;
    EXPECT_EQ(std::strtod(host.boxes[21 + i]->UpperLimit().c_str(), nullptr),
              faelle[i].zahl == 0 ? 0 : -faelle[i].zahl);
  }
}

// Both cases give no record count above 0, so IniLesen returns before it touches a row or a box.
// The count of one message box after the second load shows that a database without matching rows
// raises none.
TEST_F(IniLesenTest, NoDefinitionsOrNoDatabaseLeaveThePageAndTheLimitsAlone) {
  for (int r = 1; r <= 60; ++r) a->Vorgaben[static_cast<size_t>(r - 1)] = Alt(r, r + 1);
  auto vorher = a->Vorgaben;

  // No database: one message box, the open is reported.
  a->IniLesen();
  EXPECT_EQ(host.platform.messages,
            std::vector<std::string>{"File '" + projekt.DbPfad() + "' can not be loaded !"});
  EXPECT_EQ(Meldungen(), std::vector<std::string>{"3024 INI_Datenbank_Einlesen"});

  // A database without rows of the machine type.
  projekt.Anlegen();
  projekt.Einfuegen(Definition("M2", kEingabe[1], 0));
  a->IniLesen();
  EXPECT_EQ(host.platform.messages.size(), 1u);
  EXPECT_EQ(a->Vorgaben, vorher);
  EXPECT_EQ(GrenzSchreibzugriffe(), 0u);
}

TEST_F(IniLesenTest, AFailingLimitIsReportedAndTheBoxKeepsIt) {
  projekt.Anlegen();
  projekt.Einfuegen(Definition("M1", kEingabe[1], 0, 3, 4));
  host.boxes[21]->props.Raw("LowerLimit") = std::string(" 1");
  // Only writing the lower limit of box 21 fails. Each limit is set in its own protected step, so
  // the upper limit of the same box and all later boxes are still set.
  host.log.Fail("Wert(21)", "LowerLimit", false, true);
  a->IniLesen();
  EXPECT_EQ(Meldungen(), std::vector<std::string>{"5 IniLesen"});
  EXPECT_EQ(host.boxes[21]->props.Raw("LowerLimit"), Variant(" 1"));
  EXPECT_EQ(host.boxes[21]->UpperLimit(), " 4");
  EXPECT_EQ(host.boxes[22]->LowerLimit(), " 0") << "the loop goes on";
}

TEST_F(IniLesenTest, SaveWritesThePagesEditedDefinitionsBackToTheirRows) {
  AlleSeiten();
  a->Seite = 3;
  a->IniLesen();
  auto vorher = projekt.Tabelle();
  a->Vorgaben[0].Pass = 5;     // switch bit 0 of page 3
  a->Vorgaben[20].Min = -7;    // element 0 of "_kx_input21>"
  a->Vorgaben[51].Max = 0.25;  // element 31
  a->IniSchreiben();
  auto nachher = projekt.Tabelle();
  ASSERT_EQ(nachher.size(), vorher.size());
  std::vector<std::string> geaendert;
  for (size_t i = 0; i < nachher.size(); ++i)
    if (nachher[i] != vorher[i]) geaendert.push_back(nachher[i]);
  // Of all the rows, just the three edited ones differ, and in each only the edited column: Pass
  // 5, Min -7.0 and Max 0.25.
  EXPECT_EQ(geaendert,
            (std::vector<std::string>{
                "165|0|'M1'|'Ch1.M1_T_kx<.mM1_kx_schalter21>'|0|5|2000.0|1001.0|3000.0|1.0|'keep me'",
                "181|0|'M1'|'Ch1.M1_T_kx<.mM1_kx_input21>'|0|3|2100.0|4100.5|-7.0|3100.5|'keep me'",
                "212|0|'M1'|'Ch1.M1_T_kx<.mM1_kx_input21>'|31|3|2131.0|4131.5|3131.0|0.25|'keep me'",
            }));
}

// The database is back in place before the save, so what keeps the edit out is the comparison of
// row ids: the keys of page 2 lead to other database rows than those held in Vorgaben. All 48
// definition rows are left out, yet they give one report.
TEST_F(IniLesenTest, AfterAFailedLoadTheRowsOfTheLastPageAreNeverSavedUnderThisPagesKeys) {
  AlleSeiten();
  a->IniLesen();  // page 1
  NimmMeldungen();
  auto vorher = projekt.Tabelle();
  // The switch to page 2 cannot load: the rows keep page 1's definitions.
  std::filesystem::rename(projekt.DbPfad(), projekt.DbPfad() + ".weg");
  a->Seite = 2;
  a->IniLesen();
  std::filesystem::rename(projekt.DbPfad() + ".weg", projekt.DbPfad());
  EXPECT_EQ(Meldungen(), std::vector<std::string>{"3024 INI_Datenbank_Einlesen"});
  host.platform.messages.clear();

  a->Vorgaben[20].Min = -7;  // row 21 still holds element 0 of "_kx_input1>"
  a->IniSchreiben();

  EXPECT_EQ(projekt.Tabelle(), vorher) << "no page 1 row takes an edit made on page 2";
  EXPECT_EQ(Meldungen(), std::vector<std::string>{"3021 IniSchreiben"});
}

// With no bookmark in any definition row, IniSchreiben returns before it opens the database, so
// the file stays the same byte for byte and no record is loaded.
TEST_F(IniLesenTest, SaveBeforeAnyLoadWritesNothing) {
  projekt.Anlegen();
  projekt.Einfuegen(Definition("M1", kEingabe[1], 0));
  auto vorher = projekt.Datei(projekt.DbPfad());
  a->IniSchreiben();
  EXPECT_EQ(projekt.Datei(projekt.DbPfad()), vorher);
  EXPECT_TRUE(host.platform.messages.empty());
  EXPECT_EQ(modul.INI_Daten_Anzahl, 0);
}

TEST_F(IniLesenTest, TwoControlsOnDifferentMachineTypesEachSaveTheirOwnEdits) {
  projekt.Anlegen();
  const std::string m2 = "Ch1.M2_T_kx<.mM2_kx_input1>";
  projekt.Einfuegen({Definition("M1", kEingabe[1], 0, 1, 10), Definition("M2", m2, 0, 2, 20)});
  Tolvaric& b = Neu("M2");
  a->IniLesen();
  b.IniLesen();  // INI_Daten now holds the definitions of M2
  a->Vorgaben[20].Min = 7;
  a->IniSchreiben();
  b.Vorgaben[20].Max = 9;
  b.IniSchreiben();
  // The second save of this control must write Max alone. Its page row took over the locator of
  // the first save, so the 7 already stored in Min no longer counts as a change.
  a->Vorgaben[20].Max = 70;
  a->IniSchreiben();
  EXPECT_EQ(projekt.Abfrage("SELECT machine_type, var_name, Min, Max FROM PRESET_DEFS ORDER BY rowid"),
            (std::vector<std::string>{"'M1'|'" + kEingabe[1] + "'|7.0|70.0", "'M2'|'" + m2 + "'|2.0|9.0"}));
}

TEST_F(IniLesenTest, AnEditThatCannotReachItsRowAnyMoreIsReported) {
  projekt.Anlegen();
  const std::string m2 = "Ch1.M2_T_kx<.mM2_kx_input1>";
  projekt.Einfuegen({Definition("M1", kEingabe[1], 0, 1, 10), Definition("M2", m2, 0, 2, 20)});
  Tolvaric& b = Neu("M2");
  a->IniLesen();
  b.IniLesen();
  projekt.Sql("DELETE FROM PRESET_DEFS WHERE machine_type = 'M1'");
  a->Vorgaben[20].Min = 7;
  // INI_Daten holds M2, so the save first tries to load M1 again. That brings no records, and the
  // save ends with its one report instead of writing into the rows of M2.
  a->IniSchreiben();
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(testing::ProzedurAus(m[0].text), "IniSchreiben");
  EXPECT_NE(m[0].description.find("machine type 'M1'"), std::string::npos) << m[0].description;
  EXPECT_EQ(projekt.Abfrage("SELECT machine_type, Min, Max FROM PRESET_DEFS"),
            std::vector<std::string>{"'M2'|2.0|20.0"});

  // Within its own load, a row replaced by a tool since is reported by the save.
  b.IniLesen();
  // INI_Daten still counts as the load of M2, so the save does not load again. The changed row is
  // noticed only while writing, hence the report comes from INI_Datenbank_Schreiben and Min stays
  // 2.
  projekt.Sql("UPDATE PRESET_DEFS SET machine_type = 'M3'");
  b.Vorgaben[20].Min = 3;
  b.IniSchreiben();
  EXPECT_EQ(Meldungen(), std::vector<std::string>{"3197 INI_Datenbank_Schreiben"});
  EXPECT_EQ(projekt.Abfrage("SELECT machine_type, Min FROM PRESET_DEFS"),
            std::vector<std::string>{"'M3'|2.0"});
}

}  // namespace
}  // namespace tolvaric
