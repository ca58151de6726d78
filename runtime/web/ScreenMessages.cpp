/*
 * Turns one text frame from a browser into a ScreenMessage or into the error to send back.
 * ParseScreenMessage makes the checks common to all messages (length, JSON, object, "t"), notes
 * the id to echo, and hands the object to Parse. There each message name has a branch that builds
 * a Fields over the object: its constructor refuses stray keys, its getters check kind and range.
 * A failed check throws a Refusal, which ParseScreenMessage turns into a MessageError, so a
 * half-filled message never reaches the caller.
 */
#include "runtime/web/ScreenMessages.h"

#include <cmath>
#include <set>
#include <stdexcept>

namespace tolvaric::runtime::web {
namespace {

// A check that failed; its text goes to the browser word for word. The type is its own so that
// other exceptions can be told apart and get a prefix.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Building one is itself a check, so branches without fields of their own still do it. It keeps a
// reference to the JSON object, which must outlive it.
class Fields {
 public:
  Fields(const Json& j, const std::string& t, std::initializer_list<const char*> allowed) : j_(j), t_(t) {
    std::set<std::string> ok(allowed.begin(), allowed.end());
    // "t" and "id" are allowed in every message, so no branch lists them.
    ok.insert("t");
    ok.insert("id");
    for (const auto& [key, value] : j.items())
      if (!ok.count(key)) throw Refusal("unknown field '" + key + "' for message '" + t_ + "'");
  }
  // Tests presence only: a null counts as present here and fails later on its kind. The test must
  // come first, as a const lookup of a missing key is undefined in the JSON library.
  const Json& Need(const char* name) const {
    if (!j_.contains(name)) throw Refusal("message '" + t_ + "' needs the field '" + name + "'");
    return j_[name];
  }
  // Unlike Need, takes null as absent, so "min":null leaves the limit unset.
  bool Has(const char* name) const { return j_.contains(name) && !j_[name].is_null(); }
  std::string Text(const char* name, size_t max_length) const {
    const Json& v = Need(name);
    if (!v.is_string()) throw Refusal("field '" + std::string(name) + "' must be a string");
    std::string s = v.get<std::string>();
    // Counts UTF-8 bytes, not characters: "ß" uses two of them.
    if (s.size() > max_length)
      throw Refusal("field '" + std::string(name) + "' is longer than " + std::to_string(max_length) +
                    " bytes");
    return s;
  }
  double Number(const char* name) const {
    const Json& v = Need(name);
    if (!v.is_number() || !std::isfinite(v.get<double>()))
      throw Refusal("field '" + std::string(name) + "' must be a finite number");
    return v.get<double>();
  }
  // Goes through double, so 21.0 is taken as 21 and 21.5 is refused. The bounds used here are 32
  // bits at most, which a double holds exactly. The range is tested before the cast, since casting
  // a double that does not fit is undefined.
  int64_t Int(const char* name, int64_t lo, int64_t hi) const {
    double d = Number(name);
    if (d != std::trunc(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi))
      throw Refusal("field '" + std::string(name) + "' must be a whole number from " + std::to_string(lo) +
                    " to " + std::to_string(hi));
    return static_cast<int64_t>(d);
  }
  bool Flag(const char* name) const {
    const Json& v = Need(name);
    if (!v.is_boolean()) throw Refusal("field '" + std::string(name) + "' must be true or false");
    return v.get<bool>();
  }

