/*
 * Turns the settings entries of one machine into register areas and converts values between the
 * control's variables and the registers of those areas. ReadModbusEntry takes the entries one at a
 * time, in whatever order they come; CheckModbusMachine then looks at what only the whole set
 * shows, such as missing keys and overlapping areas. EncodeArea and DecodeArea work on the
 * finished areas, one element after the other, and apply word order, scale and offset in opposite
 * directions. Problems in the settings come back as text, values that do not convert are thrown as
 * Fehler. Nothing is remembered between calls: all state is in the arguments.
 */
#include "runtime/plc/ModbusMap.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "runtime/Settings.h"
#include "runtime/TextTools.h"
#include "support/Fehler.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime {
namespace {

constexpr const char* kMapSource = "ModbusLink";

// The whole text must be digits with an optional minus: "12a", "+5", an empty text and a number
// too large for long long all give nullopt, so callers need only their own range check.
std::optional<long long> ParsedWholeNumber(const std::string& text) {
  std::string t = Trim(text);
  long long v = 0;
  if (t.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Splits at the colons and trims each part. Empty parts are kept, so that a doubled colon is
// refused later instead of shifting the parts after it.
std::vector<std::string> Parts(const std::string& value) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(value);
  while (std::getline(in, part, ':')) out.push_back(Trim(part));
  // getline yields no last part after a closing colon. Without this line "holding:1000:" would
  // pass as "holding:1000".
  if (!value.empty() && value.back() == ':') out.push_back("");
  return out;
}

std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Matches by prefix, so input2 and output2 count as blocks too.
bool IsBlockKey(const std::string& key) {
  return key.rfind("input", 0) == 0 || key.rfind("output", 0) == 0;
}

// Reads "table:address[:type][:order]" into `area`; returns the problem or "".
std::string ReadArea(RegisterArea& area, const std::string& key, const std::string& value) {
  // The whole value is lowered first, so "Holding:1000:FLOAT" is accepted; the problem texts quote
  // it in lower case as well.
  std::vector<std::string> parts = Parts(LowerCase(value));
  const bool block = IsBlockKey(key), flag = key == "aender";
  const char* form =
      block  ? "expected 'table:address:type[:order][:scale=S][:offset=O]' (holding|input, 0..65535, "
               "int16|int32|float)"
      : flag ? "expected 'table:address' (holding|input, 0..65535)"
             : "expected 'table:address[:order]' (holding|input, 0..65535, high-first|low-first)";
  if (parts.size() < 2) return form;
  if (parts[0] == "holding")
    area.table = RegisterTable::Holding;
  else if (parts[0] == "input")
    area.table = RegisterTable::Input;
  else
    return "unknown register table '" + parts[0] + "' (holding or input)";
  auto address = ParsedWholeNumber(parts[1]);
  if (!address || *address < 0 || *address > 65535)
    return "the address must be a whole number from 0 to 65535, not '" + parts[1] + "'";
  area.address = static_cast<int>(*address);
  size_t next = 2;
  if (block) {
    if (parts.size() < 3) return form;
    if (parts[2] == "int16")
      area.type = RegisterType::Int16;
    else if (parts[2] == "int32")
      area.type = RegisterType::Int32;
    else if (parts[2] == "float")
      area.type = RegisterType::Float32;
    else
      return "unknown register type '" + parts[2] + "' (int16, int32 or float)";
    // The length of a block is fixed and cannot be set in the entry.
    area.elements = kBlockLength;
    next = 3;
  } else {
    // Outside the blocks the type follows from the key: the flag is one register, a switch word is
    // a 32-bit value in two. DecodeArea relies on there being no third case for single elements.
    area.type = flag ? RegisterType::Int16 : RegisterType::Int32;
    area.elements = 1;
  }
  // The word order is optional and recognised by having no '='. In "holding:1000:float:scale=0.1"
  // this part is left for the option loop below. An order written after an option is refused
  // there.
  if (next < parts.size() && parts[next].find('=') == std::string::npos) {
    if (area.type == RegisterType::Int16) return "a word order applies to 32-bit values only";
    if (parts[next] == "high-first")
      area.order = WordOrder::HighFirst;
    else if (parts[next] == "low-first")
      area.order = WordOrder::LowFirst;
    else
      return "unknown word order '" + parts[next] + "' (high-first or low-first)";
    ++next;
  }
  // Only blocks take options. For other keys the loop does not run, and a part left over is caught
  // by the check after it.
  for (; block && next < parts.size(); ++next) {
    size_t eq = parts[next].find('=');
    if (eq == std::string::npos) return form;
    std::string name = Trim(parts[next].substr(0, eq)), number = Trim(parts[next].substr(eq + 1));
    double v = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    // from_chars also reads "inf" and "nan", hence the test for a finite number. Unlike strtod it
    // does not depend on the locale, so the decimal separator is always a point.
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(v))
      return "'" + name + "' needs a number, not '" + number + "'";
    if (name == "scale") {
      // Unscaled divides by the scale.
      if (v == 0) return "a scale of 0 would map every register to one value";
      area.scale = v;
    } else if (name == "offset") {
      area.offset = v;
    } else {
      return "unknown option '" + name + "' (scale or offset)";
    }
  }
  if (next < parts.size()) return form;
  // Set last, once every part was accepted; CheckModbusMachine takes this mark as the sign that
  // the key was given.
  area.mapped = true;
  return "";
}

// Stores the number only when it lies in lo..hi, both included; on a problem the target keeps its
// value.
std::string Milliseconds(int& target, const std::string& value, int lo, int hi) {
  auto n = ParsedWholeNumber(value);
  if (!n || *n < lo || *n > hi)
    return "expected milliseconds from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" +
           value + "'";
  target = static_cast<int>(*n);
  return "";
}

// Two registers of a 32-bit value in the area's word order.
void Split32(uint32_t bits, WordOrder order, uint16_t* out) {
  uint16_t high = static_cast<uint16_t>(bits >> 16), low = static_cast<uint16_t>(bits & 0xFFFF);
  out[0] = order == WordOrder::HighFirst ? high : low;
  out[1] = order == WordOrder::HighFirst ? low : high;
}

// The registers are widened before the shift, so the upper half stays unsigned. Registers 1 and 2
// give 65538 with the high word first and 131073 with the low word first.
uint32_t Join32(const uint16_t* in, WordOrder order) {
  uint32_t first = in[0], second = in[1];
  return order == WordOrder::HighFirst ? (first << 16) | second : (second << 16) | first;
}

// The shortest decimal that reads back as `f` in single precision, as a double.
double ShortestOfFloat(float f) {
  // Widening a float directly shows its rounding: 0.1f becomes 0.10000000149011612. Going through
  // its shortest text, "0.1", gives the double 0.1. NaN and infinity have no such decimal and pass
  // unchanged.
  if (!std::isfinite(f)) return f;
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, f);
  if (ec != std::errc()) return f;
  double d = f;
  std::from_chars(text, end, d);
  return d;
}

