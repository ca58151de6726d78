#pragma once
// One open screen as the user-interface thread keeps it: its control instance, its own client variables,
// language, machine and user, and the view it was last sent.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/VariantJson.h"
#include "runtime/core/Inbox.h"
#include "runtime/core/Runtime.h"
#include "runtime/web/ClientVariables.h"

namespace tolvaric::runtime::web {

// What of the control a view shows besides its children, read in a few steps: with the children's change
// count, the view needs building again only when one of these moved.
struct ControlMarks {
  uint64_t children = 0;  // the host's count of changes of its children
  uint64_t own = 0;       // the generation of the screen's own variables
  int page = 0, machine = 0, level = 0, edit_row = 0, resolution = 0;
  bool ok_esc = false, pending = false;
  std::string machine_name;
  std::string proposal;  // who proposed the pending entries ("": nobody else)
  bool operator==(const ControlMarks&) const = default;
};

struct Screen {
  using Clock = std::chrono::steady_clock;
  uint64_t id = 0;
  std::string instance;
  Runtime::ControlInstance control;  // its control instance (not Alive() before it is created)
  Visitor visitor;
  int machine = 1;
  std::string language;
  std::unique_ptr<ClientVariables> variables;
  Json last;
  bool view_sent = false;
  bool keyed_frame = false;      // frame.variables keyed by name and element
  bool gone = false;             // its socket closed, its instance ends
  bool dirty = false;            // the control may have run: compare its marks at the next Flush
  Clock::time_point frame_time;  // when the frame's process variables were last read
  // What `last` was built from. The process variables it shows (`watched`) were read at generation
  // `variables_seen`; reports, warnings and link states at their counts.
  ControlMarks marks;
  std::vector<std::string> watched;
  uint64_t variables_seen = 0;
  uint64_t warnings_seen = 0;
  uint64_t links_seen = 0;
  size_t reports_seen = 0;
  uint64_t views_built = 0;  // whole views and parts built for it
  uint64_t patches_sent = 0;
  int64_t question = 0;          // id of the open confirm question (0: none)
  std::function<void()> on_yes;  // what the question's yes does
};

}  // namespace tolvaric::runtime::web
