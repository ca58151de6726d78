#pragma once
// Small text helpers of the runtime's file readers.
#include <string>

namespace tolvaric::runtime {

// Without leading and trailing blanks and tabs.
inline std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

}  // namespace tolvaric::runtime
