/*
 * Keeps named recipes in one SQLite file, with a row for each recipe and a row for each of its
 * values. Reads, saves and deletes first go through Open, which connects at the first use, checks
 * the schema version and leaves the connection in db_ for later calls. The SQL of the recipes then
 * runs in Statement objects, and writes run inside a Transaction that rolls back when an exception
 * leaves before Commit. Failures seen by Statement and Exec leave as RecipeError with the path and
 * SQLite's own message. The name checks and the time function need no database.
 */
#include "runtime/recipes/RecipeStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

namespace tolvaric::runtime::recipes {
namespace {

// Must match the user_version set at the end of kSchema: raised here alone, files of version 1
// would run the same script at every new open and stay at 1.
constexpr int kSchemaVersion = 1;
// Milliseconds a statement waits for another connection's lock before SQLite reports the database
// as busy.
constexpr int kBusyMs = 5000;

// Open runs this in one transaction, so the tables and the version number appear together. IF NOT
// EXISTS lets a second process that also read version 0 run it after the first without an error.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS recipes (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  machine_type TEXT NOT NULL,
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  changed_by TEXT NOT NULL,
  changed_at TEXT NOT NULL,
  UNIQUE (machine_type, name)
);
CREATE TABLE IF NOT EXISTS recipe_values (
  recipe INTEGER NOT NULL REFERENCES recipes(id) ON DELETE CASCADE,
  variable TEXT NOT NULL,
  element INTEGER NOT NULL,
  bit INTEGER,
  value REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS recipe_values_of ON recipe_values(recipe);
PRAGMA user_version = 1;
)";

// One prepared statement, finalized when it leaves its scope. Parameters count from 1, columns
// from 0. It holds a reference to the path, so the string must outlive it; the store passes its
// own path_.
class Statement {
 public:
  // When preparing fails, SQLite leaves s_ null, so the throwing constructor, whose destructor
  // will not run, leaves nothing to finalize.
  Statement(sqlite3* db, const std::string& path, const char* sql) : db_(db), path_(path) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) Fail("cannot be read");
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may change or end before
    // Step.
    Check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  void Bind(int i, int64_t v) { Check(sqlite3_bind_int64(s_, i, v)); }
  void Bind(int i, double v) { Check(sqlite3_bind_double(s_, i, v)); }
  void BindNull(int i) { Check(sqlite3_bind_null(s_, i)); }
  // True while there is a row.
  bool Step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail("cannot be read or written");
    return false;
  }
  // SQLite refuses to bind to a statement that was stepped and not reset, so a statement used in a
  // loop needs this between two rounds.
  void Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  std::string Text(int c) {
    auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    // A NULL column reads as empty text. The length comes from SQLite and not from a terminating
    // zero.
    return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }
  int64_t Int(int c) { return sqlite3_column_int64(s_, c); }
  double Real(int c) { return sqlite3_column_double(s_, c); }
  bool Null(int c) { return sqlite3_column_type(s_, c) == SQLITE_NULL; }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail("cannot be read or written");
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw RecipeError("recipe store '" + path_ + "' " + what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  const std::string& path_;
  sqlite3_stmt* s_ = nullptr;
};

void Exec(sqlite3* db, const std::string& path, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw RecipeError("recipe store '" + path + "' cannot be written: " + text);
  }
}

// Rolls back unless committed.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at once: the wait for another writer happens here, and no other
  // connection can change what is read before the commit. If this throws, no transaction was begun
  // and the destructor does not run.
  Transaction(sqlite3* db, const std::string& path) : db_(db), path_(path) {
    Exec(db, path, "BEGIN IMMEDIATE");
  }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Exec(db_, path_, "COMMIT");
    // Set only after COMMIT succeeded; a failed one throws and leaves the rollback to the
    // destructor.
    done_ = true;
  }

 private:
  sqlite3* db_;
  const std::string& path_;
  bool done_ = false;
};

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, which bytes from 0x80 up would be where char is
  // signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The length is counted in bytes, so a UTF-8 letter outside ASCII takes two or more of the 64.
// Reading the bytes as unsigned keeps such letters from passing for control characters.
bool IsValidRecipeName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  bool only_blanks = true;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
    if (c != ' ') only_blanks = false;
  }
  return !only_blanks;
}

