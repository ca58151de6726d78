/*
 * Records who changed what on the machines and whether the controller took it over. Wrappers
 * around an instance's services report watched writes and database lookups to the trail, which
 * turns them into entries and hands them to a writer. Changed values collect in one open step per
 * machine; raising the change flag moves that step to the waiting list, and polling decides its
 * outcome when the flag returns to 0 or the time runs out. Failures and unconfirmed steps become
 * warnings, kept per instance until acknowledged.
 */
#include "runtime/audit/AuditTrail.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "pages/VorgabeNamen.h"
#include "runtime/StateFiles.h"

namespace tolvaric::runtime::audit {
namespace {

// An array is written recursively in brackets, so a Long 1 followed by Null gives "[1,Null]".
// Empty gives no text at all, which is also how a missing value appears in an entry.
std::string ValueText(const Variant& v) {
  switch (v.Typ()) {
    case VarTyp::Empty:
      return "";
    case VarTyp::Null:
      return "Null";
    case VarTyp::Boolean:
      return v.RohBool() ? "True" : "False";
    case VarTyp::Integer:
    case VarTyp::Long:
      return std::to_string(v.RohGanz());
    case VarTyp::Double: {
      char buffer[64];
      // to_chars gives the shortest text that reads back as the same number and ignores the
      // locale, so a decimal comma cannot get into the record.
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v.RohDouble());
      return ec == std::errc() ? std::string(buffer, end) : std::string("?");
    }
    case VarTyp::String:
      return v.RohText();
    case VarTyp::Array: {
      std::string out = "[";
      for (size_t i = 0; i < v.Feld().size(); ++i) out += (i ? "," : "") + ValueText(v.Feld()[i]);
      return out + "]";
    }
  }
  return "";
}

bool IsWhole(const Variant& v) {
  return v.Typ() == VarTyp::Integer || v.Typ() == VarTyp::Long;
}

// Booleans and texts have no number here, so a flag holding True counts neither as raised nor as
// reset.
std::optional<double> NumberOf(const Variant& v) {
  switch (v.Typ()) {
    case VarTyp::Integer:
    case VarTyp::Long:
      return v.RohGanz();
    case VarTyp::Double:
      return v.RohDouble();
    default:
      return std::nullopt;
  }
}

bool EndsWithMdb(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII letters,
  // hence the step through unsigned char.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".mdb";
}

std::string Seconds(std::chrono::milliseconds ms) {
  char buffer[32];
  // Three significant digits: 1500 ms gives "1.5", 250 ms gives "0.25" and 12345 ms gives "12.3".
  std::snprintf(buffer, sizeof buffer, "%.3g", static_cast<double>(ms.count()) / 1000.0);
  return buffer;
}

// The instance's variable service: every write to a controller variable is recorded after it went through.
class InstanceVariables : public host::VariableService {
 public:
  // The trail, the values and the base service are kept by reference and must outlive this object.
  // The machine function may be empty, in which case 0 is recorded; otherwise it is asked at each
  // recorded write, so a change of machine is followed.
  InstanceVariables(AuditTrail& trail, ProcessVariables& values, std::string instance,
                    host::VariableService& base, std::function<int()> machine)
      : trail_(trail),
        values_(values),
        instance_(std::move(instance)),
        base_(base),
        machine_(std::move(machine)) {}

