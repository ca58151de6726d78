/*
 * Repeats one pass on a background thread: connect if offline, send births or changed views, read
 * what the broker delivered, send the answers, then the audit trail. Other threads hand over their
 * work through members guarded by `mutex_`, set `woken_` and notify; the pass takes it out and
 * publishes without holding the lock. The first failed publish ends the pass and marks the session
 * offline, so the next pass begins with a connection and complete births. The audit cursor moves
 * forward only after the broker has taken a message, which lets a later pass or a later run go on
 * from there.
 */
#include "runtime/plant/PlantPublisher.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace tolvaric::runtime::plant {
namespace {

using Json = nlohmann::json;
constexpr int kBatch = 200;  // entries read from the store per query
constexpr size_t kRefusalsKept = 100;

// Owns one prepared statement and finalizes it at the end of its scope, also when Row throws. This
// ends the statement's read of the store, so the blocks around a Query limit how long that read
// lasts.
class Query {
 public:
  Query(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("local audit store: ") + sqlite3_errmsg(db));
  }
  ~Query() { sqlite3_finalize(s_); }
  bool Row() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("local audit store: ") + sqlite3_errstr(rc));
  }
  sqlite3_stmt* s() { return s_; }
  // SQLite's pointer holds only until the next step or finalize, so the text is copied here. An
  // SQL NULL becomes an empty string.
  std::string Text(int c) {
    auto p = sqlite3_column_text(s_, c);
    return p ? reinterpret_cast<const char*>(p) : "";
  }
  Json Number(int c) {
    return sqlite3_column_type(s_, c) == SQLITE_NULL ? Json(nullptr) : Json(sqlite3_column_int64(s_, c));
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

}  // namespace

// Each line is recognised by its first word, and a field whose line is absent keeps its default.
// With "entries 5", "outcomes-from 1" and "outcomes 2 4", the entries up to id 5 are out, and from
// step 1 on the outcomes of steps 2 and 4.
AuditCursor ReadCursor(const std::string& path) {
  AuditCursor c;
  std::ifstream in(path);
  if (!in) return c;
  std::string line;
  auto damaged = [&](const std::string& why) {
    return std::runtime_error("audit cursor '" + path + "' is damaged: " + why);
  };
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "store") {
      std::getline(words >> std::ws, c.store);
    } else if (key == "entries") {
      if (!(words >> c.entries)) throw damaged("'entries' holds no number");
    } else if (key == "outcomes-from") {
      if (!(words >> c.outcomes_from)) throw damaged("'outcomes-from' holds no number");
    } else if (key == "outcomes") {
      int64_t s;
      while (words >> s) c.outcomes.insert(s);
    } else if (!key.empty()) {
      throw damaged("unknown line '" + line + "'");
    }
  }
  return c;
}

void WriteCursor(const std::string& path, const AuditCursor& c) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "store " << c.store << "\nentries " << c.entries << "\noutcomes-from " << c.outcomes_from
        << "\noutcomes";
    for (int64_t s : c.outcomes) out << ' ' << s;
    out << '\n';
    // A buffered write may fail only when it is flushed, so the check comes after this. The end of
    // the block closes the file before it is renamed.
    out.flush();
    if (!out) throw std::runtime_error("audit cursor '" + temporary + "' cannot be written");
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0)
    throw std::runtime_error("audit cursor '" + path + "' cannot be replaced");
}

PlantPublisher::PlantPublisher(std::unique_ptr<PlantNamespace> ns, BrokerSession& session, Options options)
    : ns_(std::move(ns)), session_(session), options_(std::move(options)) {
  // Both hooks are in place before the thread starts, so the first connection already finds them.
  // They only queue and flag: `online_` belongs to the plant's thread, so a loss waits in `lost_`
  // until the next pass takes it over.
  session_.on_message = [this](Received r) {
    {
      std::lock_guard<std::mutex> l(mutex_);
      received_.push_back(std::move(r));
      woken_ = true;
    }
    wake_.notify_all();
  };
  session_.on_lost = [this] {
    {
      std::lock_guard<std::mutex> l(mutex_);
      lost_ = true;
      woken_ = true;
    }
    wake_.notify_all();
  };
  thread_ = std::thread([this] { Run(); });
}

