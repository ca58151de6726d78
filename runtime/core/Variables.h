#pragma once
// The runtime's process variables: runtime variables from the settings, the preset variables of every
// machine (served by the machine's link: the simulated controller or a PLC), and whatever the automation
// interface creates with `set`.
//
// Every variable has a declared type. A write of the control is converted to it with the classic Basic
// rules (a text into a 16-bit variable is a type mismatch, 40000 an overflow); a variable declared without
// a type takes what it is given. Reading or writing an unknown name is a failure, never an empty value or
// a new variable: only Set creates variables.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/Host.h"
#include "runtime/core/Events.h"
#include "runtime/plc/MachineLink.h"

namespace tolvaric::runtime {

struct Declared {
  VarTyp type = VarTyp::Empty;     // Empty: any value is taken as it is
  VarTyp element = VarTyp::Empty;  // arrays: type of every element (Empty: any)
  size_t length = 0;               // arrays: required length (0: any)
};

class ProcessVariables : public host::VariableService {
 public:
  explicit ProcessVariables(Events& events) : events_(events) {}

  // The control's access: subject to the fail rules, recorded as events.
  Variant Read(const std::string& name) override;
  void Write(const std::string& name, const Variant& value) override;

  // Creates or replaces a variable without any hook (startup). A variable with a `link` is served by it:
  // a read takes the link's value (kept as the last value), a write or set stores the converted value and
  // hands it to the link, and takes the old value back when the link throws. The link outlives the variable.
  void Define(const std::string& name, Variant value, Declared declared, MachineLink* link = nullptr);
  // The value last stored or read, untouched by fail rules and links; nullopt for an unknown name.
  std::optional<Variant> Find(const std::string& name) const;
  bool Has(const std::string& name) const { return values_.count(name) > 0; }
  // The last read of the control failed (a lost link, a fail rule) and nothing was read or written
  // since: the kept value is no longer the machine's.
  bool ReadFailed(const std::string& name) const;
  // The variable's link has somewhere to read it from (a PLC map may leave an area out).
  bool Mapped(const std::string& name) const;
  // `value` converted to the declared type of an existing variable, as a write would store it. Throws
  // Fehler when the name is unknown or the value does not fit (wrong type, a block of the wrong length).
  Variant Conformed(const std::string& name, const Variant& value) const;
  // The automation interface's write: creates the variable when it does not exist. Without a type the
  // value keeps the declared type of an existing variable (converted), or is taken as it is for a new one;
  // with a type the variable is declared anew with it. Throws Fehler (conversion), std::invalid_argument
  // (unknown type) or whatever the commit hook throws; the variable is unchanged then.
  void Set(const std::string& name, const Variant& value, const std::optional<std::string>& type);
  // Stores a value of an existing variable as it is, without conversion, events or link (controller cycle).
  void Store(const std::string& name, Variant value);

  void Fail(const std::string& name, bool on_read, bool on_write);

  // Counts the changes of any variable's value or read state (a read that failed, or brought another
  // value); a variable's Version is the count at its own last change (0: no such variable), so that a
  // view built at Generation() g needs a look again only for its variables whose version is above g.
  uint64_t Generation() const { return generation_; }
  uint64_t Version(const std::string& name) const;

 private:
  struct Entry {
    Variant value;
    Declared declared;
    MachineLink* link = nullptr;
    bool read_failed = false;
    std::shared_ptr<const std::string> shared_name;  // the name as the events keep it, made at the first one
    uint64_t version = 0;
  };
  void Changed(Entry& entry) { entry.version = ++generation_; }
  // Sets the read state; a change of it counts.
  void ReadState(Entry& entry, bool failed) {
    if (entry.read_failed == failed) return;
    entry.read_failed = failed;
    Changed(entry);
  }
  static const std::shared_ptr<const std::string>& SharedName(std::pair<const std::string, Entry>& entry);
  Variant Conform(const Variant& value, const Declared& declared) const;
  void Commit(const std::string& name, Entry& entry, Variant value);

  Events& events_;
  std::map<std::string, Entry> values_;
  std::map<std::string, std::pair<bool, bool>> fail_;  // name -> on read, on write
  uint64_t generation_ = 0;
};

}  // namespace tolvaric::runtime
