#pragma once
// Command lines from a byte stream, each of bounded length. A line longer than the bound is not kept:
// its bytes up to the next line end are dropped and it is handed on as too long, so one careless line
// costs no memory and the next line starts clean.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaric::runtime {

// Bytes one command line may hold (without its line end).
inline constexpr size_t kLineMax = 1 << 20;

class LineSplitter {
 public:
  struct Line {
    std::string text;  // without "\n" and a "\r" before it; empty when too long
    bool too_long = false;
  };
  explicit LineSplitter(size_t limit = kLineMax) : limit_(limit) {}

  // Takes the next bytes of the stream; returns the lines they complete, in order.
  std::vector<Line> Feed(std::string_view bytes);
  // End of the stream: the last line when it has no line end.
  std::optional<Line> Finish();

 private:
  Line Take();

  size_t limit_;
  std::string pending_;
  bool too_long_ = false;
  bool any_ = false;  // bytes of an unfinished line were seen
};

}  // namespace tolvaric::runtime
