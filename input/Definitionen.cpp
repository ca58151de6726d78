// Switches and definition editing: a switch press toggles the page's switch word copy; in editing mode a
// press opens the definition input on the row, whose result is stored in the page model and saved.
//
// A finished definition also hands the row's new limits to its value box at once. Left to the next load
// of the definitions (a page switch), a narrowed limit would not hold for the entries made until then:
// the mask keeps an entry within the box's limits, so a value above the saved upper limit would still be
// taken and written to the machine. The box gets the limits the page row holds after the save, in the
// same text form loading gives them (GrenzText).
#include "control/Tolvaric.h"
#include "support/Umwandlung.h"

namespace tolvaric {
namespace {

// Left edges of the definition input: right half for rows of the left column, left half otherwise.
constexpr double kRechteHaelfte = 9600;
constexpr double kLinkeHaelfte = 2085;

}  // namespace

void Tolvaric::Schalter_SchalterGedrückt(int16_t Index) noexcept {
  [[maybe_unused]] Prozedur p(kontext(), "Schalter_SchalterGedrückt");
  WertGedrueckt(Index);
}

void Tolvaric::SchalterUmschalten(Prozedur& p, int16_t Index) noexcept {
  int32_t m = 0;
  int32_t w = 0;
  p([&] { m = int32_t{1} << (Index - 1); });
  p([&] { w = Element(SchalterWort, Seite - 1); });
  // Only the copy changes; OK reads the word again before writing it, and writes it only when that
  // read succeeds, so the untouched bits come from the controller.
  // Adding a clear bit or taking away a set one never leaves the 32-bit range.
  if (p.Wenn([&] { return (w & m) != 0; })) {
    p([&] { Element(SchalterWort, Seite - 1) = w - m; });
    p([&] { Schalter(Index).SetState(false); });
  } else {
    p([&] { Element(SchalterWort, Seite - 1) = w + m; });
    p([&] { Schalter(Index).SetState(true); });
  }
  p([&] { WerteGeaendert = true; });
  FußzeileFreigabe(false);
  OkEscScharfSchalten(p);
}

void Tolvaric::DefinitionOeffnen(Prozedur& p, int16_t Index) noexcept {
  if (!p.Wenn([&] {
        bool maske_zu = !Eingabemaske().Active();
        bool ini_zu = !IniEingabe().Active();
        return maske_zu & ini_zu;
      }))
    return;
  if (Index >= 1 && Index <= 16) {
    p([&] { IniEingabe().SetTarget(&Schalter(Index)); });
    if (p.Wenn([&] { return Index > 8; }))
      p([&] { IniEingabe().SetLeft(static_cast<float>(kLinkeHaelfte * modul_.FaktorX)); });
    else
      p([&] { IniEingabe().SetLeft(static_cast<float>(kRechteHaelfte * modul_.FaktorX)); });
    p([&] { IniEingabe().SetLimitsFlag(false); });
  } else if (Index >= 21 && Index <= 52) {
    for (int i = 21; i <= 52; ++i) p([&] { Wert(i).SetEnabled(false); });
    p([&] { IniEingabe().SetTarget(&Wert(Index)); });
    if (p.Wenn([&] { return Index > 36; }))
      p([&] { IniEingabe().SetLeft(static_cast<float>(kLinkeHaelfte * modul_.FaktorX)); });
    else
      p([&] { IniEingabe().SetLeft(static_cast<float>(kRechteHaelfte * modul_.FaktorX)); });
    p([&] { IniEingabe().SetLimitsFlag(true); });
  }
  p([&] { EditZeile = Index; });
  p([&] { IniEingabe().SetAbsMin(Element(Vorgaben, Index - 1).abs_min); });
  p([&] { IniEingabe().SetAbsMax(Element(Vorgaben, Index - 1).abs_max); });
  p([&] { IniEingabe().SetLowerLimit(Element(Vorgaben, Index - 1).Min); });
  p([&] { IniEingabe().SetUpperLimit(Element(Vorgaben, Index - 1).Max); });
  p([&] { IniEingabe().SetAccessLevel(Element(Vorgaben, Index - 1).Pass); });
  p([&] { IniEingabe().SetText1("param_l1"); });
  p([&] { IniEingabe().SetText2("param_l2"); });
  p([&] { IniEingabe().SetActive(true); });
  p([&] { IniEingabe().SetVisible(true); });
  p([&] { IniEingabe().SetFocus(); });
  FußzeileFreigabe(false);
}

void Tolvaric::IniEingabe_EingabeFertig() noexcept {
  Prozedur p(kontext(), "IniEingabe_EingabeFertig");
  // Only the row's limits and access level change; its variable, offset and absolute bounds stay.
  p([&] {
    double wert = CDbl(IniEingabe().LowerLimit());
    Element(Vorgaben, EditZeile - 1).Min = wert;
  });
  p([&] {
    double wert = CDbl(IniEingabe().UpperLimit());
    Element(Vorgaben, EditZeile - 1).Max = wert;
  });
  p([&] {
    int16_t wert = CInt(IniEingabe().AccessLevel());
    Element(Vorgaben, EditZeile - 1).Pass = wert;
  });
  p([&] { IniEingabe().SetActive(false); });
  p([&] { IniEingabe().SetVisible(false); });
  IniSchreiben();
  if (p.Wenn([&] { return EditZeile >= 21 && EditZeile <= 52; })) {
    p([&] { Wert(EditZeile).SetLowerLimit(GrenzText(Element(Vorgaben, EditZeile - 1).Min)); });
    p([&] { Wert(EditZeile).SetUpperLimit(GrenzText(Element(Vorgaben, EditZeile - 1).Max)); });
  }
  EingabeDarstellen(true);
  FußzeileFreigabe(true);
}

void Tolvaric::IniEingabe_LostFocus() noexcept {
  Prozedur p(kontext(), "IniEingabe_LostFocus");
  // While the definition input is open it keeps the keyboard focus.
  if (p.Wenn([&] { return IniEingabe().Active(); })) p([&] { IniEingabe().SetFocus(); });
}

void Tolvaric::Wert_GotFocus(int16_t /*Index*/) noexcept {
  [[maybe_unused]] Prozedur p(kontext(), "Wert_GotFocus");
}

}  // namespace tolvaric