bool RecipeNameMatches(const std::string& name, const std::string& filter) {
  return filter.empty() || Lower(name).find(Lower(filter)) != std::string::npos;
}

void CheckRecipesToSave(const std::vector<Recipe>& recipes) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const Recipe& r : recipes) {
    if (!IsValidRecipeName(r.name))
      throw RecipeError("a recipe name has 1 to 64 characters and no control characters");
    if (r.machine_type.empty()) throw RecipeError("recipe '" + r.name + "' names no machine type");
    // The same pair as the table's UNIQUE key. Without this check a batch saved with overwrite
    // would let its second entry replace the first.
    if (!seen.insert({r.machine_type, r.name}).second)
      throw RecipeError("recipe '" + r.name + "' of machine type " + r.machine_type + " is given twice");
  }
}

SqliteRecipeStore::~SqliteRecipeStore() {
  if (db_) sqlite3_close(db_);
}

// Sets db_ only when everything succeeded, so after a failure the next call tries again from the
// start. With `create` it returns true or throws.
bool SqliteRecipeStore::Open(bool create) {
  if (db_) return true;
  std::error_code ec;
  bool exists = std::filesystem::exists(path_, ec);
  if (!exists && !create) return false;
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the message and still
    // has to be closed.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw RecipeError("recipe store '" + path_ + "' cannot be opened: " + text);
  }
  sqlite3_busy_timeout(db, kBusyMs);
  try {
    // Off by default and set per connection; without it, deleting a recipe would leave its rows in
    // recipe_values.
    Exec(db, path_, "PRAGMA foreign_keys = ON");
    int version = 0;
    {
      // The first real read of the file, so one that is no database fails here. The inner block
      // finalizes the statement and ends its read before the schema transaction begins.
      Statement s(db, path_, "PRAGMA user_version");
      if (s.Step()) version = static_cast<int>(s.Int(0));
    }
    if (version > kSchemaVersion)
      throw RecipeError("recipe store '" + path_ + "' has schema version " + std::to_string(version) +
                        ", newer than this runtime's " + std::to_string(kSchemaVersion) +
                        "; it is left alone");
    // A new or empty file reads as version 0 and gets the schema, also when it is opened for
    // reading.
    if (version < kSchemaVersion) {
      Exec(db, path_, "BEGIN IMMEDIATE");
      char* err = nullptr;
      if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK ||
          sqlite3_exec(db, "COMMIT", nullptr, nullptr, &err) != SQLITE_OK) {
        // The message is copied before it is freed and before ROLLBACK can replace the
        // connection's error text.
        std::string text = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw RecipeError("recipe store '" + path_ + "' cannot be written: " + text);
      }
    }
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  db_ = db;
  return true;
}

