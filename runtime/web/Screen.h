#pragma once
// One open screen as the user-interface thread keeps it: its control instance, its own client variables,
// language, machine and user, and the view it was last sent.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/VariantJson.h"
#include "runtime/core/Inbox.h"
#include "runtime/core/Runtime.h"
#include "runtime/web/ClientVariables.h"

namespace tolvaric::runtime::web {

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
  bool dirty = false;            // the control ran: build the whole view at the next Flush
  Clock::time_point frame_time;  // when the frame was last refreshed
  int64_t question = 0;          // id of the open confirm question (0: none)
  std::function<void()> on_yes;  // what the question's yes does
};

}  // namespace tolvaric::runtime::web
