#pragma once
// Recipes as CSV, with the text rules of `tolvaric-presets` (tools/Csv.h, tools/Encoding.h): RFC 4180,
// comma separated, CRLF, UTF-8 without a byte order mark on export; an import reads UTF-8 (a byte order
// mark is dropped) or converts Windows-1252 when asked, and refuses text that is neither, naming its line
// and field.
//
// One record per stored value, the recipes by machine type and name, their values in key order:
//   name,machine_type,variable,element,bit,value
//   Produkt B,EX1,schalter1,0,3,1
//   Produkt B,EX1,input,17,,185.5
// On import the first record names the columns in any order (letter case ignored); bit may be missing
// (then every row is a block element), the others are required. variable is one of "schalter1",
// "schalter2", "schalter21", "schalter22" (element 0, bit 0..15, value 0 or 1) or "input", "input2"
// (element 0..63, bit empty, any finite number). Numbers take "." as decimal separator; export writes the
// shortest form that reads back to the same value, so export and import round-trip exactly. A value given
// twice for one recipe is refused. The file's whole content is checked before anything is stored.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/recipes/RecipeStore.h"
#include "tools/Encoding.h"

namespace tolvaric::runtime::recipes {

std::string RecipesToCsv(const std::vector<Recipe>& recipes);

// The recipes of a CSV text, in the order of their first line. `machine_type`: every row must belong to
// it. Throws tools::CsvError naming the line and field of the first fault.
std::vector<Recipe> RecipesFromCsv(std::string_view csv, tools::CsvEncoding encoding,
                                   const std::optional<std::string>& machine_type = std::nullopt);

}  // namespace tolvaric::runtime::recipes
