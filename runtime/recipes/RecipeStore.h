#pragma once
// The recipe store: named sets of a machine type's preset values. Two implementations with the same
// rules: the project's SQLite database "Tolvaric/Recipes.db" (SqliteRecipeStore, the default; created by
// the first save, opening a missing file to read finds no recipes) and the plant's PostgreSQL server when
// the project names one in [Database] (RecipePostgres.h), where the panels of every line share them.
//
// Schema (owned here; SQLite keeps its version in PRAGMA user_version, the server in the row of
// recipe_schema; version 1; a store of a later version is refused, never written to):
//   recipes(id, name, machine_type, created_by, created_at, changed_by, changed_at), one row per name and
//     machine type (the same name may exist for two machine types);
//   recipe_values(recipe, variable, element, bit, value): one row per switch-word bit (variable
//     "schalter1", "schalter2", "schalter21", "schalter22", element 0, bit 0..15) and per input block
//     element (variable "input" or "input2", element 0..63, bit null).
// Every statement is prepared with parameters; a save, an import or a delete is one transaction, so a
// failure leaves the store as it was. Times are UTC ("2026-01-31T12:34:56Z").
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace tolvaric::runtime::recipes {

// The store cannot be opened, read or written; the message names the file and the engine's words.
class RecipeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A save under a name that exists for the machine type, without the overwrite flag.
class RecipeExists : public RecipeError {
 public:
  using RecipeError::RecipeError;
};

// One stored value: a bit of a switch word (bit 0..15) or an element of an input block (bit -1).
struct RecipeKey {
  std::string variable;
  int element = 0;
  int bit = -1;
  auto operator<=>(const RecipeKey&) const = default;
};

struct Recipe {
  std::string name, machine_type;
  std::string created_by, created_at, changed_by, changed_at;
  std::map<RecipeKey, double> values;
};

// A name a recipe may have: 1 to 64 characters, no control characters, not only blanks.
bool IsValidRecipeName(const std::string& name);
// Whether `name` contains `filter`, letter case ignored ("" matches every name).
bool RecipeNameMatches(const std::string& name, const std::string& filter);

class RecipeStore {
 public:
  virtual ~RecipeStore() = default;
  // The file or server, for reports.
  virtual std::string Name() const = 0;
  // The recipes of a machine type whose name contains `filter` (letter case ignored; "" = all), by name,
  // without their values.
  virtual std::vector<Recipe> List(const std::string& machine_type, const std::string& filter = "") = 0;
  // nullopt when there is none of that name and machine type.
  virtual std::optional<Recipe> Get(const std::string& name, const std::string& machine_type) = 0;
  // Stores `recipe` (created_by / changed_by = user, times now). An existing one of that name and machine
  // type is replaced only with `overwrite` (it keeps its creation); otherwise RecipeExists.
  void Save(const Recipe& recipe, const std::string& user, bool overwrite) {
    SaveAll({recipe}, user, overwrite);
  }
  // Saves every recipe as Save does, in one transaction: all of them or, on any failure (RecipeExists
  // for the first that exists without `overwrite`), none.
  virtual void SaveAll(const std::vector<Recipe>& recipes, const std::string& user, bool overwrite) = 0;
  // False when there was none.
  virtual bool Delete(const std::string& name, const std::string& machine_type) = 0;
  // The stored machine types of a name (to tell "another machine type" from "no such recipe").
  virtual std::vector<std::string> MachineTypesOf(const std::string& name) = 0;
};

// Checks what SaveAll is given before it touches a store: valid names, no name twice per machine type.
void CheckRecipesToSave(const std::vector<Recipe>& recipes);

// The time a save is recorded with, in both stores: UTC, "2027-01-04T16:45:00Z".
std::string RecipeTimeNow();

class SqliteRecipeStore : public RecipeStore {
 public:
  explicit SqliteRecipeStore(std::string path) : path_(std::move(path)) {}
  ~SqliteRecipeStore() override;
  SqliteRecipeStore(const SqliteRecipeStore&) = delete;
  SqliteRecipeStore& operator=(const SqliteRecipeStore&) = delete;

  std::string Name() const override { return path_; }
  std::vector<Recipe> List(const std::string& machine_type, const std::string& filter = "") override;
  std::optional<Recipe> Get(const std::string& name, const std::string& machine_type) override;
  void SaveAll(const std::vector<Recipe>& recipes, const std::string& user, bool overwrite) override;
  bool Delete(const std::string& name, const std::string& machine_type) override;
  std::vector<std::string> MachineTypesOf(const std::string& name) override;

 private:
  // Opens the file; `create`: a missing file is made with the schema. False when it is missing and not
  // to be created.
  bool Open(bool create);
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace tolvaric::runtime::recipes
