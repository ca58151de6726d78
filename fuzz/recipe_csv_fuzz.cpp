// Recipe CSV of the runtime's import: a text that is taken exports again, and that export reads back to
// the same recipes (export and import round-trip exactly); a text that is refused names its line.
#include <string>

#include "fuzz/Scratch.h"
#include "runtime/recipes/RecipeCsv.h"
#include "tools/Csv.h"

using namespace tolvaric::runtime::recipes;
using tolvaric::tools::CsvEncoding;
using tolvaric::tools::CsvError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view csv(reinterpret_cast<const char*>(data), size);
  for (CsvEncoding encoding : {CsvEncoding::Utf8, CsvEncoding::Windows1252}) {
    std::vector<Recipe> recipes;
    try {
      recipes = RecipesFromCsv(csv, encoding, size % 2 ? std::optional<std::string>("EX1") : std::nullopt);
    } catch (const CsvError& e) {
      if (e.line() == 0 || e.field() == 0) tolvaric::fuzz::Broken("a refused recipe file without its line");
      continue;
    }
    const std::string exported = RecipesToCsv(recipes);
    auto again = RecipesFromCsv(exported, CsvEncoding::Utf8);
    if (RecipesToCsv(again) != exported) tolvaric::fuzz::Broken("export and import of recipes do not round-trip");
  }
  return 0;
}
