/*
 * Checks what one call of WerteSchreiben sends to the controller's variables and which change
 * marks it leaves behind. A test shows a page with Zeige, may enter values (Eingabe) or flip
 * switches (Umschalten), calls WerteSchreiben and then compares the recorded writes and the
 * control's state. The simulated controller lives in host: its variables hold the current values,
 * its log the operations. The tests that loop over cases clear the log after each one, so that a
 * case sees only its own writes.
 */
#include <gtest/gtest.h>

#include "pages/SeitenTest.h"

namespace tolvaric::testing {
namespace {

class WerteSchreibenTest : public SeitenTest {};

// The vectors are compared whole, so a missing, extra or reordered write fails. All switch words
// are written whichever page is shown, but only the input block of the shown page's group: page 3
// of 4 writes input2 and leaves input alone.
TEST_F(WerteSchreibenTest, WritesEveryPageWordThenTheGroupBlockThenTheChangeFlag) {
  struct Fall {
    int seiten, seite;
    std::vector<std::string> erwartet;
  };
  const Fall faelle[] = {
      {4,
       3,
       {SchalterwortName("M1", 1), SchalterwortName("M1", 2), SchalterwortName("M1", 3),
        SchalterwortName("M1", 4), "Ch1.M1_T_kx<.mM1_kx_input2>", "Ch1.M1_T_kx<.mM1_kx_aender>"}},
      {2,
       2,
       {"Ch1.M1_T_kx<.mM1_kx_schalter1>", "Ch1.M1_T_kx<.mM1_kx_schalter2>", "Ch1.M1_T_kx<.mM1_kx_input>",
        "Ch1.M1_T_kx<.mM1_kx_aender>"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE("page " + std::to_string(f.seite) + " of " + std::to_string(f.seiten));
    Controller();
    Seiten(f.seiten);
    Zeige(f.seite);
    c().WerteSchreiben();
    EXPECT_EQ(host.log.VariableWrites(), f.erwartet);
    // Without a change every word and the block go back as read, and the flag is the 16-bit 1.
    for (int s = 1; s <= f.seiten; ++s)
      EXPECT_EQ(Geschrieben(SchalterwortName("M1", s)), Variant(WortVon(s)));
    EXPECT_EQ(Geschrieben(EingabeblockName("M1", f.seite)), Block(EingabeWert, f.seite <= 2 ? 1 : 2));
    EXPECT_EQ(Geschrieben(AenderungsflagName("M1")), Variant(int16_t{1}));
    host.log.Clear();
  }
}

// Two pages of 32 slots share one block, so the element is ((page - 1) % 2) * 32 + slot - 1. Page
// 4, slot 32 gives 32 + 31 = 63 in group 2; page 3, slot 1 starts that group at element 0.
TEST_F(WerteSchreibenTest, ChangedSlotGoesToItsElementOfTheGroupBlock) {
  struct Fall {
    int seiten, seite, slot;
    int gruppe, element;
  };
  const Fall faelle[] = {
      {4, 4, 1, 2, 32},  {4, 3, 1, 2, 0},   {2, 2, 1, 1, 32},
      {2, 1, 32, 1, 31}, {4, 4, 32, 2, 63}, {4, 1, 1, 1, 0},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE("page " + std::to_string(f.seite) + " slot " + std::to_string(f.slot));
    Controller();
    Seiten(f.seiten);
    Zeige(f.seite);
    Eingabe(f.slot, Variant(4242.5));
    c().WerteSchreiben();
    // Starting from the block as read makes the comparison also prove that no other element
    // changed.
    Variant erwartet = Block(EingabeWert, f.gruppe);
    erwartet.Element(f.element) = Variant(4242.5);
    const std::string block = f.gruppe == 1 ? "Ch1.M1_T_kx<.mM1_kx_input>" : "Ch1.M1_T_kx<.mM1_kx_input2>";
    EXPECT_EQ(Geschrieben(block), erwartet);
    EXPECT_EQ(host.variables.values[block], erwartet);
    host.log.Clear();
  }
}

TEST_F(WerteSchreibenTest, ChangedOutputBoxIsNotWrittenButItsFlagIsCleared) {
  c().OutputNr[0] = 0x1;  // slot 1 of page 1 is an output box
  Zeige(1);
  Eingabe(1, Variant(9999.0));
  Eingabe(2, Variant(12.0));
  c().WerteSchreiben();
  // Element 0 must stay as read although 9999.0 was entered in slot 1; only slot 2 reaches its
  // element.
  Variant erwartet = Block(EingabeWert, 1);
  erwartet.Element(1) = Variant(12.0);
  EXPECT_EQ(Geschrieben(EingabeblockName("M1", 1)), erwartet);
  // Slot n has its change flag at index 19 + n, behind the flags of the switch rows, so slots 1
  // and 2 are 20 and 21.
  EXPECT_FALSE(c().ZeileGeaendert[20]);
  EXPECT_FALSE(c().ZeileGeaendert[21]);
}

// No WerteLesen runs between the controller's change and the write, so WerteSchreiben itself has
// to merge with the current words. Writing back the words from the time of display would undo bit
// 8 and the new word of page 1.
TEST_F(WerteSchreibenTest, OperatorBitsAreWrittenAndUntouchedBitsTakeTheControllersCurrentWord) {
  c().SwitchNr[2] = 0xFF;  // page 2, column 1: switches 1..8
  Zeige(2);
  Umschalten(1);
  // Meanwhile the controller changed bit 8 of page 2 and the word of page 1.
  host.variables.values[SchalterwortName("M1", 2)] = Variant(WortVon(2) | 0x100);
  host.variables.values[SchalterwortName("M1", 1)] = Variant(int32_t{0x7777});
  c().WerteSchreiben();
  EXPECT_EQ(Geschrieben(SchalterwortName("M1", 2)), Variant(int32_t{WortVon(2) | 0x100 | 0x1}));
  EXPECT_EQ(Geschrieben(SchalterwortName("M1", 1)), Variant(int32_t{0x7777}));
  EXPECT_FALSE(c().ZeileGeaendert[0]);
}

TEST_F(WerteSchreibenTest, AfterTheWriteNothingIsPendingAndKey10IsIdle) {
  c().Tasten[9].Bild = "Standard\\F10.gif";
  c().TastenFarbe[9] = kGruenTaste;
  Zeige(1);
  Eingabe(3, Variant(5.0));
  Umschalten(2);  // a switch row flag, though no switch is shown
  c().WerteSchreiben();
  EXPECT_FALSE(c().WerteGeaendert);
  // Rows count from 1 and the flags from 0: row 2 is the switch, row 23 is slot 3.
  for (int r : {2, 23}) EXPECT_FALSE(c().ZeileGeaendert[r - 1]) << "row " << r;
  EXPECT_EQ(Box(23).props.Raw("TextColour"), Variant(int32_t{kSchwarz}));  // green mark gone
  EXPECT_EQ(c().TastenFarbe[9], kGrau);
  const std::vector<std::string> leerlauf = {"KeyColour(10)=" + std::to_string(kGrau),
                                             "KeyEnabled(10)=False",
                                             "KeyPicture(10)=Standard\\F10.gif",
                                             "KeyPicture(11)=Standard\\F_Exit_1280.gif",
                                             "KeyTextNumber(10)=1110",
                                             "KeyTextNumber(11)=1111"};
  auto ops = FussOps();
  // Must stop the test here when operations are missing, because the next line takes six elements
  // from the start of ops.
  ASSERT_GE(ops.size(), leerlauf.size());
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 6), leerlauf);
  EXPECT_FALSE(host.footer->key(10).enabled);
  EXPECT_EQ(host.footer->key(10).colour, kGrau);
  EXPECT_FALSE(c().OkEscAktiv);
}

TEST_F(WerteSchreibenTest, BitsAbove15OfTheCurrentPageFollowTheControllersWord) {
  // The operator sets only bits 0..15; bits 16..31 of the shown page must come from the word read.
  c().SwitchNr.fill(0xFF);  // switches 1..8 on every page
  struct Fall {
    const char* was;
    int seite;
    int32_t wort;    // the controller's word of the page when it is shown
    int32_t danach;  // the controller's word after it changed while the page was shown
    int schalter;    // switch the operator toggles (0: none)
  };
  const Fall faelle[] = {
      {"page 1 after show, high half in use", 1, 0x10005, 0x10005, 0},
      {"page 1 after show, negative word", 1, -3, -3, 0},
      {"page 1, controller sets bit 20 while shown", 1, 0x10005, 0x10005 | (1 << 20), 2},
      {"page 1, controller clears bit 31 while shown", 1, -3, 0x7FFFFFFD, 1},
      {"page 2 after a page change, negative word", 2, -0x10000 + 0x70, -0x10000 + 0x70, 3},
      {"page 2, controller sets bit 20 while shown", 2, 0x30002, 0x30002 | (1 << 20), 0},
      {"page 2, controller makes the word negative", 2, 0x5, int32_t(0x80010005u), 2},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    Controller();
    const std::string name = SchalterwortName("M1", f.seite);
    host.variables.values[name] = Variant(f.wort);
    Zeige(1);
    if (f.seite != 1) Zeige(f.seite);
    host.variables.values[name] = Variant(f.danach);
    c().WerteLesen(true);  // the cyclic refresh
    const int32_t bit = f.schalter ? int32_t{1} << (f.schalter - 1) : 0;
    if (f.schalter) Umschalten(f.schalter);
    c().WerteSchreiben();
    // Switch n is bit n - 1 and is flipped in the refreshed word. For the third case 0x110005 with
    // switch 2 gives 0x110007; for the fourth 0x7FFFFFFD with switch 1 gives 0x7FFFFFFC, so the
    // cleared bit 31 does not return.
    EXPECT_EQ(Geschrieben(name), Variant(int32_t{f.danach ^ bit}));
    EXPECT_EQ(c().SchalterWort[f.seite - 1], f.danach ^ bit);
    host.log.Clear();
  }
}

}  // namespace
}  // namespace tolvaric::testing
