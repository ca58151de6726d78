/*
 * Holds named process variables in values_, some tied to a machine through a link. Read and Write
 * apply the failure rules of fail_, record events in events_ and report a Fehler with this service
 * as its source. The other methods skip both rules and events. New values from Write and Set go
 * through Commit, which also passes them to the link; Define and Store change the entry alone.
 */
#include "runtime/Variables.h"

#include <stdexcept>

namespace tolvaric::runtime {
namespace {

constexpr const char* kSource = "VariableService";

// Returns the error instead of throwing it, so that callers can record the failed event first.
Fehler Unknown(const std::string& name) { return Fehler(5, "Unknown variable '" + name + "'", kSource); }

}  // namespace

Variant ProcessVariables::Read(const std::string& name) {
  Json event{{"kind", "read"}, {"var", name}};
  auto rule = fail_.find(name);
  auto it = values_.find(name);
  // In a rule, first stands for reading and second for writing. A missing variable is reported as
  // unknown even when a rule exists for its name.
  if ((rule != fail_.end() && rule->second.first) || it == values_.end()) {
    event["failed"] = true;
    events_.Add(std::move(event));
    if (it == values_.end()) throw Unknown(name);
    throw Fehler(5, "Variable '" + name + "' cannot be read", kSource);
  }
  if (it->second.link) {
    try {
      // A linked variable is fetched from the machine at each read, and the result replaces the
      // stored value. If the link throws, the assignment does not happen and the former value
      // stays.
      it->second.value = it->second.link->Read(name);
    } catch (const Fehler& f) {
      event["failed"] = true;
      events_.Add(std::move(event));
      throw Fehler(f.Nummer, f.Beschreibung, kSource);
    }
  }
  events_.Add(std::move(event));
  return it->second.value;
}

void ProcessVariables::Write(const std::string& name, const Variant& value) {
  // The event holds the value as passed in, before its conversion to the declared type.
  Json event{{"kind", "write"}, {"var", name}, {"value", ToJson(value)}};
  auto failed = [&] {
    event["failed"] = true;
    events_.Add(std::move(event));
  };
  auto rule = fail_.find(name);
  auto it = values_.find(name);
  if (it == values_.end()) {
    failed();
    throw Unknown(name);
  }
  if (rule != fail_.end() && rule->second.second) {
    failed();
    throw Fehler(5, "Variable '" + name + "' cannot be written", kSource);
  }
  try {
    // Conform runs before Commit, so a value that does not fit reaches neither the entry nor the
    // machine.
    Commit(name, it->second, Conform(value, it->second.declared));
  } catch (const Fehler& f) {
    failed();
    throw Fehler(f.Nummer, f.Beschreibung, kSource);
  } catch (const std::exception& e) {
    failed();
    throw Fehler(75, std::string("Path/File access error: ") + e.what(), kSource);
  }
  events_.Add(std::move(event));
}

// Replaces an existing entry whole, without converting the value or writing it to the link. The
// entry keeps the bare pointer, so the link must outlive its use here; null means no machine
// behind the variable.
void ProcessVariables::Define(const std::string& name, Variant value, Declared declared, MachineLink* link) {
  values_[name] = Entry{std::move(value), declared, link};
}

// Gives the stored value without asking the link, so for a linked variable it can be older than
// what Read returns.
std::optional<Variant> ProcessVariables::Find(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second.value;
}

// With a type the variable is declared anew; without one an existing variable keeps its
// declaration and the value is converted to it. Either way an unknown name is created, and removed
// again if Commit fails.
void ProcessVariables::Set(const std::string& name, const Variant& value, const std::optional<std::string>& type) {
  auto it = values_.find(name);
  if (type) {
    // Converted before the map is touched, so a failed conversion changes nothing.
    Variant converted = ConvertTo(value, *type);
    Declared declared;
    declared.type = *type == "array" ? VarTyp::Array : converted.Typ();
    bool created = it == values_.end();
    if (created) it = values_.emplace(name, Entry{}).first;
    // Commit restores only the value on failure; this copy brings back the former declaration as
    // well.
    Entry old = it->second;
    it->second.declared = declared;
    try {
      Commit(name, it->second, std::move(converted));
    } catch (...) {
      if (created)
        values_.erase(it);
      else
        it->second = old;
      throw;
    }
    return;
  }
  if (it == values_.end()) {
    it = values_.emplace(name, Entry{}).first;
    try {
      Commit(name, it->second, value);
    } catch (...) {
      values_.erase(it);
      throw;
    }
    return;
  }
  Commit(name, it->second, Conform(value, it->second.declared));
}

// Shows what a write would store, or throws as it would, without changing the variable.
Variant ProcessVariables::Conformed(const std::string& name, const Variant& value) const {
  auto it = values_.find(name);
  if (it == values_.end()) throw Unknown(name);
  return Conform(value, it->second.declared);
}

// Takes the value as it is, with no conversion and no write to the link.
void ProcessVariables::Store(const std::string& name, Variant value) {
  auto it = values_.find(name);
  if (it == values_.end()) throw Unknown(name);
  it->second.value = std::move(value);
}

// The rule stays in force until the next call for the name; both flags false remove it. The
// variable need not exist.
void ProcessVariables::Fail(const std::string& name, bool on_read, bool on_write) {
  if (!on_read && !on_write)
    fail_.erase(name);
  else
    fail_[name] = {on_read, on_write};
}

// Declared as Empty or Null accepts any value. For arrays, length 0 allows any size, while length
// 3 refuses 2 elements; an element type of Empty leaves the elements unconverted.
Variant ProcessVariables::Conform(const Variant& value, const Declared& declared) const {
  if (declared.type == VarTyp::Empty || declared.type == VarTyp::Null) return value;
  if (declared.type != VarTyp::Array) return ConvertTo(value, declared.type);
  if (!value.IstFeld()) throw Fehler::Standard(fehlernummer::TypenUnvertraeglich, kSource);
  if (declared.length != 0 && value.Feld().size() != declared.length)
    throw Fehler(fehlernummer::IndexAusserhalb,
                 "Subscript out of range (the array has " + std::to_string(declared.length) + " elements, not " +
                     std::to_string(value.Feld().size()) + ")",
                 kSource);
  if (declared.element == VarTyp::Empty) return value;
  std::vector<Variant> elements;
  elements.reserve(value.Feld().size());
  for (const Variant& e : value.Feld()) elements.push_back(ConvertTo(e, declared.element));
  return Variant(std::move(elements));
}

// The new value is in place before the link is called, and put back if the link throws, so entry
// and machine do not drift apart on a refused write.
void ProcessVariables::Commit(const std::string& name, Entry& entry, Variant value) {
  Variant old = std::move(entry.value);
  entry.value = std::move(value);
  if (!entry.link) return;
  try {
    entry.link->Write(name, entry.value);
  } catch (...) {
    entry.value = std::move(old);
    throw;
  }
}

}  // namespace tolvaric::runtime
