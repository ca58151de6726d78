#pragma once
// What a screen shows, built from its control instance, the process variables and the machine's link:
// the screen's own data, the children, the open keypad or definition input, and the frame (the
// controller's variables, reports, the pending flag and the warning).
#include <deque>
#include <optional>
#include <string>

#include "runtime/core/Runtime.h"
#include "runtime/web/Screen.h"

namespace tolvaric::runtime::web {

// A variable's number, or `otherwise` when it holds none.
double NumberOr(const std::optional<Variant>& v, double otherwise);

class ScreenView {
 public:
  explicit ScreenView(Runtime& runtime) : rt_(runtime) {}

  // The whole view; the frame's controller variables are read anew only when `variables_due`.
  Json Build(Screen& s, bool variables_due = true);
  Json Frame(Screen& s, bool variables_due);
  // The marks of what the view shows of the screen's control, as they are now.
  ControlMarks Marks(Screen& s);
  // The process variables the view shows: the frame's of the screen's machine, those whose failed read
  // marks the page's boxes unknown, the machines' names and count.
  std::vector<std::string> Watched(Screen& s);
  // The state of a machine's link; "simulated" for a designation no link serves.
  Json LinkState(const std::string& designation);
  // Designation of the machine the screen's control shows.
  std::string MachineOf(Screen& s);
  int MachineCount();
  // Entries on the screen not yet written to the machine, or an input open.
  bool Pending(Screen& s);
  // The notice of entries the plant proposed on this screen (its text), null for none.
  Json Proposal(Screen& s);
  // Whether pressing the enabled footer key does anything on this screen (the control's own keys and
  // the runtime's host keys); a key that does nothing is shown disabled.
  bool KeyActs(const Tolvaric& c, int key, bool input_open);

  // The warning a screen shows: its own control's, and those of screens that closed on the same machine
  // before their warning was acknowledged (a write step not confirmed is the machine's affair and
  // survives its screen's reconnect), in the screen's language. Null when there is none; several are one
  // per line.
  Json Warning(Screen& s);
  void AcknowledgeWarning(Screen& s);
  // The screen closes: its instance's warnings, now and later (a step decided after the close), pass to
  // the screens of its machine. The last kLeftMax closed screens are kept.
  void Left(Screen& s);
  static constexpr size_t kLeftMax = 64;

 private:
  Runtime& rt_;
  struct LeftScreen {
    std::string instance, machine;
  };
  std::deque<LeftScreen> left_;
};

}  // namespace tolvaric::runtime::web
