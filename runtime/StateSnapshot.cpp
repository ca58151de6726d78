/*
 * Turns a JSON object into snapshot text that ends in a checksum, and back. SealedSnapshot puts
 * the checksum over the exact bytes in front of it, and OpenSnapshot recomputes it over the raw
 * text rather than over the parsed object, so formatting counts too.
 */
#include "runtime/StateSnapshot.h"

#include <stdexcept>

#include "runtime/StateFiles.h"

namespace tolvaric::runtime {
namespace {

constexpr std::string_view kCheckStart = ",\"check\":\"";
constexpr std::string_view kCheckEnd = "\"}\n";

}  // namespace

std::string SealedSnapshot(const Json& object) {
  // An empty object would leave a comma directly after the opening brace.
  if (!object.is_object() || object.empty() || object.contains("check"))
    throw std::invalid_argument("a snapshot is a JSON object with members and without \"check\"");
  std::string text = object.dump();
  text.pop_back();  // the closing brace: the check is the last member
  std::string crc = Crc32Hex(text);
  text.append(kCheckStart).append(crc).append(kCheckEnd);
  return text;
}

OpenedSnapshot OpenSnapshot(const std::string& text) {
  // Comes before the parse, so text nested too deep never reaches the parser.
  if (JsonNesting(text) > kJsonDepthMax)
    throw std::invalid_argument("nested deeper than " + std::to_string(kJsonDepthMax) + " levels");
  OpenedSnapshot s;
  try {
    s.object = Json::parse(text);
  } catch (const Json::exception& e) {
    throw std::invalid_argument(std::string("no JSON (") + e.what() + ")");
  }
  if (!s.object.is_object()) throw std::invalid_argument("no JSON object");
  if (!s.object.contains("check")) return s;
  // The trailer has 10 + 8 + 3 = 21 bytes: behind 6 bytes of content the text must be exactly 27
  // long. Even one extra blank at the end is refused.
  size_t at = text.rfind(kCheckStart);
  if (at == std::string::npos || text.size() != at + kCheckStart.size() + 8 + kCheckEnd.size() ||
      text.compare(text.size() - kCheckEnd.size(), kCheckEnd.size(), kCheckEnd) != 0)
    throw std::invalid_argument("its check is not the last member");
  if (text.compare(at + kCheckStart.size(), 8, Crc32Hex(std::string_view(text).substr(0, at))) != 0)
    throw std::invalid_argument("its check does not match its content");
  s.object.erase("check");
  s.checked = true;
  return s;
}

}  // namespace tolvaric::runtime
