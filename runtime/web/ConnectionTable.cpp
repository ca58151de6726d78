/*
 * Decides admissions from a map of connections by id, a count per address kept in step with it,
 * and a counter that stands in for a clock. Admit and SetWaiting stamp entries from that counter,
 * and the smallest stamp among waiting entries marks the one to give way.
 */
#include "runtime/web/ConnectionTable.h"

namespace tolvaric::runtime::web {

ConnectionTable::Admission ConnectionTable::Admit(uint64_t id, const std::string& address) {
  Admission admission;
  if (CountOf(address) >= per_address_) {
    admission.gives_way = LongestWaiting(address);  // an address full of its own silent connections
  } else if (entries_.size() >= total_) {
    // The server is full: the address holding most gives way first, any other after it.
    std::string most;
    // On a tie the address that sorts first wins, as only a larger count replaces it.
    for (const auto& [a, n] : by_address_)
      if (n > CountOf(most)) most = a;
    admission.gives_way = LongestWaiting(most);
    if (!admission.gives_way) admission.gives_way = LongestWaiting(std::nullopt);
  }
  if (CountOf(address) >= per_address_ || entries_.size() >= total_) {
    if (!admission.gives_way) return admission;
    // Dropped from the counts now; the caller's later Remove for it does nothing.
    Remove(*admission.gives_way);
  }
  entries_[id] = Entry{address, true, ++sequence_};
  ++by_address_[address];
  admission.admitted = true;
  return admission;
}

void ConnectionTable::SetWaiting(uint64_t id, bool waiting) {
  auto it = entries_.find(id);
  // Repeating the current state keeps the old stamp, so a connection does not lose its place in
  // the order.
  if (it == entries_.end() || it->second.waiting == waiting) return;
  it->second.waiting = waiting;
  if (waiting) it->second.since = ++sequence_;
}

void ConnectionTable::Remove(uint64_t id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  auto count = by_address_.find(it->second.address);
  // Addresses without connections are erased, so the map does not grow with every peer ever seen.
  if (--count->second == 0) by_address_.erase(count);
  entries_.erase(it);
}

size_t ConnectionTable::CountOf(const std::string& address) const {
  auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second;
}

std::optional<uint64_t> ConnectionTable::LongestWaiting(const std::optional<std::string>& address) const {
  std::optional<uint64_t> found;
  uint64_t since = 0;
  for (const auto& [id, entry] : entries_)
    if ((!address || entry.address == *address) && entry.waiting && (!found || entry.since < since)) {
      found = id;
      since = entry.since;
    }
  return found;
}

}  // namespace tolvaric::runtime::web
