// The idle look of the OK (10) and ESC (11) footer keys that reading and writing values give them.
#include "control/Tolvaric.h"
#include "support/Umwandlung.h"

namespace tolvaric {

void Tolvaric::FußzeileLeerlauf(Prozedur& p) noexcept {
  p([&] { Fußzeile().SetKeyColour(10, kGrau); });
  p([&] { Fußzeile().SetKeyEnabled(10, false); });
  p([&] { TastenFarbe[9] = kGrau; });
  p([&] { Fußzeile().SetKeyPicture(10, Tasten[9].Bild); });
  p([&] { Fußzeile().SetKeyPicture(11, "Standard\\F_Exit_" + modul_.AufloesungText + ".gif"); });
  // Maschine * 100 + 1010 in 16-bit arithmetic, each operation checked: a machine above 317 (or below
  // -327, where the product alone overflows) fails with 6 and the key keeps its number.
  p([&] { Fußzeile().SetKeyTextNumber(10, RundeInt16(RundeInt16(Maschine * 100.0) + 1010.0)); });
  p([&] { Fußzeile().SetKeyTextNumber(11, RundeInt16(RundeInt16(Maschine * 100.0) + 1011.0)); });
}

}  // namespace tolvaric
