#pragma once
// What the control did through the host layer since the automation interface last asked: variable reads
// and writes, error reports, message boxes and footer operations, in order.
#include <cstddef>
#include <vector>

#include "runtime/VariantJson.h"

namespace tolvaric::runtime {

class Events {
 public:
  // At most `limit` events are kept; older ones are dropped and counted.
  explicit Events(size_t limit = 100000) : limit_(limit) {}
  void Add(Json event);
  // Everything since the previous Take, oldest first, and how many were dropped meanwhile.
  std::vector<Json> Take(size_t* dropped = nullptr);

 private:
  size_t limit_;
  size_t dropped_ = 0;
  size_t first_ = 0;  // index of the oldest kept event in events_
  std::vector<Json> events_;
};

}  // namespace tolvaric::runtime
