#pragma once
// Reading settings from INI files, never writing one.
//
// The line model (OpenIni ... CloseIni) holds the lines of one file in ModulZustand::IniZeilen and
// searches them with its own exact rules: headers "[" & section & "]" and entries name & "=" compared
// without regard to letter case, nothing trimmed, no comments. LoadIniInteger and LoadIniBoolean read
// single values with the rules of the Windows profile functions (ProfilText / ProfilZahl below).
//
// Files are read as Windows-1252, or as UTF-8 when they start with a UTF-8 byte-order mark (the mark is
// dropped); lines end at CR, CR LF or LF. Internal texts are UTF-8.
#include <cstdint>
#include <string>

#include "support/Modul.h"

namespace tolvaric {

// Lines the line model holds at most (IniZeilen 1..5000). A longer file keeps its first 5000 lines:
// OpenIni returns True and sends one report (9, "Subscript out of range") under "OpenIni", so the lost
// tail does not go unnoticed; searches see only those 5000 lines.
inline constexpr int kIniZeilenMax = 5000;

bool OpenIni(Kontext& k, const std::string& Datei, bool Aufloesen, bool Meldung) noexcept;
void CloseIni(Kontext& k) noexcept;
std::string FindeIniEintrag(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                            bool Meldung) noexcept;
std::string InputIniString(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                           bool Meldung) noexcept;
bool InputIniBoolean(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                     bool Meldung) noexcept;
int16_t LoadIniInteger(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                       const std::string& Datei, bool Aufloesen, bool Meldung) noexcept;
bool LoadIniBoolean(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                    const std::string& Datei, bool Aufloesen, bool Meldung) noexcept;

// The profile reader in place of GetPrivateProfileStringA: the value of `Eintrag` in the first section
// named `Abschnitt` of the file at `Pfad`, or `Vorgabe` (trailing blanks stripped) when the file, the
// section or the entry is missing; at most Puffer - 1 characters (0 when Puffer is 0).
//  - Names compare without regard to letter case; blanks of the caller's names are stripped (tabs kept).
//  - In the file: blanks before "[", around a header name inside "[ ]" and around an entry name are
//    ignored; a header name ends at the first "]" (text after it is ignored); a line whose first
//    non-blank character is ";" is a comment; a line without "=" is no entry; lines before the first
//    header belong to no section.
//  - The value is trimmed of blanks, tabs and vertical tabs; one outer pair of equal quotes (' or ") is
//    removed. The first of duplicate entries wins; only the first of duplicate sections is searched.
std::string ProfilText(const std::string& Pfad, const std::string& Abschnitt, const std::string& Eintrag,
                       const std::string& Vorgabe, int Puffer);
// The reader in place of GetPrivateProfileIntA: the value read as by ProfilText (buffer of 64), as an
// unsigned 32-bit number: optional sign, then digits up to the first other character, wrapping modulo
// 2^32 ("-1" gives 4294967295, "102abc" 102, "abc" 0). A prefix 0x, 0o or 0b selects base 16, 8 or 2.
// A missing entry and an empty value ("key=") give Vorgabe as unsigned.
uint32_t ProfilZahl(const std::string& Pfad, const std::string& Abschnitt, const std::string& Eintrag,
                    int32_t Vorgabe);

}  // namespace tolvaric
