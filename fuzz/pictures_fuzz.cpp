// The picture check: a picture within its bounds, or failure 481.
#include <string>

#include "fuzz/Scratch.h"
#include "host/real/Pictures.h"

using namespace tolvaric;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    host::Picture p = host::real::CheckPicture(bytes, "x");
    // Width and height are checked for bmp and gif alone: each side must lie in
    // 1..kPictureSideMax. A wmf passes with whatever size it carries.
    if (p.format == "bmp" || p.format == "gif") {
      if (p.width <= 0 || p.height <= 0 || p.width > host::real::kPictureSideMax ||
          p.height > host::real::kPictureSideMax)
        fuzz::Broken("a picture beyond its bounds was taken");
    } else if (p.format != "wmf") {
      fuzz::Broken("unknown format " + p.format);
    }
  } catch (const Fehler& f) {
    // An exception that is no Fehler is not caught here and so ends the run.
    if (f.Nummer != 481) fuzz::Broken("a refusal that is not failure 481");
  }
  return 0;
}
