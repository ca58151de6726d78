/*
 * Gives each test its own temporary project folder and a way to fill and inspect the definition
 * table in it. A TestProjekt creates the folder on construction and removes it on destruction;
 * Anlegen has to create the table before Einfuegen or Tabelle can work on it. Each database call
 * opens its own connection and closes it again, so the calls share nothing but the file on disk.
 * Problems with SQLite are mostly reported as test failures through ADD_FAILURE, and the call then
 * carries on.
 */
#pragma once
// For the tests: a project folder in a temporary directory holding the definition database
// Tolvaric/Tolvaric.mdb, written and read through plain SQLite connections of its own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Variant.h"

namespace tolvaric::testing {

// One row of PRESET_DEFS; Nr and Kommentar are columns the control does not know.
struct Zeile {
  // The order matters: Definition fills these members by position, so a new one in between would
  // shift the values.
  Variant machine_type, var_name, offset_or_bitno, Pass, abs_min, abs_max, Min, Max;
  Variant Nr = int32_t{0};
  Variant Kommentar = "keep me";
};

inline Zeile Definition(const std::string& maschine, const std::string& name, int32_t nummer, double min = 0,
                        double max = 100, int32_t pass = 1) {
  // The absolute limits lie 1000 outside the normal ones: the defaults 0 and 100 give abs_min
  // -1000 and abs_max 1100.
  return Zeile{maschine, name, nummer, pass, min - 1000, max + 1000, min, max};
}

class TestProjekt {
 public:
  TestProjekt() {
    // mkdtemp overwrites the six X in place, so it needs this writable string, which afterwards
    // holds the real path.
    std::string vorlage = ::testing::TempDir() + "tolvaric-XXXXXX";
    if (mkdtemp(vorlage.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root = vorlage;
    std::filesystem::create_directories(root + "/Tolvaric");
  }
  ~TestProjekt() {
    // With an error_code remove_all reports a file system error there instead of throwing out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // A copy would share root, and the first destructor to run would delete the folder under the
  // other object.
  TestProjekt(const TestProjekt&) = delete;
  TestProjekt& operator=(const TestProjekt&) = delete;

  std::string DbPfad() const { return root + "/Tolvaric/Tolvaric.mdb"; }

  // The database with the usual columns, framed by two the control ignores.
  void Anlegen() {
    // Nr is not a primary key, so SQLite keeps a separate rowid, and several rows may carry the
    // same Nr.
    Sql("CREATE TABLE PRESET_DEFS (Nr INTEGER, machine_type TEXT, var_name TEXT, offset_or_bitno INTEGER, "
        "Pass INTEGER, abs_min REAL, abs_max REAL, Min REAL, Max REAL, Kommentar TEXT)");
  }

  void Sql(const std::string& sql) {
    sqlite3* db = Oeffnen();
    char* fehler = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &fehler) != SQLITE_OK)
      ADD_FAILURE() << sql << ": " << fehler;
    sqlite3_free(fehler);
    sqlite3_close(db);
  }

  int64_t Einfuegen(const Zeile& z) { return Einfuegen(std::vector<Zeile>{z}).back(); }
  // Inserts all rows in one transaction and returns their rowids in input order; an empty list
  // gives an empty result.
  std::vector<int64_t> Einfuegen(const std::vector<Zeile>& zeilen) {
    sqlite3* db = Oeffnen();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO PRESET_DEFS (Nr, machine_type, var_name, offset_or_bitno, Pass, abs_min, abs_max, "
        "Min, Max, Kommentar) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        -1, &s, nullptr);
    std::vector<int64_t> ids;
    for (const Zeile& z : zeilen) {
      // A statement that has been stepped must be reset before SQLite accepts new bindings.
      sqlite3_reset(s);
      // Same order as the column list of the INSERT, which differs from the member order of Zeile:
      // Nr comes first here.
      const Variant* werte[] = {&z.Nr,   &z.machine_type, &z.var_name, &z.offset_or_bitno,
                                &z.Pass, &z.abs_min,      &z.abs_max,  &z.Min,
                                &z.Max,  &z.Kommentar};
      for (int i = 0; i < 10; ++i) Binden(s, i + 1, *werte[i]);
      if (sqlite3_step(s) != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db);
      ids.push_back(sqlite3_last_insert_rowid(db));
    }
    // Must precede sqlite3_close, which refuses to close a connection that still has statements.
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ids;
  }

  // Rows of a query as text, columns joined by "|": NULL, 5 (integer), 5.0 / 0.1 (real), 'text', x'0102'.
  std::vector<std::string> Abfrage(const std::string& sql) {
    sqlite3* db = Oeffnen();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      ADD_FAILURE() << sqlite3_errmsg(db);
    std::vector<std::string> zeilen;
    // After a failed prepare s is still null, so the result is an empty list.
    while (s && sqlite3_step(s) == SQLITE_ROW) {
      std::string z;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) z += "|";
        switch (sqlite3_column_type(s, i)) {
          case SQLITE_NULL:
            z += "NULL";
            break;
          case SQLITE_INTEGER:
            z += std::to_string(sqlite3_column_int64(s, i));
            break;
          case SQLITE_FLOAT: {
            char puffer[64];
            auto [ende, ec] = std::to_chars(puffer, puffer + sizeof puffer, sqlite3_column_double(s, i));
            std::string t(puffer, ende);
            // to_chars writes the shortest exact form, so 5.0 arrives as "5" and gets ".0" to
            // differ from the integer 5. "1e+20", "inf" and "nan" contain one of the searched
            // letters and stay as they are.
            if (t.find_first_of(".eni") == std::string::npos) t += ".0";
            z += t;
            break;
          }
          case SQLITE_TEXT:
            z += "'" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))) + "'";
            break;
          default: {
            z += "x'";
            auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
            for (int j = 0; j < sqlite3_column_bytes(s, i); ++j) {
              char h[3];
              std::snprintf(h, sizeof h, "%02x", b[j]);
              z += h;
            }
            z += "'";
          }
        }
      }
      zeilen.push_back(std::move(z));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return zeilen;
  }
  // Every column of every row, rowid first.
  std::vector<std::string> Tabelle() { return Abfrage("SELECT rowid, * FROM PRESET_DEFS ORDER BY rowid"); }

  // Returns the bytes unchanged; a file that cannot be opened gives "", just like an empty one.
  std::string Datei(const std::string& pfad) const {
    std::ifstream ein(pfad, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>());
  }
  void Schreibe(const std::string& pfad, const std::string& inhalt) const {
    std::ofstream(pfad, std::ios::binary | std::ios::trunc) << inhalt;
  }

  std::string root;

 private:
  // Creates the database file if it is missing and waits up to 5 seconds for a lock held by
  // another connection. The caller closes the handle.
  sqlite3* Oeffnen() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(DbPfad().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      ADD_FAILURE() << "cannot open " << DbPfad();
    sqlite3_busy_timeout(db, 5000);
    return db;
  }
  // The type of the Variant picks the SQLite type, but column affinity still applies: an integer 5
  // bound for Min is stored as 5.0.
  static void Binden(sqlite3_stmt* s, int i, const Variant& v) {
    switch (v.Typ()) {
      case VarTyp::Null:
      case VarTyp::Empty:
        sqlite3_bind_null(s, i);
        break;
      case VarTyp::Integer:
      case VarTyp::Long:
        sqlite3_bind_int64(s, i, v.RohGanz());
        break;
      case VarTyp::Double:
        sqlite3_bind_double(s, i, v.RohDouble());
        break;
      default:
        // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on how long
        // the string lives.
        sqlite3_bind_text(s, i, v.RohText().c_str(), -1, SQLITE_TRANSIENT);
    }
  }
};

}  // namespace tolvaric::testing
