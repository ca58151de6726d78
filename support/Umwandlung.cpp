/*
 * Converts variants and text to numbers, booleans and strings, throwing a Fehler where no value
 * fits, and upper-cases UTF-8 text. Numeric conversions meet in ZahlWert, which reduces a variant
 * to a double and sends strings through ZahlAusText; the integer ones then round and check the
 * range. ZahlAusText returns nothing for text that is no number and infinity for one that is too
 * large, and ZahlWert turns these into failures 13 and 6. GrossText and GleichOhneGross apply the
 * same letter rules in separate code, so a change to one needs the same change in the other.
 */
#include "support/Umwandlung.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "support/Fehler.h"

namespace tolvaric {
namespace {

Fehler Ueberlauf() {
  return Fehler::Standard(fehlernummer::Ueberlauf);
}
Fehler Typfehler() {
  return Fehler::Standard(fehlernummer::TypenUnvertraeglich);
}
Fehler NullFehler() {
  return Fehler::Standard(fehlernummer::NullUngueltig);
}

// A half goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. NaN has to be refused here,
// since it would pass the callers' range tests, where every comparison with it is false, and reach
// an undefined cast.
double RundeHalbGerade(double d) {
  if (std::isnan(d) || std::isinf(d)) throw Ueberlauf();
  return std::nearbyint(d);  // default rounding mode: to nearest, ties to even
}

// Value of a variant as a double, for the numeric conversions.
double ZahlWert(const Variant& v) {
  switch (v.Typ()) {
    case VarTyp::Empty:
      return 0;
    case VarTyp::Null:
      throw NullFehler();
    case VarTyp::Boolean:
      // True is -1 in Basic, so CInt of a true variant gives -1.
      return v.RohBool() ? -1 : 0;
    case VarTyp::Integer:
    case VarTyp::Long:
      return v.RohGanz();
    case VarTyp::Double:
      return v.RohDouble();
    case VarTyp::String: {
      auto z = ZahlAusText(v.RohText());
      if (!z) throw Typfehler();
      // Infinity can only mean a number beyond the double range, such as "1E400", because
      // ZahlAusText refuses words like "inf".
      if (std::isinf(*z)) throw Ueberlauf();
      return *z;
    }
    case VarTyp::Array:
      throw Typfehler();
  }
  throw Typfehler();
}

// Whether a decimal text whose value is out of the double range is too large (true) or too small.
bool ZuGross(const std::string& t) {
  // Adds the exponent to the place of the first nonzero digit. "1E400" gives 1 + 400, so it is too
  // large; "0.001E-400" gives -2 - 400, so it is too small. The text is already known to be out of
  // range, so the sign of the sum is enough.
  size_t e = t.find_first_of("eE");
  std::string mantisse = t.substr(0, e);
  long long exponent = 0;
  if (e != std::string::npos) {
    const char* anfang = t.data() + e + 1;
    // from_chars accepts a minus sign but no plus.
    if (*anfang == '+') ++anfang;
    auto [p, ec] = std::from_chars(anfang, t.data() + t.size(), exponent);
    // The exponent does not even fit a long long and has not been stored, so its sign alone
    // decides.
    if (ec == std::errc::result_out_of_range) return t[e + 1] != '-';
  }
  size_t punkt = mantisse.find('.');
  std::string ganz = mantisse.substr(0, punkt);
  std::string bruch = punkt == std::string::npos ? "" : mantisse.substr(punkt + 1);
  size_t erste = ganz.find_first_not_of('0');
  long long stellen = erste != std::string::npos
                          ? static_cast<long long>(ganz.size() - erste)
                          : -static_cast<long long>(std::min(bruch.find_first_not_of('0'), bruch.size()));
  return stellen + exponent > 0;
}

}  // namespace

std::optional<double> ZahlAusText(const std::string& text) {
  std::string t = Getrimmt(text, " \t");
  if (t.empty()) return std::nullopt;
  if (t.size() > 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h' || t[1] == 'O' || t[1] == 'o')) {
    int basis = (t[1] == 'H' || t[1] == 'h') ? 16 : 8;
    if (!std::isxdigit(static_cast<unsigned char>(t[2]))) return std::nullopt;  // no sign after the prefix
    long long wert = 0;
    auto [p, ec] = std::from_chars(t.data() + 2, t.data() + t.size(), wert, basis);
    // A digit outside the base stops the parse early: "&O18" ends at the 8 and is no number. A
    // value beyond long long is refused as well.
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return static_cast<double>(wert);
  }
  bool negativ = false;
  size_t pos = 0;
  if (t[0] == '+' || t[0] == '-') {
    negativ = t[0] == '-';
    pos = 1;
  }
  // One sign only; then digits, one ".", and an exponent: no "inf", "nan" or hex floats.
  if (pos >= t.size() || t[pos] == '+' || t[pos] == '-') return std::nullopt;
  for (size_t i = pos; i < t.size(); ++i) {
    char c = t[i];
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' ||
          c == '-'))
      return std::nullopt;
  }
  double wert = 0;
  auto [p, ec] = std::from_chars(t.data() + pos, t.data() + t.size(), wert);
  // The character check lets "1.2.3" and "1E" through; from_chars stops before their end, and this
  // test refuses them.
  if (p != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large a number is an overflow for whoever converts it; too small a one is 0.
    wert = ZuGross(t.substr(pos)) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The sign was taken off before parsing and returns here, so "-1E400" becomes minus infinity and
  // is still an overflow for ZahlWert.
  return negativ ? -wert : wert;
}