Fehler Overflow(const std::string& what) {
  return Fehler(fehlernummer::Ueberlauf, "Overflow (" + what + ")", kMapSource);
}

// Exact comparison is meant: only an area with exactly scale 1 and offset 0 skips the arithmetic,
// and EncodeElement sets just these values to end its recursion.
bool Scaled(const RegisterArea& a) {
  return a.scale != 1.0 || a.offset != 0.0;
}

// The register value of a scaled element; throws when it falls between two steps of an integer register.
double Unscaled(const RegisterArea& a, const Variant& value) {
  const double v = CDbl(value);
  const double raw = (v - a.offset) / a.scale;
  // A float register has no steps to miss, and a number that is not finite cannot be rounded to
  // one; both are left to the conversion in EncodeElement.
  if (a.type == RegisterType::Float32 || !std::isfinite(raw)) return raw;
  const double whole = std::nearbyint(raw);
  // Scaling the rounded step back must give the value again, within a tolerance for the division's
  // rounding error. With scale 0.1 the value 12.3 gives step 123 and passes; 12.34 gives 123.4,
  // rounds to 123, comes back as 12.3 and is refused rather than silently changed.
  if (std::fabs(whole * a.scale + a.offset - v) > 1e-9 * std::max(1.0, std::fabs(v)))
    throw Fehler(fehlernummer::Ueberlauf,
                 "Overflow (" + GrenzText(v).substr(v < 0 ? 0 : 1) +
                     " lies between two steps of the register (" + "scale " +
                     GrenzText(a.scale).substr(a.scale < 0 ? 0 : 1) + "))",
                 kMapSource);
  return whole;
}

