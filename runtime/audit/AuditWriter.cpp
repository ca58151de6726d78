/*
 * Runs audit writes on one background thread, so the caller only pays for queueing a job. Both
 * Append overloads and Call wrap their work in a closure that Push queues; Run takes the closures
 * one at a time and each gets its connection from Store, which opens it on demand. Failed appends
 * collect in a list for TakeFailures, while Call hands errors straight to its job. One mutex
 * guards everything the threads share except the atomic step number.
 */
#include "runtime/audit/AuditWriter.h"

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <future>
#include <utility>

namespace tolvaric::runtime::audit {

// What an entry says, for the report when it could not be stored: the record is not lost entirely.
std::string Describe(const AuditEntry& e) {
  // Absent optionals are left out, while an element or bit of 0 still shows, as in "write by
  // operator machine EX1 T element 0: 10 -> 20 at ...".
  std::string s = e.kind + " by " + e.user;
  if (!e.designation.empty()) s += " machine " + e.designation;
  if (!e.variable.empty()) s += " " + e.variable;
  if (e.element) s += " element " + std::to_string(*e.element);
  if (e.bit) s += " bit " + std::to_string(*e.bit);
  if (!e.before.empty() || !e.after.empty()) s += ": " + e.before + " -> " + e.after;
  if (!e.what.empty()) s += " (" + e.what + (e.why.empty() ? "" : ": " + e.why) + ")";
  return s + " at " + e.time;
}

AuditWriter::AuditWriter(std::string path, std::function<std::string()> now)
    : path_(std::move(path)), now_(std::move(now)) {
  // The thread takes no signal: the process's signals are for the thread that waits for them.
  sigset_t all, before;
  sigfillset(&all);
  // A new thread inherits its creator's signal mask, so everything is blocked before the start and
  // the caller's mask restored after it.
  pthread_sigmask(SIG_BLOCK, &all, &before);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

AuditWriter::~AuditWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, or Run could test its predicate just before and then sleep through the
    // notification.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void AuditWriter::Run() {
  {
    std::string error;
    // Opened without the lock, so Push does not block while SQLite waits for a busy file.
    Store(error);
    std::lock_guard<std::mutex> lock(mutex_);
    first_opening_done_ = true;
    first_opening_error_ = error;
  }
  done_.notify_all();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything is written
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, because Fail takes the same non-recursive mutex.
    job();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Failed jobs count too, and their failure is already listed, so TakeFailures after Flush
      // finds it.
      ++finished_;
    }
    done_.notify_all();
  }
}

std::string AuditWriter::FirstOpening() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return first_opening_done_; });
  return first_opening_error_;
}

AuditStore* AuditWriter::Store(std::string& error) {
  if (store_) return store_.get();
  try {
    store_ = std::make_unique<AuditStore>(path_, AuditStore::Mode::Append);
    if (!opened_once_) {
      // If this throws, the flag stays false and the next opening tries the decision again.
      store_->DecideUndecided(now_(), kLeftOpen);
      opened_once_ = true;
    }
    // The maximum keeps step numbers from going back: with 40 known and 12 from a reopened store,
    // 40 stays.
    next_step_.store(std::max(next_step_.load(), store_->NextStep()));
  } catch (const AuditError& e) {
    store_.reset();
    error = e.what();
  }
  return store_.get();
}

void AuditWriter::Fail(Failure f) {
  store_.reset();  // the next job opens the store anew
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back(std::move(f));
}

void AuditWriter::Push(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
    ++pushed_;
  }
  wake_.notify_one();
}

void AuditWriter::Append(std::string instance, std::vector<AuditEntry> entries) {
  Push([this, instance = std::move(instance), entries = std::move(entries)] {
    std::string error;
    AuditStore* store = Store(error);
    try {
      if (store) store->Append(entries);
    } catch (const AuditError& e) {
      error = e.what();
    }
    if (error.empty()) return;
    // A failed batch gives one Failure that describes all its entries, joined by "; ".
    std::string all;
    for (const AuditEntry& e : entries) all += (all.empty() ? "" : "; ") + Describe(e);
    Fail({instance, all, error});
  });
}

void AuditWriter::Append(std::string instance, AuditOutcome outcome, std::string what) {
  Push([this, instance = std::move(instance), outcome = std::move(outcome), what = std::move(what)] {
    std::string error;
    AuditStore* store = Store(error);
    try {
      if (store) store->Append(outcome);
    } catch (const AuditError& e) {
      error = e.what();
    }
    if (!error.empty()) Fail({instance, what, error});
  });
}

void AuditWriter::Call(std::function<void(AuditStore* store, const std::string& error)> job) {
  std::promise<void> result;
  std::future<void> done = result.get_future();
  // Capturing by reference works because get() below keeps this frame alive until the job has run.
  // Calling this from the writer's own thread would wait forever.
  Push([this, &job, &result] {
    try {
      std::string error;
      AuditStore* store = Store(error);
      job(store, error);
      result.set_value();
    } catch (...) {
      result.set_exception(std::current_exception());
    }
  });
  done.get();
}

void AuditWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // With 5 jobs pushed and 3 finished this waits for the fifth; jobs pushed later do not prolong
  // it.
  const uint64_t target = pushed_;
  done_.wait(lock, [&] { return finished_ >= target; });
}

std::vector<AuditWriter::Failure> AuditWriter::TakeFailures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(failures_, {});
}

}  // namespace tolvaric::runtime::audit