int16_t RundeInt16(double d) {
  double r = RundeHalbGerade(d);
  // The range is tested after rounding: 32767.4 becomes 32767 and fits, while 32767.5 becomes
  // 32768 and overflows.
  if (r < -32768.0 || r > 32767.0) throw Ueberlauf();
  return static_cast<int16_t>(r);
}

int32_t RundeInt32(double d) {
  double r = RundeHalbGerade(d);
  if (r < -2147483648.0 || r > 2147483647.0) throw Ueberlauf();
  return static_cast<int32_t>(r);
}

int16_t CInt(const Variant& v) {
  return RundeInt16(ZahlWert(v));
}
int32_t CLng(const Variant& v) {
  return RundeInt32(ZahlWert(v));
}

double CDbl(const Variant& v) {
  double d = ZahlWert(v);
  return d;
}

bool CBool(const Variant& v) {
  if (v.Typ() == VarTyp::String) {
    std::string t = Getrimmt(v.RohText(), " \t");
    std::string gross;
    for (char c : t) gross += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The plain words match in any letter case, the forms with # only in capitals. Other text has
    // to be a number, so "-2" is true, "0.0" is false and "abc" is a type mismatch.
    if (gross == "TRUE" || t == "#TRUE#") return true;
    if (gross == "FALSE" || t == "#FALSE#") return false;
    auto z = ZahlAusText(t);
    if (!z) throw Typfehler();
    return *z != 0;
  }
  return ZahlWert(v) != 0;
}

std::string CStr(const Variant& v) {
  switch (v.Typ()) {
    case VarTyp::Empty:
      return "";
    case VarTyp::Null:
      throw NullFehler();
    case VarTyp::Boolean:
      return v.RohBool() ? "True" : "False";
    case VarTyp::Integer:
    case VarTyp::Long:
      return ZahlText(v.RohGanz());
    case VarTyp::Double: {
      double d = v.RohDouble();
      if (std::isnan(d) || std::isinf(d)) throw Ueberlauf();
      // Whole numbers below 1e15 are written without an exponent, and -0 comes out as "0". The
      // limit also keeps the cast within long long; from 1e15 on the format below gives "1E+15".
      if (d == std::trunc(d) && std::fabs(d) < 1e15) return ZahlText(static_cast<long long>(d));
      char puffer[64];
      std::snprintf(puffer, sizeof puffer, "%.15G", d);  // 15 significant digits, "1E+20"
      return puffer;
    }
    case VarTyp::String:
      return v.RohText();
    case VarTyp::Array:
      throw Typfehler();
  }
  throw Typfehler();
}

std::string ZahlText(long long n) {
  return std::to_string(n);
}

