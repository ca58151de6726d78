#include <algorithm>

#include "control/Tolvaric.h"
#include "support/Umwandlung.h"

namespace tolvaric {
namespace {

// Bit i - 1 of a configuration mask word; -1 (missing entry) has every bit set.
bool BitGesetzt(int32_t maske, int i) {
  const int32_t bit = int32_t{1} << (i - 1);
  return (maske & bit) == bit;
}

}  // namespace

// Builds page Seite from the configuration masks: title, visibility and kind of every row, label texts;
// then discards unsaved changes, loads definitions and values and sets the page keys. The cyclic refresh
// is off while the page is built.
//
// Seite is kept within 1..SeitenAnzahl. The page keys never step outside (Fußzeile_TasteClick refuses
// that); a caller that sets Seite outside the pages itself is refused here with a report: Seite goes
// back to the nearest page and nothing is rebuilt, so the operator's unsaved work is kept.
void Tolvaric::SeiteWechseln() noexcept {
  Prozedur p(kontext(), "SeiteWechseln");
  const int letzte = std::clamp<int>(SeitenAnzahl, 1, static_cast<int>(SchalterWort.size()));
  if (Seite < 1 || Seite > letzte) {
    const int verlangt = Seite;
    Seite = static_cast<uint8_t>(std::clamp(verlangt, 1, letzte));
    p.Melde(Fehler(fehlernummer::IndexAusserhalb,
                   "Page " + ZahlText(verlangt) + " does not exist (pages 1 to " + ZahlText(letzte) +
                       "); page " + ZahlText(Seite) + " stays shown",
                   kEigeneQuelle));
    return;
  }

  p([&] { Überschrift().SetTextKey("@" + OcxName + "." + (MitMehr ? ZahlText(Seite) : std::string("0"))); });
  int o = 0;
  int g = 0;
  if (Seite <= 2) {
    o = 0;
    g = Seite;
  } else {
    o = 300;
    g = Seite - 2;
  }
  auto text_schluessel = [&](int n) { return "@" + OcxName + "." + MaschinenName + "." + ZahlText(n); };

  p([&] { TimerZyklus().SetEnabled(false); });
  for (int k = 1; k <= 16; ++k) p([&] { Schalter(k).SetVisible(false); });
  for (int i = 1; i <= 32; ++i) {
    p([&] { Beschriftung(i).SetVisible(false); });
    p([&] { Wert(i + 20).SetVisible(false); });
  }

  // Mask words of column c: element 2 (Seite - 1) + c - 1. A failing bit test shows the item.
  const int spalte0 = 2 * (Seite - 1);
  for (int c = 1; c <= 2; ++c) {
    for (int i = 1; i <= 8; ++i) {
      if (p.Wenn([&] { return BitGesetzt(Element(SwitchNr, spalte0 + c - 1), i); })) {
        const int k = 8 * (c - 1) + i;
        p([&] { Schalter(k).SetVisible(true); });
        p([&] { Beschriftung(2 * k - 1).SetTextKey(text_schluessel(200 + o + 16 * (g - 1) + k)); });
        p([&] { Beschriftung(2 * k - 1).SetVisible(true); });
      }
    }
  }
  // Input slots first, output slots after: a slot in both masks ends as an output box.
  for (int c = 1; c <= 2; ++c) {
    for (int i = 1; i <= 16; ++i) {
      if (p.Wenn([&] { return BitGesetzt(Element(InputNr, spalte0 + c - 1), i); })) {
        const int v = 16 * (c - 1) + i;
        p([&] { Wert(20 + v).SetFrameColour(kRahmenEingabe); });
        p([&] { Wert(20 + v).SetFillColour(kWeiss); });
        p([&] { Wert(20 + v).SetVisible(true); });
        p([&] { Beschriftung(v).SetTextKey(text_schluessel(o + 32 * (g - 1) + v)); });
        p([&] { Beschriftung(v).SetVisible(true); });
      }
    }
  }
  for (int c = 1; c <= 2; ++c) {
    for (int i = 1; i <= 16; ++i) {
      if (p.Wenn([&] { return BitGesetzt(Element(OutputNr, spalte0 + c - 1), i); })) {
        const int v = 16 * (c - 1) + i;
        p([&] { Wert(20 + v).SetFrameColour(kGrau); });
        p([&] { Wert(20 + v).SetFillColour(kGrau); });
        p([&] { Wert(20 + v).SetVisible(true); });
        p([&] { Beschriftung(v).SetTextKey(text_schluessel(100 + o + 32 * (g - 1) + v)); });
        p([&] { Beschriftung(v).SetVisible(true); });
      }
    }
  }

  for (int r = 1; r <= 60; ++r) p([&] { ZeileGeaendert[r - 1] = false; });
  IniLesen();
  WerteLesen(false);

  // Page keys: sent only when the state word kept in Tasten changes.
  auto seitentaste = [&](int taste, const std::string& zustand, const std::string& bild, bool frei) {
    if (p.Wenn([&] { return Tasten[taste - 1].Bild != zustand; })) {
      p([&] {
        Fußzeile().SetKeyPicture(static_cast<uint8_t>(taste),
                                 "standard\\" + bild + modul_.AufloesungText + ".gif");
      });
      p([&] { Fußzeile().SetKeyEnabled(static_cast<uint8_t>(taste), frei); });
      p([&] { Tasten[taste - 1].Bild = zustand; });
    }
  };
  if (Seite > 1)
    seitentaste(5, "up", "F_PageUp_", true);
  else
    seitentaste(5, "leer", "empty_", false);
  if (Seite < SeitenAnzahl)
    seitentaste(6, "down", "F_PageDown_", true);
  else
    seitentaste(6, "leer", "empty_", false);

  p([&] { TimerZyklus().SetEnabled(true); });
}

}  // namespace tolvaric
