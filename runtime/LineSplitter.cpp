/*
 * Cuts a byte stream into lines while holding at most one byte more than the bound. Feed collects
 * and completes lines, Finish hands out an unended rest, and both use Take to reset the state.
 */
#include "runtime/LineSplitter.h"

namespace tolvaric::runtime {

LineSplitter::Line LineSplitter::Take() {
  Line line;
  line.too_long = too_long_;
  if (!too_long_) {
    line.text = std::move(pending_);
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  }
  pending_.clear();
  too_long_ = false;
  any_ = false;
  return line;
}

std::vector<LineSplitter::Line> LineSplitter::Feed(std::string_view bytes) {
  std::vector<Line> lines;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view part = bytes.substr(0, end);
    any_ = any_ || !part.empty();
    // One byte more than the bound is kept for a "\r" before the line end.
    if (!too_long_ && pending_.size() + part.size() > limit_ + 1) {
      // From here on the line's bytes are discarded, and Take reports it at the next line end.
      too_long_ = true;
      pending_.clear();
    }
    if (!too_long_) pending_.append(part);
    if (end == std::string_view::npos) break;
    if (!too_long_ && pending_.size() > limit_ && !(pending_.size() == limit_ + 1 && pending_.back() == '\r'))
      too_long_ = true;
    lines.push_back(Take());
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<LineSplitter::Line> LineSplitter::Finish() {
  if (!any_) return std::nullopt;
  // With a bound of 5, "12345\r" passes because the "\r" is removed, while "123456" is too long.
  if (!too_long_ && pending_.size() > limit_ && !(pending_.size() == limit_ + 1 && pending_.back() == '\r'))
    too_long_ = true;
  return Take();
}

}  // namespace tolvaric::runtime
