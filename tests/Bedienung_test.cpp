// An operator's sessions on a shown page: value entry with OK and ESC, switches, page keys and the
// cyclic refresh, over the in-memory host with the mask's events wired to the control.
#include <gtest/gtest.h>

#include "pages/SeitenTest.h"

namespace tolvaric::testing {
namespace {

class BedienungTest : public SeitenTest {
 protected:
  void SetUp() override {
    SeitenTest::SetUp();
    c().EingabeErlaubt = 1;
    c().Tasten[9].Bild = "M1\\Taste10.gif";
    modul.FaktorX = 0.625f;  // 800 pixels
    host.mask->props.Raw("Width") = 2500.0;
    host.mask->on_change = [this] { c().Eingabemaske_EingabeAenderung(); };
    host.mask->on_finished = [this] { c().Eingabemaske_Eingabefertig(); };
    // Page 1: switch 1 in the left column (covers boxes 21, 22), box 37 shows output.
    c().SwitchNr[0] = 0x0001;
    c().OutputNr[1] = 0x0001;
    // Page 2: switches 1 to 3.
    c().SwitchNr[2] = 0x0007;
    host.variables.values[SchalterwortName("M1", 2)] = Variant(int32_t{5});
    Zeige(1);
    EXPECT_TRUE(Eigene().empty()) << "showing page 1 reported";  // definition reports: no database here
  }

  // Keys 10 and 11 in their idle look for machine 1.
  void ErwarteLeerlauf() {
    EXPECT_FALSE(c().OkEscAktiv);
    EXPECT_EQ(host.footer->key(10).picture, "M1\\Taste10.gif");
    EXPECT_EQ(host.footer->key(11).picture, "Standard\\F_Exit_1280.gif");
    EXPECT_EQ(host.footer->key(10).text_number, 1110);
    EXPECT_EQ(host.footer->key(11).text_number, 1111);
    EXPECT_FALSE(host.footer->key(10).enabled);  // not configured for this machine
    EXPECT_TRUE(host.footer->key(11).enabled);
    EXPECT_TRUE(host.footer->key(6).enabled);
    EXPECT_FALSE(c().WerteGeaendert);
    for (int r = 1; r <= 60; ++r) EXPECT_FALSE(c().ZeileGeaendert[r - 1]) << "row " << r;
  }
  // OK and ESC armed, every other key disabled.
  void ErwarteScharf() {
    ErwarteOkEscScharf();
    EXPECT_EQ(Freigegeben(), (std::set<int>{10, 11}));
  }

  // The operator enters `wert` into box r: press, type, finish.
  void Eingeben(int16_t r, double wert) {
    c().Wert_MouseDown(r);
    std::string warum;
    ASSERT_TRUE(host.mask->Enter(wert, &warum)) << warum;
    host.mask->Finish();
  }

