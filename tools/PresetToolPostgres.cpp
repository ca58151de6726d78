/*
 * Runs the preset commands against a PostgreSQL server with a scratch SQLite file in between, so
 * that CSV checking and formatting stay with the code for database files. Import sends the CSV
 * through ImportCsv into the scratch file, reads the accepted rows back and passes them to the
 * server as eight arrays in one INSERT. Export and List go the other way: Kopieren fills the
 * scratch file, then ExportCsv or ListMachine renders it. A Fehler from the connection layer
 * leaves as a ToolError.
 */
#include "tools/PresetToolPostgres.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "presets/DatenbankSchema.h"
#include "presets/PostgresDefinitionen.h"

namespace tolvaric::tools::postgres {
namespace {

// The order matters: Import takes the first two columns as text and matches the rest to $3..$8,
// and Kopieren expects the same order one place later, behind id.
constexpr const char* kSpalten = "machine_type, var_name, offset_or_bitno, pass, abs_min, abs_max, min, max";

// A scratch SQLite file of the definition schema, removed with the object.
class Zwischenablage {
 public:
  Zwischenablage() {
    std::string vorlage = (std::filesystem::temp_directory_path() / "tolvaric-presets-XXXXXX").string();
    if (mkdtemp(vorlage.data()) == nullptr) throw ToolError("cannot make a scratch folder");
    ordner_ = vorlage;
    pfad = ordner_ + "/defs.db";
    DefinitionsDatenbankAnlegen(pfad);
  }
  ~Zwischenablage() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(ordner_, ec);
  }
  std::string pfad;

