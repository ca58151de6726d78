#pragma once
// Variants to and from JSON: the plain form of the automation interface and the typed form of the state
// files.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/Variant.h"

namespace tolvaric::runtime {

using Json = nlohmann::ordered_json;

// Bounds of a value from outside (a command, a state file): arrays nested at most kValueDepthMax deep
// and at most kValueElementsMax array elements in all. FromJson and Decode refuse a value beyond them
// (std::invalid_argument), so no deeper or larger variant is ever built.
inline constexpr int kValueDepthMax = 16;
inline constexpr size_t kValueElementsMax = 65536;
// Nesting of arrays and objects one JSON text (a command line, a state file) may have.
inline constexpr int kJsonDepthMax = 64;

// Deepest nesting of arrays and objects in a JSON text, strings skipped. Counted without parsing, so a
// text nested too deep is refused before a parser builds it; for text that is no JSON the count is
// still bounded by its brackets.
int JsonNesting(std::string_view text);

// Plain form: Empty and Null as null, Booleans as JSON booleans, numbers as numbers (a non-finite double as
// null), texts as strings, arrays as arrays.
Json ToJson(const Variant& v);

// A variant from the plain form, its type taken from the JSON: a whole number in the 32-bit range becomes a
// Long, any other number a Double, null becomes Null, an object is refused (std::invalid_argument), and
// so is a value beyond the bounds above.
Variant FromJson(const Json& j);

// Converts with the classic Basic rules to the named type ("bool", "int16", "int32", "double", "text",
// "array"); throws Fehler (13 type mismatch, 6 overflow, 94 Null) or std::invalid_argument for an unknown
// type name.
Variant ConvertTo(const Variant& v, const std::string& type);
Variant ConvertTo(const Variant& v, VarTyp type);

// Typed form, exact for every variant: {"type":"int16","value":5}, arrays element by element; a non-finite
// double is stored as the string "nan", "inf" or "-inf".
Json Encode(const Variant& v);
// Inverse of Encode; std::invalid_argument when the JSON is not of that form or beyond the bounds above.
Variant Decode(const Json& j);

// Serialises for output: invalid UTF-8 in texts is replaced, never thrown.
std::string Dump(const Json& j);

}  // namespace tolvaric::runtime
