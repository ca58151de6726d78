/*
 * Drives value entry of a Tolvaric control on a simulated host: presses go in through the
 * control's event handlers, and the results are read back from host properties, the host's call
 * log and the control's own flags. An entry has a fixed order: a press on a value box marks its
 * row and opens the mask, Eingabemaske_EingabeAenderung arms OK and ESC, and
 * Eingabemaske_Eingabefertig closes the mask. Injected read failures check that a press still goes
 * through and is reported. The last tests work on the mask itself, through Enter, Finish and its
 * two callbacks.
 */
#include <cmath>
#include <functional>

#include "input/EingabeTest.h"
#include "support/Umwandlung.h"

namespace tolvaric {
namespace {

using host::memory::Access;
using testing::EingabeTest;

class WerteingabeTest : public EingabeTest {};

TEST_F(WerteingabeTest, PressOpensTheMaskBesideThePressedColumn) {
  struct Fall {
    float faktor;
    double maske_breite;
    int16_t box;
    // Expected Left of the mask, measured from a middle of 9600 * faktor, which is 6000 at 0.625.
    // Boxes 21 to 36 expect the middle itself; boxes 37 to 52 expect the middle minus the mask
    // width, so 6000 - 2500 = 3500, and 9600 - 4125 = 5475 at factor 1.
    double links;
  } faelle[] = {
      {0.625f, 2500, 40, 3500},  // right column: right edge at the middle
      {0.625f, 2500, 25, 6000},  // left column: left edge at the middle
      {0.625f, 2500, 36, 6000},  // last box of the left column
      {0.625f, 2500, 37, 3500},  // first box of the right column
      {1.0f, 4125, 52, 5475},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE("box " + std::to_string(f.box) + " factor " + std::to_string(f.faktor));
    // Setup runs again for each case because the previous one leaves the mask open, and a press
    // with an open mask is ignored.
    SetUp();
    modul.FaktorX = f.faktor;
    // Width and factor have to be in place before the press, since the press computes the mask's
    // position from them.
    host.mask->props.Raw("Width") = f.maske_breite;

    c().Wert_MouseDown(f.box);

    EXPECT_DOUBLE_EQ(host.mask->props.Raw("Left").RohDouble(), f.links);
    EXPECT_TRUE(host.mask->props.Raw("Active").RohBool());
    EXPECT_TRUE(host.mask->props.Raw("Visible").RohBool());
    EXPECT_EQ(host.mask->target_, host.boxes[f.box]);
    for (int i = 21; i <= 52; ++i) EXPECT_FALSE(host.boxes[i]->props.Raw("Enabled").RohBool()) << "box " << i;
    EXPECT_TRUE(Freigegeben().empty());
    for (int k = 1; k <= 11; ++k) EXPECT_EQ(host.footer->key(k).colour, kGrau) << "key " << k;
    // Rows count from 1 but the array from 0, so box 40 is entry 39. The host's boxes are indexed
    // by the row number itself.
    EXPECT_TRUE(c().ZeileGeaendert[f.box - 1]);
    // Opening the mask marks the row but is not yet a change; that takes
    // Eingabemaske_EingabeAenderung.
    EXPECT_FALSE(c().WerteGeaendert);
    EXPECT_FALSE(c().OkEscAktiv);
  }
}

TEST_F(WerteingabeTest, EntryNotPermittedShowsTheRuntimeTextInNormalAndEditingMode) {
  for (bool editier_modus : {false, true}) {
    SCOPED_TRACE(editier_modus ? "editing mode" : "normal mode");
    SetUp();
    c().EingabeErlaubt = 0;
    c().EditierModus = editier_modus;
    // Emptied so that the comparison below counts the two presses alone, one message for each.
    host.platform.messages.clear();

    c().Wert_MouseDown(25);
    c().Schalter_SchalterGedrückt(3);

    EXPECT_EQ(host.platform.messages,
              (std::vector<std::string>{"Eingabe nicht erlaubt", "Eingabe nicht erlaubt"}));
    EXPECT_FALSE(EineZeileGeaendert());
    EXPECT_EQ(c().SchalterWort[0], 0);
    EXPECT_FALSE(host.mask->props.Raw("Active").RohBool());
    EXPECT_FALSE(host.definition->props.Raw("Active").RohBool());
    // Stays 0 in editing mode too: the permission check stops the press before a row is chosen for
    // editing.
    EXPECT_EQ(c().EditZeile, 0);
    // Only the message boxes were shown; no child was touched.
    for (const auto& call : host.log.Writes()) EXPECT_EQ(call.object, "Platform") << call.property;
  }
}

TEST_F(WerteingabeTest, PressesThatSelectNothing) {
  struct Fall {
    const char* name;
    std::function<void(host::memory::MemoryHost&)> vorher;
    std::function<void(Tolvaric&)> druck;
  } faelle[] = {
      {"output box", [](host::memory::MemoryHost&) {}, [](Tolvaric& c) { c.Wert_MouseDown(25); }},
      {"label of an output box", [](host::memory::MemoryHost&) {},
       [](Tolvaric& c) { c.Beschriftung_MouseDown(5); }},
      {"label of a box with grey text", [](host::memory::MemoryHost&) {},
       [](Tolvaric& c) { c.Beschriftung_MouseDown(6); }},
      {"upper label of a disabled switch", [](host::memory::MemoryHost&) {},
       [](Tolvaric& c) { c.Beschriftung_MouseDown(1); }},
      {"lower label of a disabled switch", [](host::memory::MemoryHost&) {},
       [](Tolvaric& c) { c.Beschriftung_MouseDown(2); }},
      {"box while the mask is open", [](host::memory::MemoryHost& h) { h.mask->props.Raw("Active") = true; },
       [](Tolvaric& c) { c.Wert_MouseDown(40); }},
      {"switch while the definition input is open",
       [](host::memory::MemoryHost& h) { h.definition->props.Raw("Active") = true; },
       [](Tolvaric& c) { c.Schalter_SchalterGedrückt(2); }},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    SetUp();
    // Line 3 (labels 5, 6): no switch, box 25 shows output, box 26 is locked (grey text).
    host.switches[3]->props.Raw("Visible") = false;
    host.boxes[25]->props.Raw("FrameColour") = int32_t{kGrau};
    // kRahmenEingabe has two uses: as FrameColour it marks an input box, as TextColour a closed
    // row, which is how EingabeDarstellen greys it.
    host.boxes[26]->props.Raw("TextColour") = int32_t{kRahmenEingabe};
    // Line 1: a visible, disabled switch.
    host.switches[1]->props.Raw("Enabled") = false;
    f.vorher(host);
    // Drops whatever the preparation logged, so EtwasGeschrieben speaks for the press alone.
    host.log.Clear();

    f.druck(c());

    EXPECT_FALSE(EtwasGeschrieben());
    EXPECT_FALSE(EineZeileGeaendert());
    EXPECT_FALSE(c().WerteGeaendert);
    EXPECT_EQ(c().SchalterWort[0], 0);
    EXPECT_TRUE(host.platform.messages.empty());
  }
}

TEST_F(WerteingabeTest, LabelSelectsItsVisibleSwitchOrItsValueBox) {
  struct Fall {
    int16_t label;
    bool schalter_sichtbar;
    int zeile;  // row marked changed by the press
  } faelle[] = {
      {5, true, 3},   {6, true, 3},   {5, false, 25},  {6, false, 26},
      {1, false, 21}, {32, true, 16}, {32, false, 52}, {17, false, 37},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE("label " + std::to_string(f.label) +
                 (f.schalter_sichtbar ? " with switch" : " without switch"));
    SetUp();
    // Labels 2k - 1 and 2k share switch k: 5 and 6 give 3, 17 gives 9, 32 gives 16. Without a
    // visible switch, label n stands for box 20 + n, so 17 selects box 37.
    int k = (f.label - 1) / 2 + 1;
    host.switches[k]->props.Raw("Visible") = f.schalter_sichtbar;

    c().Beschriftung_MouseDown(f.label);

    // Checks all 60 rows, so a press that marks a second row fails as well.
    for (int r = 1; r <= 60; ++r) EXPECT_EQ(c().ZeileGeaendert[r - 1], r == f.zeile) << "row " << r;
    if (f.zeile <= 16) {
      // Switch k toggles bit k - 1 of the first word, which starts at 0 here: row 3 gives 4, row
      // 16 gives 32768.
      EXPECT_EQ(c().SchalterWort[0], 1 << (f.zeile - 1));
      EXPECT_FALSE(host.mask->props.Raw("Active").RohBool());
    } else {
      EXPECT_EQ(host.mask->target_, host.boxes[f.zeile]);
      EXPECT_TRUE(host.mask->props.Raw("Active").RohBool());
    }
  }
}

TEST_F(WerteingabeTest, SecondPressWhileTheMaskIsOpenIsIgnored) {
  c().Wert_MouseDown(25);
  host.log.Clear();

  c().Wert_MouseDown(40);
  c().Beschriftung_MouseDown(20);  // box 40 by its label
  c().Schalter_SchalterGedrückt(2);

  EXPECT_FALSE(EtwasGeschrieben());
  // Entries 39 and 1 belong to box 40 and switch 2, the targets of the ignored presses.
  EXPECT_FALSE(c().ZeileGeaendert[39]);
  EXPECT_FALSE(c().ZeileGeaendert[1]);
  EXPECT_EQ(host.mask->target_, host.boxes[25]);
}

TEST_F(WerteingabeTest, ChangeArmsOkAndEscInOrder) {
  c().Wert_MouseDown(25);
  // Opening the mask already changes the footer; clearing the log leaves only the writes caused by
  // the change.
  host.log.Clear();

  c().Eingabemaske_EingabeAenderung();

  EXPECT_TRUE(c().WerteGeaendert);
  ErwarteOkEscScharf();
  std::vector<std::pair<std::string, int>> folge;
  for (const auto& call : host.log.Writes("Fußzeile")) folge.emplace_back(call.property, call.key);
  // The order counts: pictures, then text numbers, then enabling, so neither key can be pressed
  // before its look is complete.
  EXPECT_EQ(folge, (std::vector<std::pair<std::string, int>>{{"KeyPicture", 10},
                                                             {"KeyPicture", 11},
                                                             {"KeyTextNumber", 10},
                                                             {"KeyTextNumber", 11},
                                                             {"KeyEnabled", 10},
                                                             {"KeyEnabled", 11}}));
  // The other keys stay disabled while the change waits for OK or ESC.
  EXPECT_EQ(Freigegeben(), (std::set<int>{10, 11}));
}

TEST_F(WerteingabeTest, ClosingWithoutChangeEnablesTheFooterAndKeepsTheRowMarked) {
  // Tasten counts from 0, so this is footer key 1, which is expected among the enabled keys after
  // closing.
  c().Tasten[0].Belegt = true;
  c().Wert_MouseDown(40);

  c().Eingabemaske_Eingabefertig();

  EXPECT_FALSE(host.mask->props.Raw("Active").RohBool());
  EXPECT_FALSE(host.mask->props.Raw("Visible").RohBool());
  // Key 10 is absent because no change was reported; compare the set after a change, which is 10
  // and 11.
  EXPECT_EQ(Freigegeben(), (std::set<int>{1, 6, 11}));
  EXPECT_FALSE(c().OkEscAktiv);
  // A marked row therefore only tells that it was selected. Whether something was entered is told
  // by WerteGeaendert.
  EXPECT_TRUE(c().ZeileGeaendert[39]);
}

TEST_F(WerteingabeTest, ClosingAfterAChangeKeepsTheFooterDisabledAndOkEscArmed) {
  c().Tasten[0].Belegt = true;
  c().Wert_MouseDown(40);
  // Has to come before the closing call: it is the only difference from the test above and decides
  // which keys closing enables.
  c().Eingabemaske_EingabeAenderung();

  c().Eingabemaske_Eingabefertig();

  EXPECT_FALSE(host.mask->props.Raw("Active").RohBool());
  // Key 1 stays disabled although it is assigned, as does key 6, until the change is settled by OK
  // or ESC.
  EXPECT_EQ(Freigegeben(), (std::set<int>{10, 11}));
  ErwarteOkEscScharf();
  EXPECT_TRUE(c().WerteGeaendert);
}

TEST_F(WerteingabeTest, UnreadableFrameColourCountsAsInputBox) {
  // The two flags select the failing access, first reading, then writing; here only reading fails.
  host.log.Fail("Wert(30)", "FrameColour", true, false,
                Fehler(438, "Object doesn't support this property", "X"));

  c().Wert_MouseDown(30);

  // The frame colour is read in Wert_MouseDown itself, while the open-input check reports under
  // WertGedrueckt, as the next test shows.
  EXPECT_EQ(NimmProzeduren(), std::vector<std::string>{"Wert_MouseDown"});
  EXPECT_TRUE(host.mask->props.Raw("Active").RohBool());
  EXPECT_EQ(host.mask->target_, host.boxes[30]);
}

TEST_F(WerteingabeTest, UnreadableActiveFlagCountsAsClosedInput) {
  host.log.Fail("IniEingabe", "Active", true, false);

  c().Wert_MouseDown(21);

  EXPECT_EQ(NimmProzeduren(), std::vector<std::string>{"WertGedrueckt"});
  EXPECT_TRUE(host.mask->props.Raw("Active").RohBool());
}

TEST_F(WerteingabeTest, IndexOutsideTheRowsIsReportedAndSelectsNothing) {
  // 0 and 61 lie just outside the rows 1 to 60, one on each side.
  c().Schalter_SchalterGedrückt(0);
  c().Schalter_SchalterGedrückt(61);

  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 2u);
  for (const auto& r : m) {
    EXPECT_EQ(r.number, 9.0);
    EXPECT_EQ(testing::ProzedurAus(r.text), "WertGedrueckt");
  }
  EXPECT_FALSE(EtwasGeschrieben());
}

TEST_F(WerteingabeTest, FailingMaskPlacementIsReportedAndTheMaskStillOpens) {
  host.log.Fail("Eingabemaske", "Width", true, false);

  // A box of the right column, whose position needs the width: with that read failing no Left can
  // be computed, so the mask opens where it was.
  c().Wert_MouseDown(45);

  EXPECT_EQ(NimmProzeduren(), std::vector<std::string>{"WertGedrueckt"});
  EXPECT_DOUBLE_EQ(host.mask->props.Raw("Left").RohDouble(), 19000);  // design place kept
  EXPECT_TRUE(host.mask->props.Raw("Active").RohBool());
  EXPECT_TRUE(Freigegeben().empty());
}

// The mask's side of the contract.
class EingabemaskeTest : public EingabeTest {};

// Both limits are inclusive: 10 and 20.5 are taken, 9.99 and 20.6 refused.
TEST_F(EingabemaskeTest, EntryIsHeldWithinTheBoxLimitsAndMarkedGreen) {
  int aenderungen = 0;
  // Counts reports in place of the control's handler, so OK and ESC play no part here.
  host.mask->on_change = [&] { ++aenderungen; };
  // Limits are texts with a leading blank, so the mask has to convert them to numbers before
  // comparing.
  host.boxes[25]->props.Raw("LowerLimit") = " 10";
  host.boxes[25]->props.Raw("UpperLimit") = " 20.5";
  host.boxes[25]->props.Raw("Value") = 12.0;
  std::string warum;
  // Must run before the press below, which opens the mask for all the cases that follow.
  EXPECT_FALSE(host.mask->Enter(15.0, &warum)) << "mask closed";
  EXPECT_EQ(warum, "no input mask is open");
  c().Wert_MouseDown(25);

  struct Fall {
    const char* name;
    Variant eingabe;
    bool genommen;
    const char* grund = "";  // the refusal's reason, as a screen names it
  } faelle[] = {
      {"below", Variant(9.99), false, "outside"},
      {"above", Variant(20.6), false, "outside"},
      {"text", Variant("abc"), false, "no_number"},
      {"NaN", Variant(std::nan("")), false, "no_number"},
      {"lower limit", Variant(10.0), true},
      {"upper limit as text", Variant(" 20.5"), true},
      {"integer", Variant(int16_t{15}), true},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    double vorher = host.boxes[25]->props.Raw("Value").RohDouble();
    int aenderungen_vorher = aenderungen;
    // Back to black for each case; otherwise the green of one accepted entry would let the next
    // accepted one pass without colouring anything.
    host.boxes[25]->props.Raw("TextColour") = int32_t{kSchwarz};

    // Created anew per case, so the reason of an earlier refusal cannot show up in a later one.
    host::memory::Refusal grund;
    EXPECT_EQ(host.mask->Enter(f.eingabe, &warum, &grund), f.genommen) << warum;
    EXPECT_EQ(grund.name, f.grund);
    if (grund.name == "outside") {
      // The limits as the operator reads them: no blank of the invariant form, one blank each side.
      EXPECT_EQ(warum, "the entry is outside the limits 10 … 20.5");
      EXPECT_EQ(grund.args, (std::vector<std::string>{"10", "20.5"}));
    }

    if (f.genommen) {
      // The box holds the number even for a text entry: " 20.5" is compared as 20.5.
      EXPECT_DOUBLE_EQ(host.boxes[25]->props.Raw("Value").RohDouble(), CDbl(f.eingabe));
      EXPECT_EQ(host.boxes[25]->props.Raw("TextColour").RohGanz(), kGruenText);
      EXPECT_EQ(aenderungen, aenderungen_vorher + 1);
    } else {
      EXPECT_DOUBLE_EQ(host.boxes[25]->props.Raw("Value").RohDouble(), vorher);
      EXPECT_EQ(host.boxes[25]->props.Raw("TextColour").RohGanz(), kSchwarz);
      EXPECT_EQ(aenderungen, aenderungen_vorher);
    }
  }
}

TEST_F(EingabemaskeTest, FinishReportsOnlyAnOpenMask) {
  int fertig = 0;
  host.mask->on_finished = [&] { ++fertig; };
  // Finishing a closed mask must not call on_finished, or the control would handle the end of an
  // entry that never began.
  host.mask->Finish();
  EXPECT_EQ(fertig, 0);
  c().Wert_MouseDown(25);
  host.mask->Finish();
  EXPECT_EQ(fertig, 1);
}

}  // namespace
}  // namespace tolvaric
