#pragma once
// The runtime's record of what passed through it (see AuditStore.h for what is stored).
//
// Where it looks:
// - Writes: every control instance reaches the process variables through its own InstanceVariables, so
//   each write to a controller variable is seen with the instance that made it. The value before is the
//   controller's value just before the write, the value after what it holds once the write went through;
//   one entry per block element and per switch-word bit that changed. A write that fails changed nothing
//   and leaves no entry. The automation interface's `set` is no write of the control and is not recorded.
//   A block write cut after part of its requests (CutWrite) records the elements that reached the
//   machine, with the registers written in `what`.
// - Write steps and their confirmation: the writes of a machine since its last change flag form one step.
//   When the control raises the flag (writes 1), the step is watched: the controller resetting the flag to
//   0 within the confirmation time makes it "accepted"; otherwise, or when the flag could not be written,
//   it is "not confirmed" and the instance gets a warning until it is acknowledged. A step without any
//   changed value has nothing to confirm and is not watched. A write of a switch word or block that fails
//   (the machine refused it, its link is down) warns the instance too. Steps still open when the runtime ends
//   are recorded as not confirmed with the reason.
// - Definition saves: the control resolves the definition database's name (".mdb") through its own
//   InstanceFileNames before it opens it; that arms a DefinitionWatch, and Settle, run by the runtime
//   after every event it hands to a control, records the rows the control changed. A save to the plant's
//   server tells its rows itself (DefinitionsSaved), and they are recorded in the same form.
// - Logins, logouts (SetUser) and refused actions (Refused).
//
// Recording never waits for the store: entries and outcomes go to the store's own thread (AuditWriter.h),
// in their order; the history (Query) is read on that thread after them.
//
// A failure to record never blocks the operator: the write has already gone through when it is recorded.
// The failure is reported (the report callback: standard error and the error log, with the entry that
// was lost), logged as an event {"kind":"audit","failed":true,"error":...} and shown as a warning on the
// instance. Blocking the write instead would stop the machine's operation on a full or broken disk of the
// runtime, and the controller's state would then differ from what the operator saw confirmed.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Host.h"
#include "presets/Definitionsspeicher.h"
#include "runtime/ScreenTexts.h"
#include "runtime/audit/AuditStore.h"
#include "runtime/audit/AuditWriter.h"
#include "runtime/audit/DefinitionWatch.h"
#include "runtime/core/Events.h"
#include "runtime/core/Variables.h"

namespace tolvaric::runtime::audit {

class AuditTrail {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::string store_path;
    std::string local_operator = "operator";  // the user recorded while nobody is logged in
    std::chrono::milliseconds confirm_timeout{2000};
    std::vector<std::string> machines;  // designations whose controller variables are recorded
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // The change flag (designation, variable name) as the machine holds it now; unset: the process
    // variable's value. `ask` is false where a question to a PLC is not worth its request (between
    // commands, before the step's time is up): nullopt then, unless the value is known for free. May
    // throw: the step keeps waiting.
    std::function<std::optional<Variant>(const std::string&, const std::string&, bool ask)> read_flag;
  };

  // `report` receives every failure to record.
  AuditTrail(Options options, ProcessVariables& variables, Events& events,
             std::function<void(const std::string&)> report);
  // Records the steps still open (see above).
  ~AuditTrail();
  AuditTrail(const AuditTrail&) = delete;
  AuditTrail& operator=(const AuditTrail&) = delete;

  // The services of one control instance as the control sees them; they must not outlive the trail.
  // `machine` gives the machine number the control shows (0 before it is known). An instance created
  // anew under the same name keeps its user and its warnings.
  std::unique_ptr<host::VariableService> VariablesOf(const std::string& instance, host::VariableService& base,
                                                     std::function<int()> machine);
  std::unique_ptr<host::FileNameService> FileNamesOf(const std::string& instance, host::FileNameService& base,
                                                     std::function<int()> machine);

  // The user recorded for the instance: after a login its name; "" logs out (back to the local operator).
  void SetUser(const std::string& instance, const std::string& name);
  std::string User(const std::string& instance) const;
  void Refused(const std::string& instance, const std::string& what, const std::string& why);
  // A recipe saved, deleted or loaded on the instance (kind "recipe"; `designation` its machine type).
  void Recipe(const std::string& instance, const std::string& designation, const std::string& what,
              const std::string& why);
  // Preset values the plant proposed, taken as entries on the instance (kind "proposal").
  void Proposal(const std::string& instance, const std::string& designation, const std::string& what,
                const std::string& why);

