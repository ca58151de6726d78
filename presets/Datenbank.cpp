#include "presets/Datenbank.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include "presets/DefinitionsRegeln.h"
#include "presets/Definitionsspeicher.h"
#include "support/Dateien.h"
#include "support/Dateizugriff.h"
#include "support/Umwandlung.h"

namespace tolvaric {
namespace {

using definitionen::DbFehler;
using definitionen::GespeicherteZeile;
using definitionen::kQuelle;
using definitionen::Spalte;
using definitionen::Zeilenangabe;

constexpr const char* kAbfrage = "SELECT rowid, PRESET_DEFS.* FROM PRESET_DEFS";
// The rows of one machine type, in table order. Through the index on machine_type (kDefinitionIndex) it
// reads only these rows; without the index it scans the table. The SQL comparison finds every row whose
// machine_type is stored as this text (a collation of the column may find more; the exact comparison
// after it decides).
constexpr const char* kAbfrageMaschine =
    "SELECT rowid, machine_type, var_name, offset_or_bitno, Pass, abs_min, abs_max, Min, Max FROM "
    "PRESET_DEFS "
    "WHERE machine_type = ?1 ORDER BY rowid";
// Whether a machine_type is stored as a number or as binary data: as text such a value may equal a
// designation that the SQL comparison above would not find (12 in a column without type, a blob), so the
// load then reads the whole table. Both ranges are searched in the index where there is one.
constexpr const char* kAndereTypen =
    "SELECT 1 FROM PRESET_DEFS WHERE machine_type < '' OR machine_type >= X'' LIMIT 1";
// A parameter left NULL keeps the stored value (a column that could not be read and was not changed).
constexpr const char* kAktualisierung =
    "UPDATE PRESET_DEFS SET abs_max = COALESCE(?1, abs_max), abs_min = COALESCE(?2, abs_min), "
    "offset_or_bitno = COALESCE(?3, offset_or_bitno), Max = COALESCE(?4, Max), Min = COALESCE(?5, Min), "
    "Pass = COALESCE(?6, Pass) WHERE rowid = ?7";
constexpr int kTabellenPlaetze = 1000;

bool Vorhanden(const std::string& pfad) {
  std::error_code ec;
  return std::filesystem::exists(pfad, ec);
}

// The failure for an SQLite result, with the engine's own words in parentheses.
Fehler SqliteFehler(sqlite3* db, int rc, const std::string& pfad) {
  std::string meldung = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return DbFehler(3218, "Could not update; currently locked. (" + meldung + ")");
    case SQLITE_READONLY:
      return DbFehler(3027, "Cannot update. Database or object is read-only. (" + meldung + ")");
    case SQLITE_CANTOPEN:
      if (!Vorhanden(pfad))
        return DbFehler(fehlernummer::DateiNichtGefundenJet, "Could not find file '" + pfad + "'.");
      return DbFehler(3051, "Could not open file '" + pfad + "'. (" + meldung + ")");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return DbFehler(3343, "Unrecognized database format '" + pfad + "'. (" + meldung + ")");
    case SQLITE_IOERR:
    case SQLITE_FULL:
      return DbFehler(3043, "Disk or network error. (" + meldung + ")");
    default:
      if (meldung.rfind("no such table", 0) == 0)
        return DbFehler(3078, "Could not find the input table or query 'PRESET_DEFS' in '" + pfad + "'.");
      return DbFehler(3000, "Database error in '" + pfad + "': " + meldung);
  }
}

// What a file is that is no SQLite database, from its first bytes; nullopt for an SQLite database.
std::optional<std::string> FremdesFormat(std::string_view k) {
  if (k.empty()) return "an empty file";
  if (k.substr(0, 16) == std::string_view("SQLite format 3\0", 16)) return std::nullopt;
  if (k.substr(0, 4) == std::string_view("\0\1\0\0", 4)) {
    if (k.substr(4, 15) == "Standard Jet DB") return "an Access (Jet) database";
    if (k.substr(4, 15) == "Standard ACE DB") return "an Access (ACE) database";
  }
  return "of an unknown format";
}

// The first bytes of the database file, read through the engine's own open file before the engine reads
// anything itself; nullopt when they cannot be read (the engine's first read then fails with its report).
std::optional<std::string> Dateikopf(sqlite3* db) {
  sqlite3_file* datei = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &datei) != SQLITE_OK || datei == nullptr ||
      datei->pMethods == nullptr)
    return std::nullopt;
  sqlite3_int64 groesse = 0;
  if (datei->pMethods->xFileSize(datei, &groesse) != SQLITE_OK) return std::nullopt;
  char kopf[20] = {};
  int laenge = static_cast<int>(std::min<sqlite3_int64>(groesse, sizeof kopf));
  if (laenge > 0 && datei->pMethods->xRead(datei, kopf, laenge, 0) != SQLITE_OK) return std::nullopt;
  return std::string(kopf, static_cast<size_t>(laenge));
}