  Variant Read(const std::string& name) override { return base_.Read(name); }
  // Names that the trail does not watch go straight through. For the others the base write comes
  // first and the trail hears of the result, and a failure is reported and then rethrown, so the
  // caller sees the same exception as without the trail.
  void Write(const std::string& name, const Variant& value) override {
    const AuditTrail::Watched* what = trail_.Classify(name);
    if (!what) return base_.Write(name, value);
    // Has to be fetched before the base write; afterwards the old value could already be gone.
    std::optional<Variant> before = values_.Find(name);
    try {
      base_.Write(name, value);
    } catch (const CutWrite& cut) {
      std::optional<Variant> attempted;
      // The value is conformed again to learn what the elements would have become. If that fails
      // there is nothing to compare, and the inner error is dropped so that the cut write stays
      // the one reported to the caller.
      try {
        attempted = values_.Conformed(name, value);
      } catch (const Fehler&) {
      }
      if (attempted)
        trail_.WrittenInPart(instance_, machine_ ? machine_() : 0, name, *what, before, *attempted, cut);
      throw;
    } catch (const Fehler& f) {
      // A failed flag write ends the machine's open step, because its changes can no longer be
      // confirmed. Any other failed write makes no entry and only warns the operator.
      if (what->kind == AuditTrail::Watched::Flag)
        trail_.FlagFailed(instance_, *what, f.Beschreibung);
      else
        trail_.WriteFailed(instance_, *what, name, f.Beschreibung);
      throw;
    }
    // The new value is read back from the variables instead of being taken from the argument, so
    // the entry shows what they hold after the write.
    trail_.Written(instance_, machine_ ? machine_() : 0, name, *what, before, values_.Find(name));
  }

 private:
  AuditTrail& trail_;
  ProcessVariables& values_;
  std::string instance_;
  host::VariableService& base_;
  std::function<int()> machine_;
};

// The instance's file-name service: resolving the definition database tells the trail a save may follow.
class InstanceFileNames : public host::FileNameService {
 public:
  InstanceFileNames(AuditTrail& trail, std::string instance, host::FileNameService& base,
                    std::function<int()> machine)
      : trail_(trail), instance_(std::move(instance)), base_(base), machine_(std::move(machine)) {}
  std::string Resolve(const std::string& relative_name) override {
    // Resolved before the trail is told, so a lookup that throws leaves no save pending. The
    // ending is tested on the name asked for, but the trail gets the resolved path.
    std::string path = base_.Resolve(relative_name);
    if (EndsWithMdb(relative_name)) trail_.DatabaseResolved(instance_, machine_ ? machine_() : 0, path);
    return path;
  }
  int16_t EntryPermission() override { return base_.EntryPermission(); }

 private:
  AuditTrail& trail_;
  std::string instance_;
  host::FileNameService& base_;
  std::function<int()> machine_;
};

}  // namespace

AuditTrail::AuditTrail(Options options, ProcessVariables& variables, Events& events,
                       std::function<void(const std::string&)> report)
    : options_(std::move(options)), variables_(variables), events_(events), report_(std::move(report)) {
  // This table alone decides what is recorded: four switch words, input blocks 1 and 3 and the
  // change flag for each configured machine. A variable not entered here is written without a
  // trace in the trail.
  for (const std::string& t : options_.machines) {
    for (int p = 1; p <= 4; ++p) watched_[SchalterwortName(t, p)] = {t, Watched::SwitchWord};
    watched_[EingabeblockName(t, 1)] = {t, Watched::Block};
    watched_[EingabeblockName(t, 3)] = {t, Watched::Block};
    watched_[AenderungsflagName(t)] = {t, Watched::Flag};
  }
  writer_ = std::make_unique<AuditWriter>(options_.store_path, [] { return UtcTimestamp(); });
  // No instance exists yet, so the empty name makes the warning an unattached one, which State
  // copies to instances as they appear.
  if (std::string error = writer_->FirstOpening(); !error.empty()) Failed("", "anything", error);
  next_step_ = writer_->NextStep();
}

// The order matters. A pending definition save is recorded first, then the flags get a last look
// so that steps already reset are still accepted, and only what remains is closed as not
// confirmed. The flush comes last because these steps all add to the writer's queue.
AuditTrail::~AuditTrail() {
  Settle();
  Poll(true);
  for (auto& [designation, step] : waiting_)
    Decide(designation, step, "not confirmed",
           "the runtime ended before the controller reset the change flag");
  waiting_.clear();
  for (auto& [designation, step] : open_)
    if (step.entries > 0) Decide(designation, step, "not confirmed", "the change flag was not raised");
  open_.clear();
  Flush();  // what is queued is written before the trail ends, and failures are reported
}

