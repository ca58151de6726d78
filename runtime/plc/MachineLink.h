#pragma once
// The link to one machine's controller: it serves the preset variables the control exchanges with that
// machine ("Ch1.<T>_T_kx<.m<T>_kx_...>": four switch words, the input and output blocks of both page
// groups, the change flag). The simulated controller and a PLC over Modbus TCP are the two kinds.
//
// The process variables keep the declared type and the last value exchanged of every served variable and
// hand the control's reads and writes to the link that serves it (ProcessVariables::Define), so the fail
// rules, the conversions of a write and the events stay the same for every kind of link.
#include <string>

#include "support/Fehler.h"
#include "support/Variant.h"

namespace tolvaric::runtime {

struct LinkStatus {
  enum class State {
    Simulated,   // the runtime's own simulated controller
    Idle,        // a PLC not used yet: the link connects on its first read or write
    Connecting,  // the first connect, or its first exchange, is under way; reads and writes fail at once
    Connected,   // the last exchange with the PLC went through (an answer, also a refusal, was taken)
    Retrying,    // the last exchange or connect failed (`error`); the link connects again after a pause
  };
  State state = State::Simulated;
  std::string error;  // the last failure while Retrying, "" otherwise
};

// "simulated", "idle", "connecting", "connected", "retrying".
const char* StateName(LinkStatus::State state);

// A block write that stopped after some of its requests went through: the machine holds elements
// 0..elements_written-1 of the new value (registers first_register..last_register) and the rest as they
// were. Requests end at element boundaries, so no element is torn.
struct CutWrite : Fehler {
  CutWrite(Fehler f, int elements_written, int first_register, int last_register)
      : Fehler(std::move(f)),
        elements_written(elements_written),
        first_register(first_register),
        last_register(last_register) {}
  int elements_written;
  int first_register, last_register;
};

class MachineLink {
 public:
  virtual ~MachineLink() = default;

  virtual const std::string& Designation() const = 0;

  // The machine's current value of `name`, of the variable's declared type.
  // REQUIRES: `name` is served by this link. Throws Fehler when the value cannot be read; the process
  // variable keeps its last value then.
  virtual Variant Read(const std::string& name) = 0;

  // Read into the process variable's stored value `value`. A link whose machine keeps its values in the
  // process variables themselves (the simulated controller) leaves it as it is, which spares the refresh
  // two copies of each block it reads. True when the stored value changed.
  virtual bool ReadInto(const std::string& name, Variant& value) {
    Variant now = Read(name);
    if (now == value) return false;
    value = std::move(now);
    return true;
  }

  // Hands the value just stored in the process variable `name` (of its declared type) to the machine.
  // Throws on failure (Fehler for a refused value or a lost request, CutWrite for a block of which only
  // a part reached the machine, anything else for a local fault such as a state file that cannot be
  // saved); the process variable gets its old value back then.
  virtual void Write(const std::string& name, const Variant& value) = 0;

  virtual LinkStatus Status() const = 0;

  // Whether the machine has the variable `name` at all (a PLC map may leave the second page group out).
  virtual bool Maps(const std::string& name) const {
    (void)name;
    return true;
  }
};

}  // namespace tolvaric::runtime
