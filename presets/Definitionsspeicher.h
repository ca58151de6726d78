#pragma once
// Where the definitions live. Without a store set in ModulZustand::INI_Daten_Speicher, the loads and saves
// of Datenbank.h go to the SQLite file the project names; with one, to it (PostgreSQL: one server for the
// panels of a plant, PostgresDefinitionen.h). Both keep the same load, locator and save rules and give
// the same reports.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvaric {

struct Kontext;
class Prozedur;

// A row a committed save wrote: its key, and Min, Max and Pass as the row held them in the save's
// transaction before and after the write (nullopt: null). These three are what definition editing changes,
// and what the audit trail records of a save to the SQLite file too.
struct GespeicherteDefinition {
  std::string machine_type, var_name;
  std::optional<int64_t> offset_or_bitno;
  std::array<std::optional<double>, 3> vorher, nachher;  // Min, Max, Pass
};

class Definitionsspeicher {
 public:
  virtual ~Definitionsspeicher() = default;
  // Called after each committed save that wrote rows, on the thread of the save, before Schreiben returns
  // (so the caller still knows which control saved). A save that failed or wrote nothing calls nothing.
  std::function<void(const std::vector<GespeicherteDefinition>&)> nach_speichern;
  // INI_Datenbank_Einlesen and INI_Datenbank_Schreiben, reporting through `p`. `Datenbank` is the name the
  // caller gave; a server store uses it only in its records of what was loaded.
  virtual int16_t Einlesen(Kontext& k, Prozedur& p, const std::string& Datenbank, const std::string& Maschine,
                           const std::string& Filter) noexcept = 0;
  virtual void Schreiben(Kontext& k, Prozedur& p, const std::string& Filter) noexcept = 0;
};

}  // namespace tolvaric
