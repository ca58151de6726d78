#pragma once
// The failed logins the screen server remembers, by peer address, so that the next failure from an
// address waits longer. At most `capacity` addresses are kept: when a new address comes to a full table,
// the addresses whose last failure is older than `forget_after` go first, then the one that failed
// longest ago. An address with a login under way (`busy`) never gives way; when every remembered
// address is busy, the new one is not remembered. Network thread only.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace tolvaric::runtime::web {

class LoginFailures {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    int count = 0;  // failed logins in a row, forgotten `forget_after` after the last
    Clock::time_point last;
    bool busy = false;  // a login of this address is checked or its failure's answer waits
  };

  explicit LoginFailures(size_t capacity, Clock::duration forget_after = std::chrono::minutes(15))
      : capacity_(capacity), forget_after_(forget_after) {}

  // The entry of `address` at `now`, made when new (its count starts again when its last failure is
  // forgotten); nullptr when the table is full of busy addresses.
  Entry* Of(const std::string& address, Clock::time_point now);
  // The entry of `address` as it is, nullptr when it is not remembered.
  Entry* Find(const std::string& address);
  void Forget(const std::string& address) { entries_.erase(address); }
  size_t Count() const { return entries_.size(); }

 private:
  bool Forgotten(const Entry& e, Clock::time_point now) const {
    return !e.busy && now - e.last > forget_after_;
  }

  size_t capacity_;
  Clock::duration forget_after_;
  std::map<std::string, Entry> entries_;
};

}  // namespace tolvaric::runtime::web
