#pragma once
// Which HTTP connections the screen server keeps when more come than it serves. At most `total`
// connections are kept (open screens are not counted: they have their own bound) and at most `per_address`
// from one peer address. A new connection does not wait behind silent ones: when its address is full, the
// connection of that address that has waited longest for a request gives way; when the server is full, the
// one that has waited longest of the address holding most connections gives way (of any address when
// all of that one's are busy). A connection busy with an
// answer never gives way; when none can, the new one is refused. Network thread only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tolvaric::runtime::web {

class ConnectionTable {
 public:
  ConnectionTable(size_t total, size_t per_address) : total_(total), per_address_(per_address) {}

  struct Admission {
    bool admitted = false;
    std::optional<uint64_t> gives_way;  // the connection to close for the new one
  };
  // A new connection `id` from `address`; it waits for its first request from now on.
  Admission Admit(uint64_t id, const std::string& address);
  // The connection waits for (the rest of) a request, or is busy with one.
  void SetWaiting(uint64_t id, bool waiting);
  // The connection ended or became a screen (no-op for one that gave way or is unknown).
  void Remove(uint64_t id);

  size_t Count() const { return entries_.size(); }
  size_t CountOf(const std::string& address) const;

 private:
  struct Entry {
    std::string address;
    bool waiting = true;
    uint64_t since = 0;  // when it began to wait (a sequence number)
  };
  // Of one address, or of all.
  std::optional<uint64_t> LongestWaiting(const std::optional<std::string>& address) const;

  size_t total_, per_address_;
  std::map<uint64_t, Entry> entries_;
  std::map<std::string, size_t> by_address_;
  uint64_t sequence_ = 0;
};

}  // namespace tolvaric::runtime::web
