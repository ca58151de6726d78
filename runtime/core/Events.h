#pragma once
// What the control did through the host layer since the automation interface last asked: variable reads
// and writes, error reports, message boxes and footer operations, in order.
//
// At most `limit` events are kept: each event beyond it drops the oldest one at once, so the queue never
// holds more, however long nobody asks. Reads and writes of process variables and footer operations, the
// bulk of the events (six reads per refresh of a shown page, some thirty footer operations per page
// switch), are kept in a compact form that shares the variable's name and becomes JSON only when taken.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "runtime/VariantJson.h"

namespace tolvaric::runtime {

class Events {
 public:
  static constexpr size_t kDefaultLimit = 100000;

  explicit Events(size_t limit = kDefaultLimit) : limit_(limit) {}
  void Add(Json event);
  // {"kind":"read","var":name} or {"kind":"write","var":name,"value":value}, with "failed":true after a
  // failure. `value` is used for writes only.
  void AddRead(std::shared_ptr<const std::string> name, bool failed);
  void AddWrite(std::shared_ptr<const std::string> name, const Variant& value, bool failed);
  // {"kind":"footer","key":key,"op":op,"value":value}, with "failed":true after a failure; `op` is a
  // text that lives as long as the program ("enabled", "picture", ...).
  void AddFooter(int key, const char* op, const Variant& value, bool failed);
  // Everything since the previous Take, oldest first, and how many were dropped meanwhile. The queue's
  // own storage is given back.
  std::vector<Json> Take(size_t* dropped = nullptr);
  size_t Kept() const { return events_.size(); }

 private:
  struct Compact {
    enum class Kind : uint8_t { Read, Write, Footer };
    Kind kind = Kind::Read;
    bool failed = false;
    int16_t key = 0;                          // footer key
    const char* op = nullptr;                 // footer operation
    std::shared_ptr<const std::string> name;  // variable
    Json value;                               // the value written (writes, footer operations)
  };
  using Event = std::variant<Json, Compact>;
  void Push(Event event);

  size_t limit_;
  size_t dropped_ = 0;
  std::deque<Event> events_;
};

// Hands the heap memory freed by a large answer back to the operating system, so that the resident size
// of a long-running runtime falls again after a `log` that took many events.
void ReturnFreedMemory();

}  // namespace tolvaric::runtime
