#include "control/Tolvaric.h"
#include "pages/VorgabeNamen.h"
#include "presets/Ini.h"
#include "support/Dateien.h"
#include "support/Umwandlung.h"

namespace tolvaric {

// Configures the footer keys for the current machine from the component's machine INI file, shows the
// first page and loads the background picture.
void Tolvaric::UserControl_Show() noexcept {
  Prozedur p(kontext(), "UserControl_Show");
  Kontext k = kontext();
  const std::string& aufloesung = modul_.AufloesungText;

  // A missing file only yields empty entries below.
  p([&] { OpenIni(k, OcxName + "\\" + OcxName + ".ini", true, false); });
  for (int taste = 1; taste <= 10; ++taste) {
    const std::string eintrag = "F" + ZahlText(taste);
    p([&] { Tasten[taste - 1].Belegt = InputIniBoolean(k, "Machine" + ZahlText(Maschine), eintrag, false); });
    if (p.Wenn([&] { return Tasten[taste - 1].Belegt; }))
      p([&] { Tasten[taste - 1].Bild = InputIniString(k, "Footer", eintrag, true); });
    else
      p([&] { Tasten[taste - 1].Bild = "Standard\\empty_" + aufloesung + ".gif"; });
    // 16-bit arithmetic, each operation checked: a machine above 317 (or below -327) overflows
    // (failure 6) and the key keeps its number.
    p([&] {
      Fußzeile().SetKeyTextNumber(static_cast<uint8_t>(taste),
                                  RundeInt16(RundeInt16(1000.0 + RundeInt16(100.0 * Maschine)) + taste));
    });
  }
  p([&] {
    Tasten[2].Bild =
        InputIniString(k, "Footer", "F3", true) + ZahlText(PasswortStufe) + "_" + aufloesung + ".gif";
  });
  p([&] { CloseIni(k); });

  SeiteWechseln();

  p([&] {
    auto bild = BildLaden(k, OcxName + "\\" + OcxName + "_" + aufloesung + ".bmp");
    UserControl().SetPicture(bild ? bild->path : std::string());
  });
  if (p.Wenn([&] {
        return VariantGroesserAls(host_.Variables().Read(MaschinenAnzahlName()), 1).value_or(false);
      })) {
    p([&] {
      Fußzeile().SetKeyPicture(9, "Standard\\Machinesymbol_" +
                                      CStr(host_.Variables().Read(MaschinenBezeichnungName(Maschine))) + "_" +
                                      aufloesung + ".gif");
    });
  }
  if (p.Wenn([&] { return PasswortStufe == 5; }))
    p([&] { Fußzeile().SetKeyPicture(4, "Standard\\F_engine_" + aufloesung + ".gif"); });

  for (int taste = 1; taste <= 10; ++taste) {
    if (!p.Wenn([&] { return Tasten[taste - 1].Belegt || taste == 4; })) continue;
    std::string bild;
    p([&] { bild = Getrimmt(Tasten[taste - 1].Bild); });
    if (bild.empty()) continue;  // a configured key without a picture entry is neither drawn nor enabled
    const auto nr = static_cast<uint8_t>(taste);
    switch (taste) {
      case 4:
        if (p.Wenn([&] { return PasswortStufe == 5; }))
          p([&] { Fußzeile().SetKeyPicture(4, "Standard\\F_engine_" + aufloesung + ".gif"); });
        break;
      case 1:
      case 2:
      case 3:
      case 7:
      case 8:
      case 10:
        p([&] { Fußzeile().SetKeyPicture(nr, bild); });
        p([&] { Fußzeile().SetKeyEnabled(nr, true); });
        break;
      default:
        break;  // page keys belong to SeiteWechseln, the machine key to the machine count above
    }
  }

  p([&] { Fußzeile().SetKeyPicture(11, "Standard\\F_Exit_" + aufloesung + ".gif"); });
  p([&] { Fußzeile().SetKeyEnabled(11, true); });
}

}  // namespace tolvaric
