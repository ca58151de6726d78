/*
 * Keeps recipes in PostgreSQL behind the RecipeStore interface. The calls that reach the server
 * run inside Guarded, which turns server faults into RecipeError, and begin with Connect. Reads
 * and deletes then ask CheckSchema and answer with an empty result when the tables are missing,
 * while a save opens a Transaction and makes them. All calls share one connection, so the order of
 * connecting, beginning and checking matters.
 */
#include "runtime/recipes/RecipePostgres.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "presets/DatenbankSchema.h"

namespace tolvaric::runtime::recipes {
namespace {

constexpr int kPgSchemaVersion = 1;
// The advisory lock that serialises making the tables (any number the plant's other users do not take).
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7310526)";

// Gives the shortest text that reads back to the same double, with "." as decimal separator in any
// locale.
std::string PgNumberText(double d) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

double NumberOf(const char* text) {
  double d = 0;
  std::from_chars(text, text + std::strlen(text), d);
  return d;
}

// PQgetvalue gives an empty string for NULL, so code that must tell the two apart asks PQgetisnull
// first. The returned string is a copy and outlives the result.
std::string Cell(const PgErgebnis& r, int row, int column) {
  return PQgetvalue(r.get(), row, column);
}

class PostgresStore : public RecipeStore {
 public:
  explicit PostgresStore(PostgresZugang server) : sql_(std::move(server)) {}

  std::string Name() const override { return sql_.zugang().Name(); }

  // Fills the descriptive fields and leaves the values empty; Get reads those. The filter is
  // applied here and not in the query, so the server sends all recipes of the machine type.
  std::vector<Recipe> List(const std::string& machine_type, const std::string& filter) override {
    return Guarded("cannot be read", [&] {
      std::vector<Recipe> out;
      Connect();
      if (!CheckSchema()) return out;
      // COLLATE "C" orders by bytes, so the order does not depend on the database's locale.
      PgErgebnis r = sql_.Ausfuehren(
          "SELECT name, machine_type, created_by, created_at, changed_by, changed_at FROM recipes "
          "WHERE machine_type = $1 ORDER BY name COLLATE \"C\"",
          {machine_type});
      for (int i = 0; i < PQntuples(r.get()); ++i) {
        Recipe rec;
        rec.name = Cell(r, i, 0);
        if (!RecipeNameMatches(rec.name, filter)) continue;
        rec.machine_type = Cell(r, i, 1);
        rec.created_by = Cell(r, i, 2);
        rec.created_at = Cell(r, i, 3);
        rec.changed_by = Cell(r, i, 4);
        rec.changed_at = Cell(r, i, 5);
        out.push_back(std::move(rec));
      }
      return out;
    });
  }

  // The join returns one row per value with the recipe's own columns repeated, so these are read
  // from row 0 alone. The LEFT JOIN keeps a recipe without values: it comes as one row whose
  // variable is NULL, while no row at all means no such recipe.
  std::optional<Recipe> Get(const std::string& name, const std::string& machine_type) override {
    return Guarded("cannot be read", [&]() -> std::optional<Recipe> {
      Connect();
      if (!CheckSchema()) return std::nullopt;
      // One statement: the recipe and its values as one snapshot.
      PgErgebnis r = sql_.Ausfuehren(
          "SELECT r.name, r.machine_type, r.created_by, r.created_at, r.changed_by, r.changed_at, "
          "v.variable, v.element, v.bit, v.value FROM recipes r LEFT JOIN recipe_values v ON v.recipe = r.id "
          "WHERE r.machine_type = $1 AND r.name = $2",
          {machine_type, name});
      if (PQntuples(r.get()) == 0) return std::nullopt;
      Recipe rec;
      rec.name = Cell(r, 0, 0);
      rec.machine_type = Cell(r, 0, 1);
      rec.created_by = Cell(r, 0, 2);
      rec.created_at = Cell(r, 0, 3);
      rec.changed_by = Cell(r, 0, 4);
      rec.changed_at = Cell(r, 0, 5);
      for (int i = 0; i < PQntuples(r.get()); ++i) {
        if (PQgetisnull(r.get(), i, 6)) continue;  // a recipe without values
        RecipeKey key{Cell(r, i, 6), std::atoi(PQgetvalue(r.get(), i, 7)),
                      PQgetisnull(r.get(), i, 8) ? -1 : std::atoi(PQgetvalue(r.get(), i, 8))};
        rec.values[key] = NumberOf(PQgetvalue(r.get(), i, 9));
      }
      return rec;
    });
  }