 private:
  const Json& j_;
  std::string t_;
};

ScreenMessage Parse(const Json& j, const std::string& t) {
  ScreenMessage m;
  if (j.contains("id")) m.id = j["id"];
  if (t == "press") {
    Fields f(j, t, {"child", "index"});
    m.kind = MessageKind::Press;
    m.child = f.Text("child", 16);
    // "Wert" runs from 21 to 52 and "Beschriftung" from 1 to 32: value box n belongs to label n -
    // 20.
    if (m.child == "Wert")
      m.index = static_cast<int>(f.Int("index", 21, 52));
    else if (m.child == "Beschriftung")
      m.index = static_cast<int>(f.Int("index", 1, 32));
    else if (m.child == "Schalter")
      m.index = static_cast<int>(f.Int("index", 1, 16));
    else
      throw Refusal("field 'child' must be \"Wert\", \"Beschriftung\" or \"Schalter\"");
  } else if (t == "key") {
    Fields f(j, t, {"index"});
    m.kind = MessageKind::Key;
    m.index = static_cast<int>(f.Int("index", 1, 11));
  } else if (t == "mask") {
    Fields f(j, t, {"value"});
    m.kind = MessageKind::Mask;
    const Json& v = f.Need("value");
    // The entry may come as a number too; it is turned into text (7 becomes "7") so that later
    // code meets one form only.
    if (v.is_number()) {
      m.text = Dump(v);
    } else {
      m.text = f.Text("value", 64);
    }
  } else if (t == "mask_cancel") {
    Fields f(j, t, {});
    m.kind = MessageKind::MaskCancel;
  } else if (t == "definition") {
    Fields f(j, t, {"min", "max", "pass"});
    m.kind = MessageKind::Definition;
    if (f.Has("min")) m.min = f.Number("min");
    if (f.Has("max")) m.max = f.Number("max");
    m.pass = static_cast<int>(f.Int("pass", INT16_MIN, INT16_MAX));
  } else if (t == "definition_cancel") {
    Fields f(j, t, {});
    m.kind = MessageKind::DefinitionCancel;
  } else if (t == "message_ok") {
    Fields f(j, t, {});
    m.kind = MessageKind::MessageOk;
    // The common "id" doubles as the number of the box here, so it is required, and an error reply
    // echoes it as well.
    m.number = f.Int("id", 0, INT32_MAX);
  } else if (t == "confirm_answer") {
    Fields f(j, t, {"yes"});
    m.kind = MessageKind::ConfirmAnswer;
    m.number = f.Int("id", 0, INT32_MAX);
    m.yes = f.Flag("yes");
  } else if (t == "choose") {
    // All three keys are allowed below, so only this count refuses two choices at once. A key with
    // a null value counts too.
    int given = j.contains("machine") + j.contains("language") + j.contains("resolution");
    if (given != 1)
      throw Refusal("message 'choose' needs exactly one of 'machine', 'language', 'resolution'");
    Fields f(j, t, {"machine", "language", "resolution"});
    if (j.contains("machine")) {
      m.kind = MessageKind::ChooseMachine;
      m.index = static_cast<int>(f.Int("machine", 1, INT16_MAX));
    } else if (j.contains("language")) {
      m.kind = MessageKind::ChooseLanguage;
      m.text = f.Text("language", 32);
    } else {
      m.kind = MessageKind::ChooseResolution;
      m.index = static_cast<int>(f.Int("resolution", 800, 1280));
      // The range alone would let 900 through.
      if (m.index != 800 && m.index != 1024 && m.index != 1280)
        throw Refusal("field 'resolution' must be 800, 1024 or 1280");
    }
  } else if (t == "ping") {
    Fields f(j, t, {});
    m.kind = MessageKind::Ping;
  } else if (t == "ack_warning") {
    Fields f(j, t, {});
    m.kind = MessageKind::AckWarning;
  } else if (t == "login") {
    Fields f(j, t, {"user", "password"});
    m.kind = MessageKind::Login;
    m.text = f.Text("user", 64);
    m.password = f.Text("password", 256);
  } else if (t == "logout") {
    Fields f(j, t, {});
    m.kind = MessageKind::Logout;
  } else if (t == "recipe") {
    Fields f(j, t, {"action", "name", "filter", "overwrite"});
    m.kind = MessageKind::Recipe;
    m.child = f.Text("action", 16);
    if (m.child == "list") {
      m.text = f.Has("filter") ? f.Text("filter", 64) : "";
    } else if (m.child == "save" || m.child == "compare" || m.child == "load" || m.child == "delete") {
      m.text = f.Text("name", 256);
      // The flag is read for a save only; with the other named actions it is accepted but its
      // value is not even checked.
      m.yes = m.child == "save" && f.Has("overwrite") && f.Flag("overwrite");
    } else {
      throw Refusal("field 'action' must be \"list\", \"save\", \"compare\", \"load\" or \"delete\"");
    }
  } else {
    throw Refusal("unknown message '" + t + "'");
  }
  return m;
}

}  // namespace

std::variant<ScreenMessage, MessageError> ParseScreenMessage(std::string_view text) {
  // Before parsing, so that an overlong frame costs no parse.
  if (text.size() > kMaxMessageBytes)
    return MessageError{"message longer than " + std::to_string(kMaxMessageBytes) + " bytes", nullptr};
  // The last argument turns exceptions off: bad text gives a discarded value instead.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return MessageError{"malformed JSON", nullptr};
  if (!j.is_object()) return MessageError{"a message is a JSON object such as {\"t\":\"ping\"}", nullptr};
  Json ref = j.contains("id") ? j["id"] : Json(nullptr);
  // Only a whole number or a string is echoed; an id such as 1.5 or {} becomes null.
  if (!ref.is_null() && !ref.is_number_integer() && !ref.is_string()) ref = nullptr;
  if (!j.contains("t") || !j["t"].is_string()) return MessageError{"the message has no \"t\" string", ref};
  try {
    return Parse(j, j["t"].get<std::string>());
  } catch (const Refusal& e) {
    // Must stand before the general catch: a Refusal is a std::exception too and would get the
    // "malformed message" prefix there.
    return MessageError{e.what(), ref};
  } catch (const std::exception& e) {
    return MessageError{std::string("malformed message: ") + e.what(), ref};
  }
}

}  // namespace tolvaric::runtime::web