// One open database file; closed with the object.
class Datei {
 public:
  // The file at `pfad` (`name`: the relative name, for the report when no path came back).
  Datei(const std::string& pfad, const std::string& name) : pfad_(pfad) {
    if (pfad.empty())
      throw DbFehler(fehlernummer::DateiNichtGefundenJet, "Could not find file '" + name + "'.");
    std::error_code ec;
    auto art = std::filesystem::status(pfad, ec).type();
    if (art == std::filesystem::file_type::not_found || art == std::filesystem::file_type::none)
      throw DbFehler(fehlernummer::DateiNichtGefundenJet, "Could not find file '" + pfad + "'.");
    if (art != std::filesystem::file_type::regular)  // a FIFO or a folder in its place
      throw DbFehler(3343,
                     "Unrecognized database format '" + pfad +
                         "': the file is no regular file, not an SQLite definition database. Nothing was "
                         "read from or written to it.");
    // Never created: a missing file is a failure, not a new empty database. The connection stays on
    // this thread, so it needs no lock of its own.
    int rc = sqlite3_open_v2(pfad.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      Fehler f = SqliteFehler(db_, rc, pfad);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw f;
    }
    std::optional<std::string> was;
    if (auto kopf = Dateikopf(db_)) was = FremdesFormat(*kopf);
    if (was) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw DbFehler(3343,
                     "Unrecognized database format '" + pfad + "': the file is " + *was +
                         ", not an SQLite definition database. Nothing was read from or written to it.");
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kWartezeitMs);
  }
  ~Datei() { sqlite3_close_v2(db_); }
  Datei(const Datei&) = delete;
  Datei& operator=(const Datei&) = delete;

  sqlite3* db() { return db_; }
  const std::string& pfad() const { return pfad_; }
  Fehler Fehlschlag(int rc) { return SqliteFehler(db_, rc, pfad_); }
  void Ausfuehren(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw Fehlschlag(rc);
  }
  bool InTransaktion() { return sqlite3_get_autocommit(db_) == 0; }

 private:
  std::string pfad_;
  sqlite3* db_ = nullptr;
};

class Anweisung {
 public:
  Anweisung(Datei& datei, const char* sql) : datei_(datei) {
    int rc = sqlite3_prepare_v2(datei.db(), sql, -1, &s_, nullptr);
    if (rc != SQLITE_OK) throw datei.Fehlschlag(rc);
  }
  ~Anweisung() { sqlite3_finalize(s_); }
  Anweisung(const Anweisung&) = delete;
  Anweisung& operator=(const Anweisung&) = delete;

  // True while there is a row.
  bool Schritt() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw datei_.Fehlschlag(rc);
  }
  void Binden(int rc) {
    if (rc != SQLITE_OK) throw datei_.Fehlschlag(rc);
  }
  sqlite3_stmt* s() { return s_; }

 private:
  Datei& datei_;
  sqlite3_stmt* s_ = nullptr;
};

// The recordset with the columns the definitions need: every row of the table, or (with `maschine`) the
// rows that can belong to that machine type, in table order either way.
class Satzfolge {
 public:
  explicit Satzfolge(Datei& datei, const std::string* maschine = nullptr)
      : abfrage_(Abfrage(datei, maschine)) {
    int n = sqlite3_column_count(abfrage_->s());
    auto suche = [&](const char* name) {
      for (int i = 1; i < n; ++i)  // column 0 is the rowid
        if (sqlite3_stricmp(sqlite3_column_name(abfrage_->s(), i), name) == 0) return i;
      throw DbFehler(3265, std::string("Item not found in this collection. (column '") + name +
                               "' of PRESET_DEFS in '" + datei.pfad() + "')");
    };
    machine_type = suche("machine_type");
    var_name = suche("var_name");
    offset_or_bitno = suche("offset_or_bitno");
    Pass = suche("Pass");
    abs_min = suche("abs_min");
    abs_max = suche("abs_max");
    Min = suche("Min");
    Max = suche("Max");
  }

