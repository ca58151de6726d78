#include "support/Dateien.h"

#include <dlfcn.h>

namespace tolvaric {

std::optional<host::Picture> BildLaden(Kontext& k, const std::string& Name) noexcept {
  // Failures are not reported here: the operator is told by the message box alone.
  std::optional<host::Picture> bild;
  bool fehlgeschlagen = false;
  try {
    std::string pfad = k.host.FileNames().Resolve(Name);
    bild = k.host.Os().LoadPicture(pfad);
  } catch (...) {
    fehlgeschlagen = true;
  }
  if (fehlgeschlagen) {
    std::string pfad;
    try {
      pfad = k.host.FileNames().Resolve(Name);
    } catch (...) {
    }
    try {
      k.host.Os().MessageBoxOk("Picture '" + pfad + "' can not be loaded !");
    } catch (...) {
    }
  }
  return bild;
}

std::string HoleDateiNamen(Kontext& k, const std::string& Name) noexcept {
  Prozedur p(k, "HoleDateiNamen");
  // A failed resolution leaves the path empty, never the path of an earlier call, so the existence test
  // fails and the operator is told. A failing existence test counts as passed.
  std::string pfad;
  p([&] { pfad = k.host.FileNames().Resolve(Name); });
  if (p.Wenn([&] { return k.host.Os().IsNormalFile(pfad); })) return pfad;
  p([&] { k.host.Os().MessageBoxOk("File '" + pfad + "' can not be loaded !"); });
  return "";
}

std::string HoleOCXNamen(Kontext& k) noexcept {
  Prozedur p(k, "HoleOCXNamen");
  std::string name;
  p([&] {
    std::string datei = k.host.Os().OwnComponentFile();
    size_t schnitt = datei.find_last_of("/\\");
    std::string basis = schnitt == std::string::npos ? datei : datei.substr(schnitt + 1);
    size_t punkt = basis.rfind('.');
    name = punkt == std::string::npos || punkt == 0 ? basis : basis.substr(0, punkt);
  });
  return name;
}

std::string EigeneKomponentenDatei() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&EigeneKomponentenDatei), &info) == 0 || info.dli_fname == nullptr)
    throw Fehler(53, "File not found", kEigeneQuelle);
  return info.dli_fname;
}

}  // namespace tolvaric