// Writes one register for Int16 and two for the other types; `out` must have that room.
void EncodeElement(const RegisterArea& a, const Variant& value, uint16_t* out) {
  const RegisterType type = a.type;
  const WordOrder order = a.order;
  if (Scaled(a)) {
    RegisterArea plain = a;
    plain.scale = 1.0;
    plain.offset = 0.0;
    // The copy has neither scale nor offset, so the inner call goes straight to the switch with
    // the register's own number.
    return EncodeElement(plain, Variant(Unscaled(a, value)), out);
  }
  switch (type) {
    case RegisterType::Int16:
      // Negative numbers go out in two's complement: -1 is sent as 65535, and ElementNumber turns
      // it back through int16_t.
      out[0] = static_cast<uint16_t>(CInt(value));
      return;
    case RegisterType::Int32:
      Split32(static_cast<uint32_t>(CLng(value)), order, out);
      return;
    case RegisterType::Float32: {
      double d = CDbl(value);
      // A value the PLC gave as NaN or infinity goes back as it came; a finite one must fit a float.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        throw Overflow("beyond the range of a 32-bit float");
      // The range check has to come first, because converting a finite double outside the range of
      // float is undefined. Within the range the value is rounded to the nearest float.
      float f = static_cast<float>(d);
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      Split32(bits, order, out);
      return;
    }
  }
}

// The number as the registers hold it, before scale and offset. Integers are read as signed, so
// 65535 in an Int16 register is -1.
double ElementNumber(RegisterType type, WordOrder order, const uint16_t* in) {
  switch (type) {
    case RegisterType::Int16:
      return static_cast<int16_t>(in[0]);
    case RegisterType::Int32:
      return static_cast<int32_t>(Join32(in, order));
    case RegisterType::Float32: {
      uint32_t bits = Join32(in, order);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return ShortestOfFloat(f);
    }
  }
  return 0;
}

// The control's number of an element: scaled, then the shortest decimal that maps to the same register.
double ElementNumber(const RegisterArea& a, const uint16_t* in) {
  const double raw = ElementNumber(a.type, a.order, in);
  if (!Scaled(a) || !std::isfinite(raw)) return raw;
  // The product may carry binary noise: raw 3 with scale 0.1 gives 0.30000000000000004. The loop
  // below tries more and more digits until the decimal leads back to the raw number, here at once
  // with 0.3.
  const double exact = raw * a.scale + a.offset;
  // The result is cut to single precision before the shortest decimal is sought, since the
  // register held no more than that.
  if (a.type == RegisterType::Float32) return ShortestOfFloat(static_cast<float>(exact));
  char text[32];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, exact);
    double d = std::strtod(text, nullptr);
    if (std::nearbyint((d - a.offset) / a.scale) == raw) return d;
  }
  return exact;
}

// A block of Double takes every number, NaN and infinity included. For the whole-number types
// these are refused before rounding, and an element out of range is reported with its index and
// value instead of the bare conversion error.
Variant ElementValue(double number, VarTyp element_type, int index) {
  if (element_type == VarTyp::Double) return Variant(number);
  std::string element = "element " + std::to_string(index);
  if (!std::isfinite(number)) throw Overflow(element + " is no finite number; the block holds whole numbers");
  try {
    if (element_type == VarTyp::Integer) return Variant(RundeInt16(number));
    return Variant(RundeInt32(number));
  } catch (const Fehler&) {
    throw Overflow(element + ", " + GrenzText(number).substr(number < 0 ? 0 : 1) +
                   ", is beyond the range of the block's element type");
  }
}

}  // namespace

// Expects the key in lower case. Returns nullptr for a key that names no area, which
// ReadModbusEntry uses to go on to the other settings.
RegisterArea* AreaOfKey(ModbusMachine& m, const std::string& key) {
  for (int p = 0; p < 4; ++p)
    if (key == kSwitchWordKeys[p]) return &m.switch_words[p];
  if (key == "input") return &m.inputs[0];
  if (key == "input2") return &m.inputs[1];
  if (key == "output") return &m.outputs[0];
  if (key == "output2") return &m.outputs[1];
  if (key == "aender") return &m.flag;
  return nullptr;
}

const RegisterArea* AreaOfKey(const ModbusMachine& m, const std::string& key) {
  // The cast only lets both overloads share one table of keys: the other one changes nothing, and
  // the result is const again.
  return AreaOfKey(const_cast<ModbusMachine&>(m), key);
}

