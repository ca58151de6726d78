// One WebSocket text frame of a screen: either a message whose fields are of their kind and range, or the
// error to reply with; never an exception.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz/Scratch.h"
#include "runtime/web/ScreenMessages.h"

using namespace tolvaric;
using namespace tolvaric::runtime::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseScreenMessage(text);
  if (const auto* error = std::get_if<MessageError>(&parsed)) {
    if (error->error.empty()) fuzz::Broken("an error without a text");
    return 0;
  }
  if (size > kMaxMessageBytes) fuzz::Broken("a message beyond the size bound was taken");
  const ScreenMessage& m = std::get<ScreenMessage>(parsed);
  switch (m.kind) {
    case MessageKind::Press:
      if (m.child == "Wert"           ? m.index < 21 || m.index > 52
          : m.child == "Beschriftung" ? m.index < 1 || m.index > 32
          : m.child == "Schalter"     ? m.index < 1 || m.index > 16
                                      : true)
        fuzz::Broken("a press of no child of the control");
      break;
    case MessageKind::Key:
      if (m.index < 1 || m.index > 11) fuzz::Broken("a key beyond 1..11");
      break;
    case MessageKind::Definition:  // the definition input itself refuses a level beyond 0..5
      if (m.pass < INT16_MIN || m.pass > INT16_MAX) fuzz::Broken("an access level beyond 16 bits");
      if ((m.min && !std::isfinite(*m.min)) || (m.max && !std::isfinite(*m.max)))
        fuzz::Broken("a limit no number");
      break;
    default:
      break;
  }
  return 0;
}
