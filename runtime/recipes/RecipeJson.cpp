/*
 * Builds the JSON answers for loading, comparing and listing recipes. Loads and comparisons share
 * one row builder, so their rows have the same shape; the list gives the descriptive fields
 * without the values.
 */
#include "runtime/recipes/RecipeJson.h"

#include <cmath>

namespace tolvaric::runtime::recipes {
namespace {

Json RecipeRowJson(const recipes::RecipeRow& r, const RecipeSay& say) {
  Json j{{"page", r.page},   {"row", r.row},   {"variable", r.key.variable}, {"element", r.key.element},
         {"label", r.label}, {"live", r.live}, {"recipe", r.recipe},         {"min", r.min},
         {"max", r.max},     {"pass", nullptr}};
  // JSON has no NaN, so a live value that is not a number is sent as null.
  if (std::isnan(r.live)) j["live"] = nullptr;
  j["bit"] = r.key.bit < 0 ? Json(nullptr) : Json(r.key.bit);
  if (r.pass) j["pass"] = *r.pass;
  // The translated text needs both a say function and a phrase with a name; otherwise the stored
  // reason is used. The key is absent when there is no reason.
  if (!r.reason.empty()) j["reason"] = say && !r.why.name.empty() ? say(r.why) : r.reason;
  return j;
}

Json RecipeRowsJson(const std::vector<recipes::RecipeRow>& rows, const RecipeSay& say = nullptr) {
  Json a = Json::array();
  for (const auto& r : rows) a.push_back(RecipeRowJson(r, say));
  return a;
}

}  // namespace

// The translator goes to the refused rows and the end reason, not to the taken rows.
Json RecipeLoadJson(const recipes::RecipeLoad& load, const RecipeSay& say) {
  Json j{{"page", load.page},
         {"taken", RecipeRowsJson(load.taken)},
         {"refused", RecipeRowsJson(load.refused, say)},
         {"other_pages", load.other_pages}};
  if (!load.ended.empty())
    j["ended"] = say && !load.ended_why.name.empty() ? say(load.ended_why) : load.ended;
  return j;
}

Json RecipeComparisonJson(const recipes::RecipeComparison& c) {
  return Json{{"rows", RecipeRowsJson(c.rows)}};
}

Json RecipeListJson(const std::vector<recipes::Recipe>& list) {
  Json a = Json::array();
  for (const auto& r : list)
    a.push_back(Json{{"name", r.name},
                     {"machine_type", r.machine_type},
                     {"created_by", r.created_by},
                     {"created_at", r.created_at},
                     {"changed_by", r.changed_by},
                     {"changed_at", r.changed_at}});
  return a;
}

}  // namespace tolvaric::runtime::recipes
