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
// Retained values: every write to a machine's variables, and every take-over, replaces the machine's state
// file "<state>/controller/<T>.json" atomically. A state file that cannot be read back (also one that is no
// regular file, larger than kStateFileMax, nested deeper than kJsonDepthMax or holding values beyond the
// bounds of VariantJson.h) is renamed aside (".damaged-<time>") and reported; that machine then starts
// from its first values of the settings.
#include <functional>
#include <string>
#include <vector>

#include "runtime/Settings.h"
#include "runtime/Variables.h"
#include "runtime/plc/MachineLink.h"

namespace tolvaric::runtime {

class Controller {
 public:
  static constexpr double kCycleSeconds = 0.1;
  static constexpr double kTimeConstantSeconds = 1.0;

  // `report` receives a message for every damaged state file and every state that could not be saved.
  Controller(ProcessVariables& variables, const Settings& settings, std::string state_folder,
             std::function<void(const std::string&)> report);
  Controller(const Controller&) = delete;  // its machines are the links of the variables
  Controller& operator=(const Controller&) = delete;

  // Defines the variables of every machine with their retained values (or first values).
  void Start();
  // One cycle of every machine.
  void Cycle();
  // Saves the state of every machine (at shutdown: the actual values moved since the last save).
  void SaveAll();

  const std::vector<std::string>& Designations() const { return designations_; }
  std::string StateFile(const std::string& designation) const;
  // The link of one served machine; nullptr for a designation the controller does not serve.
  MachineLink* Link(const std::string& designation);

 private:
  struct Machine : MachineLink {
    Controller* controller = nullptr;
    const std::string& Designation() const override { return designation; }
    Variant Read(const std::string& name) override;
    void ReadInto(const std::string&, Variant&) override {}  // the process variable is the machine's value
    void Write(const std::string& name, const Variant& value) override;
    LinkStatus Status() const override { return {LinkStatus::State::Simulated, ""}; }

    std::string designation;
    std::string switch_words[4];
    std::string inputs[2], outputs[2];
    std::string flag;
    Variant active[2];   // setpoints taken over, per page group
    bool dirty = false;  // actual values moved since the last save
  };
  void Load(Machine& m);
  void Save(Machine& m);  // throws std::system_error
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
