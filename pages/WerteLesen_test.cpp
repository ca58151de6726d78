/*
 * Checks WerteLesen in its two modes: the cyclic refresh (true), which keeps what the operator
 * changed, and the full read (false), which discards it. A test usually brings up a page with
 * Zeige, then changes controller variables, host properties or the operator's marks, and calls
 * WerteLesen. The results are read from the boxes and switches, the copies in SchalterWort and the
 * host's access log. Failures are counted through EigeneProzeduren, which names the procedure once
 * for each reported error.
 */
#include <gtest/gtest.h>

#include "pages/SeitenTest.h"

namespace tolvaric::testing {
namespace {

class WerteLesenTest : public SeitenTest {};

TEST_F(WerteLesenTest, ReadsTheWordsOfEveryPageThenTheCurrentGroupsInputAndOutputBlock) {
  struct Fall {
    int seiten, seite;
    std::vector<std::string> erwartet;
  };
  const std::string P = "Ch1.M1_T_kx<.mM1";
  // The words of all pages are read whatever page is shown, but only the blocks of the current
  // group. Page 4 is position 2 of group 2, so its word is "_kx_schalter22>", while it shares
  // "_kx_input2>" with page 3.
  const Fall faelle[] = {
      {2, 1, {P + "_kx_schalter1>", P + "_kx_schalter2>", P + "_kx_input>", P + "_kx_output>"}},
      {2, 2, {P + "_kx_schalter1>", P + "_kx_schalter2>", P + "_kx_input>", P + "_kx_output>"}},
      {4,
       3,
       {P + "_kx_schalter1>", P + "_kx_schalter2>", P + "_kx_schalter21>", P + "_kx_schalter22>",
        P + "_kx_input2>", P + "_kx_output2>"}},
      {4,
       4,
       {P + "_kx_schalter1>", P + "_kx_schalter2>", P + "_kx_schalter21>", P + "_kx_schalter22>",
        P + "_kx_input2>", P + "_kx_output2>"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE("page " + std::to_string(f.seite) + " of " + std::to_string(f.seiten));
    Seiten(f.seiten);
    Zeige(f.seite);
    c().WerteLesen(true);
    EXPECT_EQ(Gelesen(), f.erwartet);
    // A refresh only reads from the controller; a write here would send values back on every
    // cycle.
    EXPECT_TRUE(host.log.VariableWrites().empty());
  }
}

TEST_F(WerteLesenTest, EachPageShowsItsHalfOfItsGroupsBlocks) {
  Seiten(4);
  for (int seite = 1; seite <= 4; ++seite) {
    SCOPED_TRACE("page " + std::to_string(seite));
    c().OutputNr.fill(0);
    // Each page has two words of 16 slots in OutputNr, so page 3 uses index 5 for slots 17..32.
    // WerteLesen picks the block by the box's frame colour, not by OutputNr, so the bit must be
    // set before Zeige draws the page.
    c().OutputNr[2 * (seite - 1) + 1] = 0x1;  // slot 17 is an output box
    Zeige(seite);
    const int gruppe = seite <= 2 ? 1 : 2;
    // Pages 2 and 4 use the upper half of their group's block: slot 17 of page 4 is element 16 +
    // 32 = 48.
    const int basis = seite == 2 || seite == 4 ? 32 : 0;
    EXPECT_EQ(Box(21).props.Raw("Value"), Variant(EingabeWert(gruppe, basis)));
    EXPECT_EQ(Box(52).props.Raw("Value"), Variant(EingabeWert(gruppe, basis + 31)));
    EXPECT_EQ(Box(37).props.Raw("Value"), Variant(AusgabeWert(gruppe, basis + 16)));
    EXPECT_EQ(Box(38).props.Raw("Value"), Variant(EingabeWert(gruppe, basis + 17)));
  }
}

TEST_F(WerteLesenTest, RefreshKeepsTheOperatorsChangesAndTheFullReadReplacesThem) {
  c().SwitchNr[0] = 0xFF;  // switches 1..8; slots 17..32 remain
  Zeige(1);
  // The operator switched 2 on and entered a value into slot 20.
  c().SchalterWort[0] |= 0x2;
  // Marks are indexed by row - 1: switch 2 is row 2, and slot 20 is box 40 with mark 39.
  c().ZeileGeaendert[1] = true;
  Box(40).props.Raw("Value") = Variant(8.5);
  c().ZeileGeaendert[39] = true;
  c().WerteGeaendert = true;
  // The controller switched 1 off and changed slots 19 and 20.
  auto& v = host.variables.values;
  v[SchalterwortName("M1", 1)] = Variant(WortVon(1) & ~0x1);
  // Block elements count from 0, so element 18 is slot 19 (box 39) and element 19 is slot 20 (box
  // 40).
  v[EingabeblockName("M1", 1)].Element(18) = Variant(int32_t{444});
  v[EingabeblockName("M1", 1)].Element(19) = Variant(int32_t{555});

  // Each refresh merges into the copy the one before it left, so the operator's bit has to survive
  // repeated calls, not just the first.
  for (int tick = 0; tick < 3; ++tick) c().WerteLesen(true);
  // Bit 0 follows the controller because row 1 is unmarked; bit 1 stays as the operator set it
  // because row 2 is marked.
  EXPECT_EQ(c().SchalterWort[0], (WortVon(1) & ~0x1) | 0x2);
  EXPECT_EQ(Sw(1).props.Raw("State"), Variant(int32_t{0}));
  EXPECT_EQ(Sw(2).props.Raw("State"), Variant(int32_t{2}));
  EXPECT_EQ(Box(39).props.Raw("Value"), Variant(int32_t{444}));
  EXPECT_EQ(Box(40).props.Raw("Value"), Variant(8.5));
  EXPECT_TRUE(c().ZeileGeaendert[1]);
  EXPECT_TRUE(c().ZeileGeaendert[39]);
  EXPECT_TRUE(c().WerteGeaendert);

  // The full read clears each mark before it looks at it, so the controller's word and the 555
  // replace the pending entries.
  c().WerteLesen(false);
  EXPECT_EQ(c().SchalterWort[0], WortVon(1) & ~0x1);
  EXPECT_EQ(Sw(2).props.Raw("State"), Variant(int32_t{0}));
  EXPECT_EQ(Box(40).props.Raw("Value"), Variant(int32_t{555}));
  EXPECT_FALSE(c().ZeileGeaendert[1]);
  EXPECT_FALSE(c().ZeileGeaendert[39]);
  EXPECT_FALSE(c().WerteGeaendert);
}

TEST_F(WerteLesenTest, RefreshNeverTouchesKeys10And11TheRenderingOrTheFooter) {
  Zeige(1);
  c().OkEscAktiv = true;
  c().WerteGeaendert = true;
  c().WerteLesen(true);
  EXPECT_TRUE(Zugriffe("Fußzeile").empty());
  // Drawing a page would also write other properties, so Value and State alone show that nothing
  // was rendered.
  for (const Call& call : host.log.Writes())
    EXPECT_TRUE(call.property == "Value" || call.property == "State") << call.object << "." << call.property;
  EXPECT_TRUE(c().OkEscAktiv);
  EXPECT_TRUE(c().WerteGeaendert);

  // The full read puts keys 10 and 11 to idle first, then renders.
  c().Tasten[9].Bild = "Standard\\F10.gif";
  host.log.Clear();
  c().WerteLesen(false);
  auto ops = FussOps();
  const std::vector<std::string> leerlauf = {"KeyColour(10)=" + std::to_string(kGrau),
                                             "KeyEnabled(10)=False",
                                             "KeyPicture(10)=Standard\\F10.gif",
                                             "KeyPicture(11)=Standard\\F_Exit_1280.gif",
                                             "KeyTextNumber(10)=1110",
                                             "KeyTextNumber(11)=1111"};
  ASSERT_GE(ops.size(), leerlauf.size());
  // Only the first six operations are compared, since enabling the footer at the end of the full
  // read may add more.
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 6), leerlauf);
  // An access to Enabled of a box comes from the rendering; reading the values does not touch it.
  EXPECT_FALSE(Zugriffe("Wert(21)", "Enabled").empty());
}

TEST_F(WerteLesenTest, IdleKeyTextNumbersFollowTheMachineIn16BitArithmetic) {
  struct Fall {
    int16_t maschine;
    int16_t ok, esc;
    size_t meldungen;
  };
  // The numbers are 100 * machine + 1010 and + 1011. 317 gives 31700 + 1010 = 32710 and still
  // fits, 318 gives 32810 and does not; -327 gives -32700 + 1010 = -31690.
  const Fall faelle[] = {{1, 1110, 1111, 0}, {2, 1210, 1211, 0}, {317, 32710, 32711, 0},
                         {318, 4, 4, 2},     {0, 1010, 1011, 0}, {-327, -31690, -31689, 0},
                         {-328, 4, 4, 2}};  // -32800 overflows before 1010 is added
  for (const Fall& f : faelle) {
    SCOPED_TRACE("machine " + std::to_string(f.maschine));
    c().Maschine = f.maschine;
    // The 4 is a value no machine here produces, so finding it again shows that the failed sum
    // left the key alone.
    host.footer->key(10).text_number = 4;
    host.footer->key(11).text_number = 4;
    c().WerteLesen(false);
    EXPECT_EQ(host.footer->key(10).text_number, f.ok);
    EXPECT_EQ(host.footer->key(11).text_number, f.esc);
    EXPECT_EQ(EigeneProzeduren(), std::vector<std::string>(f.meldungen, "WerteLesen"));
  }
}

TEST_F(WerteLesenTest, BoxCoveredByAVisibleSwitchIsNeverWrittenAndHiddenBoxesAreFed) {
  // Rows r and switches are tied by (r - 21) / 2 + 1: boxes 21 and 22 belong to switch 1, box 23
  // already to switch 2.
  c().SwitchNr[0] = 0x1;  // switch 1 covers slots 1 and 2
  c().InputNr[0] = 0;     // slots 1..16 hidden
  c().OutputNr[0] = 0x8;  // slot 4 an output box
  Box(21).props.Raw("Value") = Variant("alt");
  Box(22).props.Raw("FrameColour") = int32_t{kGrau};
  // The page is changed directly here, so the accesses checked below include those of the page
  // change itself.
  c().Seite = 1;
  c().SeiteWechseln();
  EXPECT_TRUE(Zugriffe("Wert(21)", "Value").empty());
  EXPECT_TRUE(Zugriffe("Wert(22)", "Value").empty());
  EXPECT_EQ(Box(21).props.Raw("Value"), Variant("alt"));
  // Slot 3 is element 2. WerteLesen does not ask whether a box is visible, only whether a switch
  // covers it.
  EXPECT_EQ(Box(23).props.Raw("Value"), Variant(EingabeWert(1, 2)));  // hidden, fed from the input block
  EXPECT_EQ(Box(24).props.Raw("Value"), Variant(AusgabeWert(1, 3)));  // output box
}

TEST_F(WerteLesenTest, SwitchStatesAreTheBitValuesAndOtherPagesCopiesAreReplaced) {
  c().SwitchNr[0] = -1;
  c().SwitchNr[1] = -1;
  Zeige(1);
  struct Fall {
    const char* was;
    Variant wort;
  };
  // Both words have bits 0 and 15 set. The 16-bit -32767 widens to 0xFFFF8001, and masking with
  // 0x8000 still gives 32768, not a negative state.
  const Fall faelle[] = {{"32-bit word", Variant(int32_t{0x8001})},
                         {"16-bit word", Variant(int16_t{-32767})}};
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    host.variables.values[SchalterwortName("M1", 1)] = f.wort;
    // Page 2 is not shown, so its copy is replaced as a whole and nothing of 12345 may remain.
    c().SchalterWort[1] = 12345;
    c().WerteLesen(true);
    EXPECT_EQ(Sw(16).props.Raw("State"), Variant(int32_t{32768}));
    EXPECT_EQ(Sw(1).props.Raw("State"), Variant(int32_t{1}));
    EXPECT_EQ(Sw(2).props.Raw("State"), Variant(int32_t{0}));
    EXPECT_EQ(c().SchalterWort[1], WortVon(2));
    EXPECT_TRUE(c().SchalterWortGueltig[0]);
    EXPECT_TRUE(c().SchalterWortGueltig[1]);
  }
}

TEST_F(WerteLesenTest, WordThatCannotBeReadLeavesTheCopyAndTheSwitchesAsTheyWere) {
  c().SwitchNr[0] = 0xFF;
  Zeige(1);
  struct Fall {
    const char* was;
    std::function<void(const std::string&)> stoerung;
  };
  const Fall faelle[] = {
      {"read fails", [&](const std::string& name) { host.log.Fail("Variable", name, true, false); }},
      {"no number", [&](const std::string& name) { host.variables.values[name] = Variant("aus"); }},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    // Puts the fixture's words back, since the previous case ends with 0x2 in page 1. The read
    // after it gives the copies a last good state before the failure starts.
    Controller();
    c().WerteLesen(true);
    for (int s : {1, 2}) f.stoerung(SchalterwortName("M1", s));
    // The full read also drops the row marks, but without a word there is nothing to merge, so the
    // copy stays in both modes.
    for (bool nur_lesen : {true, false}) {
      c().WerteLesen(nur_lesen);
      EXPECT_EQ(c().SchalterWort[0], WortVon(1));
      EXPECT_EQ(c().SchalterWort[1], WortVon(2));
      EXPECT_FALSE(c().SchalterWortGueltig[0]);
      EXPECT_FALSE(c().SchalterWortGueltig[1]);
      EXPECT_EQ(Sw(1).props.Raw("State"), Variant(int32_t{1}));  // not switched off by the failure
      EXPECT_EQ(Sw(5).props.Raw("State"), Variant(int32_t{16}));
      // One message for each of the two unreadable words; the blocks are still read without error.
      EXPECT_EQ(EigeneProzeduren(), (std::vector<std::string>{"WerteLesen", "WerteLesen"}));
    }
    for (int s : {1, 2}) host.log.Heal("Variable", SchalterwortName("M1", s));
    Controller();
    host.variables.values[SchalterwortName("M1", 1)] = Variant(int32_t{0x2});
    c().WerteLesen(true);
    EXPECT_TRUE(c().SchalterWortGueltig[0]);
    // No row is marked, so the next good read takes all 16 switch bits from the controller and
    // switch 1 goes off.
    EXPECT_EQ(c().SchalterWort[0], 0x2);
    EXPECT_EQ(Sw(1).props.Raw("State"), Variant(int32_t{0}));
  }
}

TEST_F(WerteLesenTest, FailingTestsReadTheRowFromTheInputBlock) {
  Zeige(1);
  // A condition that fails inside p.Wenn counts as true. Visible is set to true and box 23 to
  // grey, so a successful test would skip row 21 and send row 23 to the output block; the input
  // values below can only come from the failing path.
  host.log.Fail("Schalter(1)", "Visible", true, false);
  Sw(1).props.Raw("Visible") = true;
  Box(23).props.Raw("FrameColour") = int32_t{kGrau};
  host.log.Fail("Wert(23)", "FrameColour", true, false);
  for (int r : {21, 23}) Box(r).props.Raw("Value") = Variant("vorher");
  c().WerteLesen(true);
  EXPECT_EQ(Box(21).props.Raw("Value"), Variant(EingabeWert(1, 0)));
  EXPECT_EQ(Box(23).props.Raw("Value"), Variant(EingabeWert(1, 2)));
  // Visible of switch 1 is asked for rows 21 and 22, the frame colour once.
  EXPECT_EQ(EigeneProzeduren(), (std::vector<std::string>{"WerteLesen", "WerteLesen", "WerteLesen"}));
}

}  // namespace
}  // namespace tolvaric::testing
