#pragma once
// The variables of one screen, as each client station of an HMI runtime has its own: every runtime
// variable whose name begins with "Ch-1." (`Ch-1.intern<…>`, `Ch-1.intern_v<…>`, `Ch-1.param_client<…>`:
// machine, password level, component name, the value boxes' bindings, right-to-left) is the screen's own,
// initialised from the settings; every other name (`parameter<…>`, the controller's `Ch1.` variables) is
// the process's, shared by all screens. A "Ch-1." name the settings do not define is the process's too.
#include <string>

#include "runtime/Settings.h"
#include "runtime/core/Variables.h"

namespace tolvaric::runtime::web {

bool IsClientVariable(const std::string& name);

class ClientVariables : public host::VariableService {
 public:
  // The screen's own variables start with their settings values.
  ClientVariables(ProcessVariables& shared, Events& events, const Settings& settings);
  Variant Read(const std::string& name) override;
  void Write(const std::string& name, const Variant& value) override;
  // Sets one of the screen's own variables (no event); throws Fehler when it does not convert.
  void Put(const std::string& name, const Variant& value);
  std::optional<Variant> Find(const std::string& name) const;
  // Moves with every change of the screen's own variables.
  uint64_t Generation() const { return own_.Generation(); }

 private:
  ProcessVariables& shared_;
  ProcessVariables own_;
};

}  // namespace tolvaric::runtime::web
