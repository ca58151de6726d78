// Value entry: a press on a value box or a label selects a row; the input mask edits the pressed box.
#include <cmath>

#include "control/Tolvaric.h"
#include "support/Umwandlung.h"

namespace tolvaric {
namespace {

constexpr double kMitte = 9600;  // middle of the design surface, twips
constexpr int16_t kTextNummerOkEsc = 10000;

}  // namespace

void Tolvaric::Wert_MouseDown(int16_t Index) noexcept {
  Prozedur p(kontext(), "Wert_MouseDown");
  // An output box is display only.
  if (p.Wenn([&] { return Wert(Index).FrameColour() != kGrau; })) WertGedrueckt(Index);
}

void Tolvaric::Beschriftung_MouseDown(int16_t Index) noexcept {
  Prozedur p(kontext(), "Beschriftung_MouseDown");
  int k = 0;
  p([&] { k = static_cast<int>(std::floor((Index - 1) / 2.0)) + 1; });
  if (p.Wenn([&] { return Schalter(k).Visible(); })) {
    // The line belongs to its switch; a disabled switch takes no press, not even a value entry.
    if (p.Wenn([&] { return Schalter(k).SwitchEnabled(); })) WertGedrueckt(static_cast<int16_t>(k));
  } else {
    // Both colours are read, as one test: an unreadable one lets the press through.
    if (p.Wenn([&] {
          bool eingabe = Wert(Index + 20).FrameColour() != kGrau;
          bool offen = Wert(Index + 20).TextColour() != kRahmenEingabe;
          return eingabe & offen;
        }))
      p([&] { WertGedrueckt(RundeInt16(Index + 20.0)); });
  }
}

void Tolvaric::WertGedrueckt(int16_t Index) noexcept {
  Prozedur p(kontext(), "WertGedrueckt");
  if (p.Wenn([&] { return EingabeErlaubt == 0; })) {
    // Lookup and message box are one statement: a text that cannot be looked up shows no empty box.
    p([&] { host_.Os().MessageBoxOk(VWLanguage().LanguageText("Standard.15000")); });
    return;
  }
  if (p.Wenn([&] { return EditierModus; })) {
    DefinitionOeffnen(p, Index);
    return;
  }
  // Presses while an input is open are ignored; unreadable active flags count as closed inputs.
  if (!p.Wenn([&] {
        bool maske_zu = !Eingabemaske().Active();
        bool ini_zu = !IniEingabe().Active();
        return maske_zu & ini_zu;
      }))
    return;
  // The row counts as changed from the press on, whether or not a value is entered.
  p([&] { Element(ZeileGeaendert, Index - 1) = true; });
  if (Index >= 1 && Index <= 16) {
    SchalterUmschalten(p, Index);
  } else if (Index >= 21 && Index <= 52) {
    for (int i = 21; i <= 52; ++i) p([&] { Wert(i).SetEnabled(false); });
    p([&] { Eingabemaske().SetTarget(&Wert(Index)); });
    // The mask opens beside the pressed column, its edge at the middle of the control.
    if (p.Wenn([&] { return Index > 36; }))
      p([&] {
        float links = static_cast<float>(kMitte * modul_.FaktorX - Eingabemaske().Width());
        Eingabemaske().SetLeft(links);
      });
    else
      p([&] { Eingabemaske().SetLeft(static_cast<float>(kMitte * modul_.FaktorX)); });
    p([&] { Eingabemaske().SetActive(true); });
    p([&] { Eingabemaske().SetVisible(true); });
    FußzeileFreigabe(false);
  }
}

void Tolvaric::OkEscScharfSchalten(Prozedur& p) noexcept {
  p([&] { Fußzeile().SetKeyPicture(10, "Standard\\OK.wmf"); });
  p([&] { Fußzeile().SetKeyPicture(11, "Standard\\ESC.wmf"); });
  p([&] { Fußzeile().SetKeyTextNumber(10, kTextNummerOkEsc); });
  p([&] { Fußzeile().SetKeyTextNumber(11, kTextNummerOkEsc); });
  p([&] { OkEscAktiv = true; });
  p([&] { Fußzeile().SetKeyEnabled(10, true); });
  p([&] { Fußzeile().SetKeyEnabled(11, true); });
}

void Tolvaric::Eingabemaske_EingabeAenderung() noexcept {
  Prozedur p(kontext(), "Eingabemaske_EingabeAenderung");
  p([&] { WerteGeaendert = true; });
  OkEscScharfSchalten(p);
}

void Tolvaric::Eingabemaske_Eingabefertig() noexcept {
  Prozedur p(kontext(), "Eingabemaske_Eingabefertig");
  p([&] { Eingabemaske().SetActive(false); });
  p([&] { Eingabemaske().SetVisible(false); });
  EingabeDarstellen(true);
  if (p.Wenn([&] { return !WerteGeaendert; }))
    FußzeileFreigabe(true);
  else
    Eingabemaske_EingabeAenderung();
}

}  // namespace tolvaric