// Returns the problem, or "" when the entry was taken. A refused entry leaves the machine as it
// was.
std::string ReadModbusEntry(ModbusMachine& m, const std::string& key, const std::string& value, int line) {
  if (RegisterArea* area = AreaOfKey(m, key)) {
    // Read into a fresh area, so a failed entry leaves nothing half set and a repeated key
    // replaces the earlier one entirely, without inheriting its scale or offset.
    RegisterArea read;
    std::string problem = ReadArea(read, key, value);
    if (!problem.empty()) return problem;
    // Kept so that CheckModbusMachine can point at the entry after all lines have been read.
    read.line = line;
    *area = read;
    return "";
  }
  if (key == "host") {
    if (value.empty()) return "value missing";
    for (char c : value)
      if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@')
        return "'" + value + "' is no host name or address";
    m.host = value;
    return "";
  }
  if (key == "port") {
    auto n = ParsedWholeNumber(value);
    if (!n || *n < 1 || *n > 65535) return "expected a whole number from 1 to 65535, not '" + value + "'";
    m.port = static_cast<int>(*n);
    return "";
  }
  if (key == "unit") {
    // Unit identifiers of Modbus: 0..247, and 255 for a device that ignores the unit.
    auto n = ParsedWholeNumber(value);
    if (!n || *n < 0 || (*n > 247 && *n != 255))
      return "expected a unit identifier from 0 to 247, or 255, not '" + value + "'";
    m.unit = static_cast<int>(*n);
    return "";
  }
  // Each time is checked only against its own limits here. RetryMin and RetryMax may come in
  // either order, so their relation waits for CheckModbusMachine.
  if (key == "connecttimeout") return Milliseconds(m.connect_timeout_ms, value, 1, 60000);
  if (key == "requesttimeout") return Milliseconds(m.request_timeout_ms, value, 1, 60000);
  if (key == "retrymin") return Milliseconds(m.retry_min_ms, value, 1, 600000);
  if (key == "retrymax") return Milliseconds(m.retry_max_ms, value, 1, 600000);
  if (key == "cycle") return Milliseconds(m.cycle_ms, value, 10, 60000);
  return "unknown key (known: Host, Port, Unit, ConnectTimeout, RequestTimeout, RetryMin, RetryMax, Cycle, "
         "schalter1, "
         "schalter2, schalter21, schalter22, input, input2, output, output2, aender)";
}

// Call it after the last entry. It returns the first problem found, or nullopt; missing keys come
// before ranges and overlaps, so the later checks can skip unmapped areas as deliberately left
// out.
std::optional<ModbusProblem> CheckModbusMachine(const ModbusMachine& m) {
  if (m.host.empty()) return ModbusProblem{m.line, "Host", "key missing"};
  for (const char* key : {"schalter1", "schalter2", "input", "output", "aender"})
    if (!AreaOfKey(m, key)->mapped) return ModbusProblem{m.line, key, "key missing"};
  // The second page group is mapped as a whole or not at all (a control of two pages never uses it).
  const char* group2[] = {"schalter21", "schalter22", "input2", "output2"};
  // Counts the mapped areas of the group; only 0 and 4 are complete. The 4 must follow the length
  // of group2.
  int mapped2 = 0;
  for (const char* key : group2) mapped2 += AreaOfKey(m, key)->mapped;
  if (mapped2 != 0 && mapped2 != 4)
    for (const char* key : group2)
      if (!AreaOfKey(m, key)->mapped)
        return ModbusProblem{
            // A missing key has no line of its own, so the machine's line is given.
            m.line, key,
            "key missing (schalter21, schalter22, input2 and output2 go together, for pages 3 and 4)"};
  if (m.retry_max_ms < m.retry_min_ms)
    return ModbusProblem{m.line, "RetryMax", "must not be shorter than RetryMin"};
  for (const char* key : kModbusAreaKeys) {
    const RegisterArea& a = *AreaOfKey(m, key);
    if (!a.mapped) continue;
    // Every variable except the output blocks is written by the control, the input blocks
    // included: their names are seen from the PLC's side.
    bool written = std::string(key).rfind("output", 0) != 0;
    if (written && a.table == RegisterTable::Input)
      return ModbusProblem{a.line, key,
                           "the control writes this variable; input registers are read-only (use holding)"};
    // The last register counts, not the one after it: 128 registers from 65408 end at 65535 and
    // are accepted, from 65409 they are refused.
    if (a.address + a.Registers() - 1 > 65535)
      return ModbusProblem{a.line, key,
                           "the " + std::to_string(a.Registers()) + " registers from " +
                               std::to_string(a.address) + " go beyond the last register 65535"};
  }
  // Compares each pair once, every area with those before it in kModbusAreaKeys.
  for (size_t i = 0; i < std::size(kModbusAreaKeys); ++i) {
    const RegisterArea& a = *AreaOfKey(m, kModbusAreaKeys[i]);
    if (!a.mapped) continue;
    for (size_t j = 0; j < i; ++j) {
      const RegisterArea& b = *AreaOfKey(m, kModbusAreaKeys[j]);
      // The two tables have separate addresses, so the same number in holding and input is no
      // overlap.
      if (!b.mapped || a.table != b.table) continue;
      // Both ranges are taken without their end, so neighbours may touch: 1000..1127 and an area
      // from 1128 do not overlap.
      if (a.address < b.address + b.Registers() && b.address < a.address + a.Registers()) {
        // The problem is reported at the entry further down in the settings, whatever the order of
        // the keys, and the text names the earlier one.
        const RegisterArea& later = a.line >= b.line ? a : b;
        const char* later_key = a.line >= b.line ? kModbusAreaKeys[i] : kModbusAreaKeys[j];
        const char* other_key = a.line >= b.line ? kModbusAreaKeys[j] : kModbusAreaKeys[i];
        const RegisterArea& other = a.line >= b.line ? b : a;
        return ModbusProblem{later.line, later_key,
                             "overlaps " + std::string(other_key) + " (" + AreaText(other) + ", registers " +
                                 std::to_string(other.address) + ".." +
                                 std::to_string(other.address + other.Registers() - 1) + ")"};
      }
    }
  }
  return std::nullopt;
}

