/*
 * Turns Variants into JSON and back in two forms: a plain one, where the JSON itself decides the
 * type, and a typed one that names it. Both readers recurse through nested arrays and hand one
 * Budget down by reference, so the bounds hold for the whole value and not per array. JsonNesting
 * counts brackets in raw text, whereas the Budget acts on JSON already parsed. ConvertTo involves
 * no JSON and goes through the Basic conversion functions.
 */
#include "runtime/VariantJson.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "runtime/Settings.h"
#include "support/Fehler.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime {

Json ToJson(const Variant& v) {
  switch (v.Typ()) {
    case VarTyp::Empty:
    case VarTyp::Null:
      return nullptr;
    case VarTyp::Boolean:
      return v.RohBool();
    case VarTyp::Integer:
    case VarTyp::Long:
      return v.RohGanz();
    case VarTyp::Double:
      return std::isfinite(v.RohDouble()) ? Json(v.RohDouble()) : Json(nullptr);
    case VarTyp::String:
      return v.RohText();
    case VarTyp::Array: {
      Json a = Json::array();
      for (const Variant& e : v.Feld()) a.push_back(ToJson(e));
      return a;
    }
  }
  return nullptr;
}

namespace {

// What a value from outside has used of its bounds so far.
struct Budget {
  // A nested array counts as an element of the outer one and adds its own: [[1,2],[3]] adds 2,
  // then 2, then 1, making 5.
  size_t elements = 0;
  void Enter(int depth, size_t size) {
    // The outermost array enters with depth 1, so 16 nested arrays pass and the 17th throws.
    if (depth > kValueDepthMax)
      throw std::invalid_argument("the value is nested too deep (arrays at most " +
                                  std::to_string(kValueDepthMax) + " deep)");
    elements += size;
    if (elements > kValueElementsMax)
      throw std::invalid_argument("the value holds too many elements (at most " +
                                  std::to_string(kValueElementsMax) + " array elements in all)");
  }
};

// `depth` is the number of arrays around `j`; a lone scalar touches neither bound.
Variant FromJson(const Json& j, int depth, Budget& budget) {
  if (j.is_null()) return Variant::Null();
  if (j.is_boolean()) return Variant(j.get<bool>());
  if (j.is_number_integer()) {
    // The parser stores a non-negative whole number as unsigned; read as int64_t, one above
    // INT64_MAX would turn negative. Here 2147483647 stays 32-bit and 2147483648 becomes a Double,
    // which holds every whole number exactly only up to 2^53.
    if (j.is_number_unsigned()) {
      auto u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT32_MAX)) return Variant(static_cast<int32_t>(u));
      return Variant(static_cast<double>(u));
    }
    auto i = j.get<int64_t>();
    if (i >= INT32_MIN && i <= INT32_MAX) return Variant(static_cast<int32_t>(i));
    return Variant(static_cast<double>(i));
  }
  if (j.is_number()) return Variant(j.get<double>());
  if (j.is_string()) return Variant(j.get<std::string>());
  if (j.is_array()) {
    // Charged before the reserve and the recursion, so an oversized array is refused before memory
    // is set aside for its elements.
    budget.Enter(depth + 1, j.size());
    std::vector<Variant> elements;
    elements.reserve(j.size());
    for (const Json& e : j) elements.push_back(FromJson(e, depth + 1, budget));
    return Variant(std::move(elements));
  }
  throw std::invalid_argument("a value is a boolean, number, text, array or null, not an object");
}

}  // namespace

// For {"a":[1,"["]} the result is 2, as the bracket inside the string does not count. Opening and
// closing kinds are not matched against each other.
int JsonNesting(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and an escaped backslash does not hide the quote after it.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket with nothing open is ignored; a negative depth would make later openings
      // count too low.
      --depth;
    }
  }
  return deepest;
}

Variant FromJson(const Json& j) {
  Budget budget;
  return FromJson(j, 0, budget);
}

Variant ConvertTo(const Variant& v, VarTyp type) {
  switch (type) {
    case VarTyp::Boolean:
      return Variant(CBool(v));
    case VarTyp::Integer:
      return Variant(CInt(v));
    case VarTyp::Long:
      return Variant(CLng(v));
    case VarTyp::Double:
      return Variant(CDbl(v));
    case VarTyp::String:
      return Variant(CStr(v));
    case VarTyp::Array:
      if (!v.IstFeld()) throw Fehler::Standard(fehlernummer::TypenUnvertraeglich, "VariableService");
      return v;
    case VarTyp::Empty:
    case VarTyp::Null:
      return v;
  }
  return v;
}

