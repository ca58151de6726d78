#include "control/Tolvaric.h"
#include "pages/VorgabeNamen.h"
#include "presets/Ini.h"
#include "support/Aufloesung.h"
#include "support/Dateien.h"
#include "support/Umwandlung.h"

namespace tolvaric {
namespace {

constexpr const char* kProgrammIni = "Parameter\\Program.ini";
constexpr int16_t kEntwurfsbreite = 1280;
constexpr int16_t kEntwurfsTwips = 15;
constexpr int16_t kMinSchrift = 8;

}  // namespace

// Startup: component name, machine, password level, resolution, Parameter\Program.ini, and the scaling
// and placement of every child. Each statement is guarded on its own, so a failing read leaves its
// field at the value it had (an unreadable machine number leaves Maschine 0 and the channel numbers are
// read from section "Tolvaric0").
//
// Switch grid: at 1280 pixels the design positions of the switches, at 800 the fixed grid 840 / 1335 /
// 5190 / 11190. At any other width (1024, or a width between 800 and 1280 that the resolution lets
// through) the design pitch, first top and column lefts are scaled like every other geometry, to whole
// screen pixels (PixelGenau with FaktorY for pitch and top, FaktorX for the lefts): at 1024 that is 1065,
// 1755, 6660 and 14340 twips, so both switch columns stay inside the scaled control.
void Tolvaric::UserControl_Initialize() noexcept {
  Kontext k = kontext();
  Prozedur p(k, "UserControl_Initialize");
  ModulZustand& m = modul_;
  host::VariableService& variablen = host_.Variables();

  p([&] { OcxName = HoleOCXNamen(k); });
  p([&] { variablen.Write("Ch-1.intern<.ocxname>", Variant(OcxName)); });
  p([&] { Maschine = CInt(variablen.Read("Ch-1.intern<.aktuelle_maschine>")); });
  p([&] { MaschinenName = CStr(variablen.Read(MaschinenBezeichnungName(Maschine))); });

  p([&] { WerteGeaendert = false; });
  p([&] { EditierModus = false; });
  p([&] { OkEscAktiv = false; });
  p([&] { Seite = 1; });

  p([&] { IniEingabe().SetActive(false); });
  p([&] { IniEingabe().SetVisible(false); });
  p([&] { Eingabemaske().SetActive(false); });
  p([&] { Eingabemaske().SetVisible(false); });

  p([&] { EingabeErlaubt = host_.FileNames().EntryPermission(); });
  p([&] { PasswortStufe = CInt(variablen.Read("Ch-1.intern<.passwort>")); });
  for (int t = 1; t <= 11; ++t) p([&] { Element(TastenFarbe, t - 1) = kGrau; });

  p([&] { HoleAufloesung(k, kEntwurfsbreite); });

  p([&] {
    KeinAbbruchMarkenwechsel =
        LoadIniInteger(k, "Machine1", "Tolvaric_NoCancelBrandChange", kProgrammIni, true, false);
  });
  if (p.Wenn([&] { return KeinAbbruchMarkenwechsel < 0; })) p([&] { KeinAbbruchMarkenwechsel = 0; });

  p([&] { UserControl().SetHeight(15360 * m.FaktorY); });
  p([&] { UserControl().SetWidth(19200 * m.FaktorX); });

  // Switch grid from the design geometry, before anything is scaled.
  if (m.Aufloesung == 1280) {
    p([&] { SchalterAbstand = RundeInt16(Schalter(2).Top() - Schalter(1).Top()); });
    p([&] { SchalterOben = RundeInt16(Schalter(1).Top()); });
    p([&] { Element(SchalterLinks, 0) = RundeInt16(Schalter(1).Left()); });
    p([&] { Element(SchalterLinks, 1) = RundeInt16(Schalter(9).Left()); });
  } else if (m.Aufloesung == 800) {
    p([&] { SchalterAbstand = 840; });
    p([&] { SchalterOben = 1335; });
    p([&] { Element(SchalterLinks, 0) = 5190; });
    p([&] { Element(SchalterLinks, 1) = 11190; });
  } else {
    auto senkrecht = [&](float v) {
      return RundeInt16(PixelGenau(v, m.FaktorY, m.TwipsProPixelY, kEntwurfsTwips));
    };
    auto waagerecht = [&](float v) {
      return RundeInt16(PixelGenau(v, m.FaktorX, m.TwipsProPixelX, kEntwurfsTwips));
    };
    p([&] { SchalterAbstand = senkrecht(Schalter(2).Top() - Schalter(1).Top()); });
    p([&] { SchalterOben = senkrecht(Schalter(1).Top()); });
    p([&] { Element(SchalterLinks, 0) = waagerecht(Schalter(1).Left()); });
    p([&] { Element(SchalterLinks, 1) = waagerecht(Schalter(9).Left()); });
  }

  auto pos = [&](host::Child& kind, float hoehe, float links, float oben, float breite, bool schrift) {
    PosObjekt(k, &kind, hoehe, links, oben, breite, schrift, kMinSchrift, kEntwurfsbreite, kEntwurfsTwips,
              kEntwurfsTwips, false);
  };
  p([&] { pos(Fußzeile(), 1620 * m.FaktorY, 0, 13740 * m.FaktorY, 19200 * m.FaktorX, false); });
  p([&] { pos(Header(), 1560 * m.FaktorY, 0, 0, 19200 * m.FaktorX, false); });
  p([&] { pos(Überschrift(), 0, 0, 0, 0, true); });
  p([&] { pos(IniEingabe(), 0, 0, 0, 0, false); });
  p([&] { pos(Eingabemaske(), 0, 0, 0, 0, false); });
  for (int i = 1; i <= 32; ++i) {
    p([&] { pos(Beschriftung(i), 0, 0, 0, 0, true); });
    p([&] { pos(Wert(i + 20), 0, 0, 0, 0, true); });
  }
  for (int s = 1; s <= 16; ++s) p([&] { pos(Schalter(s), 0, 0, 0, 0, false); });

  // Switch grid and rows in twips of the screen in use.
  for (int s = 1; s <= 8; ++s) {
    p([&] { Schalter(s).SetTop(static_cast<float>((s - 1) * SchalterAbstand + SchalterOben)); });
    p([&] { Schalter(s).SetLeft(Element(SchalterLinks, 0)); });
  }
  for (int s = 9; s <= 16; ++s) {
    p([&] { Schalter(s).SetTop(Schalter(s - 8).Top()); });
    p([&] { Schalter(s).SetLeft(Element(SchalterLinks, 1)); });
  }
  for (int i = 1; i <= 31; i += 2) {  // upper label of a row: the offset label 1 has to switch 1
    p([&] { Beschriftung(i).SetTop(Beschriftung(1).Top() - Schalter(1).Top() + Schalter(i / 2 + 1).Top()); });
    p([&] { Wert(i + 20).SetTop(Beschriftung(i).Top()); });
  }
  for (int i = 2; i <= 32; i += 2) {  // lower label: the distance of labels 1 and 2
    p([&] {
      Beschriftung(i).SetTop(Beschriftung(i - 1).Top() + (Beschriftung(2).Top() - Beschriftung(1).Top()));
    });
    p([&] { Wert(i + 20).SetTop(Beschriftung(i).Top()); });
  }

  p([&] { MitMehr = LoadIniBoolean(k, "Project", "WithMoreTolvaric", kProgrammIni, true, false); });
  if (p.Wenn([&] { return MitMehr; }))
    p([&] { SeitenAnzahl = 4; });
  else
    p([&] { SeitenAnzahl = 2; });

  auto kanaele = [&](int n) {
    auto abschnitt = [&] { return "Tolvaric" + ZahlText(Maschine); };
    p([&] {
      Element(SwitchNr, n - 1) =
          LoadIniInteger(k, abschnitt(), "Switch" + ZahlText(n), kProgrammIni, true, false);
    });
    p([&] {
      Element(InputNr, n - 1) =
          LoadIniInteger(k, abschnitt(), "Input" + ZahlText(n), kProgrammIni, true, false);
    });
    p([&] {
      Element(OutputNr, n - 1) =
          LoadIniInteger(k, abschnitt(), "Output" + ZahlText(n), kProgrammIni, true, false);
    });
  };
  for (int n = 1; n <= 4; ++n) kanaele(n);
  if (p.Wenn([&] { return MitMehr; }))
    for (int n = 5; n <= 8; ++n) kanaele(n);
}

}  // namespace tolvaric
