#pragma once
// Where a machine linked through an MQTT broker keeps its preset variables (section [MQTT.<T>] of
// Runtime.ini), and how a variable's value becomes a payload and back.
//
//   [MQTT.Press2]
//   Broker=mqtt://127.0.0.1:1883          the broker keys of runtime/mqtt/BrokerSettings.h
//   Status=press2/status                  the machine's status topic: "online", or its Last Will "offline"
//   MaxAge=0                              ms; a value not heard for longer is unknown (0: no limit)
//   MaxPayload=65536                      bytes; a larger payload is refused
//   schalter1.Read=press2/state/sw1       a topic: the payload is the value as plain text
//   schalter1.Write=press2/set/sw1
//   input.Read=press2/state /input        a topic and a JSON pointer: the value is that field of a JSON
//   input.Write=press2/set/input/{i}      object; {i} in the topic or the pointer: one per block element
//
// Keys: schalter1, schalter2, schalter21, schalter22, input, input2, output, output2, aender, each with
// .Read and (not the output blocks, which the control never writes) .Write. schalter1, schalter2, input,
// output and aender are needed; the second page group (schalter21, schalter22, input2, output2) is there
// as a whole or not at all.
//
// Payloads: a switch word is a whole number of 32 bits, the change flag one of 16 bits, a block element
// one of the block element type (int16, int32 or a number). A block without {i} is a JSON array of its 64
// elements (the payload itself, or the field the pointer names). Plain text is the number in decimal,
// blanks around it allowed; in JSON a number (a whole one for an integer type). Anything else, and a
// number the type cannot hold (40000 for the flag, 1.5 for a switch word), is no value: the read fails
// with the reason, nothing is written from it.
//
// A write publishes the value on the write topic: plain, or as a JSON object holding only that field
// (pointer /zone1/set: {"zone1":{"set":5}}). Writes are never retained: a command left on the broker
// would be taken again by a machine that restarts.
#include <optional>
#include <string>
#include <vector>

#include "runtime/mqtt/BrokerSettings.h"
#include "support/Variant.h"

namespace tolvaric::runtime {

// One topic of a variable: where it is read from or written to.
struct MqttEndpoint {
  std::string topic;    // may hold {i}
  std::string pointer;  // JSON pointer ("" = plain payload); may hold {i}
  int line = 0;         // of its key; 0 = not given

  bool given() const { return line != 0; }
  bool per_element() const;  // {i} in the topic or the pointer
  // With {i} replaced by the element number.
  std::string TopicOf(int element) const;
  std::string PointerOf(int element) const;
};

struct MqttVariable {
  MqttEndpoint read, write;
  bool mapped() const { return read.given(); }
};

struct MqttMachine {
  BrokerSettings broker;
  std::string status_topic;  // "" = the broker connection alone decides what is known
  int max_age_ms = 0;        // 0 = no limit
  int max_payload = 65536;
  // By the keys of kModbusAreaKeys' order: schalter1, schalter2, schalter21, schalter22, input, input2,
  // output, output2, aender.
  MqttVariable variables[9];
  int line = 0;  // of the section header
};

inline constexpr const char* kMqttKeys[] = {"schalter1", "schalter2", "schalter21", "schalter22", "input",
                                            "input2",    "output",    "output2",    "aender"};
inline constexpr int kMqttFlag = 8;

// Index of a key of kMqttKeys (lower case), -1 for another.
int MqttKeyIndex(const std::string& key);
inline bool IsMqttBlock(int index) {
  return index >= 4 && index <= 7;
}

// One key=value of an [MQTT.<T>] section; `key` is lower case. Returns the problem ("" when taken).
std::string ReadMqttEntry(MqttMachine& machine, const std::string& key, const std::string& value, int line);

struct MqttProblem {
  int line;
  std::string key;  // "Broker", "input.Write", ... ("" for the section)
  std::string problem;
};
// The first problem of a complete section.
std::optional<MqttProblem> CheckMqttMachine(const MqttMachine& machine);

// The kind of value a variable's payload carries.
enum class MqttValueType { Int16, Int32, Double };
MqttValueType ElementValueType(VarTyp block_element_type);

// A number of the payload (plain text or a JSON field); nullopt with `problem` set when there is none
// the type can hold.
std::optional<double> DecodeNumber(const std::string& text, MqttValueType type, std::string& problem);
// Why `value` is no number of `type` ("" = it is one).
std::string NumberProblem(double value, MqttValueType type);
// The field of a parsed payload at `pointer` as a number or (a block without {i}) 64 numbers.
// Throws nothing; `problem` says what is wrong.
struct MqttDecoded {
  std::vector<double> numbers;  // one, or a block's 64
};
std::optional<MqttDecoded> DecodePayload(const std::string& payload, const std::string& pointer,
                                         bool whole_block, MqttValueType type, std::string& problem);
// The payload of a write of `numbers` (one, or a block's 64) at `pointer`.
std::string EncodePayload(const std::vector<double>& numbers, const std::string& pointer, bool whole_block,
                          MqttValueType type);

// "press2/state /input" as the settings file writes an endpoint.
std::string EndpointText(const MqttEndpoint& endpoint);

}  // namespace tolvaric::runtime
