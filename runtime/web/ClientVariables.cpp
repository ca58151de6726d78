/*
 * Routes each access to the screen's own variables or the shared ones, depending on whether own_
 * holds the name, not on its prefix.
 */
#include "runtime/web/ClientVariables.h"

namespace tolvaric::runtime::web {

bool IsClientVariable(const std::string& name) {
  return name.rfind("Ch-1.", 0) == 0;
}

ClientVariables::ClientVariables(ProcessVariables& shared, Events& events, const Settings& settings)
    : shared_(shared), own_(events) {
  for (const auto& [name, value] : settings.variables)
    if (IsClientVariable(name)) own_.Define(name, value, Declared{value.Typ()});
}

Variant ClientVariables::Read(const std::string& name) {
  return own_.Has(name) ? own_.Read(name) : shared_.Read(name);
}

void ClientVariables::Write(const std::string& name, const Variant& value) {
  if (own_.Has(name))
    own_.Write(name, value);
  else
    shared_.Write(name, value);
}

// A name that is new here is defined with the value's type and from then on hides a shared
// variable of that name. Later values are converted to the type first, so a failed conversion
// leaves the old value.
void ClientVariables::Put(const std::string& name, const Variant& value) {
  if (!own_.Has(name)) {
    own_.Define(name, value, Declared{value.Typ()});
    return;
  }
  own_.Store(name, own_.Conformed(name, value));
}

std::optional<Variant> ClientVariables::Find(const std::string& name) const {
  if (auto v = own_.Find(name)) return v;
  return shared_.Find(name);
}

}  // namespace tolvaric::runtime::web