PlantPublisher::~PlantPublisher() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // `stopping_` is looked at between passes, so this waits for a running pass to end. Only then
  // may the session be disconnected and the store closed, since the pass uses both without a lock.
  thread_.join();
  // The session's reader calls the two hooks until it is ended: they are let go only after it.
  session_.Disconnect();
  session_.on_message = nullptr;
  session_.on_lost = nullptr;
  if (store_) sqlite3_close(store_);
}

int64_t PlantPublisher::Now() const {
  if (options_.now_ms) return options_.now_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void PlantPublisher::Show(std::vector<MachineView> views) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    // Equal views start no pass. Only the latest views are kept, so two calls during one pass
    // reach the plant as a single change.
    if (views == views_) return;
    views_ = std::move(views);
    views_new_ = true;
    woken_ = true;
  }
  wake_.notify_all();
}

void PlantPublisher::Wake() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

std::vector<Proposal> PlantPublisher::TakeProposals() {
  std::lock_guard<std::mutex> l(mutex_);
  return std::exchange(proposals_, {});
}

void PlantPublisher::Answer(ProposalAnswer answer) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    answers_.push_back(std::move(answer));
    woken_ = true;
  }
  wake_.notify_all();
}

bool PlantPublisher::Online() {
  std::lock_guard<std::mutex> l(mutex_);
  return connected_;
}

std::string PlantPublisher::LastError() {
  std::lock_guard<std::mutex> l(mutex_);
  return last_error_;
}

std::vector<std::string> PlantPublisher::TakeRefusals() {
  std::lock_guard<std::mutex> l(mutex_);
  return std::exchange(refusals_, {});
}

bool PlantPublisher::WaitPublished(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(mutex_);
  // A pass already running may have taken the queues before this call, so its end does not count.
  // If pass 7 is running, `after` is 7; its end sets `passes_done_` to 7, and only pass 8 or a
  // later one satisfies the wait.
  const uint64_t after = passes_started_;
  woken_ = true;
  wake_.notify_all();
  return progress_.wait_for(l, timeout, [&] { return passes_done_ > after; });
}

void PlantPublisher::Run() {
  std::chrono::milliseconds pause = options_.retry_min;
  std::unique_lock<std::mutex> l(mutex_);
  while (!stopping_) {
    const uint64_t number = ++passes_started_;
    // Cleared before the pass takes the queues: what is added while it runs sets the flag again,
    // and the wait after a complete pass then returns at once.
    woken_ = false;
    l.unlock();
    bool done = false;
    std::string error;
    try {
      done = Pass();
    } catch (const std::exception& e) {
      error = e.what();
    }
    l.lock();
    // Broker failures are already in `last_error_` when Pass returns false; `error` holds only
    // what was thrown, for instance by the store or the cursor file.
    if (!error.empty()) last_error_ = error;
    connected_ = online_;
    if (done) {
      passes_done_ = number;
      progress_.notify_all();
    }
    if (done) {
      pause = options_.retry_min;
      // The time limit starts a pass without a Wake too, so store entries nobody announced are
      // still found.
      wake_.wait_for(l, std::chrono::milliseconds(500), [&] { return stopping_ || woken_; });
    } else {
      // A failure is tried again after the pause, not at once when woken: a broker that is away is not
      // asked at every entry.
      wake_.wait_for(l, pause, [&] { return stopping_; });
      // With the default options the waits are 250, 500, 1000, 2000, 4000 and then 5000 ms; a
      // complete pass goes back to 250.
      pause = std::min(pause * 2, options_.retry_max);
    }
  }
}

// Takes `mutex_` on a failure, so the caller must not hold it. Messages after the failed one are
// not tried; the caller keeps what has to be sent later.
bool PlantPublisher::PublishAll(const std::vector<Message>& messages) {
  for (const Message& m : messages) {
    std::string why = session_.Publish(m);
    if (!why.empty()) {
      online_ = false;
      std::lock_guard<std::mutex> l(mutex_);
      last_error_ = why;
      return false;
    }
  }
  return true;
}

