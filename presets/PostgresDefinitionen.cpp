/*
 * Keeps the machine definitions in a PostgreSQL table and moves them to and from the records in
 * INI_Daten. A load fills the records and gives each a bookmark with the row id and the values as
 * read; a save compares records, bookmarks and the rows as they are now, and writes only columns
 * changed here. The last complete load is kept as a copy and used again while the version number
 * in the database stays the same. Both operations run their steps through the Prozedur they are
 * given and stop or skip when it returns false.
 */
#include "presets/PostgresDefinitionen.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "presets/DatenbankSchema.h"
#include "presets/DefinitionsRegeln.h"
#include "support/Modul.h"

namespace tolvaric {
namespace {

using definitionen::DbFehler;
using definitionen::GespeicherteZeile;
using definitionen::kQuelle;
using definitionen::Spalte;

// Asked on its own to learn whether the kept copy still holds, without fetching the rows again.
constexpr const char* kVersion = "SELECT version FROM preset_defs_version";
// The version and the rows of one machine type (and variable, where $2 is not null) in one statement, so
// both come from one state of the database; a machine type without rows gives one row with a null id.
constexpr const char* kLaden =
    "SELECT v.version, d.id, d.machine_type, d.var_name, d.offset_or_bitno, d.pass, d.abs_min, d.abs_max, "
    "d.min, "
    "d.max FROM preset_defs_version v LEFT JOIN preset_defs d ON d.machine_type = $1 AND ($2::text IS NULL "
    "OR "
    "d.var_name = $2) ORDER BY d.id";
// Locks are taken in id order, so two saves with overlapping rows queue up behind each other
// instead of deadlocking.
constexpr const char* kSperren =
    "SELECT id, machine_type, var_name, offset_or_bitno, pass, abs_min, abs_max, min, max FROM preset_defs "
    "WHERE id = ANY($1::bigint[]) ORDER BY id FOR UPDATE";
constexpr const char* kLesen =
    "SELECT id, machine_type, var_name, offset_or_bitno, pass, abs_min, abs_max, min, max FROM preset_defs "
    "WHERE id = ANY($1::bigint[])";
// A null element keeps the stored value (a column this control did not change).
constexpr const char* kSchreiben =
    "UPDATE preset_defs d SET abs_max = COALESCE(u.abs_max, d.abs_max), abs_min = COALESCE(u.abs_min, "
    "d.abs_min), "
    "offset_or_bitno = COALESCE(u.offset_or_bitno, d.offset_or_bitno), max = COALESCE(u.max, d.max), "
    "min = COALESCE(u.min, d.min), pass = COALESCE(u.pass, d.pass) FROM unnest($1::bigint[], $2::float8[], "
    "$3::float8[], $4::integer[], $5::float8[], $6::float8[], $7::integer[]) AS u(id, abs_max, abs_min, "
    "offset_or_bitno, max, min, pass) WHERE d.id = u.id";
// Upper limit of records in one load; further rows are counted and reported, not stored.
constexpr size_t kPgTabellenPlaetze = 1000;

// The columns of kLaden from the second on (kSperren: from the first).
enum Spaltennummer { kId, kMaschine, kName, kNummer, kPass, kAbsMin, kAbsMax, kMin, kMax };
// Must keep the order of Spaltennummer, as Fehlschlag uses the column number as the index here.
constexpr const char* kSpaltenname[] = {
    "id", "machine_type", "var_name", "offset_or_bitno", "pass", "abs_min", "abs_max", "min", "max"};

// One row of a result, its columns counted from `erste`.
struct Zeile {
  // Only points at the result: a Zeile and the views from Roh are valid no longer than the
  // PgErgebnis they came from.
  const PGresult* r;
  int zeile, erste;
  bool Null(int s) const { return PQgetisnull(r, zeile, erste + s); }
  std::string_view Roh(int s) const {
    return {PQgetvalue(r, zeile, erste + s), static_cast<size_t>(PQgetlength(r, zeile, erste + s))};
  }
  // Reads the first column counted from `erste`. Einlesen also uses it with erste = 0 to get the
  // version, which stands in front of the id in kLaden.
  int64_t Id() const {
    int64_t n = 0;
    auto t = Roh(kId);
    std::from_chars(t.data(), t.data() + t.size(), n);
    return n;
  }
  Fehler Fehlschlag(int32_t nummer, int s) const {
    return Fehler(nummer,
                  Fehler::Standard(nummer).Beschreibung + " (column " + kSpaltenname[s] + " of row " +
                      std::to_string(Id()) + ")",
                  kQuelle);
  }
  std::optional<std::string> Text(int s) const {
    if (Null(s)) return std::nullopt;
    return std::string(Roh(s));
  }
  // Throws for null and for text that is not wholly a finite number: "NaN" parses but fails
  // isfinite, and "1e400" fails in from_chars. Both count as overflow.
  double Zahl(int s) const {
    if (Null(s)) throw Fehlschlag(fehlernummer::NullUngueltig, s);
    auto t = Roh(s);
    double d = 0;
    auto [ende, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec != std::errc() || ende != t.data() + t.size() || !std::isfinite(d))
      throw Fehlschlag(fehlernummer::Ueberlauf, s);
    return d;
  }
  // Parses in 64 bits and then checks the range, because the integer column is wider than the
  // field: 40000 is reported as an overflow instead of wrapping to -25536.
  int16_t Ganz(int s) const {
    if (Null(s)) throw Fehlschlag(fehlernummer::NullUngueltig, s);
    auto t = Roh(s);
    int64_t n = 0;
    auto [ende, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || ende != t.data() + t.size() || n < INT16_MIN || n > INT16_MAX)
      throw Fehlschlag(fehlernummer::Ueberlauf, s);
    return static_cast<int16_t>(n);
  }
};

// Turns a column that cannot be read (null or out of range) into nullopt, so that one bad stored
// value does not end the whole save.
template <class F>
auto PgLesbar(F lesen) -> std::optional<decltype(lesen())> {
  try {
    return lesen();
  } catch (const Fehler&) {
    return std::nullopt;
  }
}

// to_chars gives the shortest text that reads back as the same double, with a point whatever the
// locale: 0.1 becomes "0.1".
std::string ZahlFuerSql(double d) {
  char puffer[64];
  auto [ende, ec] = std::to_chars(puffer, puffer + sizeof puffer, d);
  return std::string(puffer, ec == std::errc() ? ende : puffer);
}

// An array parameter "{a,b,NULL}" of numbers.
class Feldliste {
 public:
  // The first element opens the brace and later ones add a comma; Text closes it. "12", then
  // nullopt, gives "{12,NULL}".
  void Neu(const std::optional<std::string>& wert) {
    text_ += text_.empty() ? "{" : ",";
    text_ += wert ? *wert : "NULL";
  }
  // Without elements this is "{}", a valid empty array that matches no id.
  std::string Text() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

// Whether this control changed a field of the record since the load.
bool Geaendert(const Vorgabe& r) {
  // The record must have a bookmark; callers check that or look up its row first.
  const Lesezeichen& lz = *r.bookmark;
  return r.abs_max != lz.abs_max || r.abs_min != lz.abs_min || r.offset_or_bitno != lz.offset_or_bitno ||
         r.Max != lz.Max || r.Min != lz.Min || r.Pass != lz.Pass;
}

class PostgresSpeicher final : public Definitionsspeicher {
 public:
  explicit PostgresSpeicher(PostgresZugang zugang) : verbindung_(std::move(zugang)) {}

