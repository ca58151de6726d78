/*
 * Builds a new definition database in one call: it refuses an occupied path, creates the file,
 * runs the two schema statements, closes, and only then turns a recorded failure into a
 * SchemaFehler.
 */
#include "presets/DatenbankSchema.h"

#include <sqlite3.h>

#include <filesystem>

namespace tolvaric {

void DefinitionsDatenbankAnlegen(const std::string& pfad) {
  std::error_code ec;
  // exists follows links and says no for a dangling one, so the link itself is asked about too;
  // otherwise SQLite would create the link's target.
  if (std::filesystem::exists(pfad, ec) || std::filesystem::is_symlink(pfad, ec))
    throw SchemaFehler("'" + pfad + "' already exists; not overwritten");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(pfad.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::string problem;
  if (rc != SQLITE_OK) {
    problem = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  } else {
    char* meldung = nullptr;
    if (sqlite3_exec(db, kPresetDefsSchema, nullptr, nullptr, &meldung) != SQLITE_OK ||
        sqlite3_exec(db, kDefinitionIndex, nullptr, nullptr, &meldung) != SQLITE_OK) {
      problem = meldung ? meldung : sqlite3_errmsg(db);
      sqlite3_free(meldung);
    }
  }
  if (sqlite3_close(db) != SQLITE_OK && problem.empty()) problem = "the file cannot be closed";
  if (!problem.empty()) {
    std::filesystem::remove(pfad, ec);
    throw SchemaFehler("cannot make '" + pfad + "': " + problem);
  }
}

}  // namespace tolvaric
