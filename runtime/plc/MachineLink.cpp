/*
 * Maps each link state to a fixed lower-case word; a value outside the enumeration falls through
 * the switch and reads as "simulated".
 */
#include "runtime/plc/MachineLink.h"

namespace tolvaric::runtime {

const char* StateName(LinkStatus::State state) {
  switch (state) {
    case LinkStatus::State::Simulated:
      return "simulated";
    case LinkStatus::State::Idle:
      return "idle";
    case LinkStatus::State::Connecting:
      return "connecting";
    case LinkStatus::State::Connected:
      return "connected";
    case LinkStatus::State::Retrying:
      return "retrying";
  }
  return "simulated";
}

}  // namespace tolvaric::runtime
