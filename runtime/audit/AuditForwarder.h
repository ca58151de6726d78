#pragma once
// Forwards the audit trail of this runtime to the plant's PostgreSQL server ([Database] in Runtime.ini).
//
// The local store (AuditStore.h) stays where every entry is written first, by the audit writer's thread, so
// an operator's write never waits for the network or the server. This forwarder's own thread reads the
// local file over a read-only connection (the file is in WAL mode: neither waits for the other) and copies
// what the server lacks, in the order of the local ids, one transaction per batch:
// - entries: the server holds, per local store, the highest local id it has; the thread asks for it after
//   each (re)connection and sends the entries above it. A batch that was committed but whose answer was
//   lost is found on the server at the next connection and not sent again: every entry arrives once.
// - outcomes: after each (re)connection all of them, the ones already there kept (a step has one
//   outcome); then those above the highest step sent and those of the steps below it that were still
//   undecided. A step that never gets an outcome (left open by an abrupt end) costs a look at its number
//   per pass, and nothing is sent again because of it.
// While the server is away the thread tries again every `retry`; entries made meanwhile wait in the local
// store and arrive, in order, once it is back. The destructor makes one last pass, so what the local store
// holds when the forwarder ends (the runtime ends it after the trail's last entries) reaches the server
// without waiting for the next start; it skips that pass when the last one found the server away.
//
// A local store is named on the server by the host, the state folder and the time of its first entry:
// a store made anew (the file removed) gets a name of its own, so its ids never mix with the old ones.
//
// Server tables (kPostgresAuditSchema of presets/DatenbankSchema.h, made by `tolvaric-presets create`):
// audit_entries and audit_outcomes with the local columns, the store's name and its local id; triggers
// refuse UPDATE, DELETE and TRUNCATE, so a panel's role can append but not rewrite; row-level security
// shows a panel's role only the rows it appended, so the highest id asked for is this panel's own
// (docs/scale-out.md).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "presets/Postgres.h"

struct sqlite3;

namespace tolvaric::runtime::audit {

class AuditForwarder {
 public:
  // Starts the thread over the local store at `local_path`; `panel` names this runtime's host and state
  // folder in the server's rows.
  AuditForwarder(std::string local_path, std::string panel, PostgresZugang server,
                 std::chrono::milliseconds retry = std::chrono::milliseconds(2000));
  ~AuditForwarder();
  AuditForwarder(const AuditForwarder&) = delete;
  AuditForwarder& operator=(const AuditForwarder&) = delete;

  // Something was appended: the thread looks at once instead of at its next round.
  void Wake();
  // Waits until every entry and outcome the local store held at the call is on the server; false when
  // `timeout` passed first.
  bool WaitForwarded(std::chrono::milliseconds timeout);
  // Why the last pass failed ("" after a good one).
  std::string LastError();
  // The store's name on the server ("" until the local store has its first entry).
  std::string StoreName();

 private:
  struct Lokal;
  void Run();
  // One pass; returns true when everything read was sent.
  bool Pass(Lokal& lokal);

  const std::string local_path_, panel_;
  PgVerbindung server_;  // the thread's alone
  const std::chrono::milliseconds retry_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable wake_, progress_;
  bool stopping_ = false, woken_ = false;
  uint64_t passes_ = 0;  // passes that ended with everything sent
  uint64_t passes_started_ = 0;
  std::string last_error_, store_name_;

  std::thread thread_;
};

}  // namespace tolvaric::runtime::audit