 private:
  std::string ordner_;
};

class Sqlite {
 public:
  explicit Sqlite(const std::string& pfad) {
    if (sqlite3_open_v2(pfad.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw ToolError("cannot open the scratch file " + pfad);
  }
  ~Sqlite() { sqlite3_close(db_); }
  sqlite3* db() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

void Verbinden(PgVerbindung& v) {
  try {
    v.Bereit();
  } catch (const Fehler& f) {
    throw ToolError(f.Beschreibung);
  }
}

template <class F>
auto Auf(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const Fehler& e) {
    throw ToolError(e.Beschreibung);
  }
}

// The server's rows, id order, into the scratch file with rowid = id.
void Kopieren(PgVerbindung& v, const std::string& pfad, const std::optional<std::string>& maschine) {
  std::string sql = std::string("SELECT id, ") + kSpalten + " FROM preset_defs" +
                    (maschine ? " WHERE machine_type = $1" : "") + " ORDER BY id";
  std::vector<std::optional<std::string>> parameter;
  if (maschine) parameter.push_back(*maschine);
  PgErgebnis r = Auf([&] { return v.Ausfuehren(sql.c_str(), parameter); });
  Sqlite ziel(pfad);
  sqlite3_exec(ziel.db(), "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(
      ziel.db(),
      "INSERT INTO PRESET_DEFS (rowid, machine_type, var_name, offset_or_bitno, Pass, abs_min, "
      "abs_max, Min, Max) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      -1, &s, nullptr);
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    sqlite3_reset(s);
    for (int c = 0; c < 9; ++c) {
      if (PQgetisnull(r.get(), i, c)) {
        sqlite3_bind_null(s, c + 1);
        continue;
      }
      std::string_view t(PQgetvalue(r.get(), i, c), static_cast<size_t>(PQgetlength(r.get(), i, c)));
      // Result columns: 0 is id, 1 and 2 are text, 3 and 4 integers, 5 to 8 floating point.
      // Testing for text first leaves 0, 3 and 4 to the integer branch.
      if (c == 1 || c == 2) {
        sqlite3_bind_text(s, c + 1, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      } else if (c <= 4) {
        long long n = 0;
        std::from_chars(t.data(), t.data() + t.size(), n);
        sqlite3_bind_int64(s, c + 1, n);
      } else {
        double d = 0;
        std::from_chars(t.data(), t.data() + t.size(), d);
        sqlite3_bind_double(s, c + 1, d);
      }
    }
    if (sqlite3_step(s) != SQLITE_DONE) {
      // Finalized before the throw, because sqlite3_close in ziel's destructor refuses a
      // connection that still has a statement.
      sqlite3_finalize(s);
      throw ToolError(std::string("scratch file: ") + sqlite3_errmsg(ziel.db()));
    }
  }
  sqlite3_finalize(s);
  sqlite3_exec(ziel.db(), "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace

void Create(const PostgresZugang& server) {
  PgVerbindung v(server);
  Verbinden(v);
  Auf([&] {
    PostgresSchemaAnlegen(v);
    return 0;
  });
}

ImportResult Import(const PostgresZugang& server, std::string_view csv, ImportMode mode,
                    const CsvFormat& format) {
  Zwischenablage ablage;
  // Runs before any connection is made, so a refused CSV never reaches the server. The scratch
  // file is new, hence Replace here whatever the mode; mode decides below what happens to the
  // server's rows.
  ImportResult result = ImportCsv(ablage.pfad, csv, ImportMode::Replace, format);
  // The checked rows as arrays in text form, one parameter per column.
  Sqlite quelle(ablage.pfad);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(quelle.db(),
                     "SELECT machine_type, var_name, offset_or_bitno, Pass, abs_min, abs_max, Min, Max FROM "
                     "PRESET_DEFS ORDER BY rowid",
                     -1, &s, nullptr);
  std::vector<std::string> felder(8);
  // Adds one element to a PostgreSQL array literal whose closing brace is still to come: M1 and
  // then a"b give {"M1","a\"b". Text is always quoted, so the word NULL as text stays distinct
  // from the bare NULL element, and an empty text becomes "".
  auto anhaengen = [](std::string& feld, const std::optional<std::string>& wert, bool text) {
    feld += feld.empty() ? "{" : ",";
    if (!wert) {
      feld += "NULL";
    } else if (!text) {
      feld += *wert;
    } else {
      feld += '"';
      for (char c : *wert) {
        if (c == '"' || c == '\\') feld += '\\';
        feld += c;
      }
      feld += '"';
    }
  };
  while (sqlite3_step(s) == SQLITE_ROW) {
    for (int c = 0; c < 8; ++c) {
      std::optional<std::string> wert;
      if (sqlite3_column_type(s, c) == SQLITE_FLOAT) {
        char puffer[64];
        // Gives the shortest text that reads back to the same double, so 0.1 travels as 0.1 and no
        // digits are lost on the way.
        auto [ende, ec] = std::to_chars(puffer, puffer + sizeof puffer, sqlite3_column_double(s, c));
        wert = std::string(puffer, ec == std::errc() ? ende : puffer);
      } else if (sqlite3_column_type(s, c) != SQLITE_NULL) {
        wert = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                           static_cast<size_t>(sqlite3_column_bytes(s, c)));
      }
      anhaengen(felder[static_cast<size_t>(c)], wert, c < 2);
    }
  }
  sqlite3_finalize(s);
  std::vector<std::optional<std::string>> parameter;
  // Without rows a string is still empty and becomes {}, a valid empty array.
  for (std::string& f : felder) parameter.push_back(f.empty() ? "{}" : f + "}");

  PgVerbindung v(server);
  Verbinden(v);
  Auf([&] {
    v.Ausfuehren("BEGIN");
    if (mode == ImportMode::Replace) {
      // Shares the transaction with the INSERT, so a failure there also undoes the deletion.
      PgErgebnis r = v.Ausfuehren("DELETE FROM preset_defs");
      result.removed = std::stoul(PQcmdTuples(r.get()));
    } else {
      result.removed = 0;
    }
    // unnest pairs the nth elements of all arrays into row n and would pad a shorter array with
    // NULL; the loop above adds one element to every array per row, so the lengths agree. ORDER BY
    // n inserts in CSV order.
    v.Ausfuehren((std::string("INSERT INTO preset_defs (") + kSpalten + ") SELECT " + kSpalten +
                  " FROM unnest($1::text[], $2::text[], $3::integer[], $4::integer[], $5::float8[], "
                  "$6::float8[], $7::float8[], $8::float8[]) WITH ORDINALITY AS u(" +
                  kSpalten + ", n) ORDER BY n")
                     .c_str(),
                 parameter);
    v.Ausfuehren("COMMIT");
    return 0;
  });
  return result;
}

std::string Export(const PostgresZugang& server) {
  PgVerbindung v(server);
  Verbinden(v);
  Zwischenablage ablage;
  Kopieren(v, ablage.pfad, std::nullopt);
  return ExportCsv(ablage.pfad);
}

std::string List(const PostgresZugang& server, const std::string& machine_type) {
  PgVerbindung v(server);
  Verbinden(v);
  Zwischenablage ablage;
  Kopieren(v, ablage.pfad, machine_type);
  std::string tabelle = ListMachine(ablage.pfad, machine_type);
  // Overwrites the first five characters of the heading with five others, so the columns below
  // stay aligned.
  return tabelle.replace(0, 5, "id   ");
}

}  // namespace tolvaric::tools::postgres
