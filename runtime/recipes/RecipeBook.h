#pragma once
// Recipes of the runtime's machines: the live presets of the machine an instance shows, saved under a
// name (RecipeStore.h), compared with the live values and loaded into the control as the operator's
// pending entries. Every call runs on the user-interface thread, for one control instance.
//
// Rules:
// - Saving and deleting need the level `[Recipes] Level` of Runtime.ini (default 4); the level is the
//   control's access level (PasswortStufe), the same one its rows are enabled by.
// - A save reads the four switch words and both input blocks from the controller at that moment; a read
//   that fails refuses the save and stores nothing. Only bits 0..15 of a switch word are kept (one per
//   switch of a page).
// - Compare: every element and bit whose live value differs from the recipe, with its page and row; the
//   rows of the shown page that take entries carry their label text, limits and access level.
// - Load takes the rows of the shown page only, since the control's pending entries belong to the shown
//   page (a page change discards them). Each differing row goes the operator's way: the switch is
//   pressed, the value box pressed and the value handed to the input mask, which checks it against the
//   row's limits and closes. A row whose level is above the user's, whose switch word was not read or
//   whose value the mask refuses is listed with the reason and not taken; a value outside a limit that was
//   narrowed since the save is refused so, never clamped. Differences on other pages are named by page.
//   Nothing is written: the taken rows are green and OK/ESC armed, and the operator's OK writes them.
// - A load is refused as a whole for a recipe of another machine type, while entries are pending, an
//   input or definition editing is open, or entry is not permitted.
// - Export and import (RecipeCsv.h) work on the recipes of the shown machine type: an import needs the
//   save level, takes only rows of that machine type, and stores the whole file in one transaction or,
//   on the first fault (a bad row, named by its line; a recipe that exists, without overwrite), nothing.
//   An imported recipe is saved by the importing user at that time, as a save is.
// - Save, delete, import and load are recorded in the audit trail (kind "recipe"); refusals as refused
//   actions.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/recipes/RecipeStore.h"
#include "tools/Encoding.h"

namespace tolvaric::runtime {
class Runtime;
}

namespace tolvaric::runtime::recipes {

// The action is not allowed (rights, state of the control, another machine type); nothing happened.
class RecipeRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RecipeRow {
  int page = 0;
  int row = 0;  // switch 1..16 or value box 21..52 on its page
  RecipeKey key;
  std::string label;  // the shown page's entry rows only
  double live = 0, recipe = 0;
  std::string min, max;  // limit texts of a shown value box ("" otherwise)
  std::optional<int> pass;
  std::string reason;  // a refused row: why it was not taken
};

struct RecipeComparison {
  std::vector<RecipeRow> rows;
};

struct RecipeLoad {
  std::vector<RecipeRow> taken, refused;
  std::vector<int> other_pages;  // pages with differences a load on them would take
};

class RecipeBook {
 public:
  // `store`: where the recipes are kept; nullptr: the project's Tolvaric/Recipes.db.
  explicit RecipeBook(Runtime& rt, std::unique_ptr<RecipeStore> store = nullptr);
  RecipeStore& Store() { return *store_; }
  int SaveLevel() const;

  std::string MachineType(const std::string& instance);
  std::vector<Recipe> List(const std::string& instance, const std::string& filter);
  void Save(const std::string& instance, const std::string& name, bool overwrite);
  void Delete(const std::string& instance, const std::string& name);
  RecipeComparison Compare(const std::string& instance, const std::string& name);
  RecipeLoad Load(const std::string& instance, const std::string& name);
  // The recipes of the shown machine type as CSV.
  std::string Export(const std::string& instance);
  // The names of the imported recipes. Throws tools::CsvError for a bad file (nothing stored).
  std::vector<std::string> Import(const std::string& instance, std::string_view csv,
                                  tools::CsvEncoding encoding, bool overwrite);

 private:
  Recipe Find(const std::string& instance, const std::string& name);
  void NeedSaveLevel(const std::string& instance, const std::string& what);
  Runtime& rt_;
  std::unique_ptr<RecipeStore> store_;
};

}  // namespace tolvaric::runtime::recipes
