#pragma once
// What the plant's namespace shows of the runtime's machines, as plain values: the user-interface thread
// makes them (PlantView.h) and hands them to the plant's thread, which compares them with what it
// published last.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvaric::runtime::plant {

// One preset of a machine: a switch (a bit of a switch word) or a setpoint (an element of an input
// block) that has a definition row. `id` names it in the namespace and in commands: "schalter1/3" (page
// 1's switch word, bit 3), "input/12", "input2/40" (block and element), the keys of the recipes.
struct PresetPoint {
  std::string id;
  int page = 0, row = 0;  // row: switch 1..16 or value box 21..52 of its page
  bool is_switch = false;
  std::optional<double> value;  // nullopt: not known now (the controller's value could not be read)
  std::string label;            // in the runtime's language
  std::string unit;             // the text in the label's last "[...]", "" without one
  double abs_min = 0, abs_max = 0, min = 0, max = 0;
  int pass = 0;  // access level an entry needs
  bool operator==(const PresetPoint&) const = default;
};

struct PendingEntry {
  std::string id;  // the preset's
  double value = 0;
  bool operator==(const PendingEntry&) const = default;
};

// Entries made on a screen of the machine and not yet written (no OK, no ESC).
struct Pending {
  std::string user;       // who made them
  std::string requester;  // the plant's requester when a command proposed them, "" otherwise
  int64_t since_ms = 0;   // when the first of them was made (milliseconds since 1970, UTC)
  std::vector<PendingEntry> entries;
  bool operator==(const Pending&) const = default;
};

struct MachineView {
  std::string designation;
  std::vector<PresetPoint> presets;  // switches of pages 1..4, then setpoints, in page and row order
  Pending pending;
  bool operator==(const MachineView&) const = default;
};

// A command from the plant: preset values proposed for one machine.
struct Proposal {
  std::string machine, requester;
  struct Value {
    std::string id;
    double value = 0;
  };
  std::vector<Value> values;
  struct Refusal {
    std::string id, reason;
  };
  std::vector<Refusal> refused;  // refused already when read (unknown preset, no number)
};

// What came of a proposal: the rows now pending and the rows refused, each with its reason.
struct ProposalAnswer {
  std::string machine, requester;
  std::vector<std::string> taken;
  std::vector<std::string> unchanged;  // the machine holds the value already: nothing to confirm
  std::vector<Proposal::Refusal> refused;
};

}  // namespace tolvaric::runtime::plant
