#pragma once
// The runtime's side of the plant's namespace, on the user-interface thread: it makes the machines' views
// from the controller's values, the definition database and the control instances, hands them to the
// plant's thread (PlantPublisher.h), and takes the plant's proposals as entries.
//
// Rules:
// - A machine's presets are the rows of its definition database (the project's SQLite file
//   "Tolvaric/Tolvaric.mdb", or the plant's PostgreSQL server when the project names one in [Database])
//   whose var_name and offset_or_bitno name a switch bit or an input element of one of its four pages.
//   The label is the row's text in the runtime's language and the unit the text in its last "[...]". The
//   values are the controller's; a value that cannot be read is unknown (null). The definitions are read
//   again when another program (or a definition save) committed to the file, or when the server's version
//   row moved. While the server cannot be reached the definitions last read stay (none before the first
//   read), and the server is tried again after 30 s.
// - Pending entries are the changed rows of every instance that shows the machine, with the instance's
//   user and the time the first of them was seen.
// - A proposal goes to the first operator's screen that shows the machine (in the order the screens were
//   opened; without one, to the first instance by name, as the automation interface's), through the recipes'
//   entry path (RecipeBook::Propose): rows of the shown page are pressed and entered as an operator would,
//   each checked against its limits and access level; nothing is written until an operator's OK. The answer
//   names every row: taken, unchanged, or refused with its reason (unknown preset, another page than the
//   one shown, the limit, the level, the instance's state). While the taken rows are pending, the
//   requester is part of the machine's pending entries.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/plant/BrokerSession.h"
#include "runtime/plant/PlantPublisher.h"
#include "runtime/plant/PlantSettings.h"

namespace tolvaric {
class PgVerbindung;
}

struct sqlite3;

namespace tolvaric::runtime {
class Runtime;
}

namespace tolvaric::runtime::plant {

class PlantRoom {
 public:
  // Starts the plant's thread over `session`; `wake` (any thread) asks the user-interface thread to call
  // Refresh soon.
  PlantRoom(Runtime& rt, const PlantSettings& settings, std::unique_ptr<BrokerSession> session,
            std::function<void()> wake);
  ~PlantRoom();
  PlantRoom(const PlantRoom&) = delete;
  PlantRoom& operator=(const PlantRoom&) = delete;

  // Hands the views over when they changed, tells the thread of new audit entries, takes proposals.
  void Refresh();
  std::vector<MachineView> Views();
  PlantPublisher& Publisher() { return *publisher_; }
  // Who proposed the instance's pending entries ("" when they are the operator's own, or none pend).
  std::string Requester(const std::string& instance);

 private:
  struct Definition {
    double abs_min = 0, abs_max = 0, min = 0, max = 0;
    int pass = 0;
  };
  using Definitions = std::map<std::pair<std::string, int>, Definition>;  // (var_name lower case, offset)
  const Definitions& DefinitionsOf(const std::string& designation);
  MachineView ViewOf(const std::string& designation);
  void Take(const Proposal& proposal);

  Runtime& rt_;
  PlantSettings settings_;
  std::unique_ptr<BrokerSession> session_;
  std::unique_ptr<PlantPublisher> publisher_;
  // Brings definitions_[designation] up to the plant's server; false when it could not be reached.
  bool ReadFromServer(const std::string& designation);

  sqlite3* definitions_db_ = nullptr;
  std::unique_ptr<PgVerbindung> server_;  // with [Database]
  static constexpr std::chrono::seconds kServerRetry{30};
  std::chrono::steady_clock::time_point server_retry_{};  // no attempt before
  bool server_version_fresh_ = false;                     // within one round of Views()
  int64_t definitions_version_ = -1;
  std::map<std::string, Definitions> definitions_;
  std::map<std::string, int64_t> pending_since_;  // by instance
  std::map<std::string, std::string> requester_;  // by instance, while its taken rows are pending
  std::vector<Proposal> deferred_;                // received while a handler ran
  bool refreshing_ = false;
};

}  // namespace tolvaric::runtime::plant
