#include "runtime/Events.h"

namespace tolvaric::runtime {

void Events::Add(Json event) {
  events_.push_back(std::move(event));
  if (events_.size() - first_ > limit_) {
    ++first_;
    ++dropped_;
  }
  // Compact now and then so that the dropped front does not grow without bound.
  if (first_ > limit_) {
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(first_));
    first_ = 0;
  }
}

std::vector<Json> Events::Take(size_t* dropped) {
  std::vector<Json> out(std::make_move_iterator(events_.begin() + static_cast<std::ptrdiff_t>(first_)),
                        std::make_move_iterator(events_.end()));
  events_.clear();
  first_ = 0;
  if (dropped) *dropped = dropped_;
  dropped_ = 0;
  return out;
}

}  // namespace tolvaric::runtime
