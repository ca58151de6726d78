#pragma once
// The link to one machine's controller: it serves the preset variables the control exchanges with that
// machine ("Ch1.<T>_T_kx<.m<T>_kx_...>": four switch words, the input and output blocks of both page
// groups, the change flag). The simulated controller, a PLC over Modbus TCP and a machine linked through an
// MQTT broker are the kinds.
//
// The process variables keep the declared type and the last value exchanged of every served variable and
// hand the control's reads and writes to the link that serves it (ProcessVariables::Define), so the fail
// rules, the conversions of a write and the events stay the same for every kind of link.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
  CutWrite(Fehler f, int elements_written, int first_register, int last_register, std::string reached = "")
      : Fehler(std::move(f)),
        elements_written(elements_written),
        first_register(first_register),
        last_register(last_register),
        reached(std::move(reached)) {}
  int elements_written;
  int first_register, last_register;
  // What reached the machine, in the link's own words ("elements 0..4, acknowledged by the broker"); ""
  // for the registers first_register..last_register.
  std::string reached;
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

class ProcessVariables;

// A link with a thread of its own that keeps an image of the machine's values (Modbus, MQTT): the
// runtime starts it, waits a moment for its first values, and takes its news on the user-interface thread.
class LiveLink : public MachineLink {
 public:
  // Defines the machine's preset variables, served by this link; they hold no value (Empty) until read.
  virtual void Define(ProcessVariables& variables) = 0;
  // Starts the link thread. `news` is called on the link thread, outside the link's lock, when there is
  // news and the last news were taken (TakeNews); it must only pass a note to the user-interface thread.
  virtual void Start(std::function<void()> news = nullptr) = 0;
  // Waits until the link's first values are in or an attempt has failed, at most `limit`; true when the
  // image holds the machine's values.
  virtual bool AwaitFirstCycle(std::chrono::milliseconds limit) = 0;

  struct News {
    std::vector<std::string> reports;  // changes of the link's state, in order
    bool values = false;               // the image changed
  };
  // What happened since the last call.
  virtual News TakeNews() = 0;
  // Whether a report's description is a failed read or write of this link's variables that the link's
  // own news already tell (the link is down, a value is unknown): it need not be logged again.
  virtual bool ToldByNews(const std::string& description) const = 0;
  // The link's counters for the automation interface ("cycles", "requests"; "messages", "publishes").
  virtual std::vector<std::pair<std::string, uint64_t>> Counters() const = 0;
};

}  // namespace tolvaric::runtime
