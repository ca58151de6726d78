#pragma once
// The definition database (SQLite file, table PRESET_DEFS) and the process-wide table INI_Daten.
#include <cstdint>
#include <string>

#include "support/Modul.h"

namespace tolvaric {

int16_t INI_Datenbank_Einlesen(Kontext& k, const std::string& Datenbank, const std::string& Maschine,
                               const std::string& Filter) noexcept;
int16_t INI_Daten_Lesen(Kontext& k, const std::string& Variable, int16_t Nummer) noexcept;
void INI_Datenbank_Schreiben(Kontext& k, const std::string& Datenbank, const std::string& Filter) noexcept;

}  // namespace tolvaric
