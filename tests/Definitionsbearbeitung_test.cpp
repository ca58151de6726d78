// Definition editing at password level 5 over a real definition database: key 4, a press on a row, the
// definition input, the save to the SQLite file and the reload on the next page build.
#include <gtest/gtest.h>

#include "pages/SeitenTest.h"
#include "presets/Datenbank_testhilfe.h"
#include "support/Umwandlung.h"

namespace tolvaric::testing {
namespace {

const std::string kSchalter1 = "Ch1.M1_T_kx<.mM1_kx_schalter1>";
const std::string kEingabe1 = "Ch1.M1_T_kx<.mM1_kx_input1>";
const std::string kEingabe2 = "Ch1.M1_T_kx<.mM1_kx_input2>";

class DefinitionsbearbeitungTest : public SeitenTest {
 protected:
  void SetUp() override {
    SeitenTest::SetUp();
    projekt.Anlegen();
    std::vector<Zeile>& zeilen = definitionen;
    // Row r of page 1 (switch bit r - 1, input element r - 21): limits r*10 .. r*10 + 50, level r % 5.
    for (int b = 0; b < 16; ++b)
      zeilen.push_back(Definition("M1", kSchalter1, b, (b + 1) * 10, (b + 1) * 10 + 50, (b + 1) % 5));
    for (int e = 0; e < 32; ++e)
      zeilen.push_back(Definition("M1", kEingabe1, e, (e + 21) * 10, (e + 21) * 10 + 50, (e + 21) % 5));
    for (int e = 32; e < 64; ++e) zeilen.push_back(Definition("M1", kEingabe2, e, 0, 1, 0));
    projekt.Einfuegen(zeilen);
    host.platform.real_files = true;
    host.file_names.root = projekt.root;

    c().EingabeErlaubt = 1;
    c().PasswortStufe = 5;
    c().SwitchNr[0] = 0x0004;  // switch 3 on page 1
    modul.FaktorX = 0.625f;
    host.definition->on_finished = [this] { c().IniEingabe_EingabeFertig(); };
    Zeige(1);
    EXPECT_TRUE(Eigene().empty()) << "showing page 1 reported";
    c().Fußzeile_TasteClick(4);
    EXPECT_TRUE(c().EditierModus);
    vorher = projekt.Tabelle();
  }

  std::string Gespeichert(const std::string& name, int nummer) {
    auto zeilen =
        projekt.Abfrage("SELECT abs_min, abs_max, Min, Max, Pass FROM PRESET_DEFS WHERE var_name = '" + name +
                        "' AND offset_or_bitno = " + std::to_string(nummer));
    return zeilen.size() == 1 ? zeilen[0] : "rows: " + std::to_string(zeilen.size());
  }
  // Rows of the table that differ from the state before the edit.
  std::vector<std::string> Geaendert() {
    std::vector<std::string> jetzt = projekt.Tabelle(), anders;
    for (size_t i = 0; i < jetzt.size(); ++i)
      if (i >= vorher.size() || jetzt[i] != vorher[i]) anders.push_back(jetzt[i]);
    return anders;
  }

