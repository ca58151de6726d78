#pragma once
// Sparkplug B 3.0 payloads and topics (the schema in sparkplug_b.proto).
//
// Topics: "spBv1.0/<group>/<type>/<node>" for the node's own messages (NBIRTH, NDEATH, NDATA, NCMD) and
// "spBv1.0/<group>/<type>/<node>/<device>" for a device's (DBIRTH, DDEATH, DDATA, DCMD). Group, node and
// device ids are single topic levels: no "/", "+", "#" and not empty.
//
// A metric value is null, a boolean, a whole number, a double or a text; the datatype says how it is
// carried (Int8..Int32, UInt8..UInt32 in int_value; Int64, UInt64, DateTime in long_value; Float; Double;
// Boolean; String, Text, UUID in string_value). Decoding refuses what this runtime cannot read with a
// message that names the metric, never by crashing: a payload that is no protobuf message, a metric
// whose value field does not fit its datatype, a property set whose keys and values differ in number.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvaric::runtime::plant {

inline constexpr const char* kSparkplugNamespace = "spBv1.0";

// DataType numbers of Sparkplug B.
enum class DataType : uint32_t {
  Unknown = 0,
  Int8 = 1,
  Int16 = 2,
  Int32 = 3,
  Int64 = 4,
  UInt8 = 5,
  UInt16 = 6,
  UInt32 = 7,
  UInt64 = 8,
  Float = 9,
  Double = 10,
  Boolean = 11,
  String = 12,
  DateTime = 13,
  Text = 14,
  UUID = 15,
};

using MetricValue = std::variant<std::monostate, bool, int64_t, double, std::string>;

struct Property {
  std::string key;
  DataType type = DataType::String;
  MetricValue value;
  bool operator==(const Property&) const = default;
};

struct Metric {
  std::string name;
  DataType type = DataType::Unknown;
  MetricValue value;  // monostate: null
  std::optional<uint64_t> timestamp;
  std::vector<Property> properties;
  bool operator==(const Metric&) const = default;
};

struct Payload {
  uint64_t timestamp = 0;
  std::optional<uint64_t> seq;  // absent in NDEATH
  std::vector<Metric> metrics;
  bool operator==(const Payload&) const = default;
};

class PayloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Encode(const Payload& payload);
// Throws PayloadError.
Payload Decode(std::string_view bytes);

// A topic level of the namespace: not empty, no "/", "+" or "#".
bool IsTopicLevel(std::string_view id);
std::string NodeTopic(const std::string& group, const std::string& type, const std::string& node);
std::string DeviceTopic(const std::string& group, const std::string& type, const std::string& node,
                        const std::string& device);

// The metric's value as a number (a boolean as 0 or 1); nullopt for null and text.
std::optional<double> NumberOf(const MetricValue& value);

}  // namespace tolvaric::runtime::plant
