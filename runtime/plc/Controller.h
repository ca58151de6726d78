#pragma once
// The simulated machine controller: for every configured machine designation without a PLC ([Modbus.<T>])
// it keeps the preset variables
// the control exchanges ("Ch1.<T>_T_kx<.m<T>_kx_...>"): four switch words (32-bit), the input and output
// blocks of both page groups (64 elements of the block element type) and the change flag (16-bit). Each
// machine is a MachineLink; its values live in the process variables it defines.
//
// One cycle: when a machine's change flag is 1 the controller takes its input blocks over as the active
// setpoints and resets the flag to 0; then every output element e moves towards the active setpoint of
// input element e - ActualOffset (the same element by default) with a first-order lag (time constant 1 s
// at 100 ms per cycle; integer elements move at least one step). Elements that are no numbers are left alone.
//
// Retained values: each machine has a snapshot "<state>/controller/<T>.json" and beside it a journal
// "<T>.journal" (StateJournal.h) holding, one record each, the writes since that snapshot. A write of the
// control is appended to the journal with one write before it returns, so a kill -9 at any later moment
// cannot lose it (the kernel holds it); Sync then makes the records durable with one fdatasync per
// machine, and the runtime syncs before it answers the command that wrote, and after every controller
// cycle, so no write acknowledged to the outside is lost in a power cut either. One fdatasync per command
// instead of two fsyncs of the whole state file per write: an OK writes six variables.
// The snapshot is written anew (atomically, as before) and the journal started afresh when the machine
// has none yet, at start after records were replayed, at shutdown, and when the journal outgrows
// kJournalCompactBytes. The snapshot keeps its JSON form of earlier releases, with the journal's
// generation as one more member ("journal") and a checksum as its last ("check", StateSnapshot.h), so a
// snapshot of this release is read by an earlier one (without the journal). A snapshot without check (of an
// earlier release; without "journal" it is of generation 0) is read as it is and written anew with check
// at that start; so is a journal whose header has no check.
// A journal record of a write is "<key>=<value>", a take-over "aender=...<TAB>active.input=...<TAB>
// active.input2=..." applied whole; keys are those of [Initial.<T>] plus "aender" and the "active.*"
// setpoints; values are typed: i<int16>, l<int32>, d<double> (shortest exact form, nan, inf, -inf), b0/b1,
// [<value>,...] for a block, and j<typed JSON> for anything else.
// A state file that cannot be read back (also one that is no regular file, larger than kStateFileMax,
// nested deeper than kJsonDepthMax, holding values beyond the bounds of VariantJson.h, a member or a
// variable name the machine does not have, or, with check, a check that fails or a variable missing) is
// renamed aside (".damaged-<time>") and reported; that machine then starts from its first values of the
// settings, and its journal is set aside with it. A damaged journal (a header whose check fails or that
// belongs to another machine, a generation that neither continues the snapshot nor is the one just before
// it, a bad record that is not a torn last line, a record that does not fit its variable) is reported and
// set aside; the records before the damage are kept, each proved by its own check. A last line cut short
// by a crash (no line end) is dropped without a report: its write never returned.
#include <functional>
#include <string>
#include <vector>

#include "runtime/Settings.h"
#include "runtime/StateJournal.h"
#include "runtime/core/Variables.h"
#include "runtime/plc/MachineLink.h"

namespace tolvaric::runtime {

class Controller {
 public:
  static constexpr double kCycleSeconds = 0.1;
  static constexpr double kTimeConstantSeconds = 1.0;
  // A journal above this size is folded into a new snapshot (some 500 block writes).
  static constexpr size_t kJournalCompactBytes = 1 << 20;

  // `report` receives a message for every damaged state file and every state that could not be saved.
  Controller(ProcessVariables& variables, const Settings& settings, std::string state_folder,
             std::function<void(const std::string&)> report);
  Controller(const Controller&) = delete;  // its machines are the links of the variables
  Controller& operator=(const Controller&) = delete;

  // Defines the variables of every machine with their retained values (or first values).
  void Start();
  // One cycle of every machine.
  void Cycle();
  // Saves the state of every machine (at shutdown: the actual values moved since the last save, and the
  // journal folded into the snapshot).
  void SaveAll();
  // Makes every journal record appended since the last Sync durable; failures are reported (and the
  // machine's next write writes a new snapshot).
  void Sync();

  const std::vector<std::string>& Designations() const { return designations_; }
  std::string StateFile(const std::string& designation) const;
  std::string JournalFile(const std::string& designation) const;
  // The link of one served machine; nullptr for a designation the controller does not serve.
  MachineLink* Link(const std::string& designation);

 private:
  struct Machine : MachineLink {
    Controller* controller = nullptr;
    const std::string& Designation() const override { return designation; }
    Variant Read(const std::string& name) override;
    // The process variable is the machine's value.
    bool ReadInto(const std::string&, Variant&) override { return false; }
    void Write(const std::string& name, const Variant& value) override;
    LinkStatus Status() const override { return {LinkStatus::State::Simulated, ""}; }

    std::string designation;
    std::string switch_words[4];
    std::string inputs[2], outputs[2];
    std::string flag;
    Variant active[2];   // setpoints taken over, per page group
    bool dirty = false;  // actual values moved since the last save
    StateJournal journal;
    uint64_t generation = 0;       // of the snapshot on disk
    bool has_snapshot = false;     // a snapshot of this run's values is on disk
    bool compact_pending = false;  // the journal on disk must not be continued: the next change compacts
  };
  void Load(Machine& m);
  // Writes the snapshot of `generation`. Throws std::system_error.
  void Save(Machine& m, uint64_t generation);
  // A new snapshot of the next generation and an empty journal for it. Throws when the snapshot cannot be
  // written (the files stay as they were); a journal that cannot be started is reported.
  void Compact(Machine& m);
  // Retains one change of the machine (a journal record, or a new snapshot). Throws when it is not kept.
  void Record(Machine& m, const std::string& payload);
  std::string Key(const Machine& m, const std::string& name) const;
  void Apply(Machine& m, const std::string& record, std::vector<std::pair<std::string, Variant>>& values,
             Variant active[2]) const;
  Variant Initial(const Machine& m, const std::string& key) const;
  void Lag(Machine& m, int group);

  ProcessVariables& variables_;
  const Settings& settings_;
  std::string folder_;
  std::function<void(const std::string&)> report_;
  std::vector<std::string> designations_;
  std::vector<Machine> machines_;
};

}  // namespace tolvaric::runtime