std::unique_ptr<host::VariableService> AuditTrail::VariablesOf(const std::string& instance,
                                                               host::VariableService& base,
                                                               std::function<int()> machine) {
  // Registers the instance before its first write, so that warnings have somewhere to go and
  // earlier unattached ones are shown on it.
  State(instance);
  return std::make_unique<InstanceVariables>(*this, variables_, instance, base, std::move(machine));
}

std::unique_ptr<host::FileNameService> AuditTrail::FileNamesOf(const std::string& instance,
                                                               host::FileNameService& base,
                                                               std::function<int()> machine) {
  State(instance);
  return std::make_unique<InstanceFileNames>(*this, instance, base, std::move(machine));
}

// Creates the instance on first use. A new one starts with copies of the unattached warnings, and
// the change counter moves only if there were some.
AuditTrail::InstanceState& AuditTrail::State(const std::string& instance) {
  auto [it, created] = instances_.try_emplace(instance);
  if (created && !unattached_warnings_.empty()) {
    it->second.warnings = unattached_warnings_;
    ++warnings_changed_;
  }
  return it->second;
}

void AuditTrail::Flush() {
  // The queue is emptied before failures are collected, so that errors from these very writes are
  // reported in the same call.
  writer_->Flush();
  for (AuditWriter::Failure& f : writer_->TakeFailures()) Failed(f.instance, f.what, f.error);
}

// A change from "anna" to "bert" gives two entries, a logout and then a login; an empty name gives
// the logout alone, and the same name again gives nothing.
void AuditTrail::SetUser(const std::string& instance, const std::string& name) {
  InstanceState& s = State(instance);
  if (name == s.user) return;
  std::vector<AuditEntry> entries;
  if (!s.user.empty()) {
    AuditEntry e = Entry(instance, "logout");
    e.what = "logout";
    entries.push_back(std::move(e));
  }
  // Entry takes the user from the state, so the logout must be built before this assignment and
  // the login after it. Otherwise the logout would carry the new name.
  s.user = name;
  if (!name.empty()) {
    AuditEntry e = Entry(instance, "login");
    e.what = "login";
    entries.push_back(std::move(e));
  }
  Record(instance, std::move(entries));
}

// An unknown instance, or one where nobody is logged in, counts as the configured local operator,
// so an entry is not left without that name.
std::string AuditTrail::User(const std::string& instance) const {
  auto it = instances_.find(instance);
  return it == instances_.end() || it->second.user.empty() ? options_.local_operator : it->second.user;
}

void AuditTrail::Refused(const std::string& instance, const std::string& what, const std::string& why) {
  AuditEntry e = Entry(instance, "refused");
  e.what = what;
  e.why = why;
  Record(instance, {std::move(e)});
}

void AuditTrail::Recipe(const std::string& instance, const std::string& designation, const std::string& what,
                        const std::string& why) {
  Noted(instance, "recipe", designation, what, why);
}

void AuditTrail::Proposal(const std::string& instance, const std::string& designation, const std::string& what,
                          const std::string& why) {
  Noted(instance, "proposal", designation, what, why);
}

// Machine number and step stay unset: such an entry stands by itself and no outcome is awaited for
// it.
void AuditTrail::Noted(const std::string& instance, const std::string& kind, const std::string& designation,
                       const std::string& what, const std::string& why) {
  AuditEntry e = Entry(instance, kind);
  e.designation = designation;
  e.what = what;
  e.why = why;
  Record(instance, {std::move(e)});
}

// Time and user are fixed at the moment of the call, not when the writer gets to the entry, so a
// later login cannot change who is recorded.
AuditEntry AuditTrail::Entry(const std::string& instance, const std::string& kind) const {
  AuditEntry e;
  e.time = UtcTimestamp();
  e.kind = kind;
  e.user = User(instance);
  e.instance = instance;
  return e;
}

