/*
 * Builds pages through SeiteWechseln on the in-memory host and checks what is shown, the text
 * keys, the page keys, the timer, unsaved work and refused page numbers. Tests put mask words and
 * Seite straight into the control, build, then read raw properties or the access log. Zeige clears
 * the log after building, so tests that look at the accesses of a build call SeiteWechseln
 * themselves.
 */
#include <gtest/gtest.h>

#include "pages/SeitenTest.h"

namespace tolvaric::testing {
namespace {

class SeiteWechselnTest : public SeitenTest {
 protected:
  // Clears the masks of every page, then sets the two column words of this one: s for switches, e
  // for input slots, a for output slots. Page 3, for example, uses elements 4 and 5.
  void Masken(int seite, int32_t s1, int32_t s2, int32_t e1, int32_t e2, int32_t a1, int32_t a2) {
    c().SwitchNr.fill(0);
    c().InputNr.fill(0);
    c().OutputNr.fill(0);
    const int i = 2 * (seite - 1);
    c().SwitchNr[i] = s1;
    c().SwitchNr[i + 1] = s2;
    c().InputNr[i] = e1;
    c().InputNr[i + 1] = e2;
    c().OutputNr[i] = a1;
    c().OutputNr[i + 1] = a2;
  }
  bool Sichtbar(host::memory::Properties& p) { return p.Raw("Visible").RohBool(); }
  std::string Schluessel(int i) { return Label(i).props.Raw("TextKey").RohText(); }
  static std::string M1(int n) { return "@Tolvaric.M1." + std::to_string(n); }
};

TEST_F(SeiteWechselnTest, MasksDecideWhatIsShownAndOfWhichKind) {
  // Switches 1 and 3; input slot 1 (under switch 1); column 2: -1 in both slot masks.
  Masken(1, 0x5, 0, 0x1, -1, 0, -1);
  Zeige(1);
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(Sichtbar(Sw(k).props), k == 1 || k == 3) << "switch " << k;
  // Switch 3 on page 1 has label 2 * 3 - 1 = 5 and key 200 + 0 + 16 * 0 + 3 = 203.
  EXPECT_EQ(Schluessel(5), M1(203));  // switch k's label is 2k - 1
  EXPECT_TRUE(Sichtbar(Label(5).props));
  EXPECT_FALSE(Sichtbar(Label(6).props));
  // Switch 1 and slot 1 share label 1. The input loop runs after the switch loop, so its key is
  // the one that stays.
  EXPECT_EQ(Schluessel(1), M1(1));  // the slot's text replaces the switch's
  EXPECT_TRUE(Sichtbar(Box(21).props));
  EXPECT_FALSE(Sichtbar(Label(2).props));
  EXPECT_FALSE(Sichtbar(Box(22).props));
  // Label 5 is left out because switch 3 shows it.
  for (int v = 3; v <= 16; ++v)
    if (v != 5) {
      EXPECT_FALSE(Sichtbar(Label(v).props)) << "label " << v;
    }
  // These slots are in both masks. The output loop runs last, so grey colours and the keys from
  // 117 on must win.
  for (int v = 17; v <= 32; ++v) {
    SCOPED_TRACE("slot " + std::to_string(v));
    EXPECT_TRUE(Sichtbar(Box(20 + v).props));
    EXPECT_EQ(Box(20 + v).props.Raw("FrameColour"), Variant(int32_t{kGrau}));
    EXPECT_EQ(Box(20 + v).props.Raw("FillColour"), Variant(int32_t{kGrau}));
    EXPECT_EQ(Schluessel(v), M1(100 + v));
  }
  EXPECT_EQ(Box(21).props.Raw("FrameColour"), Variant(int32_t{kRahmenEingabe}));
  EXPECT_EQ(Box(21).props.Raw("FillColour"), Variant(int32_t{kWeiss}));

  // Switch mask -1: the whole column.
  Masken(1, -1, 0, 0, 0, 0, 0);
  // Only bits 0 to 7 of a switch word are tested, and column 2 has its own word, 0 here, so
  // switches 9 to 16 stay hidden.
  Zeige(1);
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(Sichtbar(Sw(k).props), k <= 8) << "switch " << k;
}

TEST_F(SeiteWechselnTest, TitleAndTextKeysOfEveryPage) {
  struct Fall {
    int seiten, seite;
    std::string titel;
    int schalter9, eingabe1, ausgabe18;
  };
  // Pages 3 and 4 repeat the numbering of 1 and 2 with 300 added. Page 4 has o = 300 and g = 2:
  // switch 9 gives 200 + 300 + 16 + 9 = 525, input slot 1 gives 300 + 32 + 1 = 333, output slot 18
  // gives 100 + 300 + 32 + 18 = 450. With two pages the title key is 0 on both.
  const Fall faelle[] = {
      {2, 1, "@Tolvaric.0", 209, 1, 118},   {2, 2, "@Tolvaric.0", 225, 33, 150},
      {4, 1, "@Tolvaric.1", 209, 1, 118},   {4, 2, "@Tolvaric.2", 225, 33, 150},
      {4, 3, "@Tolvaric.3", 509, 301, 418}, {4, 4, "@Tolvaric.4", 525, 333, 450},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE("page " + std::to_string(f.seite) + " of " + std::to_string(f.seiten));
    Seiten(f.seiten);
    // Switches fill column 2, inputs fill column 1, and bit 1 of the second output word is slot 16
    // + 2 = 18. Its label is even, so no switch label overwrites it.
    Masken(f.seite, 0, -1, -1, 0, 0, 0x2);
    Zeige(f.seite);
    EXPECT_EQ(host.title->props.Raw("TextKey"), Variant(f.titel));
    EXPECT_EQ(Schluessel(17), M1(f.schalter9));
    EXPECT_EQ(Schluessel(31), M1(f.schalter9 + 7));
    EXPECT_EQ(Schluessel(1), M1(f.eingabe1));
    EXPECT_EQ(Schluessel(16), M1(f.eingabe1 + 15));
    EXPECT_EQ(Schluessel(18), M1(f.ausgabe18));
    EXPECT_EQ(Box(38).props.Raw("FrameColour"), Variant(int32_t{kGrau}));
    EXPECT_TRUE(Sichtbar(Sw(9).props));
    EXPECT_FALSE(Sichtbar(Sw(1).props));
  }
}

TEST_F(SeiteWechselnTest, PageKeysAreSentOnlyWhenTheirStateChanges) {
  struct Fall {
    int seiten, seite;
    std::string bild5;
    bool an5;
    std::string bild6;
    bool an6;
  };
  const std::string leer = "standard\\empty_1280.gif";
  const Fall faelle[] = {
      {2, 1, leer, false, "standard\\F_PageDown_1280.gif", true},
      {2, 2, "standard\\F_PageUp_1280.gif", true, leer, false},
      {4, 2, "standard\\F_PageUp_1280.gif", true, "standard\\F_PageDown_1280.gif", true},
      {4, 4, "standard\\F_PageUp_1280.gif", true, leer, false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE("page " + std::to_string(f.seite) + " of " + std::to_string(f.seiten));
    Seiten(f.seiten);
    // As showing the control leaves them: picture names, no state words.
    c().Tasten[4].Bild = "Standard\\empty_1280.gif";
    c().Tasten[5].Bild = "Standard\\empty_1280.gif";
    // The picture names above equal no state word, so this first build has to send both keys; the
    // second one finds the state words and sends neither.
    c().Seite = static_cast<uint8_t>(f.seite);
    c().SeiteWechseln();
    EXPECT_EQ(host.footer->key(5).picture, f.bild5);
    EXPECT_EQ(host.footer->key(5).enabled, f.an5);
    EXPECT_EQ(host.footer->key(6).picture, f.bild6);
    EXPECT_EQ(host.footer->key(6).enabled, f.an6);
    EXPECT_EQ(c().Tasten[4].Bild, f.an5 ? "up" : "leer");
    EXPECT_EQ(c().Tasten[5].Bild, f.an6 ? "down" : "leer");
    host.log.Clear();
    c().SeiteWechseln();
    // Looks at keys 5 and 6 alone, since loading values may send the pictures of other footer keys
    // again.
    for (const Call& call : Zugriffe("Fußzeile", "KeyPicture")) {
      EXPECT_NE(call.key, 5);
      EXPECT_NE(call.key, 6);
    }
    host.log.Clear();
  }
}

TEST_F(SeiteWechselnTest, TimerIsOffWhileThePageIsBuiltEvenWhenAStepFails) {
  // Only writing fails, so hiding switch 3 is the one step that goes wrong; the masks show no
  // switch that would write it again.
  host.log.Fail("Schalter(3)", "Visible", false, true);
  c().TimerZyklus().SetEnabled(true);
  // Drops the switch-on above, so the first timer access found below belongs to SeiteWechseln.
  host.log.Clear();
  c().SeiteWechseln();
  const auto& calls = host.log.calls();
  // calls.size() stands for "not found"; the loop keeps the first hit of each kind.
  size_t aus = calls.size(), erster_lesezugriff = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].object == "TimerZyklus" && aus == calls.size()) aus = i;
    if (calls[i].object == "Variable" && erster_lesezugriff == calls.size()) erster_lesezugriff = i;
  }
  ASSERT_LT(aus, calls.size());
  EXPECT_EQ(calls[aus].value, Variant(false));
  EXPECT_LT(aus, erster_lesezugriff);
  // The timer comes back on as the very last access, after all values are loaded and despite the
  // failed step.
  EXPECT_EQ(calls.back().object, "TimerZyklus");
  EXPECT_EQ(calls.back().value, Variant(true));
  EXPECT_EQ(EigeneProzeduren(), std::vector<std::string>{"SeiteWechseln"});
}

