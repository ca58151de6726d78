/*
 * Buffers events in a bounded deque and turns them into JSON on request. The Add methods go
 * through Push, which makes room at the front, and Take empties the queue, builds the JSON of the
 * compact entries and resets the drop count. Nothing here locks, so calls must not overlap.
 */
#include "runtime/core/Events.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolvaric::runtime {

void Events::Push(Event event) {
  // Size 0 would equal a limit of 0, and the pop below would then run on an empty deque.
  if (limit_ == 0) {
    ++dropped_;
    return;
  }
  if (events_.size() == limit_) {
    events_.pop_front();
    ++dropped_;
  }
  events_.push_back(std::move(event));
}

void Events::Add(Json event) {
  Push(Event(std::in_place_type<Json>, std::move(event)));
}

void Events::AddRead(std::shared_ptr<const std::string> name, bool failed) {
  Push(Compact{Compact::Kind::Read, failed, 0, nullptr, std::move(name), Json()});
}

void Events::AddWrite(std::shared_ptr<const std::string> name, const Variant& value, bool failed) {
  Push(Compact{Compact::Kind::Write, failed, 0, nullptr, std::move(name), ToJson(value)});
}

void Events::AddFooter(int key, const char* op, const Variant& value, bool failed) {
  Push(Compact{Compact::Kind::Footer, failed, static_cast<int16_t>(key), op, nullptr, ToJson(value)});
}

std::vector<Json> Events::Take(size_t* dropped) {
  std::vector<Json> out;
  out.reserve(events_.size());
  for (Event& e : events_) {
    if (Json* j = std::get_if<Json>(&e)) {
      out.push_back(std::move(*j));
      continue;
    }
    Compact& c = std::get<Compact>(e);
    Json j;
    switch (c.kind) {
      case Compact::Kind::Read:
        j = Json{{"kind", "read"}, {"var", *c.name}};
        break;
      case Compact::Kind::Write:
        j = Json{{"kind", "write"}, {"var", *c.name}, {"value", std::move(c.value)}};
        break;
      case Compact::Kind::Footer:
        j = Json{{"kind", "footer"}, {"key", c.key}, {"op", c.op}, {"value", std::move(c.value)}};
        break;
    }
    if (c.failed) j["failed"] = true;
    out.push_back(std::move(j));
  }
  // The entries are moved-from by now. Swapping with an empty deque releases its blocks, which
  // clear() does not have to do.
  std::deque<Event>().swap(events_);
  if (dropped) *dropped = dropped_;
  dropped_ = 0;
  return out;
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tolvaric::runtime