  int16_t Einlesen(Kontext& k, Prozedur& p, const std::string& Datenbank, const std::string& Maschine,
                   const std::string& Filter) noexcept override {
    if (!p([&] { verbindung_.Bereit(); })) return 0;
    const bool alle = Filter == "alle";
    // The copy fits only the same machine type and the same filter, since a filtered load holds
    // fewer rows.
    if (kopie_ && kopie_->maschine == Maschine && kopie_->filter == Filter) {
      std::optional<int64_t> version;
      if (!p([&] { version = Version(); })) return 0;
      if (version == kopie_->version) {
        const size_t n = kopie_->saetze.size();
        // Puts back the loaded state, undoing unsaved edits; records that are still equal are not
        // copied again.
        for (size_t i = 0; i < n; ++i)
          if (!(k.modul.INI_Daten[i] == kopie_->saetze[i])) k.modul.INI_Daten[i] = kopie_->saetze[i];
        Abschliessen(k, n, alle, Datenbank, Maschine);
        return static_cast<int16_t>(n);
      }
    }
    // Dropped before the query, so a failed load leaves no outdated copy behind.
    kopie_.reset();
    PgErgebnis r;
    if (!p([&] {
          r = verbindung_.Ausfuehren(kLaden, {Maschine, alle ? std::nullopt : std::optional(Filter)});
        }))
      return 0;
    // The count of reports before the rows are read; if it has grown by the end, the load was
    // incomplete and is not kept as a copy.
    const int gemeldet = p.Gemeldet();
    const auto& alt = k.modul.INI_Daten;
    std::vector<Vorgabe> neu;
    neu.reserve(static_cast<size_t>(std::min(PQntuples(r.get()), static_cast<int>(kPgTabellenPlaetze))));
    long verworfen = 0;
    int64_t version = 0;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      // Column 0 is the version, so the columns of the definition are counted from 1.
      Zeile z{r.get(), i, 1};
      version = Zeile{r.get(), i, 0}.Id();
      // The single row of a machine type without definitions: it carries the version but no
      // record.
      if (z.Null(kId)) continue;
      if (neu.size() == kPgTabellenPlaetze) {
        ++verworfen;
        continue;
      }
      // The record that held this place before the load. It is still untouched, because the new
      // ones are gathered in `neu` and moved over at the end.
      const Vorgabe& vorher = alt[neu.size()];
      Vorgabe& v = neu.emplace_back();
      uint8_t unlesbar = 0;
      // Reads one column. On failure it sets the column's bit in `unlesbar` and keeps the value
      // the place had before, so the other columns of the row still load.
      auto feld = [&](uint8_t bit, auto&& anweisung, auto&& behalten) {
        if (!p(anweisung)) {
          unlesbar |= bit;
          behalten();
        }
      };
      Lesezeichen lz{z.Id(), z.Text(kMaschine), z.Text(kName)};
      feld(
          spalte::abs_max, [&] { v.abs_max = z.Zahl(kAbsMax); }, [&] { v.abs_max = vorher.abs_max; });
      feld(
          spalte::abs_min, [&] { v.abs_min = z.Zahl(kAbsMin); }, [&] { v.abs_min = vorher.abs_min; });
      feld(
          spalte::offset_or_bitno, [&] { v.offset_or_bitno = z.Ganz(kNummer); },
          [&] { v.offset_or_bitno = vorher.offset_or_bitno; });
      feld(
          spalte::Max, [&] { v.Max = z.Zahl(kMax); }, [&] { v.Max = vorher.Max; });
      feld(
          spalte::Min, [&] { v.Min = z.Zahl(kMin); }, [&] { v.Min = vorher.Min; });
      feld(
          spalte::Pass, [&] { v.Pass = z.Ganz(kPass); }, [&] { v.Pass = vorher.Pass; });
      feld(
          spalte::var_name,
          [&] {
            if (!lz.var_name) throw z.Fehlschlag(fehlernummer::NullUngueltig, kName);
            v.var_name = *lz.var_name;
          },
          [&] { v.var_name = vorher.var_name; });
      lz.unlesbar = unlesbar;
      // The bookmark takes the values as they ended up in the record, including kept ones, so a
      // fresh record does not count as changed.
      lz.abs_max = v.abs_max;
      lz.abs_min = v.abs_min;
      lz.Max = v.Max;
      lz.Min = v.Min;
      lz.offset_or_bitno = v.offset_or_bitno;
      lz.Pass = v.Pass;
      v.bookmark = std::move(lz);
    }
    if (verworfen > 0)
      p.Melde(DbFehler(fehlernummer::IndexAusserhalb,
                       "Subscript out of range (the table holds 1000 definitions; " +
                           std::to_string(verworfen) + " further rows of machine type '" + Maschine +
                           "' in '" + verbindung_.zugang().Name() + "' were not loaded)"));
    if (p.Gemeldet() == gemeldet) {
      // `neu` is copied here and moved from below, so the order matters. Running out of memory
      // costs only the copy, not the load.
      try {
        kopie_ = Kopie{Maschine, Filter, version, neu};
      } catch (const std::bad_alloc&) {
        kopie_.reset();
      }
    }
    const size_t n = neu.size();
    // The records are replaced only now; a query that failed returned earlier and left them as
    // they were.
    for (size_t i = 0; i < n; ++i) k.modul.INI_Daten[i] = std::move(neu[i]);
    Abschliessen(k, n, alle, Datenbank, Maschine);
    return static_cast<int16_t>(n);
  }

