#pragma once
// The screens on the user-interface thread: one control instance per open screen, its own client
// variables, language and user, the view it was last sent, and everything the screen's events do.
//
// After every handler, tick or controller cycle the runtime calls Flush: the view of each screen whose
// control ran is built anew from the retained child model and only the merge patch against the view
// last sent goes out; nothing goes out when nothing changed. What changes without the control (the
// frame: controller variables, reports, warning; the machine link) is compared every 500 ms.
//
// A message box of a screen's control is sent to that screen and the thread waits for its "message_ok":
// until the screen answers, closes (the box counts as confirmed), the run ends, or 5 minutes pass (the
// box is confirmed then; the screen is told nothing more). Meanwhile the controller keeps its cycle, no
// handler of any control runs, and the other screens' events wait in order.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Runtime.h"
#include "runtime/web/ClientVariables.h"
#include "runtime/web/Inbox.h"
#include "runtime/web/WebServer.h"

namespace tolvaric::runtime::web {

class Screens {
 public:
  using Clock = std::chrono::steady_clock;
  struct Link {
    std::function<void(uint64_t screen, std::string text)> send;
    std::function<void(uint64_t screen)> close;
  };
  Screens(Runtime& runtime, Inbox& inbox, Link link);
  ~Screens();

  void Open(uint64_t screen, const Visitor& visitor);
  void Receive(uint64_t screen, const std::string& text);
  void Closed(uint64_t screen);
  // A login or logout on the screen's browser session: the control is created anew with the user's
  // level (after asking when entries are pending).
  void VisitorChanged(uint64_t screen, const Visitor& visitor);
  // A refused login, for the audit trail (on the screen's instance; "" when no screen was named).
  void LoginRefused(uint64_t screen, const std::string& user);
  void Flush();
  // Something may have changed on the screens of `instance` (a tick), or on every screen (a command of
  // standard input): their views are built anew at the next Flush. Without it a screen's view is only
  // refreshed in its frame, every 500 ms.
  void Touch(const std::string& instance);
  void TouchAll();
  // Samples the controller's blocks for the trend (once a second is enough; more often is ignored).
  void Sample();
  // The modal message box of the running instance; false when no screen shows that instance.
  bool ShowMessage(const std::string& text);

  Reply Picture(const std::vector<std::string>& segments);
  Reply Api(const std::string& target, uint64_t screen);
  size_t Count() const { return screens_.size(); }

 private:
  struct Screen {
    uint64_t id = 0;
    std::string instance;
    Visitor visitor;
    int machine = 1;
    std::string language;
    std::unique_ptr<ClientVariables> variables;
    Json last;
    bool view_sent = false;
    bool keyed_frame = false;      // frame.variables keyed by name and element
    bool gone = false;             // its socket closed, its instance ends
    bool dirty = false;            // the control ran: build the whole view at the next Flush
    Clock::time_point frame_time;  // when the frame was last refreshed
    int64_t question = 0;          // id of the open confirm question (0: none)
    std::function<void()> on_yes;  // what the question's yes does
  };
  void Create(Screen& s);
  void Recreate(Screen& s, std::function<void(Screen&)> change);
  bool Pending(Screen& s);
  // The whole view; the frame's controller variables are read anew only when `variables_due`.
  Json BuildView(Screen& s, bool variables_due = true);
  Json Frame(Screen& s, bool variables_due);
  Json LinkState(const std::string& designation);
  std::string MachineOf(Screen& s);  // designation of the machine the screen's control shows  // the state of
                                     // the machine's link
  void SendView(Screen& s);
  void Send(Screen& s, const Json& message);
  void Error(Screen& s, const std::string& error, const Json& ref);
  Json Command(Screen& s, Json command);  // one automation command for the screen's instance
  void HostKey(Screen& s, int key);
  // Whether pressing the enabled footer key does anything on this screen (the control's own keys and
  // the runtime's host keys); a key that does nothing is shown disabled.
  bool KeyActs(Tolvaric& c, int key, bool input_open);
  int MachineCount();
  Screen* Find(uint64_t id);

  Runtime& rt_;
  Inbox& inbox_;
  Link link_;
  std::map<uint64_t, Screen> screens_;
  int64_t next_question_ = 0;
  bool waiting_ = false;

  struct TrendSample {
    int64_t time_ms;
    std::vector<float> blocks[4];  // input, input2, output, output2
  };
  std::map<std::string, std::deque<TrendSample>> trend_;  // by machine designation
  Clock::time_point last_sample_;
};

}  // namespace tolvaric::runtime::web
