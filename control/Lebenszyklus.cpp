#include "control/Tolvaric.h"

namespace tolvaric {

void Tolvaric::UserControl_Resize() noexcept {
}

void Tolvaric::TimerZyklus_Timer() noexcept {
}

void Tolvaric::UserControl_Terminate() noexcept {
  beendet_ = true;
}

}  // namespace tolvaric
