/*
 * Renders the rows with EingabeDarstellen and checks which ones open or close and which colours
 * end up on boxes and labels. The fixture shows one switch in block 1 and none in the others, so a
 * single rendering takes both the switch branch and the value branch. Tests set access levels and
 * colours straight into the control and the in-memory host, render, and read the properties back.
 * Rows that must stay untouched are checked through the access log.
 */
#include <gtest/gtest.h>

#include "pages/SeitenTest.h"

namespace tolvaric::testing {
namespace {

// Spelled out as a number instead of taken from kRahmenEingabe as the page code does, so a change
// of that constant fails here.
constexpr int32_t kGrauText = 0x808080;
constexpr int32_t kMarke = 0x123456;

// Block 1 shows switch 1, every other block its two value slots (input boxes unless set otherwise).
class EingabeDarstellenTest : public SeitenTest {
 protected:
  void SetUp() override {
    SeitenTest::SetUp();
    for (int k = 1; k <= 16; ++k) Sw(k).props.Raw("Visible") = k == 1;
  }
  int32_t Farbe(host::memory::MemoryChild<host::ValueBox>& box) {
    return box.props.Raw("TextColour").RohGanz();
  }
  int32_t LabelFarbe(int i) { return Label(i).props.Raw("TextColour").RohGanz(); }
};

TEST_F(EingabeDarstellenTest, RowOpensWhenItsAccessLevelIsAtMostThePasswordLevel) {
  struct Fall {
    int16_t pass, stufe;
    bool offen;
  };
  // Equality opens a row and one above the level closes it, so the cases sit on both sides of the
  // <= test.
  const Fall faelle[] = {{3, 3, true}, {4, 3, false}, {0, 0, true}, {5, 4, false}, {2, 5, true}};
  for (const Fall& f : faelle) {
    SCOPED_TRACE("Pass " + std::to_string(f.pass) + " at level " + std::to_string(f.stufe));
    c().PasswortStufe = f.stufe;
    c().Vorgaben[0].Pass = f.pass;   // switch 1
    // Row 23 is 20 + slot 3, kept at index 22; slot 3 is the first slot of block 2.
    c().Vorgaben[22].Pass = f.pass;  // slot 3
    Label(2).props.Raw("TextColour") = kMarke;
    for (int mal = 0; mal < 2; ++mal) {  // a second rendering changes nothing
      c().EingabeDarstellen(false);
      EXPECT_EQ(Sw(1).props.Raw("Enabled"), Variant(f.offen));
      EXPECT_EQ(LabelFarbe(1), f.offen ? kSchwarz : kGrauText);
      EXPECT_EQ(LabelFarbe(2), kMarke);  // the switch's second label is not touched
      EXPECT_EQ(Box(23).props.Raw("Enabled"), Variant(f.offen));
      EXPECT_EQ(Farbe(Box(23)), f.offen ? kSchwarz : kGrauText);
      EXPECT_EQ(LabelFarbe(3), f.offen ? kSchwarz : kGrauText);
    }
    EXPECT_TRUE(Zugriffe("Wert(21)").empty());  // slots under a visible switch are not rendered
  }
}

TEST_F(EingabeDarstellenTest, GreenSurvivesOnlyOnAnOpenInputBoxWithMitGruen) {
  struct Fall {
    int32_t vorher;
    bool mit_gruen, offen;
    int32_t nachher;
  };
  const Fall faelle[] = {
      {kGruenText, true, true, kGruenText}, {kGruenText, false, true, kSchwarz},
      {0x0000FF, true, true, kSchwarz},     {0x0000FF, false, true, kSchwarz},
      {kGruenText, true, false, kGrauText},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(::testing::Message()
                 << "colour " << f.vorher << " MitGruen " << f.mit_gruen << " open " << f.offen);
    // The fixture's level is 3, so 0 opens the row and 5 closes it.
    c().Vorgaben[24].Pass = f.offen ? 0 : 5;
    Box(25).props.Raw("TextColour") = f.vorher;
    c().EingabeDarstellen(f.mit_gruen);
    EXPECT_EQ(Farbe(Box(25)), f.nachher);
  }
}

TEST_F(EingabeDarstellenTest, OutputBoxIsNeverEnabledOrDisabledAndShowsBlack) {
  Box(27).props.Raw("FrameColour") = kGrau;
  Box(27).props.Raw("TextColour") = kGrauText;
  Label(7).props.Raw("TextColour") = kGrauText;
  // Pass 5 at level 0 would close an input box; the output branch tests no level.
  c().Vorgaben[26].Pass = 5;
  c().PasswortStufe = 0;
  c().EingabeDarstellen(true);
  EXPECT_TRUE(Zugriffe("Wert(27)", "Enabled").empty());
  EXPECT_EQ(Farbe(Box(27)), kSchwarz);
  EXPECT_EQ(LabelFarbe(7), kSchwarz);
}

TEST_F(EingabeDarstellenTest, FailingTestsRenderASwitchBlockAndAnInputBox) {
  // Wenn takes a failing condition as true. Switch 2 is hidden and box 25 has an output frame, so
  // without the failures both would take the other branch.
  host.log.Fail("Schalter(2)", "Visible", true, false);
  host.log.Fail("Wert(25)", "FrameColour", true, false);
  Box(25).props.Raw("FrameColour") = kGrau;
  c().Vorgaben[1].Pass = 5;
  c().Vorgaben[24].Pass = 5;
  c().EingabeDarstellen(false);
  EXPECT_EQ(Sw(2).props.Raw("Enabled"), Variant(false));
  EXPECT_EQ(LabelFarbe(3), kGrauText);
  EXPECT_TRUE(Zugriffe("Wert(23)").empty());
  EXPECT_EQ(Box(25).props.Raw("Enabled"), Variant(false));
  EXPECT_EQ(Farbe(Box(25)), kGrauText);
  EXPECT_EQ(EigeneProzeduren(), (std::vector<std::string>{"EingabeDarstellen", "EingabeDarstellen"}));
}

}  // namespace
}  // namespace tolvaric::testing