std::vector<Recipe> SqliteRecipeStore::List(const std::string& machine_type, const std::string& filter) {
  std::vector<Recipe> out;
  if (!Open(false)) return out;
  Statement s(db_, path_,
              "SELECT name, machine_type, created_by, created_at, changed_by, changed_at FROM recipes "
              "WHERE machine_type = ?1 ORDER BY name");
  s.Bind(1, machine_type);
  while (s.Step()) {
    Recipe r;
    r.name = s.Text(0);
    // Filtering here and not with LIKE keeps % and _ in a filter plain characters.
    if (!RecipeNameMatches(r.name, filter)) continue;
    r.machine_type = s.Text(1);
    r.created_by = s.Text(2);
    r.created_at = s.Text(3);
    r.changed_by = s.Text(4);
    r.changed_at = s.Text(5);
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<Recipe> SqliteRecipeStore::Get(const std::string& name, const std::string& machine_type) {
  if (!Open(false)) return std::nullopt;
  Statement s(db_, path_,
              "SELECT id, name, machine_type, created_by, created_at, changed_by, changed_at FROM recipes "
              "WHERE machine_type = ?1 AND name = ?2");
  s.Bind(1, machine_type);
  s.Bind(2, name);
  if (!s.Step()) return std::nullopt;
  Recipe r;
  int64_t id = s.Int(0);
  r.name = s.Text(1);
  r.machine_type = s.Text(2);
  r.created_by = s.Text(3);
  r.created_at = s.Text(4);
  r.changed_by = s.Text(5);
  r.changed_at = s.Text(6);
  // The first statement still stands on its row, which keeps SQLite's read transaction open, so
  // the values belong to the same state of the file as the id.
  Statement v(db_, path_, "SELECT variable, element, bit, value FROM recipe_values WHERE recipe = ?1");
  v.Bind(1, id);
  // A NULL bit becomes -1, the reverse of what SaveAll writes.
  while (v.Step())
    r.values[RecipeKey{v.Text(0), static_cast<int>(v.Int(1)), v.Null(2) ? -1 : static_cast<int>(v.Int(2))}] =
        v.Real(3);
  return r;
}

void SqliteRecipeStore::SaveAll(const std::vector<Recipe>& recipes, const std::string& user, bool overwrite) {
  CheckRecipesToSave(recipes);
  if (recipes.empty()) return;
  // Reached only with a valid batch that is not empty, so a refused or empty one creates no file.
  Open(true);
  // Declared before the statements, so on an exception they are finalized first and the rollback
  // comes last.
  Transaction t(db_, path_);
  // Taken once, after the wait for the lock, so a whole batch carries one time.
  const std::string now = RecipeTimeNow();
  Statement find(db_, path_, "SELECT id FROM recipes WHERE machine_type = ?1 AND name = ?2");
  Statement update(db_, path_, "UPDATE recipes SET changed_by = ?1, changed_at = ?2 WHERE id = ?3");
  Statement clear(db_, path_, "DELETE FROM recipe_values WHERE recipe = ?1");
  Statement insert(db_, path_,
                   "INSERT INTO recipes (name, machine_type, created_by, created_at, changed_by, changed_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?3, ?4)");
  Statement value(
      db_, path_,
      "INSERT INTO recipe_values (recipe, variable, element, bit, value) VALUES (?1, ?2, ?3, ?4, ?5)");
  for (const Recipe& recipe : recipes) {
    std::optional<int64_t> id;
    find.Bind(1, recipe.machine_type);
    find.Bind(2, recipe.name);
    if (find.Step()) id = find.Int(0);
    find.Reset();
    if (id && !overwrite)
      throw RecipeExists("recipe '" + recipe.name + "' of machine type " + recipe.machine_type +
                         " exists; saving over it needs the overwrite confirmation");
    // Updating the row keeps its id and creation. The old values are deleted first, so a key the
    // new recipe lacks does not survive.
    if (id) {
      update.Bind(1, user);
      update.Bind(2, now);
      update.Bind(3, *id);
      update.Step();
      update.Reset();
      clear.Bind(1, *id);
      clear.Step();
      clear.Reset();
    } else {
      insert.Bind(1, recipe.name);
      insert.Bind(2, recipe.machine_type);
      insert.Bind(3, user);
      insert.Bind(4, now);
      insert.Step();
      insert.Reset();
      // Has to be read before the values are inserted, since each of those inserts changes the
      // last row id.
      id = sqlite3_last_insert_rowid(db_);
    }
    for (const auto& [key, v] : recipe.values) {
      value.Bind(1, *id);
      value.Bind(2, key.variable);
      // A plain int would be ambiguous between the int64_t and double overloads of Bind.
      value.Bind(3, int64_t{key.element});
      if (key.bit < 0)
        value.BindNull(4);
      else
        value.Bind(4, int64_t{key.bit});
      value.Bind(5, v);
      value.Step();
      value.Reset();
    }
  }
  t.Commit();
}

bool SqliteRecipeStore::Delete(const std::string& name, const std::string& machine_type) {
  if (!Open(false)) return false;
  Transaction t(db_, path_);
  Statement s(db_, path_, "DELETE FROM recipes WHERE machine_type = ?1 AND name = ?2");
  s.Bind(1, machine_type);
  s.Bind(2, name);
  s.Step();
  // Counts the recipe row alone; rows removed by the cascade are not included.
  bool deleted = sqlite3_changes(db_) > 0;
  t.Commit();
  return deleted;
}

std::vector<std::string> SqliteRecipeStore::MachineTypesOf(const std::string& name) {
  std::vector<std::string> out;
  if (!Open(false)) return out;
  Statement s(db_, path_, "SELECT machine_type FROM recipes WHERE name = ?1 ORDER BY machine_type");
  s.Bind(1, name);
  while (s.Step()) out.push_back(s.Text(0));
  return out;
}

// Gives 20 characters of fixed width, so comparing two such texts compares their times.
std::string RecipeTimeNow() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace tolvaric::runtime::recipes
