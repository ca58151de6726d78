/*
 * Converts Payload structs to Sparkplug B protobuf bytes and back, and builds the topic strings.
 * Encode and Decode walk the metrics and their properties and leave each value to Put or Take,
 * which are templates because metrics and property values are different protobuf classes with
 * like-named accessors. The declared datatype decides which wire field is used, and a value that
 * does not match it raises PayloadError in both directions. IntField and FromIntField must agree
 * on the width of each type, or negative numbers would not survive the trip.
 */
#include "runtime/plant/Sparkplug.h"

#include "sparkplug_b.pb.h"

namespace tolvaric::runtime::plant {
namespace {

namespace pb = tolvaric::sparkplug;

bool InInt(DataType t) {
  switch (t) {
    case DataType::Int8:
    case DataType::Int16:
    case DataType::Int32:
    case DataType::UInt8:
    case DataType::UInt16:
    case DataType::UInt32:
      return true;
    default:
      return false;
  }
}
bool InLong(DataType t) {
  return t == DataType::Int64 || t == DataType::UInt64 || t == DataType::DateTime;
}
bool InString(DataType t) {
  return t == DataType::String || t == DataType::Text || t == DataType::UUID;
}

// A signed number as the unsigned wire field carries it (two's complement in the field's width).
uint32_t IntField(DataType t, int64_t v) {
  switch (t) {
    case DataType::Int8:
      // The step through uint8_t keeps the upper bits zero: -5 becomes 251, whereas a direct cast
      // to uint32_t would give 4294967291.
      return static_cast<uint32_t>(static_cast<uint8_t>(static_cast<int8_t>(v)));
    case DataType::Int16:
      return static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(v)));
    default:
      return static_cast<uint32_t>(v);
  }
}
int64_t FromIntField(DataType t, uint32_t v) {
  switch (t) {
    case DataType::Int8:
      // Only the low 8 bits count, so -5 is recovered from 251 and equally from a sender's
      // sign-extended 4294967291.
      return static_cast<int8_t>(static_cast<uint8_t>(v));
    case DataType::Int16:
      return static_cast<int16_t>(static_cast<uint16_t>(v));
    case DataType::Int32:
      return static_cast<int32_t>(v);
    default:
      // Unsigned types widen without a sign, so 4000000000 stays positive in the int64_t.
      return v;
  }
}

// Writes one value into the field that its datatype calls for. Null is handled first and therefore
// goes with any datatype. Otherwise the variant must hold exactly the matching alternative: an
// int64_t given for a Double is refused, not converted. The text in what serves only the error
// message.
template <class Out>
void Put(Out& out, DataType t, const MetricValue& value, const std::string& what) {
  if (std::holds_alternative<std::monostate>(value)) {
    out.set_is_null(true);
    return;
  }
  if (t == DataType::Boolean && std::holds_alternative<bool>(value)) {
    out.set_boolean_value(std::get<bool>(value));
  } else if (t == DataType::Double && std::holds_alternative<double>(value)) {
    out.set_double_value(std::get<double>(value));
  } else if (t == DataType::Float && std::holds_alternative<double>(value)) {
    // Narrowing to float can change the number: 1.5 reads back exactly, 221.3 does not.
    out.set_float_value(static_cast<float>(std::get<double>(value)));
  } else if (InInt(t) && std::holds_alternative<int64_t>(value)) {
    out.set_int_value(IntField(t, std::get<int64_t>(value)));
  } else if (InLong(t) && std::holds_alternative<int64_t>(value)) {
    out.set_long_value(static_cast<uint64_t>(std::get<int64_t>(value)));
  } else if (InString(t) && std::holds_alternative<std::string>(value)) {
    out.set_string_value(std::get<std::string>(value));
  } else {
    throw PayloadError(what + ": the value does not fit datatype " +
                       std::to_string(static_cast<uint32_t>(t)));
  }
}

// The counterpart of Put. An explicit null wins before the datatype or the value field is looked
// at; after that the field that is set must be the one the datatype demands, so a metric with
// neither a null flag nor a value is refused as a mismatch.
template <class In>
MetricValue Take(const In& in, DataType t, bool is_null, const std::string& what) {
  if (is_null) return std::monostate{};
  using Case = typename In::ValueCase;
  const auto c = in.value_case();
  auto mismatch = [&] {
    return PayloadError(what + ": its value does not fit its datatype " +
                        std::to_string(static_cast<uint32_t>(t)));
  };
  if (t == DataType::Boolean) {
    if (c != Case::kBooleanValue) throw mismatch();
    return in.boolean_value();
  }
  if (t == DataType::Double) {
    if (c != Case::kDoubleValue) throw mismatch();
    return in.double_value();
  }
  if (t == DataType::Float) {
    if (c != Case::kFloatValue) throw mismatch();
    return static_cast<double>(in.float_value());
  }
  if (InInt(t)) {
    if (c != Case::kIntValue) throw mismatch();
    return FromIntField(t, in.int_value());
  }
  if (InLong(t)) {
    if (c != Case::kLongValue) throw mismatch();
    return static_cast<int64_t>(in.long_value());
  }
  if (InString(t)) {
    if (c != Case::kStringValue) throw mismatch();
    return in.string_value();
  }
  // Reached for Unknown and for numbers outside the DataType enum, because Decode casts the wire
  // number without checking it.
  throw PayloadError(what + ": datatype " + std::to_string(static_cast<uint32_t>(t)) + " is not read here");
}

}  // namespace

