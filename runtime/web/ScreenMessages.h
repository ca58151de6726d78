#pragma once
// The messages a screen (browser) sends over its WebSocket, checked before anything acts on them: one
// JSON object with "t" naming the message, exactly the fields that message has (and an optional "id"
// echoed in an error reply), each of the right kind and range. The browser sends operator events only;
// nothing here names a variable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/VariantJson.h"

namespace tolvaric::runtime::web {

inline constexpr size_t kMaxMessageBytes = 4096;

enum class MessageKind {
  Press,  // child, index
  Key,    // index 1..11
  Mask,   // text (the keypad's entry)
  MaskCancel,
  Definition,  // min, max (optional), pass
  DefinitionCancel,
  MessageOk,         // number
  ConfirmAnswer,     // number, yes
  ChooseMachine,     // index
  ChooseLanguage,    // text
  ChooseResolution,  // index
  Ping,
  AckWarning,
  Login,  // user, password (a login on this screen)
  Logout,
  Recipe,  // child: the action ("list", "save", "compare", "load", "delete"), text: the name or the
           // list's filter, yes: save over an existing recipe
};

struct ScreenMessage {
  MessageKind kind = MessageKind::Ping;
  Json id;            // the message's "id" (null when it had none)
  std::string child;  // Press: "Wert", "Beschriftung", "Schalter"
  int index = 0;      // Press: the child's index; Key: key; ChooseMachine: machine; ChooseResolution: width
  std::string text;   // Mask: the entry; ChooseLanguage: the language; Login: the user
  std::string password;  // Login
  std::optional<double> min, max;
  int pass = 0;
  int64_t number = 0;  // MessageOk, ConfirmAnswer: the id of the box or question
  bool yes = false;
};

struct MessageError {
  std::string error;
  Json ref;  // the message's id when it had one
};

// Parses one text frame. Never throws: a malformed message gives the error to reply with.
std::variant<ScreenMessage, MessageError> ParseScreenMessage(std::string_view text);

}  // namespace tolvaric::runtime::web
