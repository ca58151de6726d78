#pragma once
// Files, pictures and the component's own name.
#include <optional>
#include <string>

#include "support/Modul.h"

namespace tolvaric {

// Loads a picture by its relative name; a missing or unreadable picture shows
// "Picture '<path>' can not be loaded !" and gives no picture. Makes no error report.
std::optional<host::Picture> BildLaden(Kontext& k, const std::string& Name) noexcept;
// Full path of an existing normal file, or "" after the message "File '<path>' can not be loaded !".
std::string HoleDateiNamen(Kontext& k, const std::string& Name) noexcept;
// Base name of the component file the control was loaded from ("Tolvaric" for Tolvaric.so).
std::string HoleOCXNamen(Kontext& k) noexcept;

}  // namespace tolvaric

namespace tolvaric {
// Full path of the loaded component file (Tolvaric.so), as the dynamic loader reports it. For the
// host's platform layer; a failure throws.
std::string EigeneKomponentenDatei();
}  // namespace tolvaric