  void Schreiben(Kontext& k, Prozedur& p, const std::string& Filter) noexcept override {
    if (!p([&] { verbindung_.Bereit(); })) return;
    const bool alle = Filter == "alle";
    const std::string filter = GrossText(Filter);
    const int anzahl = k.modul.INI_Daten_Anzahl;
    // The rows of changed records are locked until the commit; the others are only read, for the report
    // of a column another user changed. A row without a change is not written, so a save leaves no new
    // row versions behind for the records it did not change.
    std::vector<int> saetze;
    Feldliste gesperrt, gelesen_ids;
    for (int i = 1; i <= anzahl; ++i) {
      const Vorgabe& r = k.modul.INI_Daten[static_cast<size_t>(i - 1)];
      if (!(alle || filter == GrossText(r.var_name))) continue;
      saetze.push_back(i - 1);
      // A changed record goes to the ids to lock, an unchanged one to the ids only read. A record
      // without a bookmark has no id and enters neither list.
      if (r.bookmark) (Geaendert(r) ? gesperrt : gelesen_ids).Neu(std::to_string(r.bookmark->rowid));
    }
    // One transaction; the destructor of `offen` rolls back what was not committed.
    struct Offen {
      PgVerbindung& v;
      bool aktiv = false;
      ~Offen() {
        // Calls PQexec directly, because Ausfuehren could throw out of the destructor. On a lost
        // connection nothing is sent.
        if (aktiv && v.Offen()) PQclear(PQexec(v.conn(), "ROLLBACK"));
      }
    } offen{verbindung_};
    if (!p([&] {
          verbindung_.Ausfuehren("BEGIN");
          // Set only once BEGIN has succeeded, so a failed start causes no rollback.
          offen.aktiv = true;
        }))
      return;
    std::unordered_map<int64_t, GespeicherteZeile> zeilen;
    // Collects the rows by id. A row deleted since the load does not appear in `zeilen`.
    auto lesen = [&](const char* abfrage, const Feldliste& ids) {
      PgErgebnis r = verbindung_.Ausfuehren(abfrage, {ids.Text()});
      for (int i = 0; i < PQntuples(r.get()); ++i) {
        Zeile z{r.get(), i, 0};
        GespeicherteZeile& g = zeilen[z.Id()];
        g.machine_type = z.Text(kMaschine);
        g.var_name = z.Text(kName);
        g.offset_or_bitno = PgLesbar([&] { return z.Ganz(kNummer); });
        g.abs_max = PgLesbar([&] { return z.Zahl(kAbsMax); });
        g.abs_min = PgLesbar([&] { return z.Zahl(kAbsMin); });
        g.Max = PgLesbar([&] { return z.Zahl(kMax); });
        g.Min = PgLesbar([&] { return z.Zahl(kMin); });
        g.Pass = PgLesbar([&] { return z.Ganz(kPass); });
      }
    };
    if (!p([&] {
          // The locks come first: the values compared below can then not change before the commit
          // for any row this save writes.
          lesen(kSperren, gesperrt);
          lesen(kLesen, gelesen_ids);
        }))
      return;
    struct Gespeichert {
      int index;
      std::array<Spalte, 6> spalten;
    };
    std::vector<Gespeichert> gespeichert;
    std::vector<GespeicherteDefinition> geschrieben_zeilen;
    std::array<Feldliste, 7> listen;
    std::vector<Fehler> fremde;
    for (int index : saetze) {
      const Vorgabe& r = k.modul.INI_Daten[static_cast<size_t>(index)];
      const GespeicherteZeile* jetzt = nullptr;
      // A record whose lookup fails is left out, and the others are still saved.
      if (!p([&] { jetzt = &definitionen::ZeileDesSatzes(r, zeilen); })) continue;
      std::array<Spalte, 6> spalten = definitionen::Spalten(r, *jetzt);
      // The array element for one column: null if unchanged here, which COALESCE in kSchreiben
      // turns into the stored value.
      auto wert = [&](const Spalte& s, auto w) -> std::optional<std::string> {
        if (!s.geaendert) return std::nullopt;
        if constexpr (std::is_same_v<decltype(w), double>)
          return ZahlFuerSql(w);
        else
          return std::to_string(w);
      };
      // Stands before the check for own changes, so another user's change is noticed on records
      // this save does not write too.
      if (auto f = definitionen::FremdeAenderung(r, spalten)) fremde.push_back(*f);
      if (!Geaendert(r)) continue;
      // Each written record adds one element to all seven lists, because unnest pairs them by
      // position. Row 12 with a new Max of 5.5 and row 15 with a new Pass of 2 give ids {12,15},
      // max {5.5,NULL} and pass {NULL,2}. The order of the lists is that of $1 to $7.
      listen[0].Neu(std::to_string(r.bookmark->rowid));
      listen[1].Neu(wert(spalten[0], r.abs_max));
      listen[2].Neu(wert(spalten[1], r.abs_min));
      listen[3].Neu(wert(spalten[2], r.offset_or_bitno));
      listen[4].Neu(wert(spalten[3], r.Max));
      listen[5].Neu(wert(spalten[4], r.Min));
      listen[6].Neu(wert(spalten[5], r.Pass));
      gespeichert.push_back({index, spalten});
      if (nach_speichern) {
        // The value after the save: the record's if this control changed it, otherwise the stored
        // one. With 3 stored and an unchanged column the result is 3, even if the record still
        // shows an older 2.
        auto danach = [](const Spalte& s, auto wert, const auto& vorher) -> std::optional<double> {
          if (s.geaendert) return static_cast<double>(wert);
          if (vorher) return static_cast<double>(*vorher);
          return std::nullopt;
        };
        GespeicherteDefinition g;
        g.machine_type = jetzt->machine_type.value_or("");
        g.var_name = jetzt->var_name.value_or("");
        if (spalten[2].geaendert)
          g.offset_or_bitno = r.offset_or_bitno;
        else if (jetzt->offset_or_bitno)
          g.offset_or_bitno = *jetzt->offset_or_bitno;
        g.vorher = {jetzt->Min, jetzt->Max, jetzt->Pass ? std::optional<double>(*jetzt->Pass) : std::nullopt};
        g.nachher = {danach(spalten[4], r.Min, jetzt->Min), danach(spalten[3], r.Max, jetzt->Max),
                     danach(spalten[5], r.Pass, jetzt->Pass)};
        geschrieben_zeilen.push_back(std::move(g));
      }
    }
    bool geschrieben = p([&] {
      // With nothing to write, the transaction only read and is simply ended.
      if (!gespeichert.empty()) {
        std::vector<std::optional<std::string>> parameter;
        for (const Feldliste& l : listen) parameter.push_back(l.Text());
        verbindung_.Ausfuehren(kSchreiben, parameter);
      }
      verbindung_.Ausfuehren("COMMIT");
      // Cleared only after COMMIT has succeeded; until then leaving the method rolls back.
      offen.aktiv = false;
    });
    if (!geschrieben) {
      p.Melde(DbFehler(3000, "The save to '" + verbindung_.zugang().Name() +
                                 "' could not be completed; none of the definitions were saved."));
      return;
    }
    // Changes by others are reported only after a completed save; a failed one reports just its
    // failure.
    for (const Fehler& f : fremde) p.Melde(f);
    // The records take over the result after the commit, so a rolled-back save leaves their
    // bookmarks as they were and the changes still count as unsaved.
    for (const Gespeichert& g : gespeichert)
      definitionen::Uebernehmen(k.modul.INI_Daten[static_cast<size_t>(g.index)], g.spalten);
    // Runs after the commit in a step of its own, so a failure in it cannot undo the saved rows.
    if (nach_speichern && !geschrieben_zeilen.empty()) p([&] { nach_speichern(geschrieben_zeilen); });
  }

