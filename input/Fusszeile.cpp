// Footer keys: enabling the bar by the control's rules, disabling it as a whole, and the keys with an
// action inside the control (4 editing mode, 5/6 pages, 10 OK, 11 ESC).
#include "control/Tolvaric.h"
#include "pages/VorgabeNamen.h"
#include "support/Umwandlung.h"

namespace tolvaric {
namespace {

constexpr int kKeyOk = 10;
constexpr int kKeyEsc = 11;

}  // namespace

void Tolvaric::FußzeileFreigabe(bool Freigabe) noexcept {
  Prozedur p(kontext(), "FußzeileFreigabe");
  if (p.Wenn([&] { return Freigabe; })) {
    // Enabling never disables: a key whose rule does not hold is left as it is.
    for (int k = 1; k <= 10; ++k) {
      auto taste = static_cast<uint8_t>(k);
      switch (k) {
        case 4:
          if (p.Wenn([&] { return PasswortStufe == 5; })) p([&] { Fußzeile().SetKeyEnabled(taste, true); });
          break;
        case 5:
          if (p.Wenn([&] { return Seite > 1; })) p([&] { Fußzeile().SetKeyEnabled(taste, true); });
          break;
        case 6:
          if (p.Wenn([&] { return Seite < SeitenAnzahl; })) p([&] { Fußzeile().SetKeyEnabled(taste, true); });
          break;
        case 9:
          // An unreadable machine count enables the key (a failing test enters its block); Null does not.
          if (p.Wenn([&] {
                return VariantGroesserAls(host_.Variables().Read(MaschinenAnzahlName()), 1).value_or(false);
              }))
            p([&] { Fußzeile().SetKeyEnabled(taste, true); });
          break;
        default:  // 1, 2, 3, 7, 8, 10: configured keys
          if (p.Wenn([&] { return Element(Tasten, k - 1).Belegt; }))
            p([&] { Fußzeile().SetKeyEnabled(taste, true); });
          break;
      }
      p([&] { Fußzeile().SetKeyColour(taste, Element(TastenFarbe, k - 1)); });
    }
    // Key 11 keeps the grey that disabling gave it.
    p([&] { Fußzeile().SetKeyEnabled(kKeyEsc, true); });
  } else {
    // The colour before disabling is kept so that enabling gives it back.
    for (int k = 1; k <= 11; ++k) {
      auto taste = static_cast<uint8_t>(k);
      p([&] {
        int32_t farbe = Fußzeile().KeyColour(taste);
        Element(TastenFarbe, k - 1) = farbe;
      });
      p([&] { Fußzeile().SetKeyEnabled(taste, false); });
      p([&] { Fußzeile().SetKeyColour(taste, kGrau); });
    }
  }
}

void Tolvaric::SeitenSchritt(Prozedur& p, int Schritt) noexcept {
  int neu = 0;
  // Seite is an unsigned byte: a step out of 0..255 fails and leaves it unchanged.
  if (!p([&] {
        int ziel = Seite + Schritt;
        if (ziel < 0 || ziel > 255) throw Fehler::Standard(fehlernummer::Ueberlauf);
        neu = ziel;
      }))
    return;
  // Keys 5 and 6 are disabled on the first and the last page; a click delivered anyway is refused, so
  // no page outside 1..SeitenAnzahl is ever built.
  if (neu < 1 || neu > SeitenAnzahl) return;
  p([&] { Seite = static_cast<uint8_t>(neu); });
  SeiteWechseln();
}

// Keys 4, 10 and 11 act only while neither the input mask nor the definition input is open. OK and ESC
// are armed by the mask's change event while the mask is still open; pressed then, they would discard or
// write an entry the operator is still making, so they wait until the entry is finished. Both flags are
// read in one test: an unreadable one lets the key act (a failing test enters its block).
void Tolvaric::Fußzeile_TasteClick(int16_t Taste) noexcept {
  Prozedur p(kontext(), "Fußzeile_TasteClick");
  auto keine_eingabe_offen = [&] {
    bool ini_zu = !IniEingabe().Active();
    bool maske_zu = !Eingabemaske().Active();
    return ini_zu & maske_zu;
  };
  switch (Taste) {
    case 4:
      // Editing mode switches only while no input is open and nothing waits for OK or ESC.
      if (p.Wenn([&] { return keine_eingabe_offen() & !OkEscAktiv; })) {
        if (p.Wenn([&] { return PasswortStufe == 5 && !EditierModus; })) {
          p([&] { EditierModus = true; });
          p([&] { Fußzeile().SetKeyColour(4, kGruenTaste); });
          p([&] { Element(TastenFarbe, 3) = kGruenTaste; });
        } else if (p.Wenn([&] { return PasswortStufe == 5 && EditierModus; })) {
          p([&] { EditierModus = false; });
          p([&] { Fußzeile().SetKeyColour(4, kGrau); });
          p([&] { Element(TastenFarbe, 3) = kGrau; });
        }
      }
      break;
    case 5:
      SeitenSchritt(p, -1);
      break;
    case 6:
      SeitenSchritt(p, +1);
      break;
    case kKeyOk:
      if (p.Wenn([&] { return keine_eingabe_offen() & OkEscAktiv; })) {
        p([&] { OkEscAktiv = false; });
        if (p.Wenn([&] { return WerteGeaendert; })) WerteSchreiben();
      }
      break;
    case kKeyEsc:
      if (p.Wenn([&] { return keine_eingabe_offen() & OkEscAktiv; })) {
        p([&] { OkEscAktiv = false; });
        // The controller's values replace the operator's changes.
        if (p.Wenn([&] { return WerteGeaendert; })) WerteLesen(false);
      }
      break;
    default:
      break;
  }
}

}  // namespace tolvaric
