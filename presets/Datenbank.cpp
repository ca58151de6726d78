#include "presets/Datenbank.h"

namespace tolvaric {

int16_t INI_Datenbank_Einlesen(Kontext&, const std::string&, const std::string&, const std::string&) noexcept {
  return 0;
}
int16_t INI_Daten_Lesen(Kontext&, const std::string&, int16_t) noexcept { return -1; }
void INI_Datenbank_Schreiben(Kontext&, const std::string&, const std::string&) noexcept {}

}  // namespace tolvaric