  std::vector<std::string> VariablenGeschrieben() const { return host.log.VariableWrites(); }
};

TEST_F(BedienungTest, EntryAcceptedWithOkIsWrittenOnceAndTheFooterGoesIdle) {
  Box(40).props.Raw("LowerLimit") = " 0";
  Box(40).props.Raw("UpperLimit") = " 5000";

  c().Wert_MouseDown(40);
  EXPECT_DOUBLE_EQ(host.mask->props.Raw("Left").RohDouble(), 3500);
  std::string warum;
  EXPECT_FALSE(host.mask->Enter(5001.0, &warum));  // the mask holds the box's limits
  ASSERT_TRUE(host.mask->Enter(1234.0, &warum)) << warum;
  host.mask->Finish();

  EXPECT_FALSE(host.mask->props.Raw("Active").RohBool());
  EXPECT_EQ(Box(40).props.Raw("TextColour").RohGanz(), kGruenText);  // kept through the re-rendering
  EXPECT_TRUE(Box(40).props.Raw("Enabled").RohBool());
  ErwarteScharf();
  EXPECT_TRUE(VariablenGeschrieben().empty());

  c().Fußzeile_TasteClick(10);

  EXPECT_EQ(VariablenGeschrieben(),
            (std::vector<std::string>{SchalterwortName("M1", 1), SchalterwortName("M1", 2),
                                      EingabeblockName("M1", 1), AenderungsflagName("M1")}));
  Variant block = Geschrieben(EingabeblockName("M1", 1));
  ASSERT_TRUE(block.IstFeld());
  EXPECT_EQ(block.Element(19), Variant(1234.0));
  EXPECT_EQ(block.Element(18), Variant(EingabeWert(1, 18)));
  EXPECT_EQ(Geschrieben(AenderungsflagName("M1")), Variant(int16_t{1}));
  ErwarteLeerlauf();
  EXPECT_EQ(Box(40).props.Raw("TextColour").RohGanz(), kSchwarz);

  host.log.Clear();
  c().Fußzeile_TasteClick(10);  // not armed any more
  c().Fußzeile_TasteClick(11);
  EXPECT_TRUE(host.log.Writes().empty());
}

TEST_F(BedienungTest, EntryDiscardedWithEscReadsTheControllerBack) {
  Eingeben(25, 77.5);
  ErwarteScharf();
  EXPECT_DOUBLE_EQ(host.mask->props.Raw("Left").RohDouble(), 6000);
  host.log.Clear();

  c().Fußzeile_TasteClick(11);

  EXPECT_TRUE(VariablenGeschrieben().empty());
  EXPECT_EQ(Box(25).props.Raw("Value"), Variant(EingabeWert(1, 4)));
  EXPECT_EQ(Box(25).props.Raw("TextColour").RohGanz(), kSchwarz);
  ErwarteLeerlauf();
}

TEST_F(BedienungTest, OkOrEscWhileTheMaskIsOpenDoNothingAndOkWritesTheEntryOnTheScreen) {
  // The mask's change event arms OK and ESC while the mask is still open.
  for (int16_t taste : {11, 10}) {
    SCOPED_TRACE("key " + std::to_string(taste) + " while the mask is open");
    Controller();
    Zeige(1);
    c().Wert_MouseDown(40);
    ASSERT_TRUE(host.mask->Enter(-42.0));
    c().Fußzeile_TasteClick(taste);
    EXPECT_TRUE(VariablenGeschrieben().empty());
    EXPECT_TRUE(c().OkEscAktiv);
    EXPECT_TRUE(c().ZeileGeaendert[39]);
    EXPECT_EQ(Box(40).props.Raw("Value"), Variant(-42.0));
    ASSERT_TRUE(host.mask->Enter(50.0));
    host.mask->Finish();
    ErwarteScharf();

    c().Fußzeile_TasteClick(10);  // the mask is closed: OK writes what the screen shows
    Variant erwartet = Block(EingabeWert, 1);
    erwartet.Element(19) = Variant(50.0);
    EXPECT_EQ(host.variables.values[EingabeblockName("M1", 1)], erwartet);
    EXPECT_EQ(host.variables.values[AenderungsflagName("M1")], Variant(int16_t{1}));
    ErwarteLeerlauf();
    host.log.Clear();
  }
}

TEST_F(BedienungTest, OkAndEscAreIgnoredWhileTheDefinitionInputIsOpen) {
  Eingeben(25, 77.5);
  host.definition->SetActive(true);
  host.log.Clear();
  for (int16_t taste : {10, 11}) c().Fußzeile_TasteClick(taste);
  EXPECT_TRUE(VariablenGeschrieben().empty());
  EXPECT_TRUE(c().OkEscAktiv);
  EXPECT_TRUE(c().WerteGeaendert);
  EXPECT_EQ(Box(25).props.Raw("Value"), Variant(77.5));
  host.definition->SetActive(false);
  c().Fußzeile_TasteClick(11);  // closed again: ESC discards as before
  EXPECT_EQ(Box(25).props.Raw("Value"), Variant(EingabeWert(1, 4)));
  ErwarteLeerlauf();
}

TEST_F(BedienungTest, ClosingTheMaskWithoutChangeEnablesTheFooterAndWritesNothing) {
  c().Wert_MouseDown(25);
  EXPECT_FALSE(host.footer->key(11).enabled);

  host.mask->Finish();

  EXPECT_FALSE(c().OkEscAktiv);
  EXPECT_TRUE(host.footer->key(11).enabled);
  EXPECT_TRUE(host.footer->key(6).enabled);
  EXPECT_EQ(host.footer->key(11).picture, "Standard\\F_Exit_1280.gif");
  for (int i = 23; i <= 52; ++i) {
    // Output box 37 is display only and is never enabled again.
    EXPECT_EQ(Box(i).props.Raw("Enabled").RohBool(), i != 37) << "box " << i;
  }
  EXPECT_TRUE(c().ZeileGeaendert[24]);
  c().Fußzeile_TasteClick(10);
  EXPECT_TRUE(VariablenGeschrieben().empty());
}

// The host rebuilds the page or reads the values anew while the operator's mask is open, after an entry
// the mask refused or one it took: the entry is discarded with the mask, so the next press opens the mask
// again, marks its row, and OK writes what the operator then entered.
TEST_F(BedienungTest, APageRebuiltWhileTheMaskIsOpenClosesItAndTheNextEntryIsWritten) {
  struct Fall {
    const char* was;
    double eingabe;
    bool genommen;
    void (*neu)(Tolvaric&);
  };
  auto seite = [](Tolvaric& t) { t.SeiteWechseln(); };
  auto lesen = [](Tolvaric& t) { t.WerteLesen(false); };
  for (const Fall& f : {Fall{"page built after a refused entry", 500.0, false, seite},
                        Fall{"page built after a taken entry", 60.0, true, seite},
                        Fall{"values read after a refused entry", 500.0, false, lesen}}) {
    SCOPED_TRACE(f.was);
    Controller();
    Zeige(1);
    Box(40).props.Raw("LowerLimit") = " 0";
    Box(40).props.Raw("UpperLimit") = " 100";
    c().Wert_MouseDown(40);
    EXPECT_EQ(host.mask->Enter(f.eingabe), f.genommen);

    f.neu(c());

    EXPECT_FALSE(host.mask->props.Raw("Active").RohBool());
    EXPECT_FALSE(host.mask->props.Raw("Visible").RohBool());
    EXPECT_EQ(Box(40).props.Raw("Value"), Variant(EingabeWert(1, 19)));
    EXPECT_TRUE(Box(40).props.Raw("Enabled").RohBool());
    EXPECT_TRUE(host.footer->key(6).enabled);
    EXPECT_TRUE(host.footer->key(11).enabled);
    EXPECT_FALSE(c().WerteGeaendert);
    for (int r = 1; r <= 60; ++r) EXPECT_FALSE(c().ZeileGeaendert[r - 1]) << "row " << r;
    std::string warum;
    EXPECT_FALSE(host.mask->Enter(50.0, &warum));  // nothing open to take it
    host.log.Clear();

    Box(40).props.Raw("UpperLimit") = " 600";  // the definitions the rebuild loaded
    Eingeben(40, 500.0);
    EXPECT_TRUE(c().ZeileGeaendert[39]);
    ErwarteScharf();
    c().Fußzeile_TasteClick(10);
    Variant erwartet = Block(EingabeWert, 1);
    erwartet.Element(19) = Variant(500.0);
    EXPECT_EQ(host.variables.values[EingabeblockName("M1", 1)], erwartet);
    ErwarteLeerlauf();
  }
}

TEST_F(BedienungTest, OutputBoxAndCoveredRowsTakeNoEntry) {
  c().Wert_MouseDown(37);          // output box
  c().Beschriftung_MouseDown(17);  // its label
  EXPECT_FALSE(host.mask->props.Raw("Active").RohBool());
  EXPECT_FALSE(c().ZeileGeaendert[36]);

  c().Beschriftung_MouseDown(2);  // the line of switch 1 selects the switch, not box 22
  EXPECT_FALSE(host.mask->props.Raw("Active").RohBool());
  EXPECT_TRUE(c().ZeileGeaendert[0]);
  EXPECT_FALSE(c().ZeileGeaendert[21]);
}

TEST_F(BedienungTest, SwitchesAreToggledInTheCopyAndWrittenOnlyWithOk) {
  c().Fußzeile_TasteClick(6);
  ASSERT_EQ(c().Seite, 2);
  ASSERT_EQ(c().SchalterWort[1], 5);
  host.log.Clear();

  c().Schalter_SchalterGedrückt(3);
  EXPECT_EQ(c().SchalterWort[1], 1);
  EXPECT_EQ(Sw(3).props.Raw("State"), Variant(false));
  ErwarteScharf();
  c().Schalter_SchalterGedrückt(2);
  EXPECT_EQ(c().SchalterWort[1], 3);
  EXPECT_EQ(Sw(2).props.Raw("State"), Variant(true));
  EXPECT_TRUE(c().ZeileGeaendert[1]);
  EXPECT_TRUE(c().ZeileGeaendert[2]);

  c().TimerZyklus_Timer();  // the controller still says 5: the operator's bits stay
  EXPECT_EQ(c().SchalterWort[1], 3);
  EXPECT_TRUE(VariablenGeschrieben().empty());

  c().Fußzeile_TasteClick(10);

  EXPECT_EQ(Geschrieben(SchalterwortName("M1", 2)), Variant(int32_t{3}));
  EXPECT_EQ(Geschrieben(AenderungsflagName("M1")), Variant(int16_t{1}));
  EXPECT_FALSE(c().OkEscAktiv);
  EXPECT_FALSE(c().ZeileGeaendert[1]);
}

TEST_F(BedienungTest, SwitchPressedWhileItsWordCannotBeReadWaitsForTheWordBeforeOkWritesIt) {
  c().Fußzeile_TasteClick(6);
  const std::string wort2 = SchalterwortName("M1", 2);
  host.log.Fail("Variable", wort2, true, false);
  c().TimerZyklus_Timer();
  c().Schalter_SchalterGedrückt(3);
  ASSERT_EQ(c().SchalterWort[1], 1);
  host.log.Clear();

  c().Fußzeile_TasteClick(10);

  // Neither page 2's word nor its block reaches the controller.
  EXPECT_EQ(VariablenGeschrieben(), (std::vector<std::string>{SchalterwortName("M1", 1)}));
  EXPECT_EQ(EigeneProzeduren(), (std::vector<std::string>{"WerteLesen", "WerteLesen", "WerteSchreiben",
                                                          "WerteSchreiben", "WerteSchreiben"}));
  ErwarteScharf();
  EXPECT_TRUE(c().ZeileGeaendert[2]);

  // The word reads again, with bit 8 set by the controller meanwhile: OK writes it with the operator's bit.
  host.log.Heal("Variable", wort2);
  host.variables.values[wort2] = Variant(int32_t{5 | 0x80});
  c().Fußzeile_TasteClick(10);
  EXPECT_EQ(Geschrieben(wort2), Variant(int32_t{0x81}));
  EXPECT_EQ(Geschrieben(AenderungsflagName("M1")), Variant(int16_t{1}));
  EXPECT_FALSE(c().OkEscAktiv);
}

TEST_F(BedienungTest, EscRestoresTheControllerSwitchWord) {
  c().Fußzeile_TasteClick(6);
  c().Schalter_SchalterGedrückt(1);
  ASSERT_EQ(c().SchalterWort[1], 4);

  c().Fußzeile_TasteClick(11);

  EXPECT_EQ(c().SchalterWort[1], 5);
  EXPECT_EQ(Sw(1).props.Raw("State"), Variant(int32_t{1}));
  EXPECT_FALSE(c().OkEscAktiv);
}

TEST_F(BedienungTest, TimerTickReadsTheValuesAndKeepsUnsavedRows) {
  Eingeben(40, 1234.0);
  auto& v = host.variables.values;
  Variant neu = v[EingabeblockName("M1", 1)];
  neu.Element(19) = Variant(int32_t{-1});
  neu.Element(20) = Variant(int32_t{-2});
  v[EingabeblockName("M1", 1)] = neu;
  host.log.Clear();

  c().TimerZyklus_Timer();

  EXPECT_EQ(Gelesen().size(), 4u);  // two switch words, two blocks
  EXPECT_EQ(Box(40).props.Raw("Value"), Variant(1234.0));
  EXPECT_EQ(Box(41).props.Raw("Value"), Variant(int32_t{-2}));
  ErwarteScharf();
  EXPECT_TRUE(c().WerteGeaendert);
  EXPECT_TRUE(c().ZeileGeaendert[39]);
}

TEST_F(BedienungTest, PageKeysStepWithinThePages) {
  c().Fußzeile_TasteClick(5);  // at page 1: refused, nothing rebuilt
  EXPECT_EQ(c().Seite, 1);
  EXPECT_TRUE(host.log.Writes().empty());

  c().Fußzeile_TasteClick(6);
  EXPECT_EQ(c().Seite, 2);
  EXPECT_TRUE(Sw(3).props.Raw("Visible").RohBool());
  EXPECT_TRUE(host.footer->key(5).enabled);
  EXPECT_FALSE(host.footer->key(6).enabled);
  host.log.Clear();

  c().Fußzeile_TasteClick(6);  // at the last page: refused
  EXPECT_EQ(c().Seite, 2);
  EXPECT_TRUE(host.log.Writes().empty());

  c().Fußzeile_TasteClick(5);
  EXPECT_EQ(c().Seite, 1);
  EXPECT_FALSE(Sw(3).props.Raw("Visible").RohBool());
}

}  // namespace
}  // namespace tolvaric::testing
