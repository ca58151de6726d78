#include "presets/Datenbank.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include "support/Dateien.h"
#include "support/Dateizugriff.h"
#include "support/Umwandlung.h"

namespace tolvaric {
namespace {

constexpr const char* kQuelle = "Tolvaric.Datenbank";
constexpr const char* kAbfrage = "SELECT rowid, PRESET_DEFS.* FROM PRESET_DEFS";
// A parameter left NULL keeps the stored value (a column that could not be read and was not changed).
constexpr const char* kAktualisierung =
    "UPDATE PRESET_DEFS SET abs_max = COALESCE(?1, abs_max), abs_min = COALESCE(?2, abs_min), "
    "offset_or_bitno = COALESCE(?3, offset_or_bitno), Max = COALESCE(?4, Max), Min = COALESCE(?5, Min), "
    "Pass = COALESCE(?6, Pass) WHERE rowid = ?7";
constexpr int kTabellenPlaetze = 1000;

Fehler DbFehler(int32_t nummer, const std::string& text) {
  return Fehler(nummer, text, kQuelle);
}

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

// What a file is that is no SQLite database; nullopt for an SQLite database, and for a file that
// cannot be read (opening it then fails with its own report). Its head is read without blocking, so a
// FIFO in its place is "no regular file" rather than a wait.
std::optional<std::string> FremdesFormat(const std::string& pfad) {
  Dateiinhalt kopf = DateiLesen(pfad, 20, true);
  if (kopf.ergebnis == Leseergebnis::KeineDatei) return "no regular file";
  if (kopf.ergebnis != Leseergebnis::Gelesen) return std::nullopt;
  std::string_view k(kopf.bytes);
  if (k.empty()) return "an empty file";
  if (k.substr(0, 16) == std::string_view("SQLite format 3\0", 16)) return std::nullopt;
  if (k.substr(0, 4) == std::string_view("\0\1\0\0", 4)) {
    if (k.substr(4, 15) == "Standard Jet DB") return "an Access (Jet) database";
    if (k.substr(4, 15) == "Standard ACE DB") return "an Access (ACE) database";
  }
  return "of an unknown format";
}

// One open database file; closed with the object.
class Datei {
 public:
  // The file at `pfad` (`name`: the relative name, for the report when no path came back).
  Datei(const std::string& pfad, const std::string& name) : pfad_(pfad) {
    if (pfad.empty())
      throw DbFehler(fehlernummer::DateiNichtGefundenJet, "Could not find file '" + name + "'.");
    if (!Vorhanden(pfad))
      throw DbFehler(fehlernummer::DateiNichtGefundenJet, "Could not find file '" + pfad + "'.");
    if (auto was = FremdesFormat(pfad))
      throw DbFehler(3343,
                     "Unrecognized database format '" + pfad + "': the file is " + *was +
                         ", not an SQLite definition database. Nothing was read from or written to it.");
    // Never created: a missing file is a failure, not a new empty database.
    int rc = sqlite3_open_v2(pfad.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      Fehler f = SqliteFehler(db_, rc, pfad);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw f;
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

// The recordset of the query over all rows, with the columns the definitions need.
class Satzfolge {
 public:
  explicit Satzfolge(Datei& datei) : abfrage_(datei, kAbfrage) {
    int n = sqlite3_column_count(abfrage_.s());
    auto suche = [&](const char* name) {
      for (int i = 1; i < n; ++i)  // column 0 is the rowid
        if (sqlite3_stricmp(sqlite3_column_name(abfrage_.s(), i), name) == 0) return i;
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

  bool Weiter() { return abfrage_.Schritt(); }
  int64_t Rowid() { return sqlite3_column_int64(abfrage_.s(), 0); }

  // A column as text for the comparisons; nullopt for null. Each value is taken in its stored type, so
  // the engine never converts it (its type would be unknown afterwards).
  std::optional<std::string> Text(int spalte) {
    sqlite3_stmt* s = abfrage_.s();
    switch (sqlite3_column_type(s, spalte)) {
      case SQLITE_NULL:
        return std::nullopt;
      case SQLITE_INTEGER:
        return std::to_string(sqlite3_column_int64(s, spalte));
      case SQLITE_FLOAT: {
        char puffer[64];
        auto [ende, ec] = std::to_chars(puffer, puffer + sizeof puffer, sqlite3_column_double(s, spalte));
        return std::string(puffer, ec == std::errc() ? ende : puffer);
      }
      case SQLITE_TEXT:
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, spalte)),
                           static_cast<size_t>(sqlite3_column_bytes(s, spalte)));
      default:
        return std::string(static_cast<const char*>(sqlite3_column_blob(s, spalte)),
                           static_cast<size_t>(sqlite3_column_bytes(s, spalte)));
    }
  }

  // A column as the variant the engine would hand over; binary data cannot become a field (13).
  Variant Wert(int spalte) {
    sqlite3_stmt* s = abfrage_.s();
    switch (sqlite3_column_type(s, spalte)) {
      case SQLITE_NULL:
        return Variant::Null();
      case SQLITE_INTEGER: {
        int64_t n = sqlite3_column_int64(s, spalte);
        if (n >= INT32_MIN && n <= INT32_MAX) return Variant(static_cast<int32_t>(n));
        return Variant(static_cast<double>(n));
      }
      case SQLITE_FLOAT:
        return Variant(sqlite3_column_double(s, spalte));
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
      throw DbFehler(f.Nummer, f.Beschreibung + " (column " + sqlite3_column_name(abfrage_.s(), spalte) +
                                   " of row " + std::to_string(Rowid()) + ")");
    }
  }
  double Zahl(int spalte) {
    return Feld<double>(spalte, [](const Variant& v) {
      double d = CDbl(v);
      if (!std::isfinite(d)) throw Fehler::Standard(fehlernummer::Ueberlauf, kQuelle);
      return d;
    });
  }
  int16_t Ganz(int spalte) {
    return Feld<int16_t>(spalte, [](const Variant& v) { return CInt(v); });
  }
  std::string Name(int spalte) {
    return Feld<std::string>(spalte, [](const Variant& v) { return CStr(v); });
  }

  int machine_type = 0, var_name = 0, offset_or_bitno = 0, Pass = 0, abs_min = 0, abs_max = 0, Min = 0,
      Max = 0;

 private:
  Anweisung abfrage_;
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

std::string Zeilenangabe(const Vorgabe& r) {
  std::string s = "'" + r.var_name + "' number " + ZahlText(r.offset_or_bitno);
  if (r.bookmark) s += ", row " + std::to_string(r.bookmark->rowid);
  return s;
}

std::string Angabe(const std::optional<std::string>& t) {
  return t ? "'" + *t + "'" : "Null";
}
std::string Angabe(const std::optional<int16_t>& n) {
  return n ? ZahlText(*n) : "Null";
}

// A column's value, or nullopt when it cannot become its field (null, out of range, no number).
template <class F>
auto Lesbar(F lesen) -> std::optional<decltype(lesen())> {
  try {
    return lesen();
  } catch (const Fehler&) {
    return std::nullopt;
  }
}

// What a row holds now, read by the save: its key and its six definition columns (nullopt: unreadable).
struct GespeicherteZeile {
  std::optional<std::string> machine_type;
  std::optional<std::string> var_name;
  std::optional<int16_t> offset_or_bitno;
  std::optional<double> abs_max, abs_min, Max, Min;
  std::optional<int16_t> Pass;
};

// A loaded value as the row held it: nullopt when the load could not read it.
template <class T>
std::optional<T> Geladen(const Lesezeichen& lz, uint8_t bit, T wert) {
  return (lz.unlesbar & bit) ? std::nullopt : std::optional<T>(wert);
}

// The update of one row, step by step as the engine's Move, Edit, field assignments and Update.
class Aktualisierung {
 public:
  Aktualisierung(Datei& datei, std::unordered_map<int64_t, GespeicherteZeile> zeilen)
      : datei_(datei), anweisung_(datei, kAktualisierung), zeilen_(std::move(zeilen)) {}

  // Moves to the record's row; fails when the row is gone or no longer holds the key that was loaded
  // (machine_type, var_name and offset_or_bitno).
  const GespeicherteZeile& Positionieren(const Vorgabe& r) {
    if (!r.bookmark) throw DbFehler(3159, "Not a valid bookmark. (" + Zeilenangabe(r) + " was never loaded)");
    const Lesezeichen& lz = *r.bookmark;
    auto it = zeilen_.find(lz.rowid);
    if (it == zeilen_.end())
      throw DbFehler(3167,
                     "Record is deleted. (" + Zeilenangabe(r) + " was deleted since the load; not saved)");
    const GespeicherteZeile& jetzt = it->second;
    const std::optional<int16_t> nummer = Geladen(lz, spalte::offset_or_bitno, lz.offset_or_bitno);
    if (jetzt.machine_type != lz.machine_type || jetzt.var_name != lz.var_name ||
        jetzt.offset_or_bitno != nummer)
      throw DbFehler(3197, "The row of " + Zeilenangabe(r) +
                               " was replaced by another user since the load: it now holds " +
                               Angabe(jetzt.machine_type) + " / " + Angabe(jetzt.var_name) + " number " +
                               Angabe(jetzt.offset_or_bitno) + " instead of " + Angabe(lz.machine_type) +
                               " / " + Angabe(lz.var_name) + " number " + Angabe(nummer) + "; not saved.");
    rowid_ = lz.rowid;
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

// One definition column of a record for the save: written only when this control changed it since the
// load; otherwise the stored value stays, whatever another user put there meanwhile.
struct Spalte {
  const char* name;
  uint8_t bit;
  bool geaendert;  // the record's field differs from the loaded value
  bool fremd;      // unchanged here, but the row holds another value than the load read
};

template <class T>
Spalte Vergleich(const char* name, uint8_t bit, const Lesezeichen& lz, T wert, T geladen,
                 const std::optional<T>& gespeichert) {
  bool geaendert = wert != geladen;
  std::optional<T> war = Geladen(lz, bit, geladen);
  // A column the load could not read is kept unless changed, so a change there is no conflict.
  bool fremd = !geaendert && war && gespeichert != war;
  return Spalte{name, bit, geaendert, fremd};
}

}  // namespace

int16_t INI_Datenbank_Einlesen(Kontext& k, const std::string& Datenbank, const std::string& Maschine,
                               const std::string& Filter) noexcept {
  Prozedur p(k, "INI_Datenbank_Einlesen");
  std::string pfad;
  p([&] { pfad = HoleDateiNamen(k, Datenbank); });
  std::unique_ptr<Datei> datei;
  if (!p([&] { datei = std::make_unique<Datei>(pfad, Datenbank); })) return 0;
  std::unique_ptr<Satzfolge> rs;
  if (!p([&] { rs = std::make_unique<Satzfolge>(*datei); })) return 0;

  // The load fills a copy, so a load that cannot be completed leaves the table as it was.
  auto neu = std::make_unique<std::array<Vorgabe, kTabellenPlaetze>>(k.modul.INI_Daten);
  int n = 0;
  long verworfen = 0;
  bool alle = Filter == "alle";
  for (;;) {
    bool zeile = false;
    if (!p([&] { zeile = rs->Weiter(); })) return 0;
    if (!zeile) break;
    std::optional<std::string> typ, name;
    bool genommen = false;
    p([&] {
      typ = rs->Text(rs->machine_type);
      name = rs->Text(rs->var_name);
      genommen = typ && *typ == Maschine && (alle || (name && *name == Filter));
    });
    if (!genommen) continue;
    if (n == kTabellenPlaetze) {
      ++verworfen;
      continue;
    }
    ++n;
    Vorgabe& r = (*neu)[static_cast<size_t>(n - 1)];
    uint8_t unlesbar = 0;
    auto feld = [&](uint8_t bit, auto&& anweisung) {
      if (!p(anweisung)) unlesbar |= bit;
    };
    int64_t rowid = rs->Rowid();
    p([&] { r.bookmark = Lesezeichen{rowid, typ, name}; });
    feld(spalte::abs_max, [&] { r.abs_max = rs->Zahl(rs->abs_max); });
    feld(spalte::abs_min, [&] { r.abs_min = rs->Zahl(rs->abs_min); });
    feld(spalte::offset_or_bitno, [&] { r.offset_or_bitno = rs->Ganz(rs->offset_or_bitno); });
    feld(spalte::Max, [&] { r.Max = rs->Zahl(rs->Max); });
    feld(spalte::Min, [&] { r.Min = rs->Zahl(rs->Min); });
    feld(spalte::Pass, [&] { r.Pass = rs->Ganz(rs->Pass); });
    feld(spalte::var_name, [&] { r.var_name = rs->Name(rs->var_name); });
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
  k.modul.INI_Daten = std::move(*neu);
  k.modul.INI_Daten_Anzahl = static_cast<int16_t>(n);
  k.modul.INI_Daten_Datenbank = alle ? Datenbank : "";
  k.modul.INI_Daten_Maschine = alle ? Maschine : "";
  return static_cast<int16_t>(n);
}

int16_t INI_Daten_Lesen(Kontext& k, const std::string& Variable, int16_t Nummer) noexcept {
  Prozedur p(k, "INI_Daten_Lesen");
  int16_t ergebnis = -1;
  std::string gesucht = GrossText(Variable);
  int anzahl = k.modul.INI_Daten_Anzahl;
  for (int i = 1; i <= anzahl; ++i) {
    p([&] {
      const Vorgabe& r = Element(k.modul.INI_Daten, i - 1);
      // A record whose name or number could not be loaded holds an older key: it is never found.
      bool schluessel_unbekannt =
          r.bookmark && (r.bookmark->unlesbar & (spalte::var_name | spalte::offset_or_bitno));
      if (!schluessel_unbekannt && r.offset_or_bitno == Nummer && GrossText(r.var_name) == gesucht)
        ergebnis = static_cast<int16_t>(i);
    });
  }
  return ergebnis;
}

void INI_Datenbank_Schreiben(Kontext& k, const std::string& Datenbank, const std::string& Filter) noexcept {
  Prozedur p(k, "INI_Datenbank_Schreiben");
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
    const Lesezeichen& lz = *r->bookmark;
    const std::array<Spalte, 6> spalten = {
        Vergleich("abs_max", spalte::abs_max, lz, r->abs_max, lz.abs_max, jetzt->abs_max),
        Vergleich("abs_min", spalte::abs_min, lz, r->abs_min, lz.abs_min, jetzt->abs_min),
        Vergleich("offset_or_bitno", spalte::offset_or_bitno, lz, r->offset_or_bitno, lz.offset_or_bitno,
                  jetzt->offset_or_bitno),
        Vergleich("Max", spalte::Max, lz, r->Max, lz.Max, jetzt->Max),
        Vergleich("Min", spalte::Min, lz, r->Min, lz.Min, jetzt->Min),
        Vergleich("Pass", spalte::Pass, lz, r->Pass, lz.Pass, jetzt->Pass)};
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
    std::string fremde;
    for (const Spalte& s : spalten)
      if (s.fremd) fremde += (fremde.empty() ? "" : ", ") + std::string(s.name);
    if (!fremde.empty())
      p.Melde(DbFehler(
          3197, "The row of " + Zeilenangabe(*r) + " was changed by another user since the load (" + fremde +
                    "); this control did not change those columns, so they keep the stored values."));
  }
  if (!p([&] { transaktion->Bestaetigen(); })) return;

  // What was written is now what the rows hold: later saves compare with it.
  for (const Gespeichert& g : gespeichert) {
    Vorgabe& r = k.modul.INI_Daten[static_cast<size_t>(g.index)];
    if (!r.bookmark) continue;
    Lesezeichen& lz = *r.bookmark;
    auto nimm = [&](const Spalte& s, auto& geladen, auto wert) {
      if (!s.geaendert) return;
      geladen = wert;
      lz.unlesbar &= static_cast<uint8_t>(~s.bit);
    };
    nimm(g.spalten[0], lz.abs_max, r.abs_max);
    nimm(g.spalten[1], lz.abs_min, r.abs_min);
    nimm(g.spalten[2], lz.offset_or_bitno, r.offset_or_bitno);
    nimm(g.spalten[3], lz.Max, r.Max);
    nimm(g.spalten[4], lz.Min, r.Min);
    nimm(g.spalten[5], lz.Pass, r.Pass);
  }
}

}  // namespace tolvaric
