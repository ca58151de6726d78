// A read that fails before a write: nothing that was not read reaches the controller, each failure is
// reported under the procedure that met it, and the rest of the work still runs.
#include <gtest/gtest.h>

#include "pages/SeitenTest.h"

namespace tolvaric::testing {
namespace {

class LesefehlerTest : public SeitenTest {
 protected:
  void Unlesbar(const std::string& name) { host.log.Fail("Variable", name, true, false); }
  void Lesbar(const std::string& name) { host.log.Heal("Variable", name); }

  // The operator's work is still pending and OK / ESC are armed for another try.
  void ErwarteOffen() {
    EXPECT_TRUE(c().WerteGeaendert);
    ErwarteOkEscScharf();
    EXPECT_EQ(host.variables.values[AenderungsflagName("M1")], Variant(int16_t{0}));
  }
  // Descriptions of the WerteSchreiben reports, which must name what was not written.
  static std::vector<std::string> Beschreibungen(const std::vector<Report>& meldungen) {
    std::vector<std::string> out;
    for (const Report& r : meldungen) out.push_back(ProzedurAus(r.text) + ": " + r.description);
    return out;
  }
};

TEST_F(LesefehlerTest, UnreadWordOfAnotherPageIsNotWrittenAndTheRestGoesThrough) {
  Seiten(4);
  Zeige(3);
  Eingabe(1, Variant(7.0));
  const std::string wort1 = SchalterwortName("M1", 1);
  Unlesbar(wort1);
  c().WerteSchreiben();

  EXPECT_EQ(host.log.VariableWrites(),
            (std::vector<std::string>{SchalterwortName("M1", 2), SchalterwortName("M1", 3),
                                      SchalterwortName("M1", 4), EingabeblockName("M1", 3),
                                      AenderungsflagName("M1")}));
  auto meldungen = Eigene();
  ASSERT_EQ(meldungen.size(), 2u) << ::testing::PrintToString(Beschreibungen(meldungen));
  EXPECT_EQ(ProzedurAus(meldungen[0].text), "WerteLesen");
  EXPECT_EQ(ProzedurAus(meldungen[1].text), "WerteSchreiben");
  EXPECT_NE(meldungen[1].description.find(wort1), std::string::npos) << meldungen[1].description;
  // The copy keeps the last good word, marked as not read.
  EXPECT_EQ(c().SchalterWort[0], WortVon(1));
  EXPECT_FALSE(c().SchalterWortGueltig[0]);
  // Page 1 carries no change of the operator: the changes of page 3 reached the controller.
  EXPECT_FALSE(c().WerteGeaendert);
  EXPECT_EQ(host.variables.values[AenderungsflagName("M1")], Variant(int16_t{1}));
}

TEST_F(LesefehlerTest, UnreadWordOfTheCurrentPageIsNotWrittenAndTheOperatorsWorkStaysPending) {
  c().SwitchNr[2] = 0xFF;  // page 2: switches 1..8
  Zeige(2);
  Umschalten(3);
  const std::string wort2 = SchalterwortName("M1", 2);
  Unlesbar(wort2);
  c().WerteSchreiben();

  // Nothing of page 2 reaches the controller: neither its word nor its block.
  EXPECT_EQ(host.log.VariableWrites(), (std::vector<std::string>{SchalterwortName("M1", 1)}));
  auto meldungen = Eigene();
  ASSERT_EQ(meldungen.size(), 4u) << ::testing::PrintToString(Beschreibungen(meldungen));
  EXPECT_EQ(ProzedurAus(meldungen[0].text), "WerteLesen");
  EXPECT_EQ(ProzedurAus(meldungen[1].text), "WerteSchreiben");
  EXPECT_NE(meldungen[1].description.find(wort2), std::string::npos);
  EXPECT_EQ(ProzedurAus(meldungen[2].text), "WerteSchreiben");
  EXPECT_NE(meldungen[2].description.find(EingabeblockName("M1", 2)), std::string::npos);
  EXPECT_EQ(ProzedurAus(meldungen[3].text), "WerteSchreiben");
  EXPECT_NE(meldungen[3].description.find(AenderungsflagName("M1")), std::string::npos);
  ErwarteOffen();
  EXPECT_TRUE(c().ZeileGeaendert[2]);
  // Neither the operator's bit nor the other bits were lost to the failed read.
  EXPECT_EQ(c().SchalterWort[1], WortVon(2) ^ 0x4);
  EXPECT_EQ(Sw(3).props.Raw("State"), Variant(int32_t{(WortVon(2) ^ 0x4) & 0x4}));
  EXPECT_EQ(Sw(1).props.Raw("State"), Variant(int32_t{WortVon(2) & 0x1}));

  // Once the word reads again, OK writes the operator's bit merged with the controller's word.
  Lesbar(wort2);
  host.variables.values[wort2] = Variant(WortVon(2) | 0x80);
  c().WerteLesen(true);
  EXPECT_TRUE(c().SchalterWortGueltig[1]);
  host.log.Clear();
  c().WerteSchreiben();
  EXPECT_EQ(Geschrieben(wort2), Variant(int32_t{(WortVon(2) | 0x80) ^ 0x4}));
  EXPECT_EQ(host.variables.values[AenderungsflagName("M1")], Variant(int16_t{1}));
  EXPECT_FALSE(c().WerteGeaendert);
  EXPECT_FALSE(c().ZeileGeaendert[2]);
}

TEST_F(LesefehlerTest, UnreadInputBlockIsNotWrittenAndTheValuesStayPending) {
  c().OutputNr[0] = 0x8000;  // slot 16 is an output box
  Zeige(1);
  Eingabe(5, Variant(77.5));
  const std::string block = EingabeblockName("M1", 1);
  Unlesbar(block);
  // The rest of the page is still refreshed from the controller.
  host.variables.values[AusgabeblockName("M1", 1)].Element(15) = Variant(int32_t{31415});
  c().WerteSchreiben();

  // Page 1's word goes with its block: only page 2's word is written.
  EXPECT_EQ(host.log.VariableWrites(), (std::vector<std::string>{SchalterwortName("M1", 2)}));
  auto meldungen = Eigene();
  ASSERT_EQ(meldungen.size(), 5u) << ::testing::PrintToString(Beschreibungen(meldungen));
  EXPECT_EQ(ProzedurAus(meldungen[0].text), "WerteLesen");  // once, not once per box
  for (int i = 1; i < 5; ++i) EXPECT_EQ(ProzedurAus(meldungen[i].text), "WerteSchreiben");
  EXPECT_NE(meldungen[2].description.find(block), std::string::npos);
  EXPECT_NE(meldungen[3].description.find(SchalterwortName("M1", 1)), std::string::npos);
  EXPECT_NE(meldungen[4].description.find(AenderungsflagName("M1")), std::string::npos);
  ErwarteOffen();
  EXPECT_TRUE(c().ZeileGeaendert[24]);
  EXPECT_EQ(Box(25).props.Raw("Value"), Variant(77.5));
  EXPECT_EQ(Box(25).props.Raw("TextColour"), Variant(int32_t{kGruenText}));
  EXPECT_EQ(Box(36).props.Raw("Value"), Variant(int32_t{31415}));
  EXPECT_EQ(Box(21).props.Raw("Value"), Variant(EingabeWert(1, 0)));  // kept, not emptied

  Lesbar(block);
  host.log.Clear();
  c().WerteSchreiben();
  Variant erwartet = Block(EingabeWert, 1);
  erwartet.Element(4) = Variant(77.5);
  EXPECT_EQ(Geschrieben(block), erwartet);
  EXPECT_EQ(host.variables.values[AenderungsflagName("M1")], Variant(int16_t{1}));
  EXPECT_FALSE(c().WerteGeaendert);
  EXPECT_FALSE(c().ZeileGeaendert[24]);
}

TEST_F(LesefehlerTest, WriteThatCannotBeMadeKeepsTheChangesPending) {
  // Switches cover every value row but slots 19 and 20 (switch 10 is not shown).
  c().SwitchNr[0] = 0xFF;
  c().SwitchNr[1] = 0xFD;
  struct Fall {
    const char* was;
    std::function<void()> stoerung;
    std::vector<std::string> schreibversuche;
    std::vector<std::string> prozeduren;
  };
  const std::string w1 = SchalterwortName("M1", 1), w2 = SchalterwortName("M1", 2);
  const std::string block = EingabeblockName("M1", 1), flag = AenderungsflagName("M1");
  const Fall faelle[] = {
      // A block that cannot be written whole keeps the page's word back as well.
      {"block is no array",
       [&] { host.variables.values[block] = Variant(int16_t{5}); },
       {w2},
       {"WerteLesen", "WerteSchreiben", "WerteSchreiben", "WerteSchreiben"}},
      {"element beyond the block's end",
       [&] { host.variables.values[block] = Block(EingabeWert, 1, 19); },
       {w2},
       {"WerteSchreiben", "WerteSchreiben", "WerteSchreiben", "WerteSchreiben"}},
      // What reached the controller without the flag is put back as read; a block whose write failed
      // too, since part of it may have arrived (here its put back fails as well, and says so).
      {"block write fails",
       [&] { host.log.Fail("Variable", block, false, true); },
       {w1, w2, block, w1, block},
       {"WerteSchreiben", "WerteSchreiben", "WerteSchreiben", "WerteSchreiben", "WerteSchreiben"}},
      {"change flag write fails",
       [&] { host.log.Fail("Variable", flag, false, true); },
       {w1, w2, block, flag, w1, block},
       {"WerteSchreiben", "WerteSchreiben"}},
      {"current page's word write fails",
       [&] { host.log.Fail("Variable", w1, false, true); },
       {w1, w2},
       {"WerteSchreiben", "WerteSchreiben", "WerteSchreiben"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    Controller();
    Zeige(1);
    Eingabe(20, Variant(8.0));
    f.stoerung();
    const Variant block_vorher = host.variables.values[block];
    c().WerteSchreiben();
    EXPECT_EQ(host.log.VariableWrites(), f.schreibversuche);
    EXPECT_EQ(EigeneProzeduren(), f.prozeduren);
    // The controller holds its own values, not the entry.
    EXPECT_EQ(host.variables.values[block], block_vorher);
    EXPECT_EQ(host.variables.values[w1], Variant(WortVon(1)));
    ErwarteOffen();
    EXPECT_TRUE(c().ZeileGeaendert[39]);
    EXPECT_EQ(Box(40).props.Raw("TextColour"), Variant(int32_t{kGruenText}));
    for (const std::string& name : {block, flag, w1}) Lesbar(name);
    c().WerteGeaendert = false;
    c().OkEscAktiv = false;
    c().ZeileGeaendert.fill(false);
    host.log.Clear();
  }
}

TEST_F(LesefehlerTest, PutBackIsReportedOnlyForTheWritesThatWentThrough) {
  c().SwitchNr[0] = 0xFF;
  c().SwitchNr[1] = 0xFD;
  const std::string w1 = SchalterwortName("M1", 1), block = EingabeblockName("M1", 1);
  const std::string flag = AenderungsflagName("M1");
  struct Fall {
    const char* was;
    std::vector<std::string> versagt;  // fail from the flag's write on
    std::string zurueck;               // the put-back report, "": none
    std::string nicht_zurueck;         // the report of what could not be put back, "": none
  };
  const std::string wort = "Switch word '" + w1 + "'", blk = "input block '" + block + "'";
  const Fall faelle[] = {
      {"the link is gone after the block",
       {flag, w1, block},
       "",
       wort + " and " + blk + " could not be put back"},
      {"only the word is refused",
       {flag, w1},
       "Input block '" + block + "' was put back",
       wort + " could not be put back"},
      {"both go back", {flag}, wort + " and " + blk + " were put back", ""},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    Controller();
    Zeige(1);
    Eingabe(20, Variant(8.0));
    // The flag's write fails, and so do the writes after it, as when the link drops inside the OK.
    host.log.on_call = [&](const Call& call) {
      if (call.property == flag && call.access == Access::Write)
        for (const std::string& name : f.versagt) host.log.Fail("Variable", name, false, true);
    };
    host.log.Fail("Variable", flag, false, true);
    c().WerteSchreiben();
    host.log.on_call = nullptr;
    std::vector<std::string> texte = Beschreibungen(Eigene());
    auto gemeldet = [&](const std::string& teil) {
      return std::any_of(texte.begin(), texte.end(),
                         [&](const std::string& t) { return t.find(teil) != std::string::npos; });
    };
    EXPECT_EQ(!f.zurueck.empty(), gemeldet("put back as read from the controller, without the changes"))
        << ::testing::PrintToString(texte);
    if (!f.zurueck.empty()) {
      EXPECT_TRUE(gemeldet(f.zurueck)) << ::testing::PrintToString(texte);
    }
    EXPECT_EQ(!f.nicht_zurueck.empty(), gemeldet("could not be put back")) << ::testing::PrintToString(texte);
    if (!f.nicht_zurueck.empty()) {
      EXPECT_TRUE(gemeldet(f.nicht_zurueck)) << ::testing::PrintToString(texte);
    }
    ErwarteOffen();
    for (const std::string& name : {block, flag, w1}) Lesbar(name);
    c().WerteGeaendert = false;
    c().OkEscAktiv = false;
    c().ZeileGeaendert.fill(false);
    host.log.Clear();
  }
}

TEST_F(LesefehlerTest, OperatorPressesOkAgainOnceTheBlockReadsAgain) {
  c().EingabeErlaubt = 1;
  host.mask->on_change = [&] { c().Eingabemaske_EingabeAenderung(); };
  host.mask->on_finished = [&] { c().Eingabemaske_Eingabefertig(); };
  Zeige(1);
  c().Wert_MouseDown(25);
  ASSERT_TRUE(host.mask->Enter(Variant(77.5)));
  host.mask->Finish();
  const std::string block = EingabeblockName("M1", 1);
  Unlesbar(block);
  host.log.Clear();

  c().Fußzeile_TasteClick(10);
  EXPECT_EQ(host.log.VariableWrites(), (std::vector<std::string>{SchalterwortName("M1", 2)}));
  ErwarteOffen();
  EXPECT_FALSE(host.footer->key(6).enabled);  // no paging away from the pending entry
  EXPECT_EQ(Box(25).props.Raw("Value"), Variant(77.5));
  EXPECT_EQ(Box(25).props.Raw("TextColour"), Variant(int32_t{kGruenText}));
  EXPECT_EQ(EigeneProzeduren(), (std::vector<std::string>{"WerteLesen", "WerteSchreiben", "WerteSchreiben",
                                                          "WerteSchreiben", "WerteSchreiben"}));

  Lesbar(block);
  c().Fußzeile_TasteClick(10);
  EXPECT_EQ(host.variables.values[block].Element(4), Variant(77.5));
  EXPECT_EQ(host.variables.values[AenderungsflagName("M1")], Variant(int16_t{1}));
  EXPECT_FALSE(c().OkEscAktiv);
  EXPECT_FALSE(c().WerteGeaendert);
  EXPECT_TRUE(host.footer->key(6).enabled);
  EXPECT_EQ(Box(25).props.Raw("TextColour"), Variant(int32_t{kSchwarz}));
}

TEST_F(LesefehlerTest, FailedWriteWithoutPendingChangesEnablesTheFooterAsUsual) {
  Zeige(1);
  Unlesbar(EingabeblockName("M1", 1));
  c().WerteSchreiben();
  EXPECT_EQ(host.log.VariableWrites(), (std::vector<std::string>{SchalterwortName("M1", 2)}));
  EXPECT_EQ(EigeneProzeduren().size(), 5u);
  EXPECT_FALSE(c().WerteGeaendert);
  EXPECT_FALSE(c().OkEscAktiv);
  EXPECT_EQ(host.footer->key(10).picture, c().Tasten[9].Bild);
}

TEST_F(LesefehlerTest, AfterAFailedOkEscLeavesNothingOfTheDiscardedEntryInTheController) {
  // Page 2: switches 1..4 cover slots 1..8; the operator enters into slot 10 (box 30, element 41) and
  // toggles switch 2, OK fails, ESC discards. Then the operator enters into slot 12 and OK goes through.
  c().EingabeErlaubt = 1;
  c().SwitchNr[2] = 0x0F;
  host.mask->on_change = [&] { c().Eingabemaske_EingabeAenderung(); };
  host.mask->on_finished = [&] { c().Eingabemaske_Eingabefertig(); };
  const std::string wort = SchalterwortName("M1", 2), block = EingabeblockName("M1", 2);
  const std::string flag = AenderungsflagName("M1");
  struct Fall {
    const char* was;
    bool lesen, schreiben;  // which access fails
    std::string name;
  };
  const Fall faelle[] = {
      {"page's word cannot be read", true, false, wort},
      {"page's word cannot be written", false, true, wort},
      {"block cannot be written", false, true, block},
      {"change flag cannot be written", false, true, flag},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    Controller();
    host.variables.values[wort] = Variant(int32_t{-0x10000 + 0x5});
    Zeige(1);
    Zeige(2);
    c().Wert_MouseDown(30);
    ASSERT_TRUE(host.mask->Enter(Variant(-42.0)));
    host.mask->Finish();
    c().Schalter_SchalterGedrückt(2);
    host.log.Fail("Variable", f.name, f.lesen, f.schreiben);
    c().Fußzeile_TasteClick(10);
    EXPECT_FALSE(Eigene().empty());
    ErwarteOffen();

    host.log.Heal("Variable", f.name);
    c().Fußzeile_TasteClick(11);
    // The controller holds what it held before the OK, and the screen shows that.
    EXPECT_EQ(host.variables.values[block], Block(EingabeWert, 1));
    EXPECT_EQ(host.variables.values[wort], Variant(int32_t{-0x10000 + 0x5}));
    EXPECT_EQ(host.variables.values[flag], Variant(int16_t{0}));
    EXPECT_EQ(Box(30).props.Raw("Value"), Variant(EingabeWert(1, 41)));
    EXPECT_EQ(Sw(2).props.Raw("State"), Variant(int32_t{0}));

    c().Wert_MouseDown(32);
    ASSERT_TRUE(host.mask->Enter(Variant(7.5)));
    host.mask->Finish();
    c().Fußzeile_TasteClick(10);
    Variant erwartet = Block(EingabeWert, 1);
    erwartet.Element(43) = Variant(7.5);
    EXPECT_EQ(host.variables.values[block], erwartet);
    EXPECT_EQ(host.variables.values[wort], Variant(int32_t{-0x10000 + 0x5}));
    EXPECT_EQ(host.variables.values[flag], Variant(int16_t{1}));
    EXPECT_TRUE(Eigene().empty());
    host.log.Clear();
  }
}

}  // namespace
}  // namespace tolvaric::testing