  bool Weiter() {
    werte_.assign(static_cast<size_t>(sqlite3_column_count(abfrage_->s())), nullptr);
    return abfrage_->Schritt();
  }
  int64_t Rowid() { return sqlite3_value_int64(W(0)); }
  int Typ(int spalte) { return sqlite3_value_type(W(spalte)); }

  // A column as text for the comparisons; nullopt for null. Each value is taken in its stored type, so
  // the engine never converts it (its type would be unknown afterwards).
  std::optional<std::string> Text(int spalte) {
    sqlite3_value* w = W(spalte);
    switch (sqlite3_value_type(w)) {
      case SQLITE_NULL:
        return std::nullopt;
      case SQLITE_INTEGER:
        return std::to_string(sqlite3_value_int64(w));
      case SQLITE_FLOAT: {
        char puffer[64];
        auto [ende, ec] = std::to_chars(puffer, puffer + sizeof puffer, sqlite3_value_double(w));
        return std::string(puffer, ec == std::errc() ? ende : puffer);
      }
      case SQLITE_TEXT:
        return std::string(reinterpret_cast<const char*>(sqlite3_value_text(w)),
                           static_cast<size_t>(sqlite3_value_bytes(w)));
      default:
        return std::string(static_cast<const char*>(sqlite3_value_blob(w)),
                           static_cast<size_t>(sqlite3_value_bytes(w)));
    }
  }

  // A column as the variant the engine would hand over; binary data cannot become a field (13).
  Variant Wert(int spalte) {
    sqlite3_value* w = W(spalte);
    switch (sqlite3_value_type(w)) {
      case SQLITE_NULL:
        return Variant::Null();
      case SQLITE_INTEGER: {
        int64_t n = sqlite3_value_int64(w);
        if (n >= INT32_MIN && n <= INT32_MAX) return Variant(static_cast<int32_t>(n));
        return Variant(static_cast<double>(n));
      }
      case SQLITE_FLOAT:
        return Variant(sqlite3_value_double(w));
      case SQLITE_TEXT:
        return Variant(*Text(spalte));
      default:
        throw Fehler::Standard(fehlernummer::TypenUnvertraeglich, kQuelle);
    }
  }

  // The field of a column; a failure names column and row.
  template <class T, class Umwandlung>
  T Feld(int spalte, Umwandlung umwandeln) {
    try {
      return umwandeln(Wert(spalte));
    } catch (const Fehler& f) {
      throw DbFehler(f.Nummer, f.Beschreibung + " (column " + sqlite3_column_name(abfrage_->s(), spalte) +
                                   " of row " + std::to_string(Rowid()) + ")");
    }
  }
  // Whether the column holds this text exactly (letter case included); null and numbers compare as Text.
  bool IstText(int spalte, const std::string& text) {
    sqlite3_value* w = W(spalte);
    if (sqlite3_value_type(w) != SQLITE_TEXT) {
      auto t = Text(spalte);
      return t && *t == text;
    }
    const unsigned char* z = sqlite3_value_text(w);
    size_t n = static_cast<size_t>(sqlite3_value_bytes(w));
    return n == text.size() && std::memcmp(z, text.data(), n) == 0;
  }

  // Numbers stored as such are taken directly; everything else goes the way of the variant, with its
  // conversions and failures.
  double Zahl(int spalte) {
    sqlite3_value* w = W(spalte);
    int typ = sqlite3_value_type(w);
    if (typ == SQLITE_INTEGER) return static_cast<double>(sqlite3_value_int64(w));
    if (typ == SQLITE_FLOAT) {
      double d = sqlite3_value_double(w);
      if (std::isfinite(d)) return d;
    }
    return Feld<double>(spalte, [](const Variant& v) {
      double d = CDbl(v);
      if (!std::isfinite(d)) throw Fehler::Standard(fehlernummer::Ueberlauf, kQuelle);
      return d;
    });
  }
  int16_t Ganz(int spalte) {
    sqlite3_value* w = W(spalte);
    if (sqlite3_value_type(w) == SQLITE_INTEGER) {
      int64_t n = sqlite3_value_int64(w);
      if (n >= INT16_MIN && n <= INT16_MAX) return static_cast<int16_t>(n);
    }
    return Feld<int16_t>(spalte, [](const Variant& v) { return CInt(v); });
  }
  std::string Name(int spalte) {
    return Feld<std::string>(spalte, [](const Variant& v) { return CStr(v); });
  }

