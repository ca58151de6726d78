#pragma once
// The user-interface thread's loop in live mode: it takes the inbox's items one by one (commands of
// standard input, the screens' events, work of the HTTP interface), runs the controller's cycle and the
// instances' timers when they are due, and lets the screens send what changed after every step.
//
// While one instance's handler waits (a message box on its screen), Hold serves everything else in the
// same way, nested on the same thread: the other screens, standard input, the cycle and the other
// instances' timers go on; the waiting screen's own items are offered to the wait (its box's answer) or
// kept, in order, until the wait ends; its timer waits too. A line of standard input that names a waiting
// instance waits, and every line after it, so that the answers keep the order of the commands. The
// control's shared module state (the INI line model, the definitions last loaded, the resolution) is
// given back to the waiting handler as it left it. Waits nest as a stack: when two boxes are open, the
// first one's handler goes on only after the second one's ends.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core/Inbox.h"
#include "runtime/core/Runtime.h"

namespace tolvaric::runtime {

class MainLoop {
 public:
  using Clock = Runtime::Clock;

  // What the loop serves besides the runtime's own commands: the screens. Every call is on the loop's
  // thread.
  class Face {
   public:
    virtual ~Face() = default;
    virtual void Take(InboxItem& item) = 0;  // Open, Text, Closed
    // A line of standard input was answered; `reads_only`: its command changes nothing (a get, a state).
    virtual void CommandDone(bool reads_only) = 0;
    virtual void CycleDone() = 0;  // the controller's cycle ran
    // Work handed over by another thread ran (a link's news, the plant's proposal, a login): it may have
    // run a control's events.
    virtual void TaskDone() = 0;
    virtual void Flush() = 0;  // after every step
  };

  // `answer` writes the answer to a line of standard input.
  MainLoop(Runtime& runtime, Inbox& inbox, std::function<void(const std::string&)> answer);
  void SetFace(Face* face) { face_ = face; }

  // Until "quit" or the end of the run.
  void Run();
  // Serves the run while the handler of `instance` (shown on `screen`) waits, until `done()`, `deadline`,
  // or the end of the run. Items of that screen go to `offer` first: true when it took the item, false
  // to keep it until the wait ends.
  void Hold(uint64_t screen, const std::string& instance, const std::function<bool(InboxItem&)>& offer,
            const std::function<bool()>& done, Clock::time_point deadline);
  bool Ending() const { return ending_ || quit_; }

 private:
  struct Held {
    uint64_t screen;
    std::string instance;
    const std::function<bool(InboxItem&)>* offer;
    std::vector<InboxItem> kept;
  };
  void Step(std::optional<Clock::time_point> until);
  void Route(InboxItem item);
  Held* HolderOf(const InboxItem& item);
  bool NamesHeldInstance(const InboxItem& line) const;
  bool IsHeld(const std::string& instance) const;
  // The command of a line only reads ("get", "state", "log", ...): no screen needs to look again.
  static bool ReadsOnly(const std::string& line);

  Runtime& rt_;
  Inbox& inbox_;
  std::function<void(const std::string&)> answer_;
  Face* face_ = nullptr;
  Clock::duration cycle_;
  Clock::time_point next_cycle_;
  std::optional<Clock::time_point> next_tick_;
  std::deque<Held> holds_;  // innermost last
  size_t lines_kept_ = 0;
  bool quit_ = false;
  bool ending_ = false;
};

}  // namespace tolvaric::runtime
