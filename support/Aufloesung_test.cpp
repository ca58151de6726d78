/*
 * Checks the resolution state and the placement of children against an in-memory host. A test
 * first sets the two variables and runs HoleAufloesung, mostly through Breite, then creates
 * children with design values, places them with PosObjekt and compares what they hold afterwards.
 * The expected numbers are exact because results are floored to whole pixels. Failures are looked
 * for in the collected reports, since both functions are noexcept.
 */
#include "support/Aufloesung.h"

#include <gtest/gtest.h>

#include "host/memory/MemoryHost.h"
#include "tests/support/Fixture.h"

namespace tolvaric {
namespace {

using host::memory::Access;
using testing::KontrollTest;

class AufloesungTest : public KontrollTest {
 protected:
  // Has to run before Pos, which depends on the width, factors and direction it leaves in the
  // module state.
  void Breite(const Variant& aufloesung, bool arabisch = false) {
    host.variables.values["parameter<.aufloesung>"] = aufloesung;
    host.variables.values["Ch-1.param_client<.arabisch>"] = arabisch;
    HoleAufloesung(kontext, 1280);
  }
  static host::Design Entwurf(float l, float t, float w, float h, double schrift = 0) {
    host::Design d;
    d.left = l;
    d.top = t;
    d.width = w;
    d.height = h;
    d.font_size = schrift;
    return d;
  }
  // Passes 0 for left, top and width, so these are scaled rather than set. The minimum font size
  // is 8, and the design is 1280 wide at 15 twips per pixel.
  void Pos(host::Child* c, bool schrift, bool nicht_spiegeln = false, float hoehe = 0) {
    PosObjekt(kontext, c, hoehe, 0, 0, 0, schrift, 8, 1280, 15, 15, nicht_spiegeln);
  }
  // Left, top, width, height as the child holds them.
  static std::vector<float> Geometrie(host::Child& c) { return {c.Left(), c.Top(), c.Width(), c.Height()}; }
};

TEST_F(AufloesungTest, WidthAndFactors) {
  struct Fall {
    Variant variable;
    int16_t aufloesung;
    const char* text;
    float x, y;
  } faelle[] = {
      {int16_t{1280}, 1280, "1280", 1.0f, 1.0f},
      {int16_t{1024}, 1024, "1024", 0.8f, 0.75f},
      {int16_t{800}, 800, "800", 0.625f, 0.5859375f},
      {int16_t{1600}, 1280, "1280", 1.0f, 1.0f},
      {int16_t{640}, 1280, "1280", 1.0f, 1.0f},
      {int16_t{0}, 1280, "1280", 1.0f, 1.0f},
      {"1024", 1024, "1024", 0.8f, 0.75f},
      {1023.5, 1024, "1024", 0.8f, 0.75f},               // banker's rounding to 1024
      {int16_t{900}, 900, "900", 0.703125f, 0.703125f},  // other widths keep proportions
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    // A fresh state for each case, so a value left by the previous width cannot make a comparison
    // pass.
    modul = ModulZustand{};
    Breite(f.variable);
    EXPECT_EQ(modul.Aufloesung, f.aufloesung);
    EXPECT_EQ(modul.AufloesungText, f.text);
    // Exact comparison works because the quotient is formed in double and then narrowed, which
    // gives the same float as the literal: 1024 / 1280 becomes 0.8f.
    EXPECT_EQ(modul.FaktorX, f.x);
    EXPECT_EQ(modul.FaktorY, f.y);
    EXPECT_EQ(modul.TwipsProPixelX, 15.0f);
    EXPECT_EQ(modul.TwipsProPixelY, 15.0f);
  }
  Breite(int16_t{1280}, true);
  EXPECT_TRUE(modul.Arabisch);
  // Only the horizontal value changes, which shows that it is read anew from the platform on every
  // call.
  host.platform.twips_x = 12;
  Breite(int16_t{1280}, false);
  EXPECT_FALSE(modul.Arabisch);
  EXPECT_EQ(modul.TwipsProPixelX, 12.0f);
}

// The width variable is not set here, so its read fails and is reported once. The width left in
// the state is out of range and becomes 1280, and the later steps still run, including the
// conversion of the text "True".
TEST_F(AufloesungTest, UnreadableWidthFallsBackToTheDesignWidth) {
  host.variables.values["Ch-1.param_client<.arabisch>"] = "True";
  HoleAufloesung(kontext, 1280);
  EXPECT_EQ(modul.Aufloesung, 1280);
  EXPECT_EQ(modul.FaktorY, 1.0f);
  EXPECT_TRUE(modul.Arabisch);
  EXPECT_EQ(NimmProzeduren(), std::vector<std::string>{"HoleAufloesung"});
}

TEST_F(AufloesungTest, At800GeometryAndFontsScaleToWholePixels) {
  Breite(int16_t{800});
  auto label = host.CreateIndexedText("Beschriftung", 1, Entwurf(165, 2400, 7200, 525, 18));
  auto box = host.CreateValueBox(21, Entwurf(7815, 2400, 1710, 525, 15.75));
  // 12 * 0.5859375 is 7.03, floored to 7, which lies below the minimum of 8 that Pos passes.
  auto klein = host.CreateValueBox(22, Entwurf(0, 0, 100, 100, 12));
  Pos(label.get(), true);
  Pos(box.get(), true);
  Pos(klein.get(), true);
  // Int(165 * 0.625 / 15) * 15 = 90, Int(2400 * 0.5859375 / 15) * 15 = 1395, ...
  EXPECT_EQ(Geometrie(*label), (std::vector<float>{90, 1395, 4500, 300}));
  EXPECT_EQ(label->FontClass(), "LSU10");  // Int(18 * 0.5859375)
  EXPECT_EQ(label->FontSize(), 18);        // an indexed text keeps its font size
  // Left is 7815 * 0.625 / 15 = 325.6, so 325 pixels or 4875 twips; width is 71.25, so 71 pixels
  // or 1065 twips.
  EXPECT_EQ(Geometrie(*box), (std::vector<float>{4875, 1395, 1065, 300}));
  EXPECT_EQ(box->FontSize(), 9);    // Int(15.75 * 0.5859375)
  EXPECT_EQ(klein->FontSize(), 8);  // 7 is raised to the minimum
}

TEST_F(AufloesungTest, At1024And1280) {
  Breite(int16_t{1024});
  auto schalter = host.CreateSwitch(9, Entwurf(17925, 2340, 1185, 1290));
  Pos(schalter.get(), false);
  // Width is 1185 * 0.8 / 15 = 63.2, so 63 pixels or 945 twips; height is 1290 * 0.75 / 15 = 64.5,
  // so 64 pixels or 960 twips.
  EXPECT_EQ(Geometrie(*schalter), (std::vector<float>{14340, 1755, 945, 960}));

  Breite(int16_t{1280});
  auto box = host.CreateValueBox(21, Entwurf(7815, 2400, 1710, 525, 15.75));
  auto titel = host.CreateIndexedText("Überschrift", 0, Entwurf(0, 1560, 19200, 675, 26.25));
  // Drops the calls made while creating the children, so the loop below sees only the writes of
  // the two placements.
  host.log.Clear();
  Pos(box.get(), true);
  Pos(titel.get(), true);
  EXPECT_EQ(Geometrie(*box), (std::vector<float>{7815, 2400, 1710, 525}));
  EXPECT_EQ(box->FontSize(), 16);  // still rounded at the design width
  EXPECT_EQ(titel->FontClass(), "LSU26");
  // Equal geometry alone would not show that nothing was written, as the same value could have
  // been set again. The log proves that only font properties are touched at the design width.
  for (const auto& c : host.log.calls())
    if (c.access == Access::Write) {
      EXPECT_TRUE(c.property == "FontSize" || c.property == "FontClass") << c.property;
    }

  // An explicit argument is set even at the design width; the zeros leave the rest alone.
  auto fuss = host.CreateFooterBar(Entwurf(0, 13740, 19200, 1620));
  // Neither 1000.5 nor 20 is a multiple of 15, so the result also shows that explicit values are
  // not rounded to whole pixels.
  PosObjekt(kontext, fuss.get(), 1000.5f, 0, 20, 0, false, 8, 1280, 15, 15, false);
  EXPECT_EQ(Geometrie(*fuss), (std::vector<float>{0, 20, 19200, 1000.5f}));
}

// An indexed text found by its type name in any letter case.
class KleinerText : public host::memory::MemoryChild<host::Child> {
 public:
  // The mixed-case type name has to match "VWSINDEX" after PosObjekt converts it to capitals.
  KleinerText(host::memory::CallLog& log, const host::Design& d)
      : MemoryChild(log, "Klein", "vwsIndex", 0, d) {}
  // Keeps the class in the child's property store, where the test can read back what PosObjekt
  // wrote.
  void SetFontClass(const std::string& v) override { props.Set("FontClass", v); }
  std::string FontClass() override { return props.Get("FontClass").RohText(); }
};

TEST_F(AufloesungTest, AlignmentIsMirroredOnceForRightToLeft) {
  Breite(int16_t{1280}, true);
  // Alignments 3 and 5 count as mirrored already and stay; the last case keeps 0 because mirroring
  // is switched off for that child.
  struct Fall {
    int16_t vorher;
    bool nicht_spiegeln;
    int16_t nachher;
  } faelle[] = {{0, false, 3}, {1, false, 4}, {2, false, 5}, {3, false, 3}, {5, false, 5}, {0, true, 0}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.vorher);
    auto t = host.CreateIndexedText("Beschriftung", 1, Entwurf(0, 0, 10, 10, 18));
    t->SetAlignment(f.vorher);
    Pos(t.get(), true, f.nicht_spiegeln);
    EXPECT_EQ(t->Alignment(), f.nachher);
    Pos(t.get(), true, f.nicht_spiegeln);  // a second placement does not mirror back or again
    EXPECT_EQ(t->Alignment(), f.nachher);
  }
  // With a left-to-right language the alignment stays, even though mirroring is allowed for the
  // child.
  Breite(int16_t{1280}, false);
  auto t = host.CreateIndexedText("Beschriftung", 1, Entwurf(0, 0, 10, 10, 18));
  t->SetAlignment(1);
  Pos(t.get(), true);
  EXPECT_EQ(t->Alignment(), 1);