  // Records what a definition save changed since the database was last resolved.
  void Settle();
  // Records the rows a save to a definition store of its own (a server) wrote, as Settle records those of
  // a save to the file: one entry per row whose Min, Max or Pass changed.
  void DefinitionsSaved(const std::string& instance, int machine,
                        const std::vector<GespeicherteDefinition>& rows);
  // Decides the watched steps: flag reset -> accepted; time up -> not confirmed. `ask`: the flag may be
  // asked of the machine before the time is up (after a controller cycle); at the end of its time a step's
  // flag is always asked once.
  void Poll(Clock::time_point now, bool ask = false);
  void Poll(bool ask = false) { Poll(options_.now(), ask); }

  // The instance's unacknowledged warnings, newest last, one per line; nullopt when there are none.
  std::optional<std::string> Warning(const std::string& instance) const;
  // The same warnings as screen texts, for a screen to show in its own language.
  std::vector<Phrase> WarningPhrases(const std::string& instance) const;
  void AcknowledgeWarning(const std::string& instance);
  // Counts every change of any instance's warnings: what shows them looks again only after it moved.
  uint64_t WarningsChanged() const { return warnings_changed_; }

  // Throws AuditError, std::invalid_argument (filter). Read after every entry recorded before it.
  AuditPage Query(const AuditFilter& filter);
  // Waits until everything recorded before is in the store (or has failed) and reports the failures. Poll
  // reports those known by then without waiting.
  void Flush();

  // For the decorators.
  struct Watched {
    std::string designation;
    enum Kind { SwitchWord, Block, Flag } kind;
  };
  const Watched* Classify(const std::string& name) const;
  void Written(const std::string& instance, int machine, const std::string& name, const Watched& what,
               const std::optional<Variant>& before, const std::optional<Variant>& after);
  // A block write of which only a first part reached the machine: the elements of `attempted` in that part
  // that differ from `before` are recorded as writes, each saying which registers were written.
  void WrittenInPart(const std::string& instance, int machine, const std::string& name, const Watched& what,
                     const std::optional<Variant>& before, const Variant& attempted, const CutWrite& cut);
  void FlagFailed(const std::string& instance, const Watched& what, const std::string& why);
  // A write of a switch word or block the machine did not take: a warning on the instance.
  void WriteFailed(const std::string& instance, const Watched& what, const std::string& name,
                   const std::string& why);
  void DatabaseResolved(const std::string& instance, int machine, const std::string& path);

 private:
  // A warning: the full text (events, automation) and what a screen shows of it.
  struct Warned {
    std::string text;
    Phrase phrase;
  };
  struct Step {
    int64_t id = 0;
    size_t entries = 0;
    std::string instance, user;
    Clock::time_point deadline;
  };
  struct InstanceState {
    std::string user;  // "" while nobody is logged in
    std::vector<Warned> warnings;
  };
  InstanceState& State(const std::string& instance);
  void Record(const std::string& instance, std::vector<AuditEntry> entries);
  void RecordWrite(const std::string& instance, int machine, const std::string& name, const Watched& what,
                   const std::optional<Variant>& before, const std::optional<Variant>& after,
                   const std::string& note);
  void Decide(const std::string& designation, Step step, const std::string& outcome, const std::string& why);
  void RecordDefinitions(const std::string& instance, int machine, std::vector<DefinitionChange> changes);
  void Failed(const std::string& instance, const std::string& what, const std::string& error);
  void Warn(const std::string& instance, const std::string& text, Phrase phrase);
  AuditEntry Entry(const std::string& instance, const std::string& kind) const;
  void Noted(const std::string& instance, const std::string& kind, const std::string& designation,
             const std::string& what, const std::string& why);

  Options options_;
  ProcessVariables& variables_;
  Events& events_;
  std::function<void(const std::string&)> report_;
  std::map<std::string, Watched> watched_;
  std::map<std::string, InstanceState> instances_;
  std::map<std::string, Step> open_;                   // by designation: writes since its last flag
  std::vector<std::pair<std::string, Step>> waiting_;  // raised, by designation, oldest first
  int64_t next_step_ = 0;
  DefinitionWatch definitions_;
  std::unique_ptr<AuditWriter> writer_;
  std::string saving_instance_;  // the instance that last resolved the definition database
  int saving_machine_ = 0;
  std::vector<Warned> unattached_warnings_;  // failures before any instance existed
  uint64_t warnings_changed_ = 0;
};

}  // namespace tolvaric::runtime::audit
