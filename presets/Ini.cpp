#include "presets/Ini.h"

namespace tolvaric {

bool OpenIni(Kontext&, const std::string&, bool, bool) noexcept { return false; }
void CloseIni(Kontext&) noexcept {}
std::string FindeIniEintrag(Kontext&, const std::string&, const std::string&, bool) noexcept { return ""; }
std::string InputIniString(Kontext&, const std::string&, const std::string&, bool) noexcept { return ""; }
bool InputIniBoolean(Kontext&, const std::string&, const std::string&, bool) noexcept { return false; }
int16_t LoadIniInteger(Kontext&, const std::string&, const std::string&, const std::string&, bool, bool) noexcept {
  return -1;
}
bool LoadIniBoolean(Kontext&, const std::string&, const std::string&, const std::string&, bool, bool) noexcept {
  return false;
}

}  // namespace tolvaric