// The pointer leads into the table filled by the constructor and is valid as long as that table is
// not altered, so nothing should be added to it or removed while a write is under way.
const AuditTrail::Watched* AuditTrail::Classify(const std::string& name) const {
  auto it = watched_.find(name);
  return it == watched_.end() ? nullptr : &it->second;
}

void AuditTrail::Written(const std::string& instance, int machine, const std::string& name,
                         const Watched& what, const std::optional<Variant>& before,
                         const std::optional<Variant>& after) {
  RecordWrite(instance, machine, name, what, before, after, "");
}

void AuditTrail::WrittenInPart(const std::string& instance, int machine, const std::string& name,
                               const Watched& what, const std::optional<Variant>& before,
                               const Variant& attempted, const CutWrite& cut) {
  // Without an old array there is no telling which elements kept their value, so no entry is made.
  if (!before || !before->IstFeld() || !attempted.IstFeld()) return;
  std::vector<Variant> reached = before->Feld();
  // Rebuilds what the machine now holds: new values up to the cut, old ones after it. With
  // [1,2,3,4] before, [5,6,7,8] attempted and two elements written, the result is [5,6,3,4], which
  // gives entries for elements 0 and 1. A negative count is raised to 0 first, as the conversion
  // to size_t would make it huge.
  for (size_t i = 0; i < reached.size() && i < attempted.Feld().size() &&
                     i < static_cast<size_t>(std::max(cut.elements_written, 0));
       ++i)
    reached[i] = attempted.Feld()[i];
  RecordWrite(instance, machine, name, what, before, Variant(std::move(reached)),
              cut.reached.empty() ? "cut write: registers " + std::to_string(cut.first_register) + ".." +
                                        std::to_string(cut.last_register) +
                                        " reached the machine, the rest of the block was not written"
                                  : "cut write: " + cut.reached);
}

// Compares the old and new values and adds an entry per difference to the machine's open step. The
// flag itself makes no entry; setting it to 1 closes the step and starts the wait for the
// controller.
void AuditTrail::RecordWrite(const std::string& instance, int machine, const std::string& name,
                             const Watched& what, const std::optional<Variant>& before,
                             const std::optional<Variant>& after, const std::string& note) {
  if (what.kind == Watched::Flag) {
    auto it = open_.find(what.designation);
    std::optional<double> raised = after ? NumberOf(*after) : std::nullopt;
    // Without recorded changes there is nothing to confirm, and a flag value other than 1 is no
    // request to the controller, so the open step stays as it is.
    if (it == open_.end() || !raised || *raised != 1) return;
    Step step = it->second;
    // Removed from the open steps so that the next change on this machine starts a step of its own
    // instead of joining one already handed over.
    open_.erase(it);
    step.instance = instance;
    // The outcome is attributed to whoever raised the flag, which may be another user or instance
    // than the one that wrote the values.
    step.user = User(instance);
    step.deadline = options_.now() + options_.confirm_timeout;
    // A list and not a map: a machine may have a second step waiting while the first is undecided.
    waiting_.emplace_back(what.designation, std::move(step));
    return;
  }
  // Stands in for a value that could not be found, so a first write shows up as a change from an
  // empty text.
  Variant none;
  const Variant& b = before ? *before : none;
  const Variant& a = after ? *after : none;
  std::vector<AuditEntry> entries;
  // The returned reference is valid only until the next entry is added, so element or bit must be
  // set on it at once.
  auto entry = [&](std::string old_text, std::string new_text) -> AuditEntry& {
    AuditEntry e = Entry(instance, "write");
    e.machine = machine;
    e.designation = what.designation;
    e.variable = name;
    e.before = std::move(old_text);
    e.after = std::move(new_text);
    e.what = note;
    entries.push_back(std::move(e));
    return entries.back();
  };
  if (b.IstFeld() && a.IstFeld()) {
    // The longer array sets the range and missing elements count as Empty. From [1,2] to [1,5,7]
    // gives element 1 from "2" to "5" and element 2 from "" to "7".
    size_t n = std::max(b.Feld().size(), a.Feld().size());
    for (size_t i = 0; i < n; ++i) {
      const Variant& old_value = i < b.Feld().size() ? b.Feld()[i] : none;
      const Variant& new_value = i < a.Feld().size() ? a.Feld()[i] : none;
      if (!(old_value == new_value))
        entry(ValueText(old_value), ValueText(new_value)).element = static_cast<int>(i);
    }
  } else if (what.kind == Watched::SwitchWord && IsWhole(b) && IsWhole(a)) {
    // Unsigned conversion keeps the bit pattern of negative numbers. From 5 to 6 gives two
    // entries: bit 0 from 1 to 0 and bit 1 from 0 to 1.
    uint32_t old_bits = static_cast<uint32_t>(b.RohGanz()), new_bits = static_cast<uint32_t>(a.RohGanz());
    for (int bit = 0; bit < 32; ++bit) {
      unsigned o = (old_bits >> bit) & 1u, n = (new_bits >> bit) & 1u;
      if (o != n) entry(std::to_string(o), std::to_string(n)).bit = bit;
    }
  } else if (!(b == a)) {
    entry(ValueText(b), ValueText(a));
  }
  // Must come before the step is looked up, since that lookup creates it: a write that changes
  // nothing would otherwise open an empty step and use up a number.
  if (entries.empty()) return;
  Step& step = open_[what.designation];
  // Step numbers continue those of the store; while it was never opened the step has none.
  if (next_step_ == 0) next_step_ = writer_->NextStep();
  // The number is given once per step. Two writes to a machine with 3 and 2 changed values share
  // it, and the step then counts 5 entries, the figure that a later warning quotes.
  if (step.id == 0 && next_step_ > 0) step.id = next_step_++;
  for (AuditEntry& e : entries)
    if (step.id > 0) e.step = step.id;
  // Counted before the entries are moved to the writer, after which the list can no longer be
  // relied on.
  step.entries += entries.size();
  Record(instance, std::move(entries));
}

