#pragma once
// Where the definitions live. Without a store set in ModulZustand::INI_Daten_Speicher, the loads and saves
// of Datenbank.h go to the SQLite file the project names; with one, to it (PostgreSQL: one server for the
// panels of a plant, PostgresDefinitionen.h). Both keep the same load, locator and save rules and give
// the same reports.
#include <cstdint>
#include <string>

namespace tolvaric {

struct Kontext;
class Prozedur;

class Definitionsspeicher {
 public:
  virtual ~Definitionsspeicher() = default;
  // INI_Datenbank_Einlesen and INI_Datenbank_Schreiben, reporting through `p`. `Datenbank` is the name the
  // caller gave; a server store uses it only in its records of what was loaded.
  virtual int16_t Einlesen(Kontext& k, Prozedur& p, const std::string& Datenbank, const std::string& Maschine,
                           const std::string& Filter) noexcept = 0;
  virtual void Schreiben(Kontext& k, Prozedur& p, const std::string& Filter) noexcept = 0;
};

}  // namespace tolvaric