  int machine_type = 0, var_name = 0, offset_or_bitno = 0, Pass = 0, abs_min = 0, abs_max = 0, Min = 0,
      Max = 0;

 private:
  // The query of one machine type where it finds every row the exact comparison can take; otherwise
  // (a machine_type stored as number or binary data, or a table the narrower queries cannot be made
  // for) the query over all rows, whose failures are then the ones reported.
  static std::unique_ptr<Anweisung> Abfrage(Datei& datei, const std::string* maschine) {
    if (maschine) {
      try {
        bool andere = Anweisung(datei, kAndereTypen).Schritt();
        if (!andere) {
          auto a = std::make_unique<Anweisung>(datei, kAbfrageMaschine);
          a->Binden(sqlite3_bind_text(a->s(), 1, maschine->data(), static_cast<int>(maschine->size()),
                                      SQLITE_TRANSIENT));
          return a;
        }
      } catch (const Fehler& f) {
        if (f.Nummer == 3218) throw;  // locked: the query over all rows would only wait as long again
      }
    }
    return std::make_unique<Anweisung>(datei, kAbfrage);
  }

  // The values of the current row, each fetched from the statement at its first use.
  sqlite3_value* W(int spalte) {
    sqlite3_value*& w = werte_[static_cast<size_t>(spalte)];
    if (w == nullptr) w = sqlite3_column_value(abfrage_->s(), spalte);
    return w;
  }

  std::unique_ptr<Anweisung> abfrage_;
  std::vector<sqlite3_value*> werte_;
};