// The step is decided here without passing through the waiting list, since a flag that was not
// written will not be reset. With no open step there were no recorded changes, and nothing is
// said.
void AuditTrail::FlagFailed(const std::string& instance, const Watched& what, const std::string& why) {
  auto it = open_.find(what.designation);
  if (it == open_.end()) return;
  Step step = it->second;
  open_.erase(it);
  step.instance = instance;
  step.user = User(instance);
  std::string reason = "the change flag could not be written: " + why;
  Decide(what.designation, step, "not confirmed", reason);
  Warn(instance,
       "Machine " + what.designation + " has not taken over the changes: " + reason + ". " +
           std::to_string(step.entries) + " changed value(s) are recorded as not confirmed.",
       Phrase{"warning_not_taken_over", {what.designation, std::to_string(step.entries)}});
}

void AuditTrail::WriteFailed(const std::string& instance, const Watched& what, const std::string& name,
                             const std::string& why) {
  // The operator saw the value entered; only the report would tell that the machine does not have it.
  size_t mark = name.find("<.");
  // Keeps what stands between "<." and the final character. "Ch1.M1_T_kx<.mM1_kx_input>" has 26
  // characters and the mark at 11, so the 12 characters from position 13 remain: "mM1_kx_input".
  std::string variable = mark == std::string::npos ? name : name.substr(mark + 2, name.size() - mark - 3);
  Warn(instance,
       "Machine " + what.designation + " did not take the write of " + variable + ": " + why +
           ". The machine keeps its value.",
       Phrase{"warning_write_refused", {what.designation, variable}});
}