  // Saves all recipes or none. The check runs before the server is contacted, and an empty list
  // returns early without making any tables.
  void SaveAll(const std::vector<Recipe>& recipes, const std::string& user, bool overwrite) override {
    CheckRecipesToSave(recipes);
    if (recipes.empty()) return;
    Guarded("cannot be written", [&] {
      Connect();
      // Must follow Connect, which may open a new connection; a BEGIN sent earlier would be lost
      // with the old one.
      Transaction t(sql_);
      MakeSchema();
      // Taken once, so all recipes of one save carry the same time.
      const std::string now = RecipeTimeNow();
      for (const Recipe& recipe : recipes) {
        // RETURNING gives a row only if the insert took place, so one row means a new recipe and
        // none means that the name is taken. A plain unique violation would instead abort the
        // transaction. $3 and $4 are used twice, so a new recipe starts with equal creation and
        // change fields.
        PgErgebnis inserted = sql_.Ausfuehren(
            "INSERT INTO recipes (name, machine_type, created_by, created_at, changed_by, changed_at) "
            "VALUES ($1, $2, $3, $4, $3, $4) ON CONFLICT (machine_type, name) DO NOTHING RETURNING id",
            {recipe.name, recipe.machine_type, user, now});
        std::string id;
        if (PQntuples(inserted.get()) == 1) {
          id = Cell(inserted, 0, 0);
        } else {
          // The exception leaves through the Transaction, which also rolls back recipes already
          // written in this loop.
          if (!overwrite)
            throw RecipeExists("recipe '" + recipe.name + "' of machine type " + recipe.machine_type +
                               " exists; saving over it needs the overwrite confirmation");
          // FOR UPDATE holds the row until the transaction ends, so two panels overwriting one
          // recipe take turns. The row can vanish between the insert and this query, which the
          // count below catches.
          PgErgebnis found =
              sql_.Ausfuehren("SELECT id FROM recipes WHERE machine_type = $1 AND name = $2 FOR UPDATE",
                              {recipe.machine_type, recipe.name});
          if (PQntuples(found.get()) != 1)
            throw RecipeError("recipe '" + recipe.name +
                              "' was deleted by another panel meanwhile; save again");
          id = Cell(found, 0, 0);
          // The creation fields stay as they were. The old values are deleted first, so saving 3
          // values over 5 leaves 3 and does not merge them.
          sql_.Ausfuehren("UPDATE recipes SET changed_by = $1, changed_at = $2 WHERE id = $3",
                          {user, now, id});
          sql_.Ausfuehren("DELETE FROM recipe_values WHERE recipe = $1", {id});
        }
        for (const auto& [key, value] : recipe.values)
          sql_.Ausfuehren(
              "INSERT INTO recipe_values (recipe, variable, element, bit, value) VALUES ($1, $2, $3, $4, $5)",
              {id, key.variable, std::to_string(key.element),
               key.bit < 0 ? std::nullopt : std::optional<std::string>(std::to_string(key.bit)),
               PgNumberText(value)});
      }
      t.Commit();
    });
  }

  bool Delete(const std::string& name, const std::string& machine_type) override {
    return Guarded("cannot be written", [&] {
      Connect();
      if (!CheckSchema()) return false;
      PgErgebnis r =
          sql_.Ausfuehren("DELETE FROM recipes WHERE machine_type = $1 AND name = $2", {machine_type, name});
      // PQcmdTuples gives the number of deleted rows as text, so "0" becomes false: no such
      // recipe.
      return std::atoi(PQcmdTuples(r.get())) > 0;
    });
  }

