// The settings file (Runtime.ini): either a SettingsError naming a line of the file, or settings that
// hold what the parser promises.
#include <string>

#include "runtime/Settings.h"

using namespace tolvaric;
using namespace tolvaric::runtime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    Settings s = ParseSettings(text, "Runtime.ini");
    if (s.languages.empty()) __builtin_trap();
    bool current_listed = false;
    for (const std::string& l : s.languages) current_listed = current_listed || l == s.language;
    if (!current_listed) __builtin_trap();
    for (const std::string& m : s.machines)
      if (!IsValidDesignation(m)) __builtin_trap();
    if (s.actual_offset < 0 || s.actual_offset >= kBlockLength) __builtin_trap();
    for (const auto& [machine, init] : s.initial)
      for (const auto& [key, block] : init.blocks)
        if (block.size() > static_cast<size_t>(kBlockLength)) __builtin_trap();
  } catch (const SettingsError& e) {
    if (e.line() < 0) __builtin_trap();
  }
  return 0;
}