std::string GrenzText(double d) {
  char puffer[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double. A
  // positive number then gets a space where a negative one has its minus: 0.1 gives " 0.1" and -5
  // gives "-5".
  auto [p, ec] = std::to_chars(puffer, puffer + sizeof puffer, d);
  if (d == 0) return " 0";  // -0 is written like 0
  std::string t(puffer, ec == std::errc() ? p : puffer);
  for (char& c : t)
    if (c == 'e') c = 'E';  // "1E+20", as the runtime writes exponents
  if (d > 0) t.insert(t.begin(), ' ');
  return t;
}

std::string Getrimmt(const std::string& text, const char* zeichen) {
  size_t a = text.find_first_not_of(zeichen);
  // Past this return a character to keep exists, so find_last_not_of finds one at a or later and
  // the length is at least 1.
  if (a == std::string::npos) return "";
  return text.substr(a, text.find_last_not_of(zeichen) - a + 1);
}

std::optional<bool> VariantGroesserAls(const Variant& v, double zahl) {
  // Null has to be caught before ZahlWert, which throws for it; the comparison then has no answer
  // instead of a false one.
  if (v.IstNull()) return std::nullopt;
  return ZahlWert(v) > zahl;
}

std::string GrossText(const std::string& text) {
  // Every replacement keeps the number of bytes, so the copy can be changed in place. Letters
  // outside the ranges tested below stay as they are.
  std::string aus = text;
  for (size_t i = 0; i < aus.size(); ++i) {
    auto b = static_cast<unsigned char>(aus[i]);
    if (b >= 'a' && b <= 'z') {
      aus[i] = static_cast<char>(b - 0x20);
    } else if (i + 1 < aus.size()) {
      auto b2 = static_cast<unsigned char>(aus[i + 1]);
      if (b == 0xC3 && b2 >= 0xA0 && b2 <= 0xBE && b2 != 0xB7) {  // à..þ without ÷
        aus[i + 1] = static_cast<char>(b2 - 0x20);
      } else if (b == 0xC3 && b2 == 0xBF) {  // ÿ -> Ÿ (U+0178)
        aus[i] = static_cast<char>(0xC5);
        aus[i + 1] = static_cast<char>(0xB8);
      } else if (b == 0xC5 && (b2 == 0xA1 || b2 == 0x93 || b2 == 0xBE)) {  // š œ ž
        // The capital of each of these has a second byte one lower: š is C5 A1 and Š is C5 A0.
        aus[i + 1] = static_cast<char>(b2 - 1);
      }
    }
  }
  return aus;
}

namespace {

// Byte i of GrossText(t). GrossText changes a byte by itself (a..z) or by the pair it starts with its
// next byte; the bytes it writes never start a pair again, so each result byte follows from the original
// bytes at i - 1, i and i + 1.
unsigned char GrossByte(std::string_view t, size_t i) {
  auto b = static_cast<unsigned char>(t[i]);
  if (b >= 'a' && b <= 'z') return static_cast<unsigned char>(b - 0x20);
  // The second byte of a pair is recognised by the original byte before it, as no changed copy
  // exists here.
  if (i > 0) {
    auto v = static_cast<unsigned char>(t[i - 1]);
    if (v == 0xC3 && b >= 0xA0 && b <= 0xBE && b != 0xB7) return static_cast<unsigned char>(b - 0x20);
    if (v == 0xC3 && b == 0xBF) return 0xB8;
    if (v == 0xC5 && (b == 0xA1 || b == 0x93 || b == 0xBE)) return static_cast<unsigned char>(b - 1);
  }
  // Among the pairs only ÿ changes its first byte, so this is the one case that has to look ahead.
  if (b == 0xC3 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xBF) return 0xC5;
  return b;
}

}  // namespace

bool GleichOhneGross(std::string_view a, std::string_view b) {
  // Upper-casing keeps the byte count, so texts of different length cannot match, and equal ones
  // can be compared byte by byte without building two copies.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (GrossByte(a, i) != GrossByte(b, i)) return false;
  return true;
}

}  // namespace tolvaric
