#pragma once
// The audit store's own thread: the user-interface thread hands appends to it through the audit queue
// (`queue_`, guarded by `mutex_`) and goes on at once; the thread alone holds the store's connection and
// writes the jobs in their order, so an operator's OK, and the change flag written after it, never wait
// for the store's disk. A store that is busy (another program writing) is waited for here, on this thread
// (SQLite's busy wait, some seconds). A job that cannot be written is a failure, kept under the same lock
// until the user-interface thread takes it (TakeFailures) to report it; after a failure the connection is
// closed and the next job opens the store anew (a store made writable again is used again).
//
// At the first opening in a run the steps the store holds without an outcome (a runtime killed while they
// were open) are decided as not confirmed (kLeftOpen), before any step of this run exists.
//
// Entries still in the queue when the process is killed are lost (the window is one commit: some
// milliseconds); at an orderly end the destructor writes every job queued before it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/audit/AuditStore.h"

namespace tolvaric::runtime::audit {

// What an entry says, for the report when it could not be stored.
std::string Describe(const AuditEntry& e);

class AuditWriter {
 public:
  static constexpr const char* kLeftOpen =
      "the runtime ended (it was killed or lost its power) before the step was decided";

  struct Failure {
    std::string instance;  // whose action it was ("" for none)
    std::string what;      // what was not recorded, in words
    std::string error;
  };

  // Starts the thread, which opens the store at `path` (Append); `now` gives the time text of decisions.
  AuditWriter(std::string path, std::function<std::string()> now);
  // Writes every job queued, then ends the thread.
  ~AuditWriter();
  AuditWriter(const AuditWriter&) = delete;
  AuditWriter& operator=(const AuditWriter&) = delete;

  // Waits for the thread's first opening of the store: "" when it opened, else why not.
  std::string FirstOpening();
  // The first step number free in the store; 0 until the store was opened once.
  int64_t NextStep() const { return next_step_.load(); }

  void Append(std::string instance, std::vector<AuditEntry> entries);
  void Append(std::string instance, AuditOutcome outcome, std::string what);
  // Runs `job` on the thread after every job queued before and waits for it; its exception is thrown here.
  // The store is nullptr when it cannot be opened, with the reason in `error`.
  void Call(std::function<void(AuditStore* store, const std::string& error)> job);
  // Waits until every job queued before is written or has failed.
  void Flush();
  std::vector<Failure> TakeFailures();

 private:
  void Push(std::function<void()> job);
  void Run();
  AuditStore* Store(std::string& error);  // on the thread only
  void Fail(Failure f);

  const std::string path_;
  const std::function<std::string()> now_;
  std::unique_ptr<AuditStore> store_;  // the thread's alone
  bool opened_once_ = false;           // the thread's alone
  std::atomic<int64_t> next_step_{0};

  std::mutex mutex_;  // guards the audit queue and what follows it
  std::condition_variable wake_, done_;
  std::deque<std::function<void()>> queue_;
  uint64_t pushed_ = 0, finished_ = 0;
  bool stopping_ = false;
  std::vector<Failure> failures_;
  bool first_opening_done_ = false;
  std::string first_opening_error_;

  std::thread thread_;  // started by the constructor once everything above exists
};

}  // namespace tolvaric::runtime::audit
