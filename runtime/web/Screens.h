#pragma once
// The screens on the user-interface thread: one control instance per open screen (Screen.h), and
// everything the screen's events do. The view is built by ScreenView, the trend kept by TrendStore, the
// HTTP answers made by ScreenApi.
//
// After every handler, tick or controller cycle the runtime calls Flush, which sends each screen the
// merge patch from the view it was last sent to the view as it is now, built only where something it
// shows moved. Each source of the view counts its changes: the control's children (the host's change
// count) and the few fields of the control the view shows, the screen's own variables, the process
// variables (a version each), the warnings, the reports, the links' states (looked at every 500 ms, once
// per machine). A screen whose control ran (its event, its tick, a command of standard input; every
// screen after work handed over by another thread) compares its control's marks; where they moved, its
// view is built and compared whole. The process variables it shows, the reports, warnings and link
// states are looked at on the frame's pace, every 500 ms at most: one of its variables moved, and its
// view is built whole; only the reports, a warning or a link moved, and the frame and link alone. A
// screen whose sources did not move costs a few comparisons of counts: no view is built, nothing
// compared, nothing sent. A page change, a language, a login or a machine change builds and sends the
// whole view, as the first view of a screen does.
//
// With TOLVARIC_VIEW_CHECK=1 in the environment (tests), the frame has no pace and after every Flush each
// screen's view is also built whole and compared with the one it was sent: a difference is reported on
// standard error ("view check: ..."), and the counts of views built and compared when the screens end.
//
// A message box of a screen's control is sent to that screen and its handler waits for the screen's
// "message_ok": until the screen answers, closes (the box counts as confirmed), the run ends, or 5
// minutes pass (the box is confirmed then; the screen is told nothing more). Meanwhile the main loop
// serves everything else (MainLoop::Hold): the other screens, standard input, the cycle; that screen's
// other events are refused ("a message box is open"), its login changes and its close wait until the box
// ends, and its view is not refreshed. A resolution change, which creates every screen's control anew,
// is refused while a box is open.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/Inbox.h"
#include "runtime/core/MainLoop.h"
#include "runtime/core/Runtime.h"
#include "runtime/web/Screen.h"
#include "runtime/web/ScreenApi.h"
#include "runtime/web/ScreenMessages.h"
#include "runtime/web/ScreenView.h"
#include "runtime/web/TrendStore.h"
#include "runtime/web/WebServer.h"

namespace tolvaric::runtime::web {

class Screens : public MainLoop::Face {
 public:
  using Clock = std::chrono::steady_clock;
  struct Link {
    std::function<void(uint64_t screen, std::string text)> send;
    std::function<void(uint64_t screen)> close;
  };
  Screens(Runtime& runtime, MainLoop& loop, Link link);
  ~Screens() override;

  // The main loop's items: a screen opened, its message, its close.
  void Take(InboxItem& item) override;
  void CommandDone(bool reads_only) override {
    if (!reads_only) TouchAll();
  }
  void CycleDone() override { Sample(); }
  void TaskDone() override { TouchAll(); }

  void Open(uint64_t screen, const Visitor& visitor);
  void Receive(uint64_t screen, const std::string& text);
  void Closed(uint64_t screen);
  // A login or logout on the screen's browser session: the control is created anew with the user's
  // level (after asking when entries are pending).
  void VisitorChanged(uint64_t screen, const Visitor& visitor);
  // A refused login, for the audit trail (on the screen's instance; "" when no screen was named).
  void LoginRefused(uint64_t screen, const std::string& user);
  void Flush() override;
  // Something may have changed on the screens of `instance` (a tick), or on every screen (a command of
  // standard input): their views are built anew at the next Flush. Without it a screen's view is only
  // refreshed in its frame, every 500 ms.
  void Touch(const std::string& instance);
  void TouchAll();
  // Samples the controller's blocks for the trend (once a second is enough; more often is ignored).
  void Sample();
  // The modal message box of the running instance; false when no screen shows that instance.
  bool ShowMessage(const std::string& text);

  Reply Picture(const std::vector<std::string>& segments, bool gzip);
  // /api/... of `screen`, one of the caller's own screens (the server checked that). The error reports
  // and the audit trail need a screen at kHistoryLevel or above: level 0 is a station nobody logged in
  // on, which may watch the machine and its trend but not read who changed what or the runtime's faults.
  static constexpr int kHistoryLevel = 1;
  Reply Api(const std::string& target, uint64_t screen);
  size_t Count() const { return screens_.size(); }
  // The open screens, for the `screens` command: [{"id","instance","machine","views_built",
  // "patches_sent"}], by id.
  Json Report() const;

 private:
  void Create(Screen& s);
  // Notes what the view just built was made of (`variables_read`: the frame's variables read anew).
  void Remember(Screen& s, bool variables_read);
  // What moved of what the screen shows besides its control, since it was built.
  enum class Moved { Nothing, Frame, View };
  Moved SourcesMoved(Screen& s);
  // Every 500 ms: the links' states of the machines; links_changed_ moves when one changed.
  void PollLinks(Clock::time_point now);
  void CheckViews();
  // Applies `change` and creates the screen's control anew (false from `change`: nothing happens), after
  // asking when entries are pending.
  void Recreate(Screen& s, std::function<bool(Screen&)> change);
  // Why a resolution change from screen `s` cannot be done now (nullopt: it can).
  std::optional<Phrase> ResolutionBlocked(Screen& s);
  void SendView(Screen& s);
  void Send(Screen& s, const Json& message);
  void Error(Screen& s, const std::string& error, const Json& ref);  // a protocol fault, as it is
  void Error(Screen& s, const Phrase& phrase, const Json& ref);      // in the screen's language
  std::string Say(const Screen& s, const Phrase& phrase) const;
  void HostKey(Screen& s, int key);
  void Recipe(Screen& s, const ScreenMessage& m);
  Screen* Find(uint64_t id);

  Runtime& rt_;
  MainLoop& loop_;
  Link link_;
  std::map<uint64_t, Screen> screens_;
  int64_t next_question_ = 0;
  std::set<uint64_t> held_;  // screens whose handler waits for their message box

  Clock::duration frame_refresh_;
  Clock::time_point links_polled_;
  std::map<std::string, Json> link_states_;
  uint64_t links_changed_ = 0;
  bool check_ = false;  // TOLVARIC_VIEW_CHECK
  uint64_t views_built_ = 0, views_checked_ = 0, views_differed_ = 0;

  ScreenView view_;
  TrendStore trend_;
  PictureCache pictures_;
};

}  // namespace tolvaric::runtime::web
