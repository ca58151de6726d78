/*
 * Feeds streams to the splitter in chosen pieces and compares the lines that come out. Split also
 * calls Finish, so a last line without an end is covered too.
 */
#include "runtime/LineSplitter.h"

#include <gtest/gtest.h>

namespace tolvaric::runtime {
namespace {

// The lines a stream gives when it arrives in the given pieces; a too long line shows as "<too long>".
std::vector<std::string> Split(std::initializer_list<std::string> pieces, size_t limit) {
  LineSplitter splitter(limit);
  std::vector<std::string> out;
  auto put = [&](const LineSplitter::Line& l) { out.push_back(l.too_long ? "<too long>" : l.text); };
  for (const std::string& piece : pieces)
    for (const auto& l : splitter.Feed(piece)) put(l);
  if (auto last = splitter.Finish()) put(*last);
  return out;
}

TEST(LineSplitterTest, LinesBeyondTheBoundAreDroppedAndTheNextStartsClean) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::initializer_list<std::string> pieces;
    V lines;
  } cases[] = {
      {"plain", {"ab\ncd\n"}, V{"ab", "cd"}},
      {"CR LF", {"ab\r\n12345\r\n"}, V{"ab", "12345"}},
      {"no end at the end", {"ab\ncd"}, V{"ab", "cd"}},
      {"empty lines", {"\n\nab\n"}, V{"", "", "ab"}},
      {"pieces", {"a", "b\nc", "d", "\n"}, V{"ab", "cd"}},
      {"exactly the bound", {"12345\n"}, V{"12345"}},
      {"one byte more", {"123456\nab\n"}, V{"<too long>", "ab"}},
      {"long in pieces", {"123", "456", "789", "\nab\n"}, V{"<too long>", "ab"}},
      {"long without end", {"ab\n1234567890"}, V{"ab", "<too long>"}},
      {"long, then long", {"1234567\n1234567\n1\n"}, V{"<too long>", "<too long>", "1"}},
      {"nothing", {""}, V{}},
  };
  // The bound is 5, and up to 6 bytes are held for a possible "\r". "123456" is therefore held and
  // refused only at its line end, whereas "123", "456", "789" overflows at the third piece, where
  // 6 + 3 = 9. "12345\r\n" passes because its sixth byte is the "\r".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.pieces, 5), c.lines);
  }
}

}  // namespace
}  // namespace tolvaric::runtime
