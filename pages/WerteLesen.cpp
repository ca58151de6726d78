#include <array>

#include "control/Tolvaric.h"
#include "pages/VorgabeNamen.h"
#include "support/Umwandlung.h"

namespace tolvaric {

// Reads the switch words of all pages and the blocks of the current page and shows them. With NurLesen
// (cyclic refresh) rows the operator changed keep the operator's bits and values; without it every shown
// change is discarded, keys 10 and 11 go idle, the page is rendered and the footer enabled; an input mask
// still open (the host rebuilding the page meanwhile) is closed without its finished event, its entry
// discarded with the rest.
//
// A switch word that cannot be read, or that is no 32-bit number, leaves the control's copy of that page
// as it was (the last good word, with the operator's bits on the current page) and clears its
// SchalterWortGueltig mark: WerteSchreiben never writes such a copy. Nothing is merged from a word that
// was not read, so a failed read never turns into switches that are off (or on).
//
// The operator can change only bits 0..15 of the current page (its 16 switches); bits 16..31 of its copy
// are taken from every word read, so they are never written back other than the controller holds them.
void Tolvaric::WerteLesen(bool NurLesen) noexcept {
  Prozedur p(kontext(), "WerteLesen");
  if (!NurLesen) {
    p([&] { WerteGeaendert = false; });
    FußzeileLeerlauf(p);
    // Left open, the mask would swallow the next press (its row unmarked) and take an entry that OK
    // then leaves unwritten.
    if (p.Wenn([&] { return Eingabemaske().Active(); })) {
      p([&] { Eingabemaske().SetActive(false); });
      p([&] { Eingabemaske().SetVisible(false); });
    }
  }

  const int seite = Seite;
  std::array<Variant, 4> gelesen;
  int32_t wort_der_seite = 0;
  bool wort_der_seite_gelesen = false;
  for (int s = 1; s <= SeitenAnzahl; ++s) {
    bool gueltig =
        p([&] { Element(gelesen, s - 1) = host_.Variables().Read(SchalterwortName(MaschinenName, s)); });
    if (s != seite) {
      if (gueltig) gueltig = p([&] { Element(SchalterWort, s - 1) = CLng(Element(gelesen, s - 1)); });
    } else if (gueltig) {
      // The current page's copy is merged bit by bit below.
      gueltig = p([&] { wort_der_seite = CLng(Element(gelesen, s - 1)); });
      wort_der_seite_gelesen = gueltig;
      if (gueltig) SchalterWortGelesen = wort_der_seite;
    }
    p([&] { Element(SchalterWortGueltig, s - 1) = gueltig; });
  }

  if (wort_der_seite_gelesen) {
    p([&] {
      int32_t& kopie = Element(SchalterWort, seite - 1);
      kopie = static_cast<int32_t>((static_cast<uint32_t>(kopie) & 0xFFFFu) |
                                   (static_cast<uint32_t>(wort_der_seite) & 0xFFFF0000u));
    });
  }
  for (int k = 1; k <= 16; ++k) {
    const int32_t m = int32_t{1} << (k - 1);
    if (!NurLesen) p([&] { ZeileGeaendert[k - 1] = false; });
    if (!ZeileGeaendert[k - 1] && wort_der_seite_gelesen) {
      p([&] {
        int32_t& kopie = Element(SchalterWort, seite - 1);
        kopie = (wort_der_seite & m) != 0 ? (kopie | m) : (kopie & ~m);
      });
    }
    // Every switch, visible or not; switch 16 on is 32768.
    p([&] { Schalter(k).SetState(Variant(int32_t{Element(SchalterWort, seite - 1) & m})); });
  }

  Variant eingabe;
  Variant ausgabe;
  const bool eingabe_gelesen =
      p([&] { eingabe = host_.Variables().Read(EingabeblockName(MaschinenName, seite)); });
  const bool ausgabe_gelesen =
      p([&] { ausgabe = host_.Variables().Read(AusgabeblockName(MaschinenName, seite)); });

  for (int r = 21; r <= 52; ++r) {
    // A visible switch covers the two value rows of its block; an unreadable Visible lets them be read.
    if (!p.Wenn([&] { return !Schalter((r - 21) / 2 + 1).Visible(); })) continue;
    if (!NurLesen) p([&] { ZeileGeaendert[r - 1] = false; });
    if (p.Wenn([&] { return !ZeileGeaendert[r - 1]; })) {
      const int e = BlockElement(seite, r - 20);
      // A block that could not be read was reported once and leaves its boxes as they were; a failing
      // element access (a block that is no array, or too short) is reported per box.
      if (p.Wenn([&] { return Wert(r).FrameColour() != kGrau; })) {
        if (eingabe_gelesen) p([&] { Wert(r).SetValue(eingabe.Element(e)); });
      } else if (ausgabe_gelesen) {
        p([&] { Wert(r).SetValue(ausgabe.Element(e)); });
      }
    }
  }

  if (!NurLesen) {
    EingabeDarstellen(false);
    FußzeileFreigabe(true);
  }
}

}  // namespace tolvaric
