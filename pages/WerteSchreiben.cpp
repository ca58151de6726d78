#include <cctype>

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
// - the input block is written only as read here, with the changed elements put in.
//
// The current page's switch word and the input block carry the operator's changes; they reach the
// controller together or not at all, and only the change flag makes the controller take them:
// - the block is read (and every changed value put in) before any word is written. When the page's
//   word was not read, or the block cannot be read, is no array or cannot take a changed value, neither
//   the page's word nor the block is written;
// - when the page's word cannot be written, the block is not written;
// - when the block or the change flag cannot be written, what of the page did reach the controller is put
//   back as it was read in this call (the word without the operator's bits, the block without the
//   entries). A block whose write failed is put back as well: a link may have delivered part of it.
// So after a failed write the controller holds none of the operator's changes without the change flag,
// and an ESC that follows shows the controller's own values, as long as the controller takes the put-back
// writes. Each skip is reported; a put-back write that fails is reported as such, never as put back. The
// other pages' words carry no change of the operator (a page change discards them) and are written as read.
// When the flag was not raised the operator's work stays pending as it was before the call
// (WerteGeaendert, ZeileGeaendert, green marks, OK and ESC armed, the rest of the footer as the entry
// left it), so the operator can press OK again or discard with ESC. Without pending work (WerteGeaendert
// False on entry, e.g. a call by the host) nothing is armed: the page is rendered and the footer enabled
// as after a write that went through.
void Tolvaric::WerteSchreiben() noexcept {
  Prozedur p(kontext(), "WerteSchreiben");
  const bool aenderungen_offen = WerteGeaendert;
  p([&] { WerteGeaendert = false; });
  FußzeileLeerlauf(p);
  WerteLesen(true);
  const std::array<bool, 60> offene_zeilen = ZeileGeaendert;
  for (int k = 1; k <= 16; ++k) p([&] { ZeileGeaendert[k - 1] = false; });

  const int seite = Seite;
  const std::string wort_name = SchalterwortName(MaschinenName, seite);
  const std::string block_name = EingabeblockName(MaschinenName, seite);

  // The page's block, read and filled before anything is written.
  Variant gelesener_block;
  Variant block;
  const bool block_gelesen = p([&] { gelesener_block = host_.Variables().Read(block_name); });
  bool block_bereit = false;
  if (block_gelesen && gelesener_block.IstFeld()) {
    block = gelesener_block;
    block_bereit = true;
    for (int r = 21; r <= 52; ++r) {
      // Unchanged rows and output boxes keep the element as read.
      if (p.Wenn([&] { return ZeileGeaendert[r - 1] && Wert(r).FrameColour() != kGrau; })) {
        if (!p([&] { block.Element(BlockElement(seite, r - 20)) = Wert(r).Value(); })) block_bereit = false;
      }
    }
  }
  if (!block_bereit)
    p.Melde(NichtGeschrieben("Input block '" + block_name +
                             (!block_gelesen               ? "' was not read from the controller"
                              : !gelesener_block.IstFeld() ? "' read from the controller is no array"
                                                           : "' cannot take every changed value") +
                             "; it is not written"));
  const int32_t wort_wie_gelesen = SchalterWortGelesen;

  bool wort_geschrieben = false;
  for (int s = 1; s <= SeitenAnzahl; ++s) {
    const std::string name = SchalterwortName(MaschinenName, s);
    if (!p.Wenn([&] { return Element(SchalterWortGueltig, s - 1); })) {
      p.Melde(
          NichtGeschrieben("Switch word '" + name + "' was not read from the controller; it is not written"));
    } else if (s == seite && !block_bereit) {
      p.Melde(NichtGeschrieben("Switch word '" + name + "' is not written, since the input block '" +
                               block_name + "' of its page is not"));
    } else {
      const bool geschrieben =
          p([&] { host_.Variables().Write(name, Variant(Element(SchalterWort, s - 1))); });
      if (s == seite) wort_geschrieben = geschrieben;
    }
  }

  bool block_geschrieben = false;
  bool block_versucht = false;
  if (block_bereit && wort_geschrieben) {
    block_versucht = true;
    block_geschrieben = p([&] { host_.Variables().Write(block_name, block); });
  } else if (block_bereit) {
    p.Melde(NichtGeschrieben("Input block '" + block_name + "' is not written, since the switch word '" +
                             wort_name + "' of its page did not reach the controller"));
  }
  for (int r = 21; r <= 52; ++r) p([&] { ZeileGeaendert[r - 1] = false; });

  bool uebernommen = false;
  if (block_geschrieben) {
    uebernommen = p([&] { host_.Variables().Write(AenderungsflagName(MaschinenName), Variant(int16_t{1})); });
  } else {
    p.Melde(NichtGeschrieben("Change flag '" + AenderungsflagName(MaschinenName) +
                             "' is not raised: not every change reached the controller"));
  }
  if (wort_geschrieben && !uebernommen) {
    // The controller got part of the page without the flag: give it back its own values.
    const bool wort_zurueck = p([&] { host_.Variables().Write(wort_name, Variant(wort_wie_gelesen)); });
    bool block_zurueck = false;
    if (block_versucht) block_zurueck = p([&] { host_.Variables().Write(block_name, gelesener_block); });
    std::string zurueck, nicht_zurueck;
    auto nenne = [](std::string& liste, const std::string& was) {
      liste += (liste.empty() ? "" : " and ") + was;
    };
    nenne(wort_zurueck ? zurueck : nicht_zurueck, "Switch word '" + wort_name + "'");
    if (block_versucht) nenne(block_zurueck ? zurueck : nicht_zurueck, "input block '" + block_name + "'");
    if (!zurueck.empty()) {
      zurueck[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(zurueck[0])));
      p.Melde(NichtGeschrieben(zurueck + (zurueck.find(" and ") != std::string::npos ? " were" : " was") +
                               " put back as read from the controller, without the changes"));
    }
    if (!nicht_zurueck.empty()) {
      nicht_zurueck[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(nicht_zurueck[0])));
      p.Melde(NichtGeschrieben(nicht_zurueck + " could not be put back as read from the controller: the " +
                               "controller may hold the operator's changes without the change flag"));
    }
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
