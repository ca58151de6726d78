#pragma once
// One preset row's definition, copied as a whole value.
#include <cstdint>
#include <optional>
#include <string>

namespace tolvaric {

// Columns of a definition row, as bits (Lesezeichen::unlesbar).
namespace spalte {
inline constexpr uint8_t abs_max = 1 << 0;
inline constexpr uint8_t abs_min = 1 << 1;
inline constexpr uint8_t offset_or_bitno = 1 << 2;
inline constexpr uint8_t Max = 1 << 3;
inline constexpr uint8_t Min = 1 << 4;
inline constexpr uint8_t Pass = 1 << 5;
inline constexpr uint8_t var_name = 1 << 6;
}  // namespace spalte

// Locator of a definition row: finds the same row again after the database was closed and reopened,
// and tells whether the row there is still the one that was loaded (same machine_type, var_name and
// offset_or_bitno) and which of its columns the control changed since.
struct Lesezeichen {
  int64_t rowid = 0;
  std::optional<std::string> machine_type;  // as loaded (nullopt: the column was null)
  std::optional<std::string> var_name;
  // Columns whose stored value could not be read by the load. The record's field then holds an older
  // value: it is written back only once it was changed, and a record whose var_name or offset_or_bitno
  // is unknown is never found by a lookup.
  uint8_t unlesbar = 0;
  // The record's fields right after the load (or the last save), to tell a changed field from an
  // untouched one, and the row's loaded key number.
  double abs_max = 0;
  double abs_min = 0;
  double Max = 0;
  double Min = 0;
  int16_t offset_or_bitno = 0;
  int16_t Pass = 0;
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