// Rolls back a transaction that was not committed.
class Transaktion {
 public:
  explicit Transaktion(Datei& datei) : datei_(datei) { datei_.Ausfuehren("BEGIN IMMEDIATE"); }
  ~Transaktion() {
    if (datei_.InTransaktion()) sqlite3_exec(datei_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaktion(const Transaktion&) = delete;
  Transaktion& operator=(const Transaktion&) = delete;
  void Bestaetigen() {
    try {
      datei_.Ausfuehren("COMMIT");
    } catch (const Fehler& f) {
      throw Fehler(f.Nummer,
                   f.Beschreibung + " The save to '" + datei_.pfad() +
                       "' could not be completed; none of the definitions were saved.",
                   f.Quelle);
    }
  }

 private:
  Datei& datei_;
};

// A read transaction, ended with the object.
class Lesetransaktion {
 public:
  explicit Lesetransaktion(Datei& datei) : datei_(datei) {
    sqlite3_exec(datei_.db(), "BEGIN", nullptr, nullptr, nullptr);
  }
  ~Lesetransaktion() { Beenden(); }
  void Beenden() {
    if (datei_.InTransaktion()) sqlite3_exec(datei_.db(), "COMMIT", nullptr, nullptr, nullptr);
  }
  Lesetransaktion(const Lesetransaktion&) = delete;
  Lesetransaktion& operator=(const Lesetransaktion&) = delete;

 private:
  Datei& datei_;
};

// A column's value, or nullopt when it cannot become its field (null, out of range, no number).
template <class F>
auto Lesbar(F lesen) -> std::optional<decltype(lesen())> {
  try {
    return lesen();
  } catch (const Fehler&) {
    return std::nullopt;
  }
}

// The update of one row, step by step as the engine's Move, Edit, field assignments and Update.
class Aktualisierung {
 public:
  Aktualisierung(Datei& datei, std::unordered_map<int64_t, GespeicherteZeile> zeilen)
      : datei_(datei), anweisung_(datei, kAktualisierung), zeilen_(std::move(zeilen)) {}

  // Moves to the record's row; fails when the row is gone or no longer holds the key that was loaded
  // (machine_type, var_name and offset_or_bitno).
  const GespeicherteZeile& Positionieren(const Vorgabe& r) {
    const GespeicherteZeile& jetzt = definitionen::ZeileDesSatzes(r, zeilen_);
    rowid_ = r.bookmark->rowid;
    return jetzt;
  }
  void Bearbeiten() {
    sqlite3_reset(anweisung_.s());
    anweisung_.Binden(sqlite3_clear_bindings(anweisung_.s()));
    anweisung_.Binden(sqlite3_bind_int64(anweisung_.s(), 7, rowid_));
  }
  // A column's new value; a column that could not be read and is unchanged keeps its stored value.
  void Setzen(int parameter, double wert, bool behalten) {
    anweisung_.Binden(behalten ? sqlite3_bind_null(anweisung_.s(), parameter)
                               : sqlite3_bind_double(anweisung_.s(), parameter, wert));
  }
  void Setzen(int parameter, int16_t wert, bool behalten) {
    anweisung_.Binden(behalten ? sqlite3_bind_null(anweisung_.s(), parameter)
                               : sqlite3_bind_int(anweisung_.s(), parameter, wert));
  }
  void Speichern() {
    anweisung_.Schritt();
    if (sqlite3_changes(datei_.db()) != 1)
      throw DbFehler(3167, "Record is deleted. (row " + std::to_string(rowid_) + ")");
  }

 private:
  Datei& datei_;
  Anweisung anweisung_;
  std::unordered_map<int64_t, GespeicherteZeile> zeilen_;
  int64_t rowid_ = 0;
};

// PRAGMA data_version: changes whenever another connection committed to the file since this one last
// read it.
std::optional<int64_t> Datenversion(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &s, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<int64_t> v;
  if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return v;
}

// What tells one state of the file from another besides its content: the file itself, its size, its
// owner and rights, and the times of its last changes.
struct Dateistand {
  dev_t geraet = 0;
  ino_t knoten = 0;
  off_t groesse = 0;
  mode_t art = 0;
  uid_t besitzer = 0;
  gid_t gruppe = 0;
  timespec geaendert{}, inode_geaendert{};
  bool operator==(const Dateistand& o) const {
    return geraet == o.geraet && knoten == o.knoten && groesse == o.groesse && art == o.art &&
           besitzer == o.besitzer && gruppe == o.gruppe && geaendert.tv_sec == o.geaendert.tv_sec &&
           geaendert.tv_nsec == o.geaendert.tv_nsec && inode_geaendert.tv_sec == o.inode_geaendert.tv_sec &&
           inode_geaendert.tv_nsec == o.inode_geaendert.tv_nsec;
  }
};

std::optional<Dateistand> StandVon(const std::string& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Dateistand{st.st_dev, st.st_ino, st.st_size, st.st_mode,
                    st.st_uid, st.st_gid, st.st_mtim, st.st_ctim};
}

}  // namespace

// The last load that reported nothing, with its connection kept open: PRAGMA data_version on it shows
// whether anybody committed to the file since (another program, the tool, a save of this control over
// its own connection), and the state of the file whether it was replaced, changed in place or made
// unreadable. While neither changed, a load of the same name, machine type and filter would read the
// same rows and take the same records: they are handed over again instead. (Such a load depends on the
// table's earlier content only where a column cannot be read, which is reported, and then nothing is
// kept here.)
struct DefinitionsQuelle {
  std::unique_ptr<Datei> datei;
  std::string pfad, datenbank, maschine, filter;
  Dateistand stand;
  int64_t version = 0;
  std::vector<Vorgabe> saetze;
};

namespace {

// The records of the last load again, when nothing can have changed them; nullopt otherwise (the
// kept load is then dropped).
std::optional<int16_t> AusDerQuelle(Kontext& k, const std::string& pfad, const std::string& Datenbank,
                                    const std::string& Maschine, const std::string& Filter) {
  std::shared_ptr<DefinitionsQuelle>& q = k.modul.INI_Daten_Quelle;
  if (!q) return std::nullopt;
  bool gleich = !pfad.empty() && q->pfad == pfad && q->datenbank == Datenbank && q->maschine == Maschine &&
                q->filter == Filter;
  if (gleich) {
    auto stand = StandVon(pfad);
    gleich = stand && *stand == q->stand;
  }
  if (gleich) {
    auto version = Datenversion(q->datei->db());
    gleich = version && *version == q->version;
  }
  if (!gleich) {
    q.reset();
    return std::nullopt;
  }
  const size_t n = q->saetze.size();
  for (size_t i = 0; i < n; ++i)
    if (!(k.modul.INI_Daten[i] == q->saetze[i])) k.modul.INI_Daten[i] = q->saetze[i];
  k.modul.INI_Daten_Anzahl = static_cast<int16_t>(n);
  k.modul.INI_Daten_Datenbank = Filter == "alle" ? Datenbank : "";
  k.modul.INI_Daten_Maschine = Filter == "alle" ? Maschine : "";
  return static_cast<int16_t>(n);
}

}  // namespace

int16_t INI_Datenbank_Einlesen(Kontext& k, const std::string& Datenbank, const std::string& Maschine,
                               const std::string& Filter) noexcept {
  Prozedur p(k, "INI_Datenbank_Einlesen");
  if (auto speicher = k.modul.INI_Daten_Speicher)
    return speicher->Einlesen(k, p, Datenbank, Maschine, Filter);
  std::string pfad;
  p([&] { pfad = HoleDateiNamen(k, Datenbank); });
  if (auto n = AusDerQuelle(k, pfad, Datenbank, Maschine, Filter)) return *n;
  std::unique_ptr<Datei> datei;
  if (!p([&] { datei = std::make_unique<Datei>(pfad, Datenbank); })) return 0;
  auto stand = StandVon(pfad);
  // One read transaction for the statements of the load: the file is locked once and they all see the
  // same state of it. A read transaction that cannot begin leaves each statement to lock for itself.
  Lesetransaktion lesen(*datei);
  std::unique_ptr<Satzfolge> rs;
  if (!p([&] { rs = std::make_unique<Satzfolge>(*datei, &Maschine); })) return 0;

  // The load fills new records, so a load that cannot be completed leaves the table as it was. A field
  // whose column cannot be read keeps the value the table held at that place before the load.
  const auto& alt = k.modul.INI_Daten;
  // Scratch space of the loads on this thread, kept between them: a fresh table of 1000 records each
  // time would come from fresh pages of memory, whose first touch costs more than the load itself.
  thread_local std::vector<Vorgabe> neu;
  neu.clear();
  long verworfen = 0;
  bool alle = Filter == "alle";
  for (;;) {
    bool zeile = false;
    if (!p([&] { zeile = rs->Weiter(); })) return 0;
    if (!zeile) break;
    bool genommen = false;
    p([&] {
      genommen = rs->IstText(rs->machine_type, Maschine) && (alle || rs->IstText(rs->var_name, Filter));
    });
    if (!genommen) continue;
    if (neu.size() == kTabellenPlaetze) {
      ++verworfen;
      continue;
    }
    const Vorgabe& vorher = alt[neu.size()];
    Vorgabe& r = neu.emplace_back();
    uint8_t unlesbar = 0;
    auto feld = [&](uint8_t bit, auto&& anweisung, auto&& behalten) {
      if (!p(anweisung)) {
        unlesbar |= bit;
        behalten();
      }
    };
    int64_t rowid = rs->Rowid();
    p([&] { r.bookmark = Lesezeichen{rowid, rs->Text(rs->machine_type), rs->Text(rs->var_name)}; });
    feld(
        spalte::abs_max, [&] { r.abs_max = rs->Zahl(rs->abs_max); }, [&] { r.abs_max = vorher.abs_max; });
    feld(
        spalte::abs_min, [&] { r.abs_min = rs->Zahl(rs->abs_min); }, [&] { r.abs_min = vorher.abs_min; });
    feld(
        spalte::offset_or_bitno, [&] { r.offset_or_bitno = rs->Ganz(rs->offset_or_bitno); },
        [&] { r.offset_or_bitno = vorher.offset_or_bitno; });
    feld(
        spalte::Max, [&] { r.Max = rs->Zahl(rs->Max); }, [&] { r.Max = vorher.Max; });
    feld(
        spalte::Min, [&] { r.Min = rs->Zahl(rs->Min); }, [&] { r.Min = vorher.Min; });
    feld(
        spalte::Pass, [&] { r.Pass = rs->Ganz(rs->Pass); }, [&] { r.Pass = vorher.Pass; });
    feld(
        spalte::var_name,
        [&] {
          if (r.bookmark && r.bookmark->var_name && rs->Typ(rs->var_name) == SQLITE_TEXT)
            r.var_name = *r.bookmark->var_name;  // the text as it is stored: what CStr would give
          else
            r.var_name = rs->Name(rs->var_name);
        },
        [&] { p([&] { r.var_name = vorher.var_name; }); });
    if (!r.bookmark || r.bookmark->rowid != rowid) continue;  // only when memory ran out
    Lesezeichen& lz = *r.bookmark;
    lz.unlesbar = unlesbar;
    lz.abs_max = r.abs_max;
    lz.abs_min = r.abs_min;
    lz.Max = r.Max;
    lz.Min = r.Min;
    lz.offset_or_bitno = r.offset_or_bitno;
    lz.Pass = r.Pass;
  }
  if (verworfen > 0)
    p.Melde(DbFehler(fehlernummer::IndexAusserhalb,
                     "Subscript out of range (the table holds 1000 definitions; " +
                         std::to_string(verworfen) + " further rows of machine type '" + Maschine + "' in '" +
                         pfad + "' were not loaded)"));
  std::optional<int64_t> version;
  if (p.Gemeldet() == 0) version = Datenversion(datei->db());  // of the state just read, in its transaction
  const int n = static_cast<int>(neu.size());
  std::shared_ptr<DefinitionsQuelle> quelle;
  if (version && stand && p.Gemeldet() == 0) {
    try {
      quelle = std::make_shared<DefinitionsQuelle>();
      quelle->saetze.assign(neu.begin(), neu.begin() + n);
      quelle->pfad = pfad;
      quelle->datenbank = Datenbank;
      quelle->maschine = Maschine;
      quelle->filter = Filter;
      quelle->stand = *stand;
      quelle->version = *version;
    } catch (const std::bad_alloc&) {
      quelle.reset();
    }
  }
  for (int i = 0; i < n; ++i)
    k.modul.INI_Daten[static_cast<size_t>(i)] = std::move(neu[static_cast<size_t>(i)]);
  k.modul.INI_Daten_Anzahl = static_cast<int16_t>(n);
  k.modul.INI_Daten_Datenbank = alle ? Datenbank : "";
  k.modul.INI_Daten_Maschine = alle ? Maschine : "";
  if (quelle) {
    rs.reset();
    lesen.Beenden();
    quelle->datei = std::move(datei);
  }
  k.modul.INI_Daten_Quelle = std::move(quelle);
  return static_cast<int16_t>(n);
}

int16_t INI_Daten_Lesen(Kontext& k, const std::string& Variable, int16_t Nummer) noexcept {
  Prozedur p(k, "INI_Daten_Lesen");
  int16_t ergebnis = -1;
  int anzahl = k.modul.INI_Daten_Anzahl;
  // The last match wins: searched from the end, the first match found is the result. The number is
  // compared first, the name (letter case ignored) only for the few records with that number.
  for (int i = anzahl; i >= 1 && ergebnis < 0; --i) {
    p([&] {
      const Vorgabe& r = Element(k.modul.INI_Daten, i - 1);
      // A record whose name or number could not be loaded holds an older key: it is never found.
      bool schluessel_unbekannt =
          r.bookmark && (r.bookmark->unlesbar & (spalte::var_name | spalte::offset_or_bitno));
      if (!schluessel_unbekannt && r.offset_or_bitno == Nummer && GleichOhneGross(r.var_name, Variable))
        ergebnis = static_cast<int16_t>(i);
    });
  }
  return ergebnis;
}

void INI_Daten_LesenBereich(Kontext& k, const std::string& Variable, int16_t erste,
                            std::span<int16_t> ergebnis) noexcept {
  Prozedur p(k, "INI_Daten_Lesen");
  std::fill(ergebnis.begin(), ergebnis.end(), int16_t{-1});
  int anzahl = k.modul.INI_Daten_Anzahl;
  const long bis = erste + static_cast<long>(ergebnis.size());
  for (int i = 1; i <= anzahl; ++i) {
    p([&] {
      const Vorgabe& r = Element(k.modul.INI_Daten, i - 1);
      bool schluessel_unbekannt =
          r.bookmark && (r.bookmark->unlesbar & (spalte::var_name | spalte::offset_or_bitno));
      if (!schluessel_unbekannt && r.offset_or_bitno >= erste && r.offset_or_bitno < bis &&
          GleichOhneGross(r.var_name, Variable))
        ergebnis[static_cast<size_t>(r.offset_or_bitno - erste)] = static_cast<int16_t>(i);
    });
  }
}

void INI_Datenbank_Schreiben(Kontext& k, const std::string& Datenbank, const std::string& Filter) noexcept {
  Prozedur p(k, "INI_Datenbank_Schreiben");
  if (auto speicher = k.modul.INI_Daten_Speicher) return speicher->Schreiben(k, p, Filter);
  std::string pfad;
  p([&] { pfad = HoleDateiNamen(k, Datenbank); });
  std::unique_ptr<Datei> datei;
  if (!p([&] { datei = std::make_unique<Datei>(pfad, Datenbank); })) return;
  std::unique_ptr<Transaktion> transaktion;
  if (!p([&] { transaktion = std::make_unique<Transaktion>(*datei); })) return;

  // The whole recordset, read inside the transaction: no other writer can change a row between the
  // check of its locator and its update.
  std::unordered_map<int64_t, GespeicherteZeile> zeilen;
  bool gelesen = p([&] {
    Satzfolge rs(*datei);
    std::unordered_map<int64_t, GespeicherteZeile> alle_zeilen;
    while (rs.Weiter()) {
      GespeicherteZeile& z = alle_zeilen[rs.Rowid()];
      z.machine_type = rs.Text(rs.machine_type);
      z.var_name = rs.Text(rs.var_name);
      z.offset_or_bitno = Lesbar([&] { return rs.Ganz(rs.offset_or_bitno); });
      z.abs_max = Lesbar([&] { return rs.Zahl(rs.abs_max); });
      z.abs_min = Lesbar([&] { return rs.Zahl(rs.abs_min); });
      z.Max = Lesbar([&] { return rs.Zahl(rs.Max); });
      z.Min = Lesbar([&] { return rs.Zahl(rs.Min); });
      z.Pass = Lesbar([&] { return rs.Ganz(rs.Pass); });
    }
    zeilen = std::move(alle_zeilen);
  });
  if (!gelesen) return;
  std::unique_ptr<Aktualisierung> rs;
  if (!p([&] { rs = std::make_unique<Aktualisierung>(*datei, std::move(zeilen)); })) return;

  bool alle = Filter == "alle";
  std::string filter = GrossText(Filter);
  int anzahl = k.modul.INI_Daten_Anzahl;
  struct Gespeichert {
    int index;
    std::array<Spalte, 6> spalten;
  };
  std::vector<Gespeichert> gespeichert;
  for (int i = 1; i <= anzahl; ++i) {
    const Vorgabe* r = nullptr;
    p([&] { r = &Element(k.modul.INI_Daten, i - 1); });
    if (!r || !(alle || filter == GrossText(r->var_name))) continue;
    // A record whose row cannot be found again is skipped: it must not land on another row.
    const GespeicherteZeile* jetzt = nullptr;
    if (!p([&] { jetzt = &rs->Positionieren(*r); })) continue;
    const std::array<Spalte, 6> spalten = definitionen::Spalten(*r, *jetzt);
    p([&] { rs->Bearbeiten(); });
    p([&] { rs->Setzen(1, r->abs_max, !spalten[0].geaendert); });
    p([&] { rs->Setzen(2, r->abs_min, !spalten[1].geaendert); });
    p([&] { rs->Setzen(3, r->offset_or_bitno, !spalten[2].geaendert); });
    p([&] { rs->Setzen(4, r->Max, !spalten[3].geaendert); });
    p([&] { rs->Setzen(5, r->Min, !spalten[4].geaendert); });
    p([&] { rs->Setzen(6, r->Pass, !spalten[5].geaendert); });
    if (!p([&] { rs->Speichern(); })) {
      if (!datei->InTransaktion()) {
        // The engine gave the transaction up (disk full, I/O error): the updates made so far are gone too.
        p.Melde(
            DbFehler(3000, "The save to '" + pfad + "' was abandoned; none of the definitions were saved."));
        return;
      }
      continue;
    }
    gespeichert.push_back({i - 1, spalten});
    if (auto f = definitionen::FremdeAenderung(*r, spalten)) p.Melde(*f);
  }
  if (!p([&] { transaktion->Bestaetigen(); })) return;

  // What was written is now what the rows hold: later saves compare with it.
  for (const Gespeichert& g : gespeichert)
    definitionen::Uebernehmen(k.modul.INI_Daten[static_cast<size_t>(g.index)], g.spalten);
}

}  // namespace tolvaric
