#pragma once
// Conversions with the rules of the classic Basic runtime: banker's rounding to integers, failure 6 on
// overflow, 13 on a text that is no number, 94 on Null, Empty as 0 / False / "".
// Texts are parsed in the invariant form ("." decimal separator, optional sign, optional exponent,
// surrounding blanks allowed); the empty text is no number (13). "&H"/"&O" prefixes are read as hex/octal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/Variant.h"

namespace tolvaric {

int16_t CInt(const Variant& v);
int32_t CLng(const Variant& v);
double CDbl(const Variant& v);
bool CBool(const Variant& v);
std::string CStr(const Variant& v);

// Rounds half to even and checks the range of the target (failure 6).
int16_t RundeInt16(double d);
int32_t RundeInt32(double d);

// Number in a text, invariant form; nullopt when the text is no number. A number beyond the double range
// gives +-infinity (the conversions turn it into failure 6), one too small for it 0.
std::optional<double> ZahlAusText(const std::string& text);

// Decimal text of a number, blanks trimmed: 12 -> "12", -3 -> "-3".
std::string ZahlText(long long n);

// Text of a limit handed to a value box: invariant ".", no grouping, a leading blank when not negative
// (100 -> " 100", 0 -> " 0", -5 -> "-5"). The shortest text that reads back to exactly the same double.
std::string GrenzText(double d);

// Variant compared with a typed number as the classic runtime does: numeric values and numeric texts
// numerically, Empty as 0; a non-numeric text is failure 13. Null gives nullopt (a test of it is False).
std::optional<bool> VariantGroesserAls(const Variant& v, double zahl);

// The text without the given characters at both ends; blanks only by default, as the classic Trim.
std::string Getrimmt(const std::string& text, const char* zeichen = " ");

// Upper case of a UTF-8 text as the classic UCase gives it in the Western code page: the lower-case
// letters of ASCII and of Windows-1252 change (ä -> Ä, ÿ -> Ÿ, š -> Š), nothing else (ß stays). Every
// change keeps the byte length of its character, so prefixes keep their lengths.
std::string GrossText(const std::string& text);
// Whether GrossText(a) equals GrossText(b), found without making either text.
bool GleichOhneGross(std::string_view a, std::string_view b);

}  // namespace tolvaric
