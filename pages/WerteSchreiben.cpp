#include "control/Tolvaric.h"
#include "pages/VorgabeNamen.h"

namespace tolvaric {
namespace {

// A write that is not made because its value did not come from the controller.
Fehler NichtGeschrieben(const std::string& text) {
  return Fehler(fehlernummer::UngueltigerAufruf, text, kEigeneQuelle);
}

}  // namespace

// Hands the operator's changes to the controller: the switch words of all pages, then the input block of
// the current page group with the changed input values put in, then the change flag 1.
//
// Nothing is written that was not read in this call or set by the operator:
// - a page whose switch word could not be read (SchalterWortGueltig cleared by WerteLesen) is not written;
// - the input block is written only as read here, with the changed elements put in; when it cannot be
//   read (or is no array) nothing is written to it.
// Each such skip is reported. The change flag is raised only when everything the operator may have
// changed reached the controller: the current page's switch word and the block with every changed value.
// Otherwise the flag is left alone and the operator's work stays pending as it was before the call
// (WerteGeaendert, ZeileGeaendert, green marks, OK and ESC armed, the rest of the footer as the entry
// left it), so the operator can press OK again or discard with ESC. The other pages' words carry no
// change of the operator (a page change discards them), so a skip there does not hold the flag back.
// Without pending work (WerteGeaendert False on entry, e.g. a call by the host) nothing is armed: the page
// is rendered and the footer enabled as after a write that went through.
void Tolvaric::WerteSchreiben() noexcept {
  Prozedur p(kontext(), "WerteSchreiben");
  const bool aenderungen_offen = WerteGeaendert;
  p([&] { WerteGeaendert = false; });
  FußzeileLeerlauf(p);
  WerteLesen(true);
  const std::array<bool, 60> offene_zeilen = ZeileGeaendert;
  for (int k = 1; k <= 16; ++k) p([&] { ZeileGeaendert[k - 1] = false; });

  const int seite = Seite;
  bool wort_der_seite_geschrieben = false;
  for (int s = 1; s <= SeitenAnzahl; ++s) {
    if (p.Wenn([&] { return Element(SchalterWortGueltig, s - 1); })) {
      const bool geschrieben = p([&] {
        host_.Variables().Write(SchalterwortName(MaschinenName, s), Variant(Element(SchalterWort, s - 1)));
      });
      if (s == seite) wort_der_seite_geschrieben = geschrieben;
    } else {
      p.Melde(NichtGeschrieben("Switch word '" + SchalterwortName(MaschinenName, s) +
                               "' was not read from the controller; it is not written"));
    }
  }

  Variant block;
  const bool block_gelesen =
      p([&] { block = host_.Variables().Read(EingabeblockName(MaschinenName, seite)); });
  bool block_geschrieben = false;
  bool werte_eingesetzt = true;
  if (block_gelesen && block.IstFeld()) {
    for (int r = 21; r <= 52; ++r) {
      // Unchanged rows and output boxes keep the element as read.
      if (p.Wenn([&] { return ZeileGeaendert[r - 1] && Wert(r).FrameColour() != kGrau; })) {
        if (!p([&] { block.Element(BlockElement(seite, r - 20)) = Wert(r).Value(); }))
          werte_eingesetzt = false;
      }
    }
    block_geschrieben = p([&] { host_.Variables().Write(EingabeblockName(MaschinenName, seite), block); });
  } else {
    p.Melde(NichtGeschrieben(
        "Input block '" + EingabeblockName(MaschinenName, seite) +
        (block_gelesen ? "' read from the controller is no array" : "' was not read from the controller") +
        "; it is not written"));
  }
  for (int r = 21; r <= 52; ++r) p([&] { ZeileGeaendert[r - 1] = false; });

  bool uebernommen = false;
  if (wort_der_seite_geschrieben && block_geschrieben && werte_eingesetzt) {
    uebernommen = p([&] { host_.Variables().Write(AenderungsflagName(MaschinenName), Variant(int16_t{1})); });
  } else {
    p.Melde(NichtGeschrieben("Change flag '" + AenderungsflagName(MaschinenName) +
                             "' is not raised: not every change reached the controller"));
  }

  if (uebernommen || !aenderungen_offen) {
    EingabeDarstellen(false);
    FußzeileFreigabe(true);
    return;
  }
  // The changes did not reach the controller: keep them pending, as value entry left them.
  p([&] { ZeileGeaendert = offene_zeilen; });
  p([&] { WerteGeaendert = true; });
  EingabeDarstellen(true);
  OkEscScharfSchalten(p);
}

}  // namespace tolvaric