  // Reports of the save that name a row changed by another user, as their descriptions.
  std::vector<std::string> Fremdaenderungen() {
    std::vector<std::string> out;
    for (const Report& r : NimmMeldungen())
      if (ProzedurAus(r.text) == "INI_Datenbank_Schreiben" && r.number == 3197) out.push_back(r.description);
    return out;
  }
  static bool Nennt(const std::vector<std::string>& meldungen, const std::string& text) {
    for (const std::string& m : meldungen)
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

  TestProjekt projekt;
  std::vector<Zeile> definitionen;  // as the table holds them, in table order
  std::vector<std::string> vorher;
};

TEST_F(DefinitionsbearbeitungTest, ValueRowLimitsAndLevelAreSavedAndTakenByTheNextLoad) {
  c().Wert_MouseDown(45);

  auto& d = host.definition->props;
  EXPECT_DOUBLE_EQ(d.Raw("Left").RohDouble(), 2085 * 0.625);
  EXPECT_TRUE(d.Raw("Grenzen").RohBool());
  EXPECT_EQ(d.Raw("AbsMin").RohDouble(), -550);
  EXPECT_EQ(d.Raw("AbsMax").RohDouble(), 1500);
  EXPECT_EQ(d.Raw("Min").RohDouble(), 450);
  EXPECT_EQ(d.Raw("Max").RohDouble(), 500);
  EXPECT_EQ(d.Raw("Pass"), Variant(int16_t{0}));
  EXPECT_TRUE(Freigegeben().empty());
  EXPECT_FALSE(Box(46).props.Raw("Enabled").RohBool());

  std::string warum;
  EXPECT_FALSE(host.definition->Take(-551, 500, 3, &warum));  // below the absolute bound
  EXPECT_EQ(Geaendert(), std::vector<std::string>{});
  EXPECT_TRUE(d.Raw("Active").RohBool());
  c().IniEingabe_LostFocus();
  EXPECT_TRUE(d.Raw("HasFocus").RohBool());

  ASSERT_TRUE(host.definition->Take(-500.25, 1499, 3, &warum)) << warum;

  EXPECT_EQ(Gespeichert(kEingabe1, 24), "-550.0|1500.0|-500.25|1499.0|3");
  EXPECT_EQ(Geaendert().size(), 1u) << "only the opened row is saved";
  EXPECT_EQ(c().Vorgaben[44].Min, -500.25);
  EXPECT_EQ(c().Vorgaben[44].Max, 1499);
  EXPECT_EQ(c().Vorgaben[44].Pass, 3);
  EXPECT_FALSE(d.Raw("Active").RohBool());
  EXPECT_FALSE(d.Raw("Visible").RohBool());
  // Rendered again and the footer enabled, editing mode still on.
  EXPECT_TRUE(Box(46).props.Raw("Enabled").RohBool());
  EXPECT_EQ(Freigegeben(), (std::set<int>{4, 6, 11}));
  EXPECT_EQ(host.footer->key(4).colour, kGruenTaste);
  EXPECT_FALSE(c().WerteGeaendert);
  EXPECT_TRUE(host.log.VariableWrites().empty());
  // The box holds the new limits at once, and the next load of the definitions gives the same.
  EXPECT_EQ(Box(45).LowerLimit(), "-500.25");
  EXPECT_EQ(Box(45).UpperLimit(), " 1499");
  c().Fußzeile_TasteClick(6);
  c().Fußzeile_TasteClick(5);
  EXPECT_EQ(Box(45).LowerLimit(), "-500.25");
  EXPECT_EQ(Box(45).UpperLimit(), " 1499");
  EXPECT_TRUE(Eigene().empty());
}

TEST_F(DefinitionsbearbeitungTest, SwitchRowSavesOnlyItsLevel) {
  c().Schalter_SchalterGedrückt(3);

  auto& d = host.definition->props;
  EXPECT_DOUBLE_EQ(d.Raw("Left").RohDouble(), 6000);
  EXPECT_FALSE(d.Raw("Grenzen").RohBool());
  EXPECT_EQ(d.Raw("Min").RohDouble(), 30);
  EXPECT_EQ(d.Raw("Pass"), Variant(int16_t{3}));
  EXPECT_EQ(c().SchalterWort[0], WortVon(1)) << "editing toggles nothing";

  ASSERT_TRUE(host.definition->Take(-1, 1e9, 5));

  EXPECT_EQ(Gespeichert(kSchalter1, 2), "-970.0|1080.0|30.0|80.0|5");
  EXPECT_EQ(Geaendert().size(), 1u);
  for (int r = 1; r <= 60; ++r) EXPECT_FALSE(c().ZeileGeaendert[r - 1]) << "row " << r;
  EXPECT_FALSE(c().WerteGeaendert);
}

TEST_F(DefinitionsbearbeitungTest, LeavingEditingModeMakesAPressAValueEntryAgain) {
  c().Fußzeile_TasteClick(4);
  EXPECT_FALSE(c().EditierModus);
  EXPECT_EQ(host.footer->key(4).colour, kGrau);

  c().Wert_MouseDown(45);

  EXPECT_TRUE(host.mask->props.Raw("Active").RohBool());
  EXPECT_FALSE(host.definition->props.Raw("Active").RohBool());
  EXPECT_TRUE(c().ZeileGeaendert[44]);
}

TEST_F(DefinitionsbearbeitungTest, ASaveAfterAnotherToolRewroteTheTablePutsNoDefinitionOnAnotherRow) {
  // Elements 0..31 of page 1 share one var_name; a rewrite of the table moves keys to other rowids.
  auto importieren = [&](const std::vector<Zeile>& neu) {
    projekt.Sql("DELETE FROM PRESET_DEFS");  // as tolvaric-presets import does
    projekt.Einfuegen(neu);
  };
  struct Fall {
    const char* was;
    std::function<void()> umschreiben;
    bool gespeichert;     // the edited row (element 24, box 45) still holds its key
    std::string ersetzt;  // a key the reports must name
  };
  const Fall faelle[] = {
      {"import replacing one key",
       [&] {
         auto neu = definitionen;
         neu[16 + 5].offset_or_bitno = int32_t{60};
         importieren(neu);
       },
       true, "number 5"},
      {"import without one row",
       [&] {
         auto neu = definitionen;
         neu.erase(neu.begin() + 16 + 5);
         importieren(neu);
       },
       false, "number 24"},
      {"delete and VACUUM", [&] { projekt.Sql("DELETE FROM PRESET_DEFS WHERE rowid = 1; VACUUM"); }, false,
       "number 24"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    importieren(definitionen);
    Zeige(1);
    f.umschreiben();
    const std::vector<std::string> umgeschrieben = projekt.Tabelle();

    c().Wert_MouseDown(45);
    ASSERT_TRUE(host.definition->Take(400, 600, 4));

    const auto meldungen = Fremdaenderungen();
    EXPECT_TRUE(Nennt(meldungen, f.ersetzt)) << ::testing::PrintToString(meldungen);
    EXPECT_TRUE(Nennt(meldungen, "replaced")) << ::testing::PrintToString(meldungen);
    std::vector<std::string> erwartet = umgeschrieben;
    if (f.gespeichert) {
      EXPECT_EQ(Gespeichert(kEingabe1, 24), "-550.0|1500.0|400.0|600.0|4");
      for (std::string& z : erwartet)
        if (z.find("|'" + kEingabe1 + "'|24|") != std::string::npos)
          z = projekt.Abfrage("SELECT rowid, * FROM PRESET_DEFS WHERE var_name = '" + kEingabe1 +
                              "' AND offset_or_bitno = 24")[0];
    }
    EXPECT_EQ(projekt.Tabelle(), erwartet);
  }
}

TEST_F(DefinitionsbearbeitungTest, SavedLimitsHoldForTheNextEntryWithoutAPageChange) {
  host.mask->on_change = [this] { c().Eingabemaske_EingabeAenderung(); };
  host.mask->on_finished = [this] { c().Eingabemaske_Eingabefertig(); };
  // Box 45 starts with the limits 450 .. 500 of its definition.
  struct Fall {
    const char* was;
    double min, max;
    double drueber, drin;  // an entry the new limits refuse, one they take
  } faelle[] = {
      {"narrowed", 450, 470, 470.5, 470},
      {"widened", 400, 600, 399, 550},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    if (!c().EditierModus) c().Fußzeile_TasteClick(4);
    ASSERT_TRUE(c().EditierModus);
    c().Wert_MouseDown(45);
    ASSERT_TRUE(host.definition->props.Raw("Active").RohBool());
    std::string warum;
    ASSERT_TRUE(host.definition->Take(f.min, f.max, 4, &warum)) << warum;
    EXPECT_EQ(host.boxes[45]->props.Raw("LowerLimit").RohText(), GrenzText(f.min));
    EXPECT_EQ(host.boxes[45]->props.Raw("UpperLimit").RohText(), GrenzText(f.max));

    c().Fußzeile_TasteClick(4);  // editing off, on the same page
    ASSERT_FALSE(c().EditierModus);
    c().Wert_MouseDown(45);
    ASSERT_TRUE(host.mask->props.Raw("Active").RohBool());
    EXPECT_FALSE(host.mask->Enter(f.drueber, &warum));
    EXPECT_NE(warum.find("outside the limits"), std::string::npos) << warum;
    EXPECT_TRUE(host.mask->Enter(f.drin, &warum)) << warum;
    host.mask->Finish();
    c().Fußzeile_TasteClick(11);  // ESC: the entry is discarded, nothing is written
    EXPECT_FALSE(c().OkEscAktiv);
    EXPECT_TRUE(host.log.VariableWrites().empty());
  }
}

TEST_F(DefinitionsbearbeitungTest, AnotherToolsChangeToAColumnThisControlDidNotChangeIsKept) {
  // While the operator edits element 24 (box 45), another connection changes element 10 and a column of
  // element 24 that the operator does not edit.
  const std::string wo = " WHERE var_name = '" + kEingabe1 + "' AND offset_or_bitno = ";
  projekt.Sql("UPDATE PRESET_DEFS SET Max = 999, Pass = 4" + wo + "10");
  projekt.Sql("UPDATE PRESET_DEFS SET abs_max = 1600" + wo + "24");
  vorher = projekt.Tabelle();

  c().Wert_MouseDown(45);
  ASSERT_TRUE(host.definition->Take(400, 600, 4));

  EXPECT_EQ(Gespeichert(kEingabe1, 10), "-690.0|1360.0|310.0|999.0|4");
  EXPECT_EQ(Gespeichert(kEingabe1, 24), "-550.0|1600.0|400.0|600.0|4");
  EXPECT_EQ(Geaendert().size(), 1u);
  const auto meldungen = Fremdaenderungen();
  ASSERT_EQ(meldungen.size(), 2u) << ::testing::PrintToString(meldungen);
  EXPECT_TRUE(Nennt(meldungen, "number 10")) << meldungen[0];
  EXPECT_TRUE(Nennt(meldungen, "Max, Pass")) << meldungen[0];
  EXPECT_TRUE(Nennt(meldungen, "number 24")) << meldungen[1];

  // The saved row counts as loaded with what was saved: the other tool now changes its Min, and the next
  // save (of element 25) keeps that and the earlier changes, and reports both rows again.
  projekt.Sql("UPDATE PRESET_DEFS SET Min = 410" + wo + "24");
  c().Wert_MouseDown(46);
  ASSERT_TRUE(host.definition->Take(460, 470, 1));
  EXPECT_EQ(Gespeichert(kEingabe1, 10), "-690.0|1360.0|310.0|999.0|4");
  EXPECT_EQ(Gespeichert(kEingabe1, 24), "-550.0|1600.0|410.0|600.0|4");
  EXPECT_EQ(Gespeichert(kEingabe1, 25), "-540.0|1510.0|460.0|470.0|1");
  const auto danach = Fremdaenderungen();
  ASSERT_EQ(danach.size(), 2u) << ::testing::PrintToString(danach);
  EXPECT_TRUE(Nennt(danach, "(abs_max, Min)")) << ::testing::PrintToString(danach);
}

}  // namespace
}  // namespace tolvaric::testing