 private:
  struct Kopie {
    std::string maschine, filter;
    int64_t version;
    std::vector<Vorgabe> saetze;
  };

  int64_t Version() {
    PgErgebnis r = verbindung_.Ausfuehren(kVersion);
    if (PQntuples(r.get()) != 1)
      throw DbFehler(3146, "The version row of preset_defs_version in '" + verbindung_.zugang().Name() +
                               "' is missing.");
    // The version is the first column, the place Id reads from.
    return Zeile{r.get(), 0, 0}.Id();
  }

  static void Abschliessen(Kontext& k, size_t n, bool alle, const std::string& Datenbank,
                           const std::string& Maschine) {
    // The database and machine names are set only for a complete load; after a filtered one they
    // are empty, as the records do not cover the whole machine type.
    k.modul.INI_Daten_Anzahl = static_cast<int16_t>(n);
    k.modul.INI_Daten_Datenbank = alle ? Datenbank : "";
    k.modul.INI_Daten_Maschine = alle ? Maschine : "";
  }

  PgVerbindung verbindung_;
  std::optional<Kopie> kopie_;
};

}  // namespace

std::shared_ptr<Definitionsspeicher> PostgresDefinitionen(PostgresZugang zugang) {
  return std::make_shared<PostgresSpeicher>(std::move(zugang));
}

void PostgresSchemaAnlegen(PgVerbindung& verbindung) {
  // Skript does not connect by itself. A script that fails throws, and those after it are not run.
  verbindung.Bereit();
  verbindung.Skript(kPostgresSchema);
  verbindung.Skript(kPostgresAuditSchema);
  verbindung.Skript(kPostgresRecipeSchema);
}

}  // namespace tolvaric