// Writes the area in the form ReadArea takes. The type appears for blocks only, since the other
// keys imply it, and scale and offset only where they differ from 1 and 0.
std::string AreaText(const RegisterArea& a) {
  std::string text =
      std::string(a.table == RegisterTable::Holding ? "holding" : "input") + ":" + std::to_string(a.address);
  if (a.elements > 1)
    text += a.type == RegisterType::Int16 ? ":int16" : a.type == RegisterType::Int32 ? ":int32" : ":float";
  if (a.type != RegisterType::Int16) text += a.order == WordOrder::HighFirst ? ":high-first" : ":low-first";
  // The shortest text that reads back as the same double, so a scale of 0.1 is shown as 0.1.
  auto number = [](double v) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
  };
  if (a.scale != 1.0) text += ":scale=" + number(a.scale);
  if (a.offset != 0.0) text += ":offset=" + number(a.offset);
  return text;
}

// Converts the complete value before returning, so a value that does not fit throws here and the
// caller never holds registers of half a block.
std::vector<uint16_t> EncodeArea(const RegisterArea& a, const Variant& value) {
  std::vector<uint16_t> out(static_cast<size_t>(a.Registers()));
  // Registers per element: element 5 of a 32-bit block starts at register 10, of an Int16 block at
  // register 5.
  const int width = a.type == RegisterType::Int16 ? 1 : 2;
  if (a.elements == 1) {
    EncodeElement(a, value, out.data());
    return out;
  }
  if (!value.IstFeld()) throw Fehler::Standard(fehlernummer::TypenUnvertraeglich, kMapSource);
  const std::vector<Variant>& elements = value.Feld();
  if (elements.size() != static_cast<size_t>(a.elements))
    throw Fehler(fehlernummer::IndexAusserhalb,
                 "Subscript out of range (the block has " + std::to_string(elements.size()) +
                     " elements, not " + std::to_string(a.elements) + ")",
                 kMapSource);
  for (size_t e = 0; e < elements.size(); ++e) {
    try {
      EncodeElement(a, elements[e], out.data() + e * width);
    } catch (const Fehler& f) {
      // Keeps the error number and adds the index, as the inner error knows only the value.
      throw Fehler(f.Nummer, f.Beschreibung + " in element " + std::to_string(e), kMapSource);
    }
  }
  return out;
}

Variant DecodeArea(const RegisterArea& a, const std::vector<uint16_t>& registers, VarTyp element_type) {
  // The code below reads through bare pointers, so the count must match the area exactly.
  if (registers.size() != static_cast<size_t>(a.Registers()))
    throw Fehler(fehlernummer::IndexAusserhalb, "Subscript out of range (register count)", kMapSource);
  // Single elements take their type from the area; element_type, scale and offset apply to blocks
  // only.
  if (a.elements == 1) {
    if (a.type == RegisterType::Int16) return Variant(static_cast<int16_t>(registers[0]));
    return Variant(static_cast<int32_t>(Join32(registers.data(), a.order)));
  }
  const int width = a.type == RegisterType::Int16 ? 1 : 2;
  std::vector<Variant> elements;
  elements.reserve(static_cast<size_t>(a.elements));
  // One element that does not convert fails the whole block: the exception leaves before a value
  // is returned.
  for (int e = 0; e < a.elements; ++e)
    elements.push_back(ElementValue(ElementNumber(a, registers.data() + e * width), element_type, e));
  return Variant(std::move(elements));
}

}  // namespace tolvaric::runtime