  KleinerText klein(host.log, Entwurf(0, 0, 10, 10, 14));
  Pos(&klein, true);
  EXPECT_EQ(klein.FontClass(), "LSU14");
  // The unchanged font size confirms that the indexed-text branch was taken, which writes the font
  // class instead.
  EXPECT_EQ(klein.FontSize(), 14);
}

TEST_F(AufloesungTest, ChildWithoutFontIsReportedAndStillPlaced) {
  Breite(int16_t{800});
  auto schalter = host.CreateSwitch(1, Entwurf(8340, 2340, 1185, 1290));
  Pos(schalter.get(), true);
  // The failed font steps do not stop the placement: left is 8340 * 0.625 / 15 = 347.5, so 347
  // pixels or 5205 twips.
  EXPECT_EQ(Geometrie(*schalter), (std::vector<float>{5205, 1365, 735, 750}));
  auto m = NimmMeldungen();
  // With both reads failed the size is still 0, is raised to the minimum of 8 without a failure,
  // and then cannot be written.
  ASSERT_EQ(m.size(), 3u);  // reading the size twice, writing it once
  for (const auto& r : m) {
    EXPECT_EQ(r.number, 438);
    EXPECT_EQ(testing::ProzedurAus(r.text), "PosObjekt");
  }
}

TEST_F(AufloesungTest, PixelArithmetic) {
  EXPECT_EQ(PixelGenau(1425, 0.75f, 15, 15), 1065);
  EXPECT_EQ(PixelGenau(8340, 0.8f, 15, 15), 6660);
  // At 12 twips the divisor is 12 * 12 / 15 = 9.6; 103.125 / 9.6 is 10.7, so 10 pixels or 120
  // twips.
  EXPECT_EQ(PixelGenau(165, 0.625f, 12, 15), 120);  // Int(165 * 0.625 / 9.6) * 12
  // A design value of 0 twips makes the divisor calculation fail, and no Prozedur catches it here,
  // so the exception reaches the caller.
  EXPECT_THROW(PixelGenau(1, 1, 15, 0), Fehler);
}

}  // namespace
}  // namespace tolvaric
