#pragma once
// Reading settings from INI files: the line model of one file at a time, and single values read
// straight from a file with the rules of the Windows profile functions. Never writes an INI file.
#include <cstdint>
#include <string>

#include "support/Modul.h"

namespace tolvaric {

bool OpenIni(Kontext& k, const std::string& Datei, bool Aufloesen, bool Meldung) noexcept;
void CloseIni(Kontext& k) noexcept;
std::string FindeIniEintrag(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                            bool Meldung) noexcept;
std::string InputIniString(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                           bool Meldung) noexcept;
bool InputIniBoolean(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag, bool Meldung) noexcept;
int16_t LoadIniInteger(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                       const std::string& Datei, bool Aufloesen, bool Meldung) noexcept;
bool LoadIniBoolean(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                    const std::string& Datei, bool Aufloesen, bool Meldung) noexcept;

}  // namespace tolvaric
