#pragma once
// What reaches the user-interface thread from the other threads, in order: command lines from standard
// input, the end of the run, and the screens' events from the network thread. The user-interface thread
// takes them one by one; nothing here runs a handler of the control.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvaric::runtime {

// Who opened a screen: the user logged in on its browser session ("" without a login) and that user's level.
struct Visitor {
  std::string user;
  int level = 0;
  bool keyed_frame = false;  // the screen asked for frame.variables keyed by name (/ws?frame=keyed)
};

struct InboxItem {
  enum class Kind { Line, End, Open, Text, Closed, Task };
  Kind kind = Kind::Line;
  uint64_t screen = 0;         // Open, Text, Closed; Task: the screen it changes (0: none)
  std::string text;            // Line: the command; Text: the screen's message
  bool too_long = false;       // Line: longer than a command may be (its text is empty then)
  Visitor visitor;             // Open
  std::function<void()> task;  // Task: work for the user-interface thread (answers of the HTTP interface)

  static InboxItem Make(Kind kind, uint64_t screen = 0, std::string text = "") {
    InboxItem item;
    item.kind = kind;
    item.screen = screen;
    item.text = std::move(text);
    return item;
  }
  static InboxItem Work(std::function<void()> task, uint64_t screen = 0) {
    InboxItem item = Make(Kind::Task, screen);
    item.task = std::move(task);
    return item;
  }
};

class Inbox {
 public:
  using Clock = std::chrono::steady_clock;
  void Push(InboxItem item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
  }
  // Puts items back in front, in their order (those a modal wait set aside).
  void PushFront(std::vector<InboxItem> items) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = items.rbegin(); it != items.rend(); ++it) items_.push_front(std::move(*it));
    }
    cv_.notify_one();
  }
  // Waits until an item arrives or `until` passes.
  std::optional<InboxItem> Pop(Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_until(lock, until, [&] { return !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    InboxItem item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<InboxItem> items_;
};

}  // namespace tolvaric::runtime
