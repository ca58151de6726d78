/*
 * Checks the patch builder in two ways: the patch must have exactly the expected content, and the
 * JSON library's own merge_patch, applied to the old view, must arrive at the new one. A second
 * test builds a larger view and bounds the size of the patch text.
 */
#include "runtime/web/MergePatch.h"

#include <gtest/gtest.h>

namespace tolvaric::runtime::web {
namespace {

// A merge patch cannot keep a null member: views are compared with their null members left out.
Json WithoutNulls(Json j) {
  // Arrays come back untouched, so a null inside an array still counts in the comparison.
  if (!j.is_object()) return j;
  Json out = Json::object();
  for (auto& [key, value] : j.items())
    if (!value.is_null()) out[key] = WithoutNulls(value);
  return out;
}

// Applying the patch the way a browser does (RFC 7386) must give the new view, for every pair.
TEST(MergeDiff, ThePatchTurnsTheOldViewIntoTheNewOne) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* patch;
  } cases[] = {
      {"nothing changed", R"({"a":1,"b":{"c":[1,2]}})", R"({"a":1,"b":{"c":[1,2]}})", R"({})"},
      {"one nested value", R"({"w":{"21":{"Value":1,"Enabled":true},"22":{"Value":2}}})",
       R"({"w":{"21":{"Value":5,"Enabled":true},"22":{"Value":2}}})", R"({"w":{"21":{"Value":5}}})"},
      {"a member goes", R"({"keypad":{"index":21},"x":1})", R"({"x":1})", R"({"keypad":null})"},
      {"a member comes", R"({"x":1})", R"({"x":1,"keypad":{"index":21}})", R"({"keypad":{"index":21}})"},
      {"an array is replaced whole", R"({"v":[1,2,3]})", R"({"v":[1,2,4]})", R"({"v":[1,2,4]})"},
      {"to null sends null", R"({"user":"anna"})", R"({"user":null})", R"({"user":null})"},
      {"null stays null", R"({"user":null})", R"({"user":null})", R"({})"},
      {"object becomes a number", R"({"t":{"a":1}})", R"({"t":3})", R"({"t":3})"},
      {"number becomes an object", R"({"t":3})", R"({"t":{"a":1}})", R"({"t":{"a":1}})"},
      {"the same number as integer and double", R"({"v":185})", R"({"v":185.0})", R"({})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json from = Json::parse(c.from), to = Json::parse(c.to);
    Json patch = MergeDiff(from, to);
    EXPECT_EQ(patch, Json::parse(c.patch));
    Json applied = from;
    applied.merge_patch(patch);
    // Both sides are stripped because applying {"user":null} leaves {}, while the wanted view
    // still holds a null user.
    EXPECT_EQ(WithoutNulls(applied), WithoutNulls(to));
  }
}

// Of the 32 entries, 21 to 52, only number 40 moves: its Value goes from 60 to 99.5 and its
// Display from "40" to "99.5". Enabled stays equal and must not appear.
TEST(MergeDiff, ARealViewChangesByOneSmallPatchWhenOneValueMoves) {
  Json view = Json::object();
  for (int i = 21; i <= 52; ++i)
    view["children"]["Wert"][std::to_string(i)] =
        Json{{"Value", i * 1.5}, {"Display", std::to_string(i)}, {"Enabled", true}};
  Json next = view;
  next["children"]["Wert"]["40"]["Value"] = 99.5;
  next["children"]["Wert"]["40"]["Display"] = "99.5";
  std::string patch = Dump(MergeDiff(view, next));
  // Comparing text also fixes the member order: Value comes before Display, as inserted.
  EXPECT_EQ(patch, R"({"children":{"Wert":{"40":{"Value":99.5,"Display":"99.5"}}}})");
  EXPECT_LT(patch.size(), 300u);
}

}  // namespace
}  // namespace tolvaric::runtime::web