std::string Encode(const Payload& payload) {
  pb::Payload p;
  p.set_timestamp(payload.timestamp);
  // Written only when present, since 0 is a real sequence number and the reader must be able to
  // tell it from an absent one.
  if (payload.seq) p.set_seq(*payload.seq);
  for (const Metric& m : payload.metrics) {
    pb::Payload::Metric* out = p.add_metrics();
    out->set_name(m.name);
    out->set_datatype(static_cast<uint32_t>(m.type));
    if (m.timestamp) out->set_timestamp(*m.timestamp);
    Put(*out, m.type, m.value, "metric '" + m.name + "'");
    if (!m.properties.empty()) {
      pb::Payload::PropertySet* set = out->mutable_properties();
      for (const Property& prop : m.properties) {
        // Keys and values are parallel lists matched by index, so each key must be followed by
        // exactly one value.
        set->add_keys(prop.key);
        pb::Payload::PropertyValue* v = set->add_values();
        v->set_type(static_cast<uint32_t>(prop.type));
        Put(*v, prop.type, prop.value, "property '" + prop.key + "' of metric '" + m.name + "'");
      }
    }
  }
  return p.SerializeAsString();
}

Payload Decode(std::string_view bytes) {
  pb::Payload p;
  // A false result means the bytes do not parse as the protobuf message; p is not used after that.
  if (!p.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    throw PayloadError("the payload is no Sparkplug B message");
  Payload out;
  out.timestamp = p.timestamp();
  if (p.has_seq()) out.seq = p.seq();
  for (int i = 0; i < p.metrics_size(); ++i) {
    const pb::Payload::Metric& in = p.metrics(i);
    Metric m;
    m.name = in.name();
    // A metric without a name is identified by its position counted from 1, so the first one is
    // "metric 1".
    const std::string what = in.has_name() ? "metric '" + m.name + "'" : "metric " + std::to_string(i + 1);
    if (!in.has_name()) throw PayloadError(what + " has no name (aliases are not used by this runtime)");
    m.type = static_cast<DataType>(in.datatype());
    if (in.has_timestamp()) m.timestamp = in.timestamp();
    m.value = Take(in, m.type, in.is_null(), what);
    if (in.has_properties()) {
      const auto& set = in.properties();
      // Must be checked before the loop, which counts by keys and uses the same index for the
      // values.
      if (set.keys_size() != set.values_size())
        throw PayloadError(what + ": its properties have " + std::to_string(set.keys_size()) + " keys and " +
                           std::to_string(set.values_size()) + " values");
      for (int k = 0; k < set.keys_size(); ++k) {
        const auto& v = set.values(k);
        Property prop{set.keys(k), static_cast<DataType>(v.type()), {}};
        prop.value = Take(v, prop.type, v.is_null(), what + ", property '" + prop.key + "'");
        m.properties.push_back(std::move(prop));
      }
    }
    out.metrics.push_back(std::move(m));
  }
  return out;
}

// A '/' inside an id would add a level and shift the ones after it, while '+' and '#' are MQTT
// wildcards and may not occur in a topic that is published to.
bool IsTopicLevel(std::string_view id) {
  return !id.empty() && id.find_first_of("/+#") == std::string_view::npos;
}

// Joins the parts as they come, so the ids have to satisfy IsTopicLevel beforehand. "hall1",
// "NBIRTH" and "line3" give "spBv1.0/hall1/NBIRTH/line3".
std::string NodeTopic(const std::string& group, const std::string& type, const std::string& node) {
  return std::string(kSparkplugNamespace) + "/" + group + "/" + type + "/" + node;
}

std::string DeviceTopic(const std::string& group, const std::string& type, const std::string& node,
                        const std::string& device) {
  return NodeTopic(group, type, node) + "/" + device;
}

std::optional<double> NumberOf(const MetricValue& value) {
  if (auto b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
  // Whole numbers beyond 2^53 may be rounded, because a double cannot represent all of them.
  if (auto i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&value)) return *d;
  return std::nullopt;
}

}  // namespace tolvaric::runtime::plant