Variant ConvertTo(const Variant& v, const std::string& type) {
  if (type == "array") return ConvertTo(v, VarTyp::Array);
  auto t = TypeFromName(type);
  if (!t)
    throw std::invalid_argument("unknown type '" + type + "' (bool, int16, int32, double, text, array)");
  return ConvertTo(v, *t);
}

Json Encode(const Variant& v) {
  Json out;
  // Json keeps insertion order, so the type is written ahead of the value. Empty and Null get no
  // value key, and DecodeNested returns for them before it looks for one.
  out["type"] = TypeName(v.Typ());
  switch (v.Typ()) {
    case VarTyp::Empty:
    case VarTyp::Null:
      break;
    case VarTyp::Boolean:
      out["value"] = v.RohBool();
      break;
    case VarTyp::Integer:
    case VarTyp::Long:
      out["value"] = v.RohGanz();
      break;
    case VarTyp::Double: {
      double d = v.RohDouble();
      // JSON numbers cannot express these; the library would write null, which DecodeNested
      // refuses for a double.
      if (std::isnan(d))
        out["value"] = "nan";
      else if (std::isinf(d))
        out["value"] = d > 0 ? "inf" : "-inf";
      else
        out["value"] = d;
      break;
    }
    case VarTyp::String:
      out["value"] = v.RohText();
      break;
    case VarTyp::Array: {
      Json a = Json::array();
      for (const Variant& e : v.Feld()) a.push_back(Encode(e));
      out["value"] = std::move(a);
      break;
    }
  }
  return out;
}

namespace {

Variant DecodeNested(const Json& j, int depth, Budget& budget) {
  auto bad = [](const std::string& why) { return std::invalid_argument("stored value " + why); };
  // The order of the tests matters: operator[] on a const Json requires that the key exists.
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) throw bad("without a type");
  std::string type = j["type"].get<std::string>();
  if (type == "empty") return Variant();
  if (type == "null") return Variant::Null();
  if (!j.contains("value")) throw bad("of type " + type + " without a value");
  const Json& value = j["value"];
  if (type == "bool") {
    if (!value.is_boolean()) throw bad("of type bool is no boolean");
    return Variant(value.get<bool>());
  }
  if (type == "int16" || type == "int32") {
    if (!value.is_number_integer()) throw bad("of type " + type + " is no whole number");
    // Beyond the signed 64-bit range the conversion would wrap into a small number.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      throw bad("of type " + type + " is out of range");
    int64_t n = value.get<int64_t>();
    if (type == "int16") {
      // Checked before the cast, which would otherwise narrow 40000 to -25536.
      if (n < INT16_MIN || n > INT16_MAX) throw bad("of type int16 is out of range");
      return Variant(static_cast<int16_t>(n));
    }
    if (n < INT32_MIN || n > INT32_MAX) throw bad("of type int32 is out of range");
    return Variant(static_cast<int32_t>(n));
  }
  if (type == "double") {
    if (value.is_number()) return Variant(value.get<double>());
    // A value that is not a string compares unequal to all three names and ends in the throw.
    if (value == "nan") return Variant(std::numeric_limits<double>::quiet_NaN());
    if (value == "inf") return Variant(std::numeric_limits<double>::infinity());
    if (value == "-inf") return Variant(-std::numeric_limits<double>::infinity());
    throw bad("of type double is no number");
  }
  if (type == "text") {
    if (!value.is_string()) throw bad("of type text is no string");
    return Variant(value.get<std::string>());
  }
  if (type == "array") {
    if (!value.is_array()) throw bad("of type array is no array");
    budget.Enter(depth + 1, value.size());
    std::vector<Variant> elements;
    elements.reserve(value.size());
    for (const Json& e : value) elements.push_back(DecodeNested(e, depth + 1, budget));
    return Variant(std::move(elements));
  }
  throw bad("of unknown type '" + type + "'");
}

}  // namespace

Variant Decode(const Json& j) {
  Budget budget;
  return DecodeNested(j, 0, budget);
}

std::string Dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tolvaric::runtime
