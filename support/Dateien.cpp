#include "support/Dateien.h"

namespace tolvaric {

std::optional<host::Picture> BildLaden(Kontext&, const std::string&) noexcept { return std::nullopt; }
std::string HoleDateiNamen(Kontext&, const std::string&) noexcept { return ""; }
std::string HoleOCXNamen(Kontext&) noexcept { return ""; }

}  // namespace tolvaric
