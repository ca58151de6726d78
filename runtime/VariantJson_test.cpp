/*
 * Tests the bounds that JSON input must keep to become a Variant, in the plain form (FromJson,
 * ToJson) and the typed form (Decode, Encode). Small builders make texts exactly at a limit and
 * one step over it; the tests expect a round trip for the first and std::invalid_argument for the
 * second. A further test checks JsonNesting, which measures depth on the raw text.
 */
#include "runtime/VariantJson.h"

#include <gtest/gtest.h>

namespace tolvaric::runtime {
namespace {

// Nested(2) gives "[[1]]": the depth counts the brackets, not the scalar inside.
std::string Nested(int depth, const std::string& inner = "1") {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

std::string TypedNested(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += R"({"type":"array","value":[)";
  out += R"({"type":"int16","value":1})";
  for (int i = 0; i < depth; ++i) out += "]}";
  return out;
}

std::string Many(size_t count) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) out += i ? ",0" : "0";
  return out + "]";
}

std::string TypedMany(size_t count) {
  std::string out = R"({"type":"array","value":[)";
  for (size_t i = 0; i < count; ++i) out += std::string(i ? "," : "") + R"({"type":"bool","value":true})";
  return out + "]}";
}

// In the last case the two half-sized inner arrays alone hold at most kValueElementsMax elements,
// so it is refused only if the outer array's own two elements count as well.
TEST(VariantJsonTest, ValuesBeyondTheirBoundsAreRefusedInBothForms) {
  struct Case {
    const char* name;
    std::string plain, typed;
    bool taken;
  } cases[] = {
      {"deepest allowed", Nested(kValueDepthMax), TypedNested(kValueDepthMax), true},
      {"one level deeper", Nested(kValueDepthMax + 1), TypedNested(kValueDepthMax + 1), false},
      {"most elements", Many(kValueElementsMax), TypedMany(kValueElementsMax), true},
      {"one element more", Many(kValueElementsMax + 1), TypedMany(kValueElementsMax + 1), false},
      {"elements of nested arrays count together",
       "[" + Many(kValueElementsMax / 2) + "," + Many(kValueElementsMax / 2) + "]", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool plain : {true, false}) {
      SCOPED_TRACE(plain ? "plain" : "typed");
      const std::string& text = plain ? c.plain : c.typed;
      // An empty text marks a form that the case does not cover.
      if (text.empty()) continue;
      Json j = Json::parse(text);
      if (c.taken) {
        Variant v = plain ? FromJson(j) : Decode(j);
        EXPECT_EQ(plain ? ToJson(v) : Encode(v), j);
      } else {
        EXPECT_THROW(plain ? FromJson(j) : Decode(j), std::invalid_argument);
      }
    }
  }
}

// The last case expects 2 because unmatched closing brackets must not take the count below zero.
TEST(VariantJsonTest, NestingIsCountedWithoutParsing) {
  struct Case {
    std::string text;
    int depth;
  } cases[] = {
      {R"({"cmd":"state"})", 1},
      {R"({"cmd":"set","var":"x","value":[[1],[2,[3]]]})", 4},
      {R"({"text":"[[[[{{{{\"]]]"})", 1},  // brackets inside strings, an escaped quote
      {"1", 0},
      {Nested(100000), 100000},
      {"]]]]][[", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(JsonNesting(c.text), c.depth);
  }
}

}  // namespace
}  // namespace tolvaric::runtime
