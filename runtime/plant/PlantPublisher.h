#pragma once
// The plant's thread: it owns the broker session and the namespace, and publishes
// - the machines' views the user-interface thread hands over (Show): the births after every connection,
//   the changes since then;
// - the local audit store's entries and outcomes, in order, each once: a cursor file beside the store
//   says what the broker acknowledged (QoS 1), so entries made while the broker was away, or while the
//   runtime was not running, are published when it is back. The cursor is rewritten (a new file renamed
//   over the old) after every acknowledged message; a power loss between the acknowledgement and the
//   rename can publish that one message again, with the same id, so a reader that keeps ids sees it once.
//   A store made anew (another first entry) starts its cursor anew.
// - the answers to the plant's proposals.
// Messages received (commands, a rebirth request) are queued by the session's thread and read here;
// proposals are queued for the user-interface thread (TakeProposals), which `wake` tells of them.
//
// The user-interface thread never waits for the broker: Show, Wake, Answer and TakeProposals only take
// the plant queue's lock (`mutex_`) for a copy.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/plant/BrokerSession.h"
#include "runtime/plant/PlantNamespace.h"

struct sqlite3;

namespace tolvaric::runtime::plant {

// Where the audit trail's publication stands, kept in a file between runs.
struct AuditCursor {
  std::string store;           // the store's name: the time of its first entry
  int64_t entries = 0;         // the highest entry id published
  int64_t outcomes_from = 0;   // outcomes of steps below this one are all published
  std::set<int64_t> outcomes;  // published outcomes of steps at or above outcomes_from
  bool operator==(const AuditCursor&) const = default;
};
// A missing file is an empty cursor; a damaged one throws std::runtime_error naming the file.
AuditCursor ReadCursor(const std::string& path);
void WriteCursor(const std::string& path, const AuditCursor& cursor);

class PlantPublisher {
 public:
  struct Options {
    std::string audit_store;  // the local audit store ("" : no audit trail published)
    std::string cursor_path;
    bool commands = false;  // subscribe to the plant's proposals
    // After a failed pass the thread waits retry_min, doubled after every further failure up to retry_max.
    std::chrono::milliseconds retry_min{250}, retry_max{5000};
    std::function<int64_t()> now_ms;  // unset: the system clock
    std::function<void()> wake;       // a proposal waits (called on the session's or the plant thread)
    size_t max_payload = 64 * 1024;   // a received message above this is refused unread
  };

  PlantPublisher(std::unique_ptr<PlantNamespace> ns, BrokerSession& session, Options options);
  // Stops the thread (what is not published yet stays for the next run).
  ~PlantPublisher();
  PlantPublisher(const PlantPublisher&) = delete;
  PlantPublisher& operator=(const PlantPublisher&) = delete;

  void Show(std::vector<MachineView> views);
  void Wake();
  std::vector<Proposal> TakeProposals();
  void Answer(ProposalAnswer answer);

  bool Online();
  std::string LastError();
  // Problems with received messages, oldest first (each once; the newest 100 are kept).
  std::vector<std::string> TakeRefusals();
  // Waits until a pass that began after the call published everything (views, audit entries in the
  // store at the call, answers); false when `timeout` passed first.
  bool WaitPublished(std::chrono::milliseconds timeout);

 private:
  void Run();
  bool Pass();  // true when everything was published
  bool PublishAll(const std::vector<Message>& messages);
  bool PublishAudit();
  int64_t Now() const;

  std::unique_ptr<PlantNamespace> ns_;  // the thread's alone
  BrokerSession& session_;
  const Options options_;
  sqlite3* store_ = nullptr;           // the thread's alone: read-only
  std::optional<AuditCursor> cursor_;  // the thread's alone; read at the first pass
  bool online_ = false;                // the thread's: births published on this connection

  std::mutex mutex_;  // the plant queue: guards what follows
  std::condition_variable wake_, progress_;
  bool stopping_ = false, woken_ = false, lost_ = false, views_new_ = false;
  std::vector<MachineView> views_;
  std::vector<Received> received_;
  std::vector<Proposal> proposals_;
  std::vector<ProposalAnswer> answers_;
  std::vector<std::string> refusals_;
  std::string last_error_;
  bool connected_ = false;
  uint64_t passes_started_ = 0, passes_done_ = 0;

  std::thread thread_;
};

}  // namespace tolvaric::runtime::plant
