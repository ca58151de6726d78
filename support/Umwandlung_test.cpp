/*
 * Table-driven tests of the conversions, the number texts and the upper-casing. A conversion case
 * names a function, its input and either the expected result or a failure number. Rufe runs it and
 * packs the typed result into a Variant, so a single comparison checks type and value together.
 * Thrown failures are caught as Fehler and compared by number. The upper-casing tests use fixed
 * texts first, then treat GrossText as the reference for GleichOhneGross.
 */
#include "support/Umwandlung.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "support/Fehler.h"

namespace tolvaric {
namespace {

// Selects the conversion for a table row. A new value needs a case in both Name and Rufe;
// otherwise it is reported as "?" and yields Empty.
enum class Fn { CInt, CLng, CDbl, CBool, CStr };

const char* Name(Fn f) {
  switch (f) {
    case Fn::CInt:
      return "CInt";
    case Fn::CLng:
      return "CLng";
    case Fn::CDbl:
      return "CDbl";
    case Fn::CBool:
      return "CBool";
    case Fn::CStr:
      return "CStr";
  }
  return "?";
}

// The Variant constructor follows the return type of the conversion: CInt gives an Integer, CLng a
// Long. The expected value in the table must therefore have that type too, int16_t{2} and not a
// plain 2.
Variant Rufe(Fn f, const Variant& v) {
  switch (f) {
    case Fn::CInt:
      return Variant(CInt(v));
    case Fn::CLng:
      return Variant(CLng(v));
    case Fn::CDbl:
      return Variant(CDbl(v));
    case Fn::CBool:
      return Variant(CBool(v));
    case Fn::CStr:
      return Variant(CStr(v));
  }
  return {};
}

// Text of a value for failure messages. Quotes keep the text "12" apart from the number 12; Empty,
// Null and arrays show only their type name. Doubles get six decimals, so 2.5000001 appears as
// 2.500000.
std::string Zeige(const Variant& v) {
  if (v.Typ() == VarTyp::String) return "\"" + v.RohText() + "\"";
  if (v.Typ() == VarTyp::Double) return std::to_string(v.RohDouble());
  if (v.Typ() == VarTyp::Boolean) return v.RohBool() ? "True" : "False";
  if (v.Typ() == VarTyp::Integer || v.Typ() == VarTyp::Long) return std::to_string(v.RohGanz());
  return TypName(v.Typ());
}

// Inputs and results are written as plain literals, and the Variant constructors pick the type
// from them. {} as the result stands for Empty and fills the place in rows that expect a failure.
struct Fall {
  Fn fn;
  Variant ein;
  Variant aus;         // expected result (ignored when fehler != 0)
  int32_t fehler = 0;  // expected failure number
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// An array is not converted even when it holds a single number; the cases expect failure 13.
const Variant kFeld = Variant(std::vector<Variant>{int16_t{1}});

TEST(UmwandlungTest, ConversionsFollowTheClassicRules) {
  // The range cases show that rounding comes before the range check: 32767.4 becomes 32767 and
  // fits, while 32767.5 goes to the even 32768 and fails with 6. At the lower end -32768.5 goes to
  // the even -32768 and still fits, but -32768.6 becomes -32769.
  const Fall faelle[] = {
      // Banker's rounding.
      {Fn::CInt, 0.5, int16_t{0}},
      {Fn::CInt, 1.5, int16_t{2}},
      {Fn::CInt, 2.5, int16_t{2}},
      {Fn::CInt, -0.5, int16_t{0}},
      {Fn::CInt, -1.5, int16_t{-2}},
      {Fn::CInt, -2.5, int16_t{-2}},
      {Fn::CInt, 2.5000001, int16_t{3}},
      {Fn::CLng, 2.5, int32_t{2}},
      {Fn::CLng, 3.5, int32_t{4}},
      // Range.
      {Fn::CInt, 32767.4, int16_t{32767}},
      {Fn::CInt, 32767.5, {}, 6},
      {Fn::CInt, -32768.5, int16_t{-32768}},
      {Fn::CInt, -32768.6, {}, 6},
      {Fn::CInt, "32768", {}, 6},
      {Fn::CInt, int32_t{40000}, {}, 6},
      {Fn::CInt, kNaN, {}, 6},
      {Fn::CInt, kInf, {}, 6},
      {Fn::CLng, 2147483647.5, {}, 6},
      {Fn::CLng, -2147483648.5, int32_t{-2147483647 - 1}},
      {Fn::CLng, "2147483648", {}, 6},
      // Texts.
      {Fn::CInt, " 12 ", int16_t{12}},
      {Fn::CInt, "2.5", int16_t{2}},
      {Fn::CInt, "-1.5", int16_t{-2}},
      {Fn::CInt, "1e3", int16_t{1000}},
      {Fn::CInt, "&H10", int16_t{16}},
      {Fn::CInt, "&o17", int16_t{15}},
      {Fn::CInt, "abc", {}, 13},
      {Fn::CInt, "", {}, 13},
      {Fn::CInt, "+-1", {}, 13},
      {Fn::CInt, "--1", {}, 13},
      {Fn::CInt, "-+1", {}, 13},
      {Fn::CInt, "&H-5", {}, 13},
      {Fn::CInt, "1-2", {}, 13},
      {Fn::CInt, "inf", {}, 13},
      {Fn::CInt, "1,5", {}, 13},
      {Fn::CDbl, "1.25", 1.25},
      {Fn::CDbl, " -3 ", -3.0},
      {Fn::CDbl, ".5", 0.5},
      {Fn::CDbl, "5.", 5.0},
      {Fn::CDbl, "+7", 7.0},
      {Fn::CDbl, "1e400", {}, 6},
      {Fn::CDbl, "-1e400", {}, 6},
      {Fn::CDbl, "1e-400", 0.0},
      {Fn::CDbl, "x", {}, 13},
      // Boolean, Empty, Null, arrays.
      {Fn::CInt, true, int16_t{-1}},
      {Fn::CInt, false, int16_t{0}},
      {Fn::CLng, true, int32_t{-1}},
      {Fn::CDbl, true, -1.0},
      {Fn::CInt, Variant(), int16_t{0}},
      {Fn::CDbl, Variant(), 0.0},
      {Fn::CStr, Variant(), ""},
      {Fn::CBool, Variant(), false},
      {Fn::CInt, Variant::Null(), {}, 94},
      {Fn::CLng, Variant::Null(), {}, 94},
      {Fn::CDbl, Variant::Null(), {}, 94},
      {Fn::CBool, Variant::Null(), {}, 94},
      {Fn::CStr, Variant::Null(), {}, 94},
      {Fn::CInt, kFeld, {}, 13},
      {Fn::CStr, kFeld, {}, 13},
      // CBool.
      {Fn::CBool, 0.0, false},
      {Fn::CBool, 0.4, true},
      {Fn::CBool, int16_t{-1}, true},
      {Fn::CBool, "True", true},
      {Fn::CBool, "fAlSe", false},
      {Fn::CBool, " TRUE ", true},
      {Fn::CBool, "#TRUE#", true},
      {Fn::CBool, "#FALSE#", false},
      {Fn::CBool, "#true#", {}, 13},
      {Fn::CBool, "0", false},
      {Fn::CBool, "-1", true},
      {Fn::CBool, "+1", true},
      {Fn::CBool, "0.1", true},
      {Fn::CBool, "Yes", {}, 13},
      {Fn::CBool, "On", {}, 13},
      {Fn::CBool, "", {}, 13},
      // CStr.
      {Fn::CStr, true, "True"},
      {Fn::CStr, false, "False"},
      {Fn::CStr, int16_t{-5}, "-5"},
      {Fn::CStr, int32_t{70000}, "70000"},
      {Fn::CStr, 0.5, "0.5"},
      {Fn::CStr, 2.0, "2"},
      {Fn::CStr, -0.0, "0"},
      {Fn::CStr, 1.0 / 3, "0.333333333333333"},
      {Fn::CStr, 123.456, "123.456"},
      {Fn::CStr, -459.65, "-459.65"},
      {Fn::CStr, 1e20, "1E+20"},
      {Fn::CStr, 1e15, "1E+15"},
      {Fn::CStr, 999999999999999.0, "999999999999999"},
      {Fn::CStr, "text", "text"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(Name(f.fn)) + "(" + Zeige(f.ein) + ")");
    try {
      Variant aus = Rufe(f.fn, f.ein);
      // A conversion that returns although a failure was expected never reaches the catch block,
      // so it has to be reported here.
      if (f.fehler != 0) {
        ADD_FAILURE() << "expected failure " << f.fehler << ", got " << Zeige(aus);
      } else {
        EXPECT_EQ(aus, f.aus) << Zeige(aus);
      }
    } catch (const Fehler& e) {
      // For a row that expects a result fehler is 0, so an unexpected failure shows up as a
      // mismatch of the numbers.
      EXPECT_EQ(e.Nummer, f.fehler) << e.Beschreibung;
      if (f.fehler != 0) {
        EXPECT_EQ(e.Beschreibung, StandardBeschreibung(f.fehler));
      }
    }
  }
}

TEST(UmwandlungTest, NumberAndLimitTexts) {
  EXPECT_EQ(ZahlText(12), "12");
  EXPECT_EQ(ZahlText(-3), "-3");
  EXPECT_EQ(ZahlText(0), "0");
  struct Fall {
    double zahl;
    const char* text;
  } faelle[] = {{100, " 100"},    {0, " 0"},        {-0.0, " 0"},
                {-5, "-5"},       {0.1, " 0.1"},    {-2.5, "-2.5"},
                {1e20, " 1E+20"}, {1e-7, " 1E-07"}, {123456.789, " 123456.789"}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(GrenzText(f.zahl), f.text);
  }
  // Every limit reads back to exactly the same double.
  for (double d : {0.1, 1.0 / 3, 2.675, -0.3, 1e-7, 123456.789, 4503599627370497.0, DBL_MAX, -DBL_MAX,
                   DBL_MIN, 5e-324, 0.30000000000000004}) {
    SCOPED_TRACE(d);
    // The leading blank that GrenzText puts before non-negative numbers goes through the parser as
    // well.
    auto zurueck = ZahlAusText(GrenzText(d));
    ASSERT_TRUE(zurueck.has_value()) << GrenzText(d);
    // Exact comparison on purpose: EXPECT_DOUBLE_EQ tolerates 4 units in the last place and would
    // accept 0.3 for 0.30000000000000004.
    EXPECT_EQ(*zurueck, d) << GrenzText(d);
    EXPECT_EQ(CDbl(Variant(GrenzText(d))), d);
  }
}

TEST(UmwandlungTest, VariantAgainstTypedNumber) {
  struct Fall {
    Variant v;
    double zahl;
    std::optional<bool> groesser;
    int32_t fehler = 0;
  } faelle[] = {
      {int16_t{5}, 3, true},
      {"10", 9, true},  // numeric, not text order
      {" 2.5 ", 2.5, false},
      {Variant(), 0, false},
      {Variant(), -1, true},
      {true, -2, true},  // True is -1
      {Variant::Null(), 0, std::nullopt},
      {"abc", 1, std::nullopt, 13},
      {kFeld, 1, std::nullopt, 13},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(Zeige(f.v) + " > " + std::to_string(f.zahl));
    try {
      EXPECT_EQ(VariantGroesserAls(f.v, f.zahl), f.groesser);
      // Needed to tell Null from a failure: both kinds of row hold nullopt, so a bad text that
      // wrongly returned nullopt would pass the line above.
      EXPECT_EQ(f.fehler, 0);
    } catch (const Fehler& e) {
      EXPECT_EQ(e.Nummer, f.fehler);
    }
  }
}

TEST(UmwandlungTest, UpperCaseKeepsLengths) {
  EXPECT_EQ(GrossText("abc XyZ 09_"), "ABC XYZ 09_");
  EXPECT_EQ(GrossText("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xBF\xC5\xA1\xC5\x93\xC5\xBE"),
            "\xC3\x84\xC3\x96\xC3\x9C\xC5\xB8\xC5\xA0\xC5\x92\xC5\xBD");                 // äöüÿšœž
  EXPECT_EQ(GrossText("\xC3\x9F\xC3\xB7\xE2\x82\xAC"), "\xC3\x9F\xC3\xB7\xE2\x82\xAC");  // ß ÷ € stay
}

// The comparison without copies agrees with comparing the upper-case copies, over the bytes the case rule
// looks at (letters, the lead bytes C3 and C5 and second bytes in and around the changed ranges): every
// pair of texts up to two bytes, and every text of three bytes with each text that differs from it in one
// byte (a change that the neighbour of a byte decides, as C3 BF against C5 BF).
TEST(UmwandlungTest, ComparingWithoutCaseAgreesWithTheUpperCaseCopies) {
  // 20 bytes, giving 1, 20, 400 and 8000 texts of length 0 to 3. Malformed UTF-8, such as a lone
  // C3, is among them.
  const std::string bytes = "aAzZ_\xC3\xC5\xA0\xA4\x84\xB7\xBE\xBF\xB8\x9E\xA1\x93\x92\xBD\xC4";
  auto pruefe = [](const std::string& a, const std::string& b) {
    bool erwartet = GrossText(a) == GrossText(b);
    if (GleichOhneGross(a, b) != erwartet) ADD_FAILURE() << "'" << a << "' and '" << b << "': " << erwartet;
    // True only for texts that differ in spelling but compare equal, such as "a" and "A"; the
    // loops add these up.
    return erwartet && a != b;
  };
  std::vector<std::vector<std::string>> texte{{""}};
  for (size_t laenge = 1; laenge <= 3; ++laenge) {
    // The new level must be appended before the loop takes a reference to the previous one,
    // because growing the outer vector can move its elements.
    texte.emplace_back();
    for (const std::string& kurz : texte[laenge - 1])
      for (char b : bytes) texte[laenge].push_back(kurz + b);
  }
  size_t verschieden_gleich = 0;
  // Pairs have equal length here; the "ab" and "abc" case at the end covers unequal lengths.
  for (size_t laenge = 0; laenge <= 2; ++laenge)
    for (const std::string& a : texte[laenge])
      for (const std::string& b : texte[laenge]) verschieden_gleich += pruefe(a, b);
  // 8000 texts with 3 positions and 20 bytes make 480,000 comparisons, where all pairs would be 64
  // million.
  for (const std::string& a : texte[3])
    for (size_t i = 0; i < 3; ++i)
      for (char b : bytes) {
        std::string c = a;
        c[i] = b;
        verschieden_gleich += pruefe(a, c);
      }
  // Guards against an empty proof: without such pairs, a plain byte comparison would pass the
  // loops too.
  EXPECT_GT(verschieden_gleich, 0u);
  EXPECT_TRUE(GleichOhneGross("ch1.m1_T_kx<.mm1_kx_input1>", "CH1.M1_T_KX<.MM1_KX_INPUT1>"));
  EXPECT_FALSE(GleichOhneGross("\xC3\xBF", "\xC5\xBF")) << "ÿ becomes C5 B8, not C5 BF";
  EXPECT_FALSE(GleichOhneGross("ab", "abc"));
}

}  // namespace
}  // namespace tolvaric
