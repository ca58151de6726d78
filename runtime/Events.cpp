/*
 * A bounded queue of host events: Push is the one way in and drops the oldest entry once the limit
 * is reached, and Take turns what is left into JSON and empties the queue. Variable accesses wait
 * as small records, so their JSON objects are built only when Take is called.
 */
#include "runtime/Events.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolvaric::runtime {

void Events::Push(Event event) {
  // A limit of 0 keeps nothing; without this case pop_front below would run on an empty queue.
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
  Push(VariableAccess{std::move(name), Json(), false, failed});
}

void Events::AddWrite(std::shared_ptr<const std::string> name, const Variant& value, bool failed) {
  Push(VariableAccess{std::move(name), ToJson(value), true, failed});
}

std::vector<Json> Events::Take(size_t* dropped) {
  std::vector<Json> out;
  out.reserve(events_.size());
  for (Event& e : events_) {
    if (Json* j = std::get_if<Json>(&e)) {
      out.push_back(std::move(*j));
      continue;
    }
    VariableAccess& a = std::get<VariableAccess>(e);
    Json j{{"kind", a.write ? "write" : "read"}, {"var", *a.name}};
    if (a.write) j["value"] = std::move(a.value);
    if (a.failed) j["failed"] = true;
    out.push_back(std::move(j));
  }
  // Swapping with a fresh deque also gives up the old one's blocks, which clear() need not do.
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