bool PlantPublisher::Pass() {
  std::vector<Received> received;
  std::vector<ProposalAnswer> answers;
  std::vector<MachineView> views;
  bool views_new = false;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (lost_) online_ = false;
    lost_ = false;
    received.swap(received_);
    views = views_;
    views_new = views_new_;
    views_new_ = false;
  }
  auto keep_views = [&] {
    std::lock_guard<std::mutex> l(mutex_);
    views_new_ = true;
  };
  if (!online_) {
    std::string why = session_.Connect(ns_->Will(Now()), ns_->Subscriptions(options_.commands));
    if (!why.empty()) {
      std::lock_guard<std::mutex> l(mutex_);
      last_error_ = why;
      connected_ = false;
      return false;
    }
    online_ = true;
    if (!PublishAll(ns_->Online(views, Now()))) return false;
    // Set before the rest of the pass, so Online() need not wait for a long audit backlog to be
    // sent.
    std::lock_guard<std::mutex> l(mutex_);
    last_error_.clear();
    connected_ = true;
  } else if (views_new && !PublishAll(ns_->Update(views, Now()))) {
    keep_views();
    return false;
  }

  bool rebirth = false;
  for (const Received& r : received) {
    std::string why;
    if (r.payload.size() > options_.max_payload) {
      why = r.topic + ": a message of " + std::to_string(r.payload.size()) + " bytes is above the " +
            std::to_string(options_.max_payload) + " this runtime reads";
    } else {
      Request q = ns_->Read(r.topic, r.payload);
      why = q.error;
      rebirth = rebirth || q.rebirth;
      if (q.proposal) {
        if (!options_.commands) {
          why = r.topic + ": commands from the plant are switched off";
        } else {
          std::lock_guard<std::mutex> l(mutex_);
          proposals_.push_back(std::move(*q.proposal));
        }
      }
    }
    std::lock_guard<std::mutex> l(mutex_);
    if (!why.empty()) {
      // A flood of bad messages keeps the newest only.
      if (refusals_.size() >= kRefusalsKept) refusals_.erase(refusals_.begin());
      refusals_.push_back(why);
    }
  }
  // Called without the lock, so the callback may itself call TakeProposals. Later passes call it
  // again while a proposal is still waiting.
  if (options_.wake) {
    bool waiting;
    {
      std::lock_guard<std::mutex> l(mutex_);
      waiting = !proposals_.empty();
    }
    if (waiting) options_.wake();
  }
  // A failure needs no reminder of the rebirth: the session now counts as offline, and the next
  // connection publishes the births anyway.
  if (rebirth && !PublishAll(ns_->Online(views, Now()))) return false;

  {
    std::lock_guard<std::mutex> l(mutex_);
    answers.swap(answers_);
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    if (!PublishAll({ns_->Answer(answers[i], Now())})) {
      std::lock_guard<std::mutex> l(mutex_);
      // The failed answer and those behind it go back in front of newer ones. If B of A, B, C
      // fails and D has arrived meanwhile, the queue becomes B, C, D.
      answers_.insert(answers_.begin(), answers.begin() + static_cast<long>(i), answers.end());
      return false;
    }
  }
  return PublishAudit();
}

