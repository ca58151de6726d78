#include "control/Tolvaric.h"

namespace tolvaric {
namespace {
constexpr int32_t kGrauText = kRahmenEingabe;  // text of a closed row
}  // namespace

// Enables and colours the rows of the current page by access level. A block whose switch cannot be
// tested is rendered as a switch block, a box whose frame colour cannot be read as an input box.
// MitGruen only decides whether an open input box keeps a green (entered, not yet written) text.
void Tolvaric::EingabeDarstellen(bool MitGruen) noexcept {
  Prozedur p(kontext(), "EingabeDarstellen");
  for (int k = 1; k <= 16; ++k) {
    if (p.Wenn([&] { return Schalter(k).Visible(); })) {
      if (p.Wenn([&] { return Element(Vorgaben, k - 1).Pass <= PasswortStufe; })) {
        p([&] { Schalter(k).SetSwitchEnabled(true); });
        p([&] { Beschriftung(2 * k - 1).SetTextColour(kSchwarz); });
      } else {
        p([&] { Schalter(k).SetSwitchEnabled(false); });
        p([&] { Beschriftung(2 * k - 1).SetTextColour(kGrauText); });
      }
      continue;
    }
    for (int j = 1; j <= 2; ++j) {
      const int v = 2 * (k - 1) + j;
      const int r = 20 + v;
      if (p.Wenn([&] { return Wert(r).FrameColour() == kRahmenEingabe; })) {
        if (p.Wenn([&] { return Element(Vorgaben, r - 1).Pass <= PasswortStufe; })) {
          p([&] { Wert(r).SetEnabled(true); });
          p([&] { Beschriftung(v).SetTextColour(kSchwarz); });
          if (p.Wenn([&] { return !(Wert(r).TextColour() == kGruenText && MitGruen); }))
            p([&] { Wert(r).SetTextColour(kSchwarz); });
        } else {
          p([&] { Wert(r).SetEnabled(false); });
          p([&] { Wert(r).SetTextColour(kGrauText); });
          p([&] { Beschriftung(v).SetTextColour(kGrauText); });
        }
      } else {
        // Output boxes (and boxes of any other frame colour) are display only: never enabled or disabled.
        p([&] { Beschriftung(v).SetTextColour(kSchwarz); });
        p([&] { Wert(r).SetTextColour(kSchwarz); });
      }
    }
  }
}

}  // namespace tolvaric
