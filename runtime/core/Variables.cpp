/*
 * Keeps the process variables by name and puts each access through a fixed order of checks. Read
 * and Write, the control's side, look up the name, then apply the fail rule, then go to the
 * machine link if there is one, and record an event. Set shares Conform and Commit with Write but
 * meets no fail rule and records no event, while Store changes only the kept value. Changes of
 * value or read state draw a new number from one shared counter, which Version and Generation
 * expose.
 */
#include "runtime/core/Variables.h"

#include <stdexcept>

namespace tolvaric::runtime {
namespace {

constexpr const char* kVariableSource = "VariableService";

Fehler Unknown(const std::string& name) {
  return Fehler(5, "Unknown variable '" + name + "'", kVariableSource);
}

}  // namespace

Variant ProcessVariables::Read(const std::string& name) {
  // A rule may exist for a name that has no variable, since Fail does not check; the unknown name
  // is reported first.
  auto rule = fail_.find(name);
  auto it = values_.find(name);
  if (it == values_.end()) {
    events_.AddRead(std::make_shared<const std::string>(name), true);
    throw Unknown(name);
  }
  if (rule != fail_.end() && rule->second.first) {
    ReadState(it->second, true);
    events_.AddRead(SharedName(*it), true);
    throw Fehler(5, "Variable '" + name + "' cannot be read", kVariableSource);
  }
  if (it->second.link) {
    // ReadInto works on the kept value itself, so a throw can leave it Empty. That loss has to be
    // counted here, because ReadState counts nothing when the previous read had failed too.
    bool was_empty = it->second.value.Typ() == VarTyp::Empty;
    try {
      if (it->second.link->ReadInto(name, it->second.value)) Changed(it->second);
    } catch (const Fehler& f) {
      if (!was_empty && it->second.value.Typ() == VarTyp::Empty) Changed(it->second);
      ReadState(it->second, true);
      events_.AddRead(SharedName(*it), true);
      throw Fehler(f.Nummer, f.Beschreibung, kVariableSource);
    }
  }
  ReadState(it->second, false);
  events_.AddRead(SharedName(*it), false);
  return it->second.value;
}

void ProcessVariables::Write(const std::string& name, const Variant& value) {
  auto rule = fail_.find(name);
  auto it = values_.find(name);
  if (it == values_.end()) {
    events_.AddWrite(std::make_shared<const std::string>(name), value, true);
    throw Unknown(name);
  }
  // Events carry the value as the control passed it, before any conversion.
  auto failed = [&] { events_.AddWrite(SharedName(*it), value, true); };
  if (rule != fail_.end() && rule->second.second) {
    failed();
    throw Fehler(5, "Variable '" + name + "' cannot be written", kVariableSource);
  }
  try {
    // Conform runs before Commit is entered, so a value that does not fit changes neither the
    // entry nor the machine.
    Commit(name, it->second, Conform(value, it->second.declared));
  } catch (const CutWrite& c) {
    failed();
    // Rethrowing a copy with only the source replaced keeps the type CutWrite, which a new Fehler
    // built from number and text would lose.
    CutWrite cut = c;
    cut.Quelle = kVariableSource;
    throw cut;
  } catch (const Fehler& f) {
    failed();
    throw Fehler(f.Nummer, f.Beschreibung, kVariableSource);
  } catch (const std::exception& e) {
    failed();
    throw Fehler(75, std::string("Path/File access error: ") + e.what(), kVariableSource);
  }
  events_.AddWrite(SharedName(*it), value, false);
}

const std::shared_ptr<const std::string>& ProcessVariables::SharedName(
    std::pair<const std::string, Entry>& entry) {
  // Later events of this variable share the one string instead of copying the name again.
  if (!entry.second.shared_name) entry.second.shared_name = std::make_shared<const std::string>(entry.first);
  return entry.second.shared_name;
}

// Unlike Commit, this moves the version even when the value is equal, and it never writes to the
// link. Redefining a variable without a link argument detaches the old one.
void ProcessVariables::Define(const std::string& name, Variant value, Declared declared, MachineLink* link) {
  Entry& entry = values_[name];
  entry.value = std::move(value);
  entry.declared = declared;
  entry.link = link;
  Changed(entry);
}

uint64_t ProcessVariables::Version(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? 0 : it->second.version;
}

bool ProcessVariables::ReadFailed(const std::string& name) const {
  auto it = values_.find(name);
  return it != values_.end() && it->second.read_failed;
}

bool ProcessVariables::Mapped(const std::string& name) const {
  auto it = values_.find(name);
  return it != values_.end() && (!it->second.link || it->second.link->Maps(name));
}

std::optional<Variant> ProcessVariables::Find(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second.value;
}

void ProcessVariables::Set(const std::string& name, const Variant& value,
                           const std::optional<std::string>& type) {
  auto it = values_.find(name);
  if (type) {
    // Converting before the map is touched means that a bad type or value creates nothing.
    Variant converted = ConvertTo(value, *type);
    Declared declared;
    declared.type = *type == "array" ? VarTyp::Array : converted.Typ();
    bool created = it == values_.end();
    if (created) it = values_.emplace(name, Entry{}).first;
    // Commit puts back only the value, so the whole entry is kept here to restore the declared
    // type as well.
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

Variant ProcessVariables::Conformed(const std::string& name, const Variant& value) const {
  auto it = values_.find(name);
  if (it == values_.end()) throw Unknown(name);
  return Conform(value, it->second.declared);
}

// The value is not checked against the declared type; Conformed gives the form that a write would
// store.
void ProcessVariables::Store(const std::string& name, Variant value) {
  auto it = values_.find(name);
  if (it == values_.end()) throw Unknown(name);
  if (!(it->second.value == value)) {
    it->second.value = std::move(value);
    Changed(it->second);
  }
  ReadState(it->second, false);
}

void ProcessVariables::Fail(const std::string& name, bool on_read, bool on_write) {
  if (!on_read && !on_write)
    fail_.erase(name);
  else
    fail_[name] = {on_read, on_write};
}

Variant ProcessVariables::Conform(const Variant& value, const Declared& declared) const {
  if (declared.type == VarTyp::Empty || declared.type == VarTyp::Null) return value;
  if (declared.type != VarTyp::Array) return ConvertTo(value, declared.type);
  if (!value.IstFeld()) throw Fehler::Standard(fehlernummer::TypenUnvertraeglich, kVariableSource);
  // With a declared length of 4, a block of 3 elements is refused, while length 0 lets any size
  // through.
  if (declared.length != 0 && value.Feld().size() != declared.length)
    throw Fehler(fehlernummer::IndexAusserhalb,
                 "Subscript out of range (the array has " + std::to_string(declared.length) +
                     " elements, not " + std::to_string(value.Feld().size()) + ")",
                 kVariableSource);
  if (declared.element == VarTyp::Empty) return value;
  std::vector<Variant> elements;
  elements.reserve(value.Feld().size());
  for (const Variant& e : value.Feld()) elements.push_back(ConvertTo(e, declared.element));
  return Variant(std::move(elements));
}

void ProcessVariables::Commit(const std::string& name, Entry& entry, Variant value) {
  Variant old = std::move(entry.value);
  entry.value = std::move(value);
  if (entry.link) {
    try {
      entry.link->Write(name, entry.value);
    } catch (...) {
      // The throw skips the lines below, so a refused write leaves version and read state alone.
      entry.value = std::move(old);
      throw;
    }
  }
  // A new entry (version 0) counts as changed, whatever it holds.
  if (entry.version == 0 || !(entry.value == old)) Changed(entry);
  ReadState(entry, false);  // the machine holds what was written
}

}  // namespace tolvaric::runtime
