/*
 * Looks up, makes and evicts the login entries kept per address. Of may change the table, while
 * Find leaves it as it is. The pointers handed out point into map nodes, so they hold until that
 * very entry is erased.
 */
#include "runtime/web/LoginFailures.h"

namespace tolvaric::runtime::web {

LoginFailures::Entry* LoginFailures::Of(const std::string& address, Clock::time_point now) {
  if (auto it = entries_.find(address); it != entries_.end()) {
    if (Forgotten(it->second, now)) it->second.count = 0;
    return &it->second;
  }
  if (entries_.size() >= capacity_) {
    for (auto it = entries_.begin(); it != entries_.end();)
      it = Forgotten(it->second, now) ? entries_.erase(it) : std::next(it);
  }
  if (entries_.size() >= capacity_) {
    auto oldest = entries_.end();
    // Busy entries are passed over: with last times 1, 2 and 3 and the first one busy, the second
    // goes.
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (!it->second.busy && (oldest == entries_.end() || it->second.last < oldest->second.last))
        oldest = it;
    if (oldest == entries_.end()) return nullptr;
    entries_.erase(oldest);
  }
  Entry& made = entries_[address];
  made.last = now;
  return &made;
}

LoginFailures::Entry* LoginFailures::Find(const std::string& address) {
  auto it = entries_.find(address);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace tolvaric::runtime::web
