#pragma once
// The recipes' answers as JSON, the same for the automation interface and the screens. A row:
// {"page","row","variable","element","bit"(null for a block element),"label","live","recipe","min","max",
//  "pass"(null off the shown page),"reason"(refused rows)}.
#include <functional>
#include <vector>

#include "runtime/VariantJson.h"
#include "runtime/recipes/RecipeBook.h"

namespace tolvaric::runtime::recipes {

// {"page":p,"taken":[rows],"refused":[rows],"other_pages":[n],"ended":why (a load that ended early)}.
// `say` gives the reasons (of refused rows, of the end) in a screen's language; without it they are the
// English texts.
using RecipeSay = std::function<std::string(const Phrase&)>;
Json RecipeLoadJson(const RecipeLoad& load, const RecipeSay& say = nullptr);
Json RecipeComparisonJson(const RecipeComparison& c);  // {"rows":[rows]}
Json RecipeListJson(const std::vector<Recipe>& list);  // [{"name","machine_type","created_by",...}]

}  // namespace tolvaric::runtime::recipes
