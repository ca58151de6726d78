// The text and number conversions of the control: numbers in texts, the classic conversions, limit texts,
// upper case, Windows-1252 and line splitting. Each either fails with a Fehler or keeps its promise.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/Scratch.h"
#include "runtime/Texts.h"
#include "support/Fehler.h"
#include "support/Textdatei.h"
#include "support/Umwandlung.h"

using namespace tolvaric;
using tolvaric::fuzz::Broken;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Variant v(text);
  try {
    CInt(v);
  } catch (const Fehler& f) {
    if (f.Nummer != 6 && f.Nummer != 13) Broken("CInt: failure " + std::to_string(f.Nummer));
  }
  try {
    CLng(v);
  } catch (const Fehler& f) {
    if (f.Nummer != 6 && f.Nummer != 13) Broken("CLng: failure " + std::to_string(f.Nummer));
  }
  try {
    CBool(v);
  } catch (const Fehler& f) {
    if (f.Nummer != 13) Broken("CBool: failure " + std::to_string(f.Nummer));
  }
  try {
    double d = CDbl(v);
    if (!std::isfinite(d)) Broken("CDbl gave a value that is not finite");
    std::string grenze = GrenzText(d);
    auto zurueck = ZahlAusText(grenze);
    if (!zurueck || *zurueck != d) Broken("GrenzText does not read back: " + grenze);
  } catch (const Fehler& f) {
    if (f.Nummer != 6 && f.Nummer != 13) Broken("CDbl: failure " + std::to_string(f.Nummer));
  }
  // Any double's limit text reads back to the same double.
  if (size >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    if (std::isfinite(d)) {
      auto zurueck = ZahlAusText(GrenzText(d));
      if (!zurueck || *zurueck != d) Broken("GrenzText does not read back");
    }
  }
  std::string gross = GrossText(text);
  if (gross.size() != text.size()) Broken("GrossText changed the byte length");
  std::string utf8 = Windows1252NachUtf8(text);
  if (!runtime::IsUtf8(utf8)) Broken("Windows1252NachUtf8 gave no UTF-8");
  size_t bytes = 0;
  for (const std::string& zeile : TextZeilen(text)) {
    if (zeile.find_first_of("\r\n") != std::string::npos) Broken("a line holds a line end");
    bytes += zeile.size();
  }
  if (bytes > text.size()) Broken("TextZeilen made text");
  Getrimmt(text);
  return 0;
}
