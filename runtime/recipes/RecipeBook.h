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
// - Load: the control holds pending entries for the shown page only (a page change discards them, and
//   its other pages' switch words are read anew at every refresh), so a recipe is loaded page by page.
//   The load takes the differing rows of the shown page now; the other pages with differences are
//   remembered (`other_pages`) and each is taken the same way when the operator shows it, after the
//   entries of the page before were written with OK (the control keeps the page keys disabled while
//   entries are pending; a page the host changes away from discards them, as any, and is taken again
//   when it is shown again). ESC over the load's entries (or the page rebuilt under them) ends the whole
//   load, recorded with the pages it left; so do another load, a machine change, and the control's end.
//   A page whose rows were all refused is not taken again.
//   Each differing row goes the operator's way: the switch is pressed, the value box pressed and the value
//   handed to the input mask, which checks it against the row's limits and closes. A row whose level is
//   above the user's, whose switch word was not read or whose value the mask refuses is listed with the
//   reason and not taken; a value outside a limit that was narrowed since the save is refused so, never
//   clamped. Nothing is written: the taken rows are green and OK/ESC armed, and the operator's OK writes
//   them.
// - A load is refused as a whole for a recipe of another machine type, while entries are pending, an
//   input or definition editing is open, or entry is not permitted.
// - Export and import (RecipeCsv.h) work on the recipes of the shown machine type: an import needs the
//   save level, takes only rows of that machine type, and stores the whole file in one transaction or,
//   on the first fault (a bad row, named by its line; a recipe that exists, without overwrite), nothing.
//   An imported recipe is saved by the importing user at that time, as a save is.
// - Save, delete, import and load are recorded in the audit trail (kind "recipe"); refusals as refused
//   actions.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/ScreenTexts.h"
#include "runtime/recipes/RecipeStore.h"
#include "tools/Encoding.h"

namespace tolvaric::runtime {
class Runtime;
}

namespace tolvaric::runtime::recipes {

// The action is not allowed (rights, state of the control, another machine type); nothing happened.
class RecipeRefused : public std::runtime_error {
 public:
  explicit RecipeRefused(const std::string& english, Phrase phrase = {})
      : std::runtime_error(english), phrase(std::move(phrase)) {}
  Phrase phrase;  // the reason as a screen text; no name: only the English text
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
  Phrase why;          // the same as a screen text
};

struct RecipeComparison {
  std::vector<RecipeRow> rows;
};

struct RecipeLoad {
  std::string name;
  int page = 0;  // the page whose rows were taken
  std::vector<RecipeRow> taken, refused;
  std::vector<int> other_pages;  // the pages with differences still to be taken when they are shown
  std::string ended;             // a load that ended before every page was taken: why
  Phrase ended_why;              // the same as a screen text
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
  // Values proposed from elsewhere (the plant) taken as a load takes the shown page: the same refusals of
  // the whole (thrown as RecipeRefused and recorded as a refused `what`), the rows of the shown page only,
  // each pressed and entered as the operator would and taken or refused with its reason; a row that holds
  // the value already is neither. Recorded as kind "proposal" with `what`. It ends a recipe load going on.
  RecipeLoad Propose(const std::string& instance, const std::string& what,
                     const std::map<RecipeKey, double>& values);
  // To be called after every event of an instance: takes the next page of its load when it is shown,
  // notes a page written or left, ends the load on ESC. Calls the step listener for each page taken and
  // for a load that ended early.
  void Continue();
  // The load going on for the instance (its last step), nullopt when there is none.
  std::optional<RecipeLoad> Progress(const std::string& instance) const;
  using StepListener = std::function<void(const std::string& instance, const RecipeLoad& step)>;
  void OnStep(StepListener listener) { on_step_ = std::move(listener); }
  // The recipes of the shown machine type as CSV.
  std::string Export(const std::string& instance);
  // The names of the imported recipes. Throws tools::CsvError for a bad file (nothing stored).
  std::vector<std::string> Import(const std::string& instance, std::string_view csv,
                                  tools::CsvEncoding encoding, bool overwrite);

 private:
  Recipe Find(const std::string& instance, const std::string& name);
  void NeedSaveLevel(const std::string& instance, const std::string& what);
  // A load going on: what is still to do, and the rows of the page whose entries are pending.
  struct Loading {
    Recipe recipe;
    std::set<int> pages_left;
    int entries_page = 0;
    std::vector<RecipeRow> entries;
    RecipeLoad last;
  };
  // The differing rows of the shown page as the operator's entries.
  RecipeLoad TakePage(const std::string& instance, const Recipe& recipe);
  // Why the control cannot take entries now (nullopt when it can).
  std::optional<RecipeRefused> EntryBlocked(const std::string& instance);
  void Step(const std::string& instance, Loading& loading, RecipeLoad step);
  std::map<std::string, Loading> loading_;
  StepListener on_step_;
  bool continuing_ = false;
  Runtime& rt_;
  std::unique_ptr<RecipeStore> store_;
};

}  // namespace tolvaric::runtime::recipes