bool PlantPublisher::PublishAudit() {
  if (options_.audit_store.empty()) return true;
  if (!cursor_) cursor_ = ReadCursor(options_.cursor_path);
  if (!store_) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(options_.audit_store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and it has to be closed as
      // well.
      sqlite3_close(db);
      throw std::runtime_error("local audit store '" + options_.audit_store + "' cannot be opened");
    }
    sqlite3_busy_timeout(db, 5000);
    store_ = db;
  }
  std::string name;
  {
    Query first(store_, "SELECT time FROM entries ORDER BY id LIMIT 1");
    if (!first.Row()) return true;  // nothing recorded yet
    name = first.Text(0);
  }
  // Ids count within one store, so the old position must not be applied to another one.
  if (cursor_->store != name) {
    cursor_ = AuditCursor{};
    cursor_->store = name;
  }
  auto acknowledged = [&](const Message& m) {
    std::string why = session_.Publish(m);
    if (!why.empty()) {
      online_ = false;
      std::lock_guard<std::mutex> l(mutex_);
      last_error_ = why;
      return false;
    }
    return true;
  };
  // Each batch is a new query from the cursor's position. 450 entries are read as 200, 200 and 50;
  // exactly 400 need a third, empty query to end the loop.
  for (;;) {
    Query q(
        store_,
        "SELECT id, time, kind, user, instance, machine, designation, variable, element, bit, before, after, "
        "step, what, why FROM entries WHERE id > ?1 ORDER BY id LIMIT ?2");
    sqlite3_bind_int64(q.s(), 1, cursor_->entries);
    sqlite3_bind_int(q.s(), 2, kBatch);
    int rows = 0;
    while (q.Row()) {
      ++rows;
      Json e{{"id", sqlite3_column_int64(q.s(), 0)},
             {"time", q.Text(1)},
             {"kind", q.Text(2)},
             {"user", q.Text(3)},
             {"instance", q.Text(4)},
             {"machine", q.Number(5)},
             {"designation", q.Text(6)},
             {"variable", q.Text(7)},
             {"element", q.Number(8)},
             {"bit", q.Number(9)},
             {"before", q.Text(10)},
             {"after", q.Text(11)},
             {"step", q.Number(12)},
             {"what", q.Text(13)},
             {"why", q.Text(14)}};
      if (!acknowledged(Message{ns_->AuditTopic(q.Text(6)), e.dump(), 1, false})) return false;
      cursor_->entries = sqlite3_column_int64(q.s(), 0);
      WriteCursor(options_.cursor_path, *cursor_);
    }
    if (rows < kBatch) break;
  }
  // Outcomes: each step's once, from the lowest step that was undecided when last looked.
  Query q(store_,
          "SELECT step, time, designation, instance, user, outcome, why FROM outcomes WHERE step >= ?1 "
          "ORDER BY step");
  sqlite3_bind_int64(q.s(), 1, cursor_->outcomes_from);
  while (q.Row()) {
    const int64_t step = sqlite3_column_int64(q.s(), 0);
    if (cursor_->outcomes.count(step)) continue;
    Json o{{"kind", "outcome"},     {"step", step},      {"time", q.Text(1)},    {"designation", q.Text(2)},
           {"instance", q.Text(3)}, {"user", q.Text(4)}, {"outcome", q.Text(5)}, {"why", q.Text(6)}};
    if (!acknowledged(Message{ns_->AuditTopic(q.Text(2)), o.dump(), 1, false})) return false;
    cursor_->outcomes.insert(step);
    WriteCursor(options_.cursor_path, *cursor_);
  }
  // Every step below the lowest undecided one is decided: their outcomes need not be remembered.
  Query open(
      store_,
      "SELECT min(step) FROM entries e WHERE step >= ?1 AND NOT EXISTS (SELECT 1 FROM outcomes o WHERE "
      "o.step = e.step)");
  sqlite3_bind_int64(open.s(), 1, cursor_->outcomes_from);
  // The bound becomes one above the highest published outcome, lowered to the lowest undecided
  // step. With steps 0 to 2 and only 1 decided, the candidate 2 is lowered to 0; once all three
  // are published it becomes 3 and the set is emptied. min() gives a row even without a match,
  // holding NULL, hence the type check.
  int64_t from = cursor_->outcomes.empty() ? cursor_->outcomes_from : *cursor_->outcomes.rbegin() + 1;
  if (open.Row() && sqlite3_column_type(open.s(), 0) != SQLITE_NULL)
    from = std::min<int64_t>(from, sqlite3_column_int64(open.s(), 0));
  if (from != cursor_->outcomes_from) {
    cursor_->outcomes_from = from;
    std::erase_if(cursor_->outcomes, [&](int64_t s) { return s < from; });
    WriteCursor(options_.cursor_path, *cursor_);
  }
  return true;
}

}  // namespace tolvaric::runtime::plant
