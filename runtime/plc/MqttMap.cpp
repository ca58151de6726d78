/*
 * Turns configuration entries into a mapping between nine PLC variables and MQTT topics, and
 * converts numbers to and from the payloads on them. ReadMqttEntry checks one key and value at a
 * time and stores it in the MqttMachine; CheckMqttMachine then judges what only shows once the
 * entries are in, such as missing partners and topics used in both directions. DecodePayload and
 * EncodePayload keep no state and treat a payload as plain text or as JSON, depending on the
 * pointer and on whether a whole block is meant. Problems come back as text, with the empty string
 * or an empty optional standing for success in the checks.
 */
#include "runtime/plc/MqttMap.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "runtime/Settings.h"
#include "runtime/TextTools.h"

namespace tolvaric::runtime {
namespace {

using MqttJson = nlohmann::json;
constexpr const char* kElement = "{i}";

// Fills in the first {i} only, which is enough because ReadMqttEntry refuses a second one. Text
// without {i} comes back unchanged.
std::string Replace(std::string text, int element) {
  size_t at = text.find(kElement);
  if (at != std::string::npos) text.replace(at, 3, std::to_string(element));
  return text;
}

std::optional<long long> WholeNumber(const std::string& text) {
  // Ten characters at most keep the value far inside long long, so the parse cannot overflow.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be used up: "500ms" stops at the 'm' and is refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The problem of a topic the runtime publishes to or subscribes ("" = fine).
std::string TopicProblem(const std::string& topic) {
  if (topic.empty()) return "a topic is needed";
  if (topic.size() > 1024) return "a topic of at most 1024 characters";
  if (topic.find_first_of("+#") != std::string::npos) return "no wildcard (+, #) in '" + topic + "'";
  if (topic.find('\0') != std::string::npos) return "no NUL character in a topic";
  size_t first = topic.find(kElement);
  if (first != std::string::npos && topic.find(kElement, first + 1) != std::string::npos)
    return "{i} at most once";
  return "";
}

// A double gets the shortest text that reads back as the same value. For the integer types the
// cast drops any fraction and needs a value within long long, so range and wholeness have to be
// settled beforehand.
std::string Number(double value, MqttValueType type) {
  char buffer[64];
  auto result = type == MqttValueType::Double
                    ? std::to_chars(buffer, buffer + sizeof buffer, value)
                    : std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
  return std::string(buffer, result.ptr);
}

// The integer types are stored as JSON integers, so that 5 is dumped as 5 and not as 5.0.
MqttJson JsonNumber(double value, MqttValueType type) {
  if (type == MqttValueType::Double) return MqttJson(value);
  return MqttJson(static_cast<long long>(value));
}

std::optional<double> Fits(double d, MqttValueType type, std::string& problem, const std::string& shown) {
  // Has to come before the early return for Double, which would otherwise let NaN and infinity
  // through.
  if (!std::isfinite(d)) {
    problem = "'" + shown + "' is no finite number";
    return std::nullopt;
  }
  if (type == MqttValueType::Double) return d;
  if (d != std::floor(d)) {
    problem = "'" + shown + "' is no whole number";
    return std::nullopt;
  }
  // Both bounds are inclusive: for Int16, 32767 passes and 32768 is refused.
  const double lo = type == MqttValueType::Int16 ? -32768.0 : -2147483648.0;
  const double hi = type == MqttValueType::Int16 ? 32767.0 : 2147483647.0;
  if (d < lo || d > hi) {
    problem =
        "'" + shown + "' is outside " + (type == MqttValueType::Int16 ? "-32768..32767" : "the 32-bit range");
    return std::nullopt;
  }
  return d;
}

std::string Shortened(const std::string& text) {
  std::string s = text.size() > 40 ? text.substr(0, 40) + "..." : text;
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
  // there and turn into '?' as well.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return s;
}

std::optional<double> FromJson(const MqttJson& j, MqttValueType type, std::string& problem) {
  // No conversion from other JSON types: the string "5" and the value true are refused too.
  if (!j.is_number()) {
    problem = "the field holds " + Shortened(j.dump()) + ", no number";
    return std::nullopt;
  }
  return Fits(j.get<double>(), type, problem, Shortened(j.dump()));
}

}  // namespace

bool MqttEndpoint::per_element() const {
  return topic.find(kElement) != std::string::npos || pointer.find(kElement) != std::string::npos;
}
std::string MqttEndpoint::TopicOf(int element) const {
  return Replace(topic, element);
}
std::string MqttEndpoint::PointerOf(int element) const {
  return Replace(pointer, element);
}

std::string EndpointText(const MqttEndpoint& e) {
  return e.pointer.empty() ? e.topic : e.topic + " " + e.pointer;
}

// The position found here also indexes MqttMachine::variables, so the order of kMqttKeys must
// match the fixed indexes used in this code.
int MqttKeyIndex(const std::string& key) {
  for (int i = 0; i < 9; ++i)
    if (key == kMqttKeys[i]) return i;
  return -1;
}

MqttValueType ElementValueType(VarTyp t) {
  return t == VarTyp::Integer ? MqttValueType::Int16
         : t == VarTyp::Long  ? MqttValueType::Int32
                              : MqttValueType::Double;
}

// Returns "" when the entry was taken, otherwise the problem text. Status, limits and endpoints
// are assigned only after their checks, so a refused value leaves the earlier setting in place,
// while a valid repeat of a key replaces it. Keys are compared exactly, in lower case.
std::string ReadMqttEntry(MqttMachine& m, const std::string& key, const std::string& value, int line) {
  if (IsBrokerKey(key)) return ReadBrokerEntry(m.broker, key, value);
  if (key == "status") {
    std::string p = TopicProblem(value);
    if (!p.empty()) return p;
    if (value.find(kElement) != std::string::npos) return "no {i} in the status topic";
    m.status_topic = value;
    return "";
  }
  if (key == "maxage" || key == "maxpayload") {
    auto n = WholeNumber(value);
    if (key == "maxage") {
      if (!n || *n < 0 || *n > 86400000)
        return "expected milliseconds from 0 (no limit) to 86400000, not '" + value + "'";
      m.max_age_ms = static_cast<int>(*n);
    } else {
      // The shift binds tighter than the comparison, so the limit is 16 * 1048576 = 16777216.
      if (!n || *n < 16 || *n > 16 << 20) return "expected bytes from 16 to 16777216, not '" + value + "'";
      m.max_payload = static_cast<int>(*n);
    }
    return "";
  }
  // Splits at the last dot: "schalter1.read" gives the variable "schalter1" and the side "read".
  // Without a dot the index stays -1 and the key counts as unknown.
  size_t dot = key.rfind('.');
  int index = dot == std::string::npos ? -1 : MqttKeyIndex(key.substr(0, dot));
  std::string side = dot == std::string::npos ? "" : key.substr(dot + 1);
  if (index < 0 || (side != "read" && side != "write"))
    return "unknown key (known: the broker keys, Status, MaxAge, MaxPayload, and schalter1 .. aender with "
           ".Read "
           "or .Write)";
  if (side == "write" && (index == 6 || index == 7)) return "the control never writes an output block";
  std::string topic = value, pointer;
  // The first blank or tab ends the topic: "plant/in /data/{i}" gives the topic "plant/in" and the
  // pointer "/data/{i}". A topic can therefore hold no blank itself.
  size_t blank = value.find_first_of(" \t");
  if (blank != std::string::npos) {
    topic = value.substr(0, blank);
    pointer = Trim(value.substr(blank));
    if (pointer.empty() || pointer[0] != '/')
      return "expected a topic and, after a blank, a JSON pointer starting with '/', not '" + value + "'";
    try {
      // Built only for its exception, so that a bad escape is reported with the entry rather than
      // thrown later, when a payload is decoded or encoded.
      MqttJson::json_pointer check(Replace(pointer, 0));
    } catch (const MqttJson::exception&) {
      return "'" + pointer + "' is no JSON pointer (a '~' must be followed by 0 or 1)";
    }
  }
  std::string p = TopicProblem(topic);
  if (!p.empty()) return p;
  bool in_topic = topic.find(kElement) != std::string::npos;
  bool in_pointer = pointer.find(kElement) != std::string::npos;
  if (in_topic && in_pointer) return "{i} in the topic or in the pointer, not in both";
  // First and last position differ only if {i} occurs twice; with none, both are npos and equal.
  if (pointer.find(kElement) != pointer.rfind(kElement)) return "{i} at most once";
  if ((in_topic || in_pointer) && !IsMqttBlock(index)) return "{i} (a block element) only for a block";
  MqttEndpoint& e = side == "read" ? m.variables[index].read : m.variables[index].write;
  e.topic = topic;
  e.pointer = pointer;
  e.line = line;
  return "";
}

// Returns the first problem found, or nothing. A missing key has no line of its own, so it is
// reported at the machine's line or, when only its partner is given, at the partner's line.
std::optional<MqttProblem> CheckMqttMachine(const MqttMachine& m) {
  if (auto b = CheckBrokerSettings(m.broker)) return MqttProblem{m.line, b->key, b->problem};
  // These five are needed in every mapping; the other four form the optional group checked further
  // down.
  for (int i : {0, 1, 4, 6, 8})
    if (!m.variables[i].read.given())
      return MqttProblem{m.line, std::string(kMqttKeys[i]) + ".Read", "key missing"};
  for (int i = 0; i < 9; ++i) {
    const MqttVariable& v = m.variables[i];
    // The output blocks are only read, so they have no write partner to ask for.
    if (i == 6 || i == 7) continue;
    if (v.read.given() && !v.write.given())
      return MqttProblem{v.read.line, std::string(kMqttKeys[i]) + ".Write",
                         "key missing (the control writes it)"};
    if (v.write.given() && !v.read.given())
      return MqttProblem{v.write.line, std::string(kMqttKeys[i]) + ".Read", "key missing"};
  }
  const int group2[] = {2, 3, 5, 7};
  int mapped2 = 0;
  for (int i : group2) mapped2 += m.variables[i].mapped();
  // None or all four may be mapped. With only 2 and 3 mapped the count is 2, and the first gap, 5,
  // is reported.
  if (mapped2 != 0 && mapped2 != 4)
    for (int i : group2)
      if (!m.variables[i].mapped())
        return MqttProblem{
            m.line, std::string(kMqttKeys[i]) + ".Read",
            "key missing (schalter21, schalter22, input2 and output2 go together, for pages 3 and 4)"};
  // A topic the machine reads commands from is not one it publishes its state on: the link would take its
  // own command for the machine's answer.
  for (int i = 0; i < 9; ++i) {
    const MqttEndpoint& w = m.variables[i].write;
    if (!w.given()) continue;
    if (w.topic == m.status_topic)
      return MqttProblem{w.line, std::string(kMqttKeys[i]) + ".Write", "is the status topic"};
    for (int j = 0; j < 9; ++j) {
      const MqttEndpoint& r = m.variables[j].read;
      // Only topics are compared, not pointers: reading "t /a" and writing "t /b" still clash. The
      // loop covers the variable's own read topic as well.
      if (r.given() && r.topic == w.topic)
        return MqttProblem{w.line, std::string(kMqttKeys[i]) + ".Write",
                           "is the read topic of " + std::string(kMqttKeys[j]) +
                               ": the machine's state and the commands to it need topics of their own"};
    }
  }
  return std::nullopt;
}

std::string NumberProblem(double value, MqttValueType type) {
  std::string problem;
  // Only the problem text matters here. The value is shown as a double even for integer types, so
  // that 1.5 appears as 1.5 and not cut to 1.
  Fits(value, type, problem, Number(value, MqttValueType::Double));
  return problem;
}

std::optional<double> DecodeNumber(const std::string& text, MqttValueType type, std::string& problem) {
  std::string t = Trim(text);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  // Blanks in front of the line end, as in "5 \r\n", can become the tail only once the line end is
  // gone, hence the second trim.
  t = Trim(t);
  double d = 0;
  const char* begin = t.data();
  // std::from_chars accepts a minus sign but no plus, so a leading plus is stepped over.
  if (!t.empty() && t[0] == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, t.data() + t.size(), d);
  // An out-of-range number such as "1e999" is still consumed to its end, so it passes this test
  // and gets its own message below. "1,5" stops at the comma and fails here.
  if (t.empty() || ec == std::errc::invalid_argument || end != t.data() + t.size()) {
    problem = "'" + Shortened(text) + "' is no number";
    return std::nullopt;
  }
  if (ec == std::errc::result_out_of_range) {
    problem = "'" + Shortened(text) + "' is outside the range of a number";
    return std::nullopt;
  }
  // std::from_chars also reads "inf" and "nan"; Fits turns them away.
  return Fits(d, type, problem, Shortened(t));
}

// Gives one number, or exactly kBlockLength numbers for a whole block; a single bad element fails
// the entire block. The pointer is used as it stands, so {i} must have been replaced before, as
// PointerOf does.
std::optional<MqttDecoded> DecodePayload(const std::string& payload, const std::string& pointer,
                                         bool whole_block, MqttValueType type, std::string& problem) {
  MqttDecoded out;
  if (pointer.empty() && !whole_block) {
    auto n = DecodeNumber(payload, type, problem);
    if (!n) return std::nullopt;
    out.numbers.push_back(*n);
    return out;
  }
  // The false switches exceptions off: broken JSON yields a discarded value, tested next.
  MqttJson doc = MqttJson::parse(payload, nullptr, false);
  if (doc.is_discarded()) {
    problem = "the payload '" + Shortened(payload) + "' is no JSON";
    return std::nullopt;
  }
  const MqttJson* field = &doc;
  if (!pointer.empty()) {
    MqttJson::json_pointer p(pointer);
    // Asked first because at() throws when the field does not exist.
    if (!doc.contains(p)) {
      problem = "the payload has no field " + pointer;
      return std::nullopt;
    }
    field = &doc.at(p);
  }
  if (!whole_block) {
    auto n = FromJson(*field, type, problem);
    if (!n) return std::nullopt;
    out.numbers.push_back(*n);
    return out;
  }
  if (!field->is_array() || field->size() != static_cast<size_t>(kBlockLength)) {
    problem = "the block is no array of " + std::to_string(kBlockLength) + " numbers";
    return std::nullopt;
  }
  for (size_t i = 0; i < field->size(); ++i) {
    auto n = FromJson((*field)[i], type, problem);
    if (!n) {
      problem = "element " + std::to_string(i) + ": " + problem;
      return std::nullopt;
    }
    out.numbers.push_back(*n);
  }
  return out;
}

// The counterpart of DecodePayload, with the same choice between plain text and JSON. It does not
// check ranges: for an integer type 2.9 would go out as 2, so NumberProblem is the test to run
// beforehand. An empty list makes at(0) throw when a single number is wanted.
std::string EncodePayload(const std::vector<double>& numbers, const std::string& pointer, bool whole_block,
                          MqttValueType type) {
  if (pointer.empty() && !whole_block) return Number(numbers.at(0), type);
  MqttJson value;
  if (whole_block) {
    value = MqttJson::array();
    for (double d : numbers) value.push_back(JsonNumber(d, type));
  } else {
    value = JsonNumber(numbers.at(0), type);
  }
  // Objects all the way down, also for a numeric token: the machine gets only the field written.
  MqttJson::json_pointer p(pointer);
  // Wraps from the innermost token outwards: for "/a/b" and 5 the first round makes {"b":5}, the
  // second {"a":{"b":5}}. An empty pointer skips the loop and leaves the bare array.
  while (!p.empty()) {
    MqttJson level = MqttJson::object();
    level[p.back()] = std::move(value);
    value = std::move(level);
    p = p.parent_pointer();
  }
  return value.dump();
}

}  // namespace tolvaric::runtime
