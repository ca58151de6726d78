// Resize, cyclic refresh and termination.
#include "control/Tolvaric.h"

namespace tolvaric {
namespace {

constexpr double kEntwurfsBreite = 19200;  // design surface, twips
constexpr double kEntwurfsHoehe = 15360;

}  // namespace

void Tolvaric::UserControl_Resize() noexcept {
  Prozedur p(kontext(), "UserControl_Resize");
  // Whatever size the host asks for, the control keeps its design size scaled to the screen.
  p([&] {
    UserControl().SetHeight(static_cast<float>(static_cast<double>(modul_.FaktorY) * kEntwurfsHoehe));
  });
  p([&] {
    UserControl().SetWidth(static_cast<float>(static_cast<double>(modul_.FaktorX) * kEntwurfsBreite));
  });
}

void Tolvaric::TimerZyklus_Timer() noexcept {
  [[maybe_unused]] Prozedur p(kontext(), "TimerZyklus_Timer");
  // Reading only: rows the operator changed and the footer stay as they are.
  WerteLesen(true);
}

void Tolvaric::UserControl_Terminate() noexcept {
  Prozedur p(kontext(), "UserControl_Terminate");
  beendet_ = true;  // the destructor does not run it a second time
  p([&] { TimerZyklus().SetEnabled(false); });
  if (p.Wenn([&] { return modul_.FehlerZaehler > 0; })) {
    // Closing the service is silent: a failure here is not reported (it would need the service itself).
    try {
      if (modul_.FehlerDienst) modul_.FehlerDienst->CloseMe();
    } catch (...) {
    }
    modul_.FehlerDienst.reset();
  }
}

}  // namespace tolvaric
