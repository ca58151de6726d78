#pragma once
// The save rules both definition stores share (Datenbank.h): which row a record's locator names, whether
// that row still carries the key seen at the load, which columns this control changed and which another
// user changed meanwhile, and what the locator holds after a committed save.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "presets/Vorgabe.h"
#include "support/Fehler.h"
#include "support/Umwandlung.h"

namespace tolvaric::definitionen {

inline constexpr const char* kQuelle = "Tolvaric.Datenbank";

inline Fehler DbFehler(int32_t nummer, const std::string& text) {
  return Fehler(nummer, text, kQuelle);
}

inline std::string Zeilenangabe(const Vorgabe& r) {
  std::string s = "'" + r.var_name + "' number " + ZahlText(r.offset_or_bitno);
  if (r.bookmark) s += ", row " + std::to_string(r.bookmark->rowid);
  return s;
}

inline std::string Angabe(const std::optional<std::string>& t) {
  return t ? "'" + *t + "'" : "Null";
}
inline std::string Angabe(const std::optional<int16_t>& n) {
  return n ? ZahlText(*n) : "Null";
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

// The row a record's locator names, while it still carries the key that was loaded (machine_type,
// var_name and offset_or_bitno); otherwise the failure: 3159 never loaded, 3167 deleted, 3197 replaced.
inline const GespeicherteZeile& ZeileDesSatzes(const Vorgabe& r,
                                               const std::unordered_map<int64_t, GespeicherteZeile>& zeilen) {
  if (!r.bookmark) throw DbFehler(3159, "Not a valid bookmark. (" + Zeilenangabe(r) + " was never loaded)");
  const Lesezeichen& lz = *r.bookmark;
  auto it = zeilen.find(lz.rowid);
  if (it == zeilen.end())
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
  return jetzt;
}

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

// The six columns in the order abs_max, abs_min, offset_or_bitno, Max, Min, Pass.
inline std::array<Spalte, 6> Spalten(const Vorgabe& r, const GespeicherteZeile& jetzt) {
  const Lesezeichen& lz = *r.bookmark;
  return {Vergleich("abs_max", spalte::abs_max, lz, r.abs_max, lz.abs_max, jetzt.abs_max),
          Vergleich("abs_min", spalte::abs_min, lz, r.abs_min, lz.abs_min, jetzt.abs_min),
          Vergleich("offset_or_bitno", spalte::offset_or_bitno, lz, r.offset_or_bitno, lz.offset_or_bitno,
                    jetzt.offset_or_bitno),
          Vergleich("Max", spalte::Max, lz, r.Max, lz.Max, jetzt.Max),
          Vergleich("Min", spalte::Min, lz, r.Min, lz.Min, jetzt.Min),
          Vergleich("Pass", spalte::Pass, lz, r.Pass, lz.Pass, jetzt.Pass)};
}

// The report of the columns another user changed in place (nullopt: none).
inline std::optional<Fehler> FremdeAenderung(const Vorgabe& r, const std::array<Spalte, 6>& spalten) {
  std::string fremde;
  for (const Spalte& s : spalten)
    if (s.fremd) fremde += (fremde.empty() ? "" : ", ") + std::string(s.name);
  if (fremde.empty()) return std::nullopt;
  return DbFehler(3197, "The row of " + Zeilenangabe(r) + " was changed by another user since the load (" +
                            fremde +
                            "); this control did not change those columns, so they keep the stored values.");
}

// After the commit: what was written is now what the row holds, so later saves compare with it.
inline void Uebernehmen(Vorgabe& r, const std::array<Spalte, 6>& spalten) {
  if (!r.bookmark) return;
  Lesezeichen& lz = *r.bookmark;
  auto nimm = [&](const Spalte& s, auto& geladen, auto wert) {
    if (!s.geaendert) return;
    geladen = wert;
    lz.unlesbar &= static_cast<uint8_t>(~s.bit);
  };
  nimm(spalten[0], lz.abs_max, r.abs_max);
  nimm(spalten[1], lz.abs_min, r.abs_min);
  nimm(spalten[2], lz.offset_or_bitno, r.offset_or_bitno);
  nimm(spalten[3], lz.Max, r.Max);
  nimm(spalten[4], lz.Min, r.Min);
  nimm(spalten[5], lz.Pass, r.Pass);
}

}  // namespace tolvaric::definitionen
