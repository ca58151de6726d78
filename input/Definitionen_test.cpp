/*
 * Drives the control's event handlers as the operator's presses would and checks what they leave
 * in the page model, the host's in-memory children and the call log. In normal operation a switch
 * press changes a copy of the page's switch word; in editing mode the same presses open the
 * definition input instead. The finishing handler needs such a press before it, because opening
 * stores the row in EditZeile and fills the input that the handler reads back. Tests that loop
 * over presses repeat the setup for each case, so no case inherits marks from the one before.
 */
#include <cmath>

#include "input/EingabeTest.h"

namespace tolvaric {
namespace {

using testing::EingabeTest;

class SchalterTest : public EingabeTest {};

// The mask is 1 << (switch - 1), subtracted when the bit is set and added when it is clear. Word 5
// with switch 3 has mask 4 and gives 5 - 4 = 1; with switch 2 it has mask 2 and gives 5 + 2 = 7.
// The last case adds 0x8000 to 0x7FFF7FFF, where that bit is clear, and reaches 0x7FFFFFFF without
// overflow.
TEST_F(SchalterTest, PressTogglesTheBitInThePageCopyOnly) {
  struct Fall {
    uint8_t seite;
    int32_t wort;
    int16_t schalter;
    int32_t danach;
    bool an;
  } faelle[] = {
      {2, 5, 3, 1, false},      // switch 3 on: turned off
      {2, 5, 2, 7, true},       // switch 2 off: turned on
      {1, 0, 16, 32768, true},  // the mask of switch 16
      {1, 32769, 16, 1, false},
      {2, -1, 1, -2, false},  // a word with the high bits set
      {2, 0x7FFF7FFF, 16, 0x7FFFFFFF, true},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE("page " + std::to_string(f.seite) + " word " + std::to_string(f.wort) + " switch " +
                 std::to_string(f.schalter));
    SetUp();
    c().Seite = f.seite;
    // Four different words make a toggle in another page's word visible when the whole array is
    // compared.
    c().SchalterWort = {100, 200, 300, 400};
    c().SchalterWort[f.seite - 1] = f.wort;
    host.log.Clear();

    c().Schalter_SchalterGedrückt(f.schalter);

    auto erwartet = std::array<int32_t, 4>{100, 200, 300, 400};
    erwartet[f.seite - 1] = f.danach;
    EXPECT_EQ(c().SchalterWort, erwartet);
    EXPECT_EQ(host.switches[f.schalter]->props.Raw("State"), Variant(f.an));  // handed over as Boolean
    for (int r = 1; r <= 60; ++r) EXPECT_EQ(c().ZeileGeaendert[r - 1], r == f.schalter) << "row " << r;
    EXPECT_TRUE(c().WerteGeaendert);
    ErwarteOkEscScharf();
    // The press first disables keys 1 to 11 and then arms OK and ESC. In the reverse order these
    // two would end up disabled as well.
    EXPECT_EQ(Freigegeben(), (std::set<int>{10, 11}));
    EXPECT_TRUE(host.log.VariableWrites().empty());
    EXPECT_FALSE(host.mask->props.Raw("Active").RohBool());
  }
}

// The word goes 5, 1, 5, but a press only sets the change flags and never compares with the
// starting value, so OK still has something to write.
TEST_F(SchalterTest, PressingTwiceRestoresTheWordAndKeepsTheChangeMarked) {
  c().Seite = 2;
  c().SchalterWort[1] = 5;
  c().Schalter_SchalterGedrückt(3);
  c().Schalter_SchalterGedrückt(3);

  EXPECT_EQ(c().SchalterWort[1], 5);
  EXPECT_EQ(host.switches[3]->props.Raw("State"), Variant(true));
  EXPECT_TRUE(c().ZeileGeaendert[2]);
  EXPECT_TRUE(c().WerteGeaendert);
  EXPECT_TRUE(host.log.VariableWrites().empty());
}

// Page 0 gives index -1. The failed read leaves the working word at 0, so the press takes the
// branch that sets the bit, and its write fails on the same index.
TEST_F(SchalterTest, PageOutsideTheWordsIsReportedAndNothingIsToggledInAWrongWord) {
  c().Seite = 0;
  c().SchalterWort = {1, 2, 3, 4};

  c().Schalter_SchalterGedrückt(1);

  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 2u);  // word read, word written
  for (const auto& r : m) {
    EXPECT_EQ(r.number, 9.0);
    // SchalterUmschalten reports through the Prozedur object of its caller, hence the caller's
    // name.
    EXPECT_EQ(testing::ProzedurAus(r.text), "WertGedrueckt");
  }
  EXPECT_EQ(c().SchalterWort, (std::array<int32_t, 4>{1, 2, 3, 4}));
}

// Editing mode with values that differ by row, so that a mixed-up row shows. Row 45, for example,
// has absolute bounds -1045 and 1045, limits -45 and 45 and access level 45 % 6 = 3.
class DefinitionTest : public EingabeTest {
 protected:
  void SetUp() override {
    EingabeTest::SetUp();
    c().PasswortStufe = 5;
    c().EditierModus = true;
    for (int r = 1; r <= 60; ++r) {
      Vorgabe& v = c().Vorgaben[r - 1];
      v.var_name = "row" + std::to_string(r);
      v.offset_or_bitno = static_cast<int16_t>(r);
      v.abs_min = -1000 - r;
      v.abs_max = 1000 + r;
      v.Min = -r;
      v.Max = r;
      v.Pass = static_cast<int16_t>(r % 6);
    }
  }
};

// The cases sit on both sides of each column change: switches 8 and 9, value rows 36 and 37.
TEST_F(DefinitionTest, PressOpensTheDefinitionInputOnTheRow) {
  struct Fall {
    int16_t index;
    double links;  // design twips, times FaktorX
    bool grenzen;
    const char* ziel;
  } faelle[] = {
      {45, 2085, true, "VWSVarIn:45"}, {36, 9600, true, "VWSVarIn:36"}, {37, 2085, true, "VWSVarIn:37"},
      {3, 9600, false, "Schalter:3"},  {8, 9600, false, "Schalter:8"},  {9, 2085, false, "Schalter:9"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE("row " + std::to_string(f.index));
    SetUp();
    // Both handlers end in WertGedrueckt, which turns to the definition input before it marks the
    // row as changed.
    if (f.index <= 16)
      c().Schalter_SchalterGedrückt(f.index);
    else
      c().Wert_MouseDown(f.index);

    auto& d = host.definition->props;
    // With the factor 0.625 the left edge is 1303.125 for row 45 and 6000 for row 36; the expected
    // value is narrowed to float as the control does it.
    EXPECT_DOUBLE_EQ(d.Raw("Left").RohDouble(), static_cast<float>(f.links * 0.625));
    EXPECT_EQ(d.Raw("Grenzen").RohBool(), f.grenzen);
    EXPECT_EQ(d.Raw("Target").RohText(), f.ziel);
    const Vorgabe& v = c().Vorgaben[f.index - 1];
    EXPECT_EQ(d.Raw("AbsMin").RohDouble(), v.abs_min);
    EXPECT_EQ(d.Raw("AbsMax").RohDouble(), v.abs_max);
    EXPECT_EQ(d.Raw("Min").RohDouble(), v.Min);
    EXPECT_EQ(d.Raw("Max").RohDouble(), v.Max);
    EXPECT_EQ(d.Raw("Pass"), Variant(v.Pass));
    EXPECT_EQ(d.Raw("Text1").RohText(), "param_l1");
    EXPECT_EQ(d.Raw("Text2").RohText(), "param_l2");
    EXPECT_TRUE(d.Raw("Active").RohBool());
    EXPECT_TRUE(d.Raw("Visible").RohBool());
    EXPECT_TRUE(d.Raw("HasFocus").RohBool());
    EXPECT_EQ(c().EditZeile, f.index);
    // A value row locks every value box; a switch row leaves them.
    for (int i = 21; i <= 52; ++i) EXPECT_EQ(host.boxes[i]->props.Raw("Enabled").RohBool(), !f.grenzen) << i;
    // Not even ESC stays enabled: the bar is disabled as a whole and nothing is armed afterwards.
    EXPECT_TRUE(Freigegeben().empty());
    // Editing a definition changes no value.
    EXPECT_FALSE(EineZeileGeaendert());
    EXPECT_FALSE(c().WerteGeaendert);
    EXPECT_EQ(c().SchalterWort[0], 0);
    EXPECT_FALSE(host.mask->props.Raw("Active").RohBool());
  }
}

TEST_F(DefinitionTest, PressWhileAnInputIsOpenIsIgnored) {
  for (const char* offen : {"mask", "definition input"}) {
    SCOPED_TRACE(offen);
    SetUp();
    if (std::string(offen) == "mask")
      host.mask->props.Raw("Active") = true;
    else
      host.definition->props.Raw("Active") = true;
    host.log.Clear();

    c().Wert_MouseDown(45);
    c().Schalter_SchalterGedrückt(3);

    EXPECT_FALSE(EtwasGeschrieben());
    // The row is stored only after the check for open inputs, so it keeps its initial 0.
    EXPECT_EQ(c().EditZeile, 0);
  }
}

TEST_F(DefinitionTest, FinishingStoresLimitsAndLevelOfExactlyTheOpenedRow) {
  auto vorher = c().Vorgaben;
  c().Tasten[1].Belegt = true;
  host.definition->on_finished = [&] { c().IniEingabe_EingabeFertig(); };
  c().Wert_MouseDown(45);

  std::string warum;
  ASSERT_TRUE(host.definition->Take(-500, 800, 4, &warum)) << warum;

  auto erwartet = vorher;
  erwartet[44].Min = -500;
  erwartet[44].Max = 800;
  erwartet[44].Pass = 4;
  EXPECT_EQ(c().Vorgaben, erwartet);
  EXPECT_FALSE(host.definition->props.Raw("Active").RohBool());
  EXPECT_FALSE(host.definition->props.Raw("Visible").RohBool());
  // Key 2 is configured above, key 4 needs access level 5, key 6 a following page, and key 11 is
  // enabled without a condition. Key 5 stays off on page 1.
  EXPECT_EQ(Freigegeben(), (std::set<int>{2, 4, 6, 11}));
  EXPECT_FALSE(c().WerteGeaendert);
  EXPECT_FALSE(EineZeileGeaendert());
}

// The handler copies all three fields for a switch row too. The limits survive because the input,
// opened with its limits flag off, still holds the row's own values; it accepts 7777 although the
// row's absolute bound is 1003.
TEST_F(DefinitionTest, SwitchRowTakesOnlyTheAccessLevel) {
  auto vorher = c().Vorgaben;
  host.definition->on_finished = [&] { c().IniEingabe_EingabeFertig(); };
  c().Schalter_SchalterGedrückt(3);

  ASSERT_TRUE(host.definition->Take(-7777, 7777, 0));

  auto erwartet = vorher;
  erwartet[2].Pass = 0;
  EXPECT_EQ(c().Vorgaben, erwartet);
}

// The refused values lie just outside: -1046 and 1045.5 against bounds of 1045, level 6 against 5.
// NaN needs its own cases because every ordered comparison with it is false.
TEST_F(DefinitionTest, InvalidDefinitionIsRefusedWithAMessageAndNotFinished) {
  int fertig = 0;
  host.definition->on_finished = [&] { ++fertig; };
  c().Wert_MouseDown(45);  // absolute bounds -1045 .. 1045
  struct Fall {
    double min, max;
    int16_t pass;
    const char* meldung;
    const char* grund;
  } faelle[] = {
      {-1046, 0, 1, "the limits must lie within the absolute bounds -1045 … 1045", "absolute"},
      {0, 1045.5, 1, "the limits must lie within the absolute bounds -1045 … 1045", "absolute"},
      {std::nan(""), 0, 1, "the limits must lie within the absolute bounds -1045 … 1045", "absolute"},
      {0, std::nan(""), 1, "the limits must lie within the absolute bounds -1045 … 1045", "absolute"},
      {10, 9, 1, "the lower limit lies above the upper limit", "min_above_max"},
      {0, 1, 6, "the access level must lie between 0 and 5", "pass"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.meldung);
    std::string warum;
    host::memory::Refusal grund;
    EXPECT_FALSE(host.definition->Take(f.min, f.max, f.pass, &warum, &grund));
    EXPECT_EQ(warum, f.meldung);
    EXPECT_EQ(grund.name, f.grund);
    if (grund.name == "absolute") {
      EXPECT_EQ(grund.args, (std::vector<std::string>{"-1045", "1045"}));
    }
    // A refusal leaves the input's limits as they were at opening, so each case starts from the
    // same state.
    EXPECT_EQ(host.definition->props.Raw("Min").RohDouble(), -45);
    EXPECT_EQ(host.definition->props.Raw("Max").RohDouble(), 45);
  }
  EXPECT_EQ(fertig, 0);
  EXPECT_TRUE(host.definition->Take(-1045, 1045, 5));  // the bounds themselves are allowed
  EXPECT_EQ(fertig, 1);
}

TEST_F(DefinitionTest, EditRowOutsideThePageModelIsReportedAndTheInputStillCloses) {
  c().Wert_MouseDown(45);
  auto vorher = c().Vorgaben;
  // Row 0 gives index -1, so the three store statements fail one by one, each with its own report,
  // while the closing steps after them still run.
  c().EditZeile = 0;

  c().IniEingabe_EingabeFertig();

  auto namen = NimmProzeduren();
  EXPECT_EQ(namen, std::vector<std::string>(3, "IniEingabe_EingabeFertig"));
  EXPECT_EQ(c().Vorgaben, vorher);
  EXPECT_FALSE(host.definition->props.Raw("Active").RohBool());
  EXPECT_TRUE(Freigegeben().count(11));
}

TEST_F(DefinitionTest, UnconvertibleLimitLeavesThatFieldAndTakesTheOthers) {
  c().Wert_MouseDown(45);
  // Writing the properties directly bypasses the checks of Take. The text fails in the conversion,
  // before the assignment, so Min stays -45 while the next two statements store 30 and 2.
  host.definition->props.Raw("Min") = "kein Wert";
  host.definition->props.Raw("Max") = 30.0;
  host.definition->props.Raw("Pass") = int16_t{2};

  c().IniEingabe_EingabeFertig();

  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].number, 13.0);
  EXPECT_EQ(testing::ProzedurAus(m[0].text), "IniEingabe_EingabeFertig");
  EXPECT_EQ(c().Vorgaben[44].Min, -45);
  EXPECT_EQ(c().Vorgaben[44].Max, 30);
  EXPECT_EQ(c().Vorgaben[44].Pass, 2);
}

TEST_F(DefinitionTest, LostFocusReturnsFocusOnlyWhileOpen) {
  c().IniEingabe_LostFocus();
  EXPECT_FALSE(host.definition->props.Raw("HasFocus").RohBool());

  c().Wert_MouseDown(45);
  host.definition->props.Raw("HasFocus") = false;  // focus moved away
  c().IniEingabe_LostFocus();
  EXPECT_TRUE(host.definition->props.Raw("HasFocus").RohBool());
}

}  // namespace
}  // namespace tolvaric
