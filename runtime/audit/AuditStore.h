#pragma once
// The audit store: an append-only SQLite database "<state>/audit.db" of what passed through the runtime:
// the control's writes to the controller, definition saves, logins, logouts and refused actions, and the
// outcome of every write step (did the controller take the change flag).
//
// Append-only: the store offers no statement that changes or deletes a row, and triggers in the file
// refuse UPDATE and DELETE of both tables and an INSERT over an existing row (INSERT OR REPLACE) from any
// client. Every append is one transaction written with full synchronisation, so an entry that was reported
// as recorded survives a crash or power loss. The file is in write-ahead-log mode: readers (an export, the
// history) and the appender never wait for each other. A new store is created under a temporary name and
// gets its name once its schema is on disk; an empty file of that name is completed when opened to append.
//
// Schema (owned here; version in PRAGMA user_version, 2; a store of version 1 gets what 2 adds when it is
// opened to append: the triggers against replacing and the indexes of the history's filters):
//   entries(id, time, kind, user, instance, machine, designation, variable, element, bit, before, after,
//           step, what, why)
//     kind "write": one element of a block or one bit of a switch word that a write changed; before/after
//       the controller's value just before the write and the value it holds after it; step the write step
//       whose change flag decides the outcome.
//     kind "definition": one definition row whose Min, Max or Pass a save changed; variable/element are
//       the row's var_name and offset_or_bitno, designation its machine_type, what the changed columns
//       ("Max", "Min, Max"), before/after those columns as "Min=0; Max=250".
//     kind "login", "logout", "refused": what was done and why (refused: the reason given to the operator).
//     kind "recipe": a recipe saved, deleted or loaded; designation its machine type, what the action and
//       the recipe's name, why what came of it.
//     kind "proposal": preset values the plant proposed, taken as entries; what names the requester, why
//       what came of it.
//   outcomes(step, time, designation, instance, user, outcome, why)
//     one row per write step once it is decided: outcome "accepted" (the controller reset the change flag
//     in time) or "not confirmed".
// Times are UTC with milliseconds ("2026-01-31T12:34:56.789Z"), so text order is time order.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace tolvaric::runtime::audit {

// The store cannot be opened, read or appended to; the message names the file and the engine's words.
class AuditError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AuditEntry {
  int64_t id = 0;  // given by the store
  std::string time, kind, user, instance;
  std::optional<int> machine;  // the machine number shown by the control
  std::string designation, variable;
  std::optional<int> element, bit;
  std::string before, after;
  std::optional<int64_t> step;
  std::string what, why;
  // Read back only: "accepted", "not confirmed", "pending" for a write whose step is not decided yet,
  // "" for the other kinds.
  std::string status;
};

struct AuditOutcome {
  int64_t step = 0;
  std::string time, designation, instance, user;
  std::string outcome;  // "accepted" or "not confirmed"
  std::string why;
};

// A query of the history. Empty fields do not filter.
struct AuditFilter {
  std::string machine;   // designation, or the machine number as text
  std::string variable;  // part of the variable name
  std::string user;      // exactly
  std::string from, to;  // UTC times in the stored form, any prefix of it ("2026-01-31", "2026-01-31T12:00")
                         // from: at or after; to: up to and including everything that starts with it
  int page = 1;          // 1-based
  int per_page = 50;
};

struct AuditPage {
  std::vector<AuditEntry> rows;  // newest first
  int page = 1, pages = 1;
  int64_t total = 0;
};

// Checks a time filter: empty or a prefix of "YYYY-MM-DDTHH:MM:SS.mmm" (a trailing "Z" is dropped) that
// ends after a complete field. Returns the normalised text; throws std::invalid_argument otherwise.
std::string NormalisedTime(const std::string& text);

class AuditStore {
 public:
  enum class Mode { Append, Read };

  // Append: opens the file, creating it with its schema when it does not exist. Read: opens an existing
  // file read-only and never creates one. Throws AuditError (also for a file that is no audit store, and
  // in Append mode for one that cannot be written).
  AuditStore(const std::string& path, Mode mode);
  ~AuditStore();
  AuditStore(const AuditStore&) = delete;
  AuditStore& operator=(const AuditStore&) = delete;

  static std::string PathIn(const std::string& state_folder) { return state_folder + "/audit.db"; }
  const std::string& Path() const { return path_; }

  // Appends all entries in one transaction, or none. Throws AuditError.
  void Append(const std::vector<AuditEntry>& entries);
  // Appends the outcome of a step; a step has one outcome only. Throws AuditError.
  void Append(const AuditOutcome& outcome);
  // The first step number not used by any entry or outcome.
  int64_t NextStep();

  // Throws AuditError; std::invalid_argument for a malformed filter. Every filter but `variable` is
  // served by an index (the part of a name cannot be: alone it reads every entry).
  AuditPage Query(const AuditFilter& filter);
  // Rows the last Query stepped through in a scan of a whole table (SQLite's full-scan steps).
  int64_t LastQueryScanSteps() const { return last_scan_steps_; }
  // Every entry up to the newest at the call, oldest first; read in batches, so that a slow visitor keeps
  // no read open across them.
  void ForEach(const std::function<void(const AuditEntry&)>& visit);
  // Records every write step without an outcome as "not confirmed" with `why` (at a start: the steps a
  // runtime that was killed left open). Returns how many. Throws AuditError.
  int64_t DecideUndecided(const std::string& time, const std::string& why);

 private:
  void Execute(const char* sql);
  AuditError Failure(const std::string& doing, int rc) const;

  std::string path_;
  sqlite3* db_ = nullptr;
  int64_t last_scan_steps_ = 0;
};

}  // namespace tolvaric::runtime::audit