TEST_F(SeiteWechselnTest, PageChangeDiscardsUnsavedChangesWithoutWritingThem) {
  Zeige(1);
  c().ZeileGeaendert.fill(true);
  c().WerteGeaendert = true;
  Box(21).props.Raw("Value") = Variant(99.0);
  c().Seite = 2;
  c().SeiteWechseln();
  for (int r = 1; r <= 60; ++r) EXPECT_FALSE(c().ZeileGeaendert[r - 1]) << "row " << r;
  EXPECT_FALSE(c().WerteGeaendert);
  EXPECT_TRUE(host.log.VariableWrites().empty());
  // Page 2 starts at element 32 of the block it shares with page 1, so slot 1 shows 1032 and the
  // entered 99 is gone.
  EXPECT_EQ(Box(21).props.Raw("Value"), Variant(EingabeWert(1, 32)));
}

TEST_F(SeiteWechselnTest, PageOutsideTheRangeIsRefusedAndThePageShownStays) {
  struct Fall {
    int seiten, verlangt, bleibt;
  };
  // A number below the range goes to page 1, one above it to the last page.
  const Fall faelle[] = {{2, 0, 1}, {2, 3, 2}, {4, 5, 4}, {4, 0, 1}};
  for (const Fall& f : faelle) {
    SCOPED_TRACE("page " + std::to_string(f.verlangt) + " of " + std::to_string(f.seiten));
    Seiten(f.seiten);
    // Shows the page that the refusal falls back to, so Seite and the screen agree afterwards.
    Zeige(f.bleibt);
    c().ZeileGeaendert[20] = true;  // unsaved work on the page shown
    c().Seite = static_cast<uint8_t>(f.verlangt);
    c().SeiteWechseln();
    EXPECT_EQ(c().Seite, f.bleibt);
    // A rebuild would have cleared this mark, so its survival shows that the refusal returned
    // before that step.
    EXPECT_TRUE(c().ZeileGeaendert[20]);
    auto meldungen = Eigene();
    ASSERT_EQ(meldungen.size(), 1u);
    EXPECT_EQ(ProzedurAus(meldungen[0].text), "SeiteWechseln");
    EXPECT_NE(meldungen[0].description.find("Page " + std::to_string(f.verlangt)), std::string::npos)
        << meldungen[0].description;
    // Apart from the report, the refusal may not touch the host at all: no timer, no rows, no
    // controller variables.
    for (const Call& call : host.log.calls()) EXPECT_EQ(call.object, "ErrorReports") << call.object;
    host.log.Clear();
  }
}

}  // namespace
}  // namespace tolvaric::testing