  std::vector<std::string> MachineTypesOf(const std::string& name) override {
    return Guarded("cannot be read", [&] {
      std::vector<std::string> out;
      Connect();
      if (!CheckSchema()) return out;
      PgErgebnis r = sql_.Ausfuehren(
          "SELECT machine_type FROM recipes WHERE name = $1 ORDER BY machine_type COLLATE \"C\"", {name});
      for (int i = 0; i < PQntuples(r.get()); ++i) out.push_back(Cell(r, i, 0));
      return out;
    });
  }

 private:
  // Rolls back unless committed (a lost connection has rolled back on the server already).
  class Transaction {
   public:
    // If BEGIN throws, the object was never built and its destructor does not run, so no ROLLBACK
    // is sent.
    explicit Transaction(PgVerbindung& sql) : sql_(sql) { sql_.Ausfuehren("BEGIN"); }
    // Calls PQexec directly and ignores its outcome, because this may run while another exception
    // is on its way out.
    ~Transaction() {
      if (!done_ && sql_.Offen()) PgErgebnis(PQexec(sql_.conn(), "ROLLBACK"));
    }
    // done_ is set after COMMIT has succeeded; if that throws, the destructor still tries a
    // rollback.
    void Commit() {
      sql_.Ausfuehren("COMMIT");
      done_ = true;
    }

   private:
    PgVerbindung& sql_;
    bool done_ = false;
  };

  // Runs `work`, turning the server's faults into RecipeError naming the server.
  template <class Work>
  auto Guarded(const char* what, Work work) -> decltype(work()) {
    // An exception of a type other than Fehler passes through unchanged.
    try {
      return work();
    } catch (const Fehler& f) {
      throw RecipeError("recipe store '" + Name() + "' " + what + ": " + f.Beschreibung);
    }
  }

  // A ready connection: one that was open but broke since (a restarted server) is opened anew once.
  void Connect() {
    sql_.Bereit();
    // PQstatus tells what the client last noticed and can still say OK after the server has gone.
    // The small query makes a real round trip to find out.
    if (PQstatus(sql_.conn()) == CONNECTION_OK) {
      try {
        sql_.Ausfuehren("SELECT 1");
        return;
      } catch (const Fehler& f) {
        if (f.Nummer != 3151) throw;
      }
      // Outside the try block, so a failure of this second attempt reaches the caller and there is
      // no endless retry.
      sql_.Bereit();
    }
  }

  // True when the tables exist (in a version this runtime knows); throws for a later version.
  bool CheckSchema() {
    // to_regclass gives NULL for a missing table where a direct query would raise an error, and
    // inside a save that error would abort the transaction.
    PgErgebnis exists = sql_.Ausfuehren("SELECT to_regclass('recipe_schema') IS NOT NULL");
    if (Cell(exists, 0, 0) != "t") return false;
    // An empty version table counts as version 0 and so as tables not yet made.
    PgErgebnis v = sql_.Ausfuehren("SELECT coalesce(max(version), 0) FROM recipe_schema");
    const int version = std::atoi(PQgetvalue(v.get(), 0, 0));
    if (version > kPgSchemaVersion)
      throw RecipeError("recipe store '" + Name() + "' has schema version " + std::to_string(version) +
                        ", newer than this runtime's " + std::to_string(kPgSchemaVersion) +
                        "; it is left alone");
    return version > 0;
  }

  // In a transaction: the tables, made where they are missing.
  void MakeSchema() {
    // The usual case ends here without taking the lock.
    if (CheckSchema()) return;
    // The lock lasts until the transaction ends. A panel that waited for it still runs the script
    // afterwards, so the script must cope with tables that already exist.
    sql_.Ausfuehren(kSchemaLock);
    sql_.Skript(kPostgresRecipeSchema);
    // Checks again because another panel may have made a later version during the wait; that
    // throws and rolls the save back.
    CheckSchema();
  }

  PgVerbindung sql_;
};

}  // namespace

std::unique_ptr<RecipeStore> PostgresRecipeStore(PostgresZugang server) {
  return std::make_unique<PostgresStore>(std::move(server));
}

}  // namespace tolvaric::runtime::recipes