// Has to be called again and again, as both write failures and the outcomes of waiting steps come
// to light here. Without a read function the flag is taken from the variables.
void AuditTrail::Poll(Clock::time_point now, bool ask) {
  for (AuditWriter::Failure& f : writer_->TakeFailures()) Failed(f.instance, f.what, f.error);
  for (size_t i = 0; i < waiting_.size();) {
    // Both names refer into the waiting list, so they must not be used after the erase at the end
    // of the round.
    auto& [designation, step] = waiting_[i];
    std::string name = AenderungsflagName(designation);
    std::optional<Variant> flag;
    try {
      bool due = now >= step.deadline;
      // Once the time is up the read is requested as if the caller had asked, so a step is not
      // given up on the strength of a skipped read.
      flag = options_.read_flag ? options_.read_flag(designation, name, ask || due) : variables_.Find(name);
    } catch (const std::exception&) {
      // Not readable now (a PLC out of reach): the step waits for its time like an unreset flag.
    }
    std::optional<double> value = flag ? NumberOf(*flag) : std::nullopt;
    // Tested before the deadline, so a flag found at 0 is accepted even if this poll comes late.
    if (value && *value == 0) {
      Decide(designation, step, "accepted", "");
    } else if (now >= step.deadline) {
      std::string reason =
          "the controller did not reset the change flag within " + Seconds(options_.confirm_timeout) + " s";
      Decide(designation, step, "not confirmed", reason);
      Warn(step.instance,
           "Machine " + designation + " has not confirmed the changes: " + reason + ". " +
               std::to_string(step.entries) + " changed value(s) are recorded as not confirmed.",
           Phrase{"warning_not_confirmed",
                  {designation, Seconds(options_.confirm_timeout), std::to_string(step.entries)}});
    } else {
      // Moves on only past a step that still waits; after an erase the next step has slid into
      // this index.
      ++i;
      continue;
    }
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void AuditTrail::Decide(const std::string& designation, Step step, const std::string& outcome,
                        const std::string& why) {
  if (step.id == 0) return;  // its entries were never stored either; that was reported
  AuditOutcome o{step.id, UtcTimestamp(), designation, step.instance, step.user, outcome, why};
  // Describes the outcome in words for the case that storing it fails, because the failure may
  // surface much later, when the step is gone. It completes the sentence "the audit trail could
  // not record ...".
  std::string what = "the outcome '" + outcome + "' of write step " + std::to_string(step.id) +
                     " of machine " + designation + (why.empty() ? "" : " (" + why + ")");
  writer_->Append(step.instance, std::move(o), std::move(what));
}

void AuditTrail::DatabaseResolved(const std::string& instance, int machine, const std::string& path) {
  // An earlier save is compared and recorded first, because Before takes a new starting point and
  // the instance and machine noted for that save are overwritten below.
  Settle();
  definitions_.Before(path);
  saving_instance_ = instance;
  saving_machine_ = machine;
}

// Looks for changes after the fact: resolving the path only announces a possible save, so the
// comparison waits until the next lookup or the end of the trail. An empty instance name means
// that nothing is pending.
void AuditTrail::Settle() {
  if (saving_instance_.empty()) return;
  std::string instance = std::move(saving_instance_);
  // A moved-from string has no guaranteed content, and this name doubles as the pending mark, so
  // it is cleared explicitly.
  saving_instance_.clear();
  RecordDefinitions(instance, saving_machine_, definitions_.After());
}

// Takes rows that already carry their old and new values, so no comparison of the database is
// needed. Rows without a difference are skipped.
void AuditTrail::DefinitionsSaved(const std::string& instance, int machine,
                                  const std::vector<GespeicherteDefinition>& rows) {
  // A missing number gets the text "Null", so it cannot be confused with a zero.
  auto value = [](const std::optional<double>& v) {
    return v ? DefinitionValue{*v, ""} : DefinitionValue{std::nullopt, "Null"};
  };
  std::vector<DefinitionChange> changes;
  for (const GespeicherteDefinition& row : rows) {
    DefinitionValue before[3] = {value(row.vorher[0]), value(row.vorher[1]), value(row.vorher[2])};
    DefinitionValue after[3] = {value(row.nachher[0]), value(row.nachher[1]), value(row.nachher[2])};
    auto c = ChangeOf(before, after);
    if (!c) continue;
    c->machine_type = row.machine_type;
    c->var_name = row.var_name;
    c->number = row.offset_or_bitno;
    changes.push_back(std::move(*c));
  }
  RecordDefinitions(instance, machine, std::move(changes));
}

void AuditTrail::RecordDefinitions(const std::string& instance, int machine,
                                   std::vector<DefinitionChange> changes) {
  std::vector<AuditEntry> entries;
  for (DefinitionChange& c : changes) {
    AuditEntry e = Entry(instance, "definition");
    e.machine = machine;
    // For definitions this column holds the machine type, and the element column below the offset
    // or bit number, so a filter by designation matches types here.
    e.designation = std::move(c.machine_type);
    e.variable = std::move(c.var_name);
    if (c.number) e.element = static_cast<int>(*c.number);
    e.what = std::move(c.what);
    e.before = std::move(c.before);
    e.after = std::move(c.after);
    entries.push_back(std::move(e));
  }
  Record(instance, std::move(entries));
}

// Callers may pass an empty list, as when a saved database turns out unchanged, and the writer is
// not troubled with it.
void AuditTrail::Record(const std::string& instance, std::vector<AuditEntry> entries) {
  if (entries.empty()) return;
  writer_->Append(instance, std::move(entries));
}

// Reports outside the store, since the store is what failed: to the report function if there is
// one, as an event, and as a warning to the operator.
void AuditTrail::Failed(const std::string& instance, const std::string& what, const std::string& error) {
  std::string text = "the audit trail could not record " + what + ": " + error;
  if (report_) report_(text);
  events_.Add(Json{{"kind", "audit"}, {"failed", true}, {"error", text}});
  Warn(instance,
       "The audit trail could not record " + what + " (" + error + "). The change itself went through.",
       Phrase{"warning_not_recorded", {}});
}

void AuditTrail::Warn(const std::string& instance, const std::string& text, Phrase phrase) {
  events_.Add(Json{{"kind", "warning"}, {"instance", instance}, {"text", text}});
  Warned w{text, std::move(phrase)};
  // Counts changes rather than warnings, so it also moves on an acknowledgement; comparing it with
  // an earlier value shows whether to fetch the warnings again.
  ++warnings_changed_;
  if (instance.empty() || !instances_.count(instance)) {
    // No instance to show it on: every instance shows it, and so does every one created later.
    unattached_warnings_.push_back(w);
    for (auto& [name, s] : instances_) s.warnings.push_back(w);
    return;
  }
  instances_[instance].warnings.push_back(std::move(w));
}

// Looks the instance up without creating it, unlike State. One not yet known gets the unattached
// warnings, the same ones it would start with.
std::optional<std::string> AuditTrail::Warning(const std::string& instance) const {
  auto it = instances_.find(instance);
  const std::vector<Warned>& w = it == instances_.end() ? unattached_warnings_ : it->second.warnings;
  if (w.empty()) return std::nullopt;
  std::string all;
  for (const Warned& t : w) all += (all.empty() ? "" : "\n") + t.text;
  return all;
}

std::vector<Phrase> AuditTrail::WarningPhrases(const std::string& instance) const {
  auto it = instances_.find(instance);
  const std::vector<Warned>& w = it == instances_.end() ? unattached_warnings_ : it->second.warnings;
  std::vector<Phrase> out;
  for (const Warned& t : w) out.push_back(t.phrase);
  return out;
}

// Also drops the unattached warnings, so instances created later do not start with them. Other
// existing instances keep their own copies until acknowledged there.
void AuditTrail::AcknowledgeWarning(const std::string& instance) {
  State(instance).warnings.clear();
  unattached_warnings_.clear();
  ++warnings_changed_;
}

AuditPage AuditTrail::Query(const AuditFilter& filter) {
  AuditPage page;
  writer_->Call([&](AuditStore* store, const std::string& error) {
    // Throwing the opening error keeps a store that cannot be opened from looking like a history
    // without matches.
    if (!store) throw AuditError(error);
    page = store->Query(filter);
  });
  return page;
}

}  // namespace tolvaric::runtime::audit
