#pragma once
// A snapshot file of the state folder that proves itself: one JSON object whose last member "check" holds
// the CRC-32 (8 lower-case hex digits) of every byte of the file in front of that member:
//   {"format":...,"variables":{...},"check":"1a2b3c4d"}\n
// A reader that does not know the member ignores it, so the file stays plain JSON for older readers.
// A snapshot of an earlier release has no "check" member: it is read unchecked (its caller decides what
// else it must hold and writes it anew); any other file with a "check" member that is not exactly the
// trailer above, or whose checksum differs, is damaged.
#include <string>

#include "runtime/VariantJson.h"

namespace tolvaric::runtime {

// The file text of `object` (a JSON object without a member "check"), with its check.
std::string SealedSnapshot(const Json& object);

struct OpenedSnapshot {
  Json object;           // without the member "check"
  bool checked = false;  // false: a snapshot of an earlier release, without check
};

// Parses a snapshot's text (nested at most kJsonDepthMax levels). Throws std::invalid_argument naming the
// damage: no JSON object, nested too deep, a check that is not the last member or does not match.
OpenedSnapshot OpenSnapshot(const std::string& text);

}  // namespace tolvaric::runtime
