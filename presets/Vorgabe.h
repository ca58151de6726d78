#pragma once
// One preset row's definition, copied as a whole value.
#include <cstdint>
#include <optional>
#include <string>

namespace tolvaric {

// Locator of a definition row: finds the same row again after the database was closed and reopened,
// and tells whether the row there is still the one that was loaded.
struct Lesezeichen {
  int64_t rowid = 0;
  std::optional<std::string> machine_type;  // as loaded (nullopt: the column was null)
  std::optional<std::string> var_name;
  bool operator==(const Lesezeichen&) const = default;
};

struct Vorgabe {
  std::optional<Lesezeichen> bookmark;  // empty for a fresh record
  std::string var_name;
  int16_t offset_or_bitno = 0;
  double abs_min = 0;
  double abs_max = 0;
  double Min = 0;
  double Max = 0;
  int16_t Pass = 0;
  bool operator==(const Vorgabe&) const = default;
};

}  // namespace tolvaric
