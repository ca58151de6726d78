#pragma once
// Variants to and from JSON: the plain form of the automation interface and the typed form of the state
// files.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/Variant.h"

namespace tolvaric::runtime {

using Json = nlohmann::ordered_json;

// Plain form: Empty and Null as null, Booleans as JSON booleans, numbers as numbers (a non-finite double as
// null), texts as strings, arrays as arrays.
Json ToJson(const Variant& v);

// A variant from the plain form, its type taken from the JSON: a whole number in the 32-bit range becomes a
// Long, any other number a Double, null becomes Null, an object is refused (std::invalid_argument).
Variant FromJson(const Json& j);

// Converts with the classic Basic rules to the named type ("bool", "int16", "int32", "double", "text",
// "array"); throws Fehler (13 type mismatch, 6 overflow, 94 Null) or std::invalid_argument for an unknown
// type name.
Variant ConvertTo(const Variant& v, const std::string& type);
Variant ConvertTo(const Variant& v, VarTyp type);

// Typed form, exact for every variant: {"type":"int16","value":5}, arrays element by element; a non-finite
// double is stored as the string "nan", "inf" or "-inf".
Json Encode(const Variant& v);
// Inverse of Encode; std::invalid_argument when the JSON is not of that form.
Variant Decode(const Json& j);

// Serialises for output: invalid UTF-8 in texts is replaced, never thrown.
std::string Dump(const Json& j);

}  // namespace tolvaric::runtime
