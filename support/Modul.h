#pragma once
// Process-wide state of the component, shared by every control instance created over it, and the
// guard that gives every procedure the one failure convention of the control.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Host.h"
#include "presets/Vorgabe.h"
#include "support/Fehler.h"

namespace tolvaric {

struct DefinitionsQuelle;   // presets/Datenbank.cpp
class Definitionsspeicher;  // presets/Definitionsspeicher.h

struct ModulZustand {
  // Screen resolution and scale factors (written by HoleAufloesung).
  int16_t Aufloesung = 0;
  std::string AufloesungText;
  float FaktorX = 0;
  float FaktorY = 0;
  float TwipsProPixelX = 0;
  float TwipsProPixelY = 0;
  bool Arabisch = false;

  // Line model of the INI file read last (OpenIni / FindeIniEintrag).
  std::vector<std::string> IniZeilen = std::vector<std::string>(5001);
  int16_t IniZeilenAnzahl = 0;
  bool IniGeoeffnet = false;
  std::string IniDateiName;

  // Definitions of the last load from the definition database.
  std::array<Vorgabe, 1000> INI_Daten{};
  int16_t INI_Daten_Anzahl = 0;
  // Which database and machine type the records of INI_Daten were loaded for ("" before any load).
  std::string INI_Daten_Datenbank;
  std::string INI_Daten_Maschine;
  // The open database and the records of the last load that reported nothing: a load of the same
  // database, machine type and filter gives these records again while the file is unchanged (Datenbank.h).
  std::shared_ptr<DefinitionsQuelle> INI_Daten_Quelle;
  // The store of the definitions when it is no SQLite file (a PostgreSQL server); nullptr: the file.
  std::shared_ptr<Definitionsspeicher> INI_Daten_Speicher;

  // Error report service, created by the first report.
  std::shared_ptr<host::ErrorReportService> FehlerDienst;
  // Reports made since the component was loaded; saturates at 32767 and so never falls back to 0.
  int16_t FehlerZaehler = 0;
  std::string MeldungU;
  bool MeldungB = false;
  int32_t MeldungF = 0;

  // The innermost procedure running now (nullptr between calls): which procedure a failing host call
  // belongs to, for diagnostics and the fault sweep of the tests.
  const class Prozedur* LaufendeProzedur = nullptr;
};

// The one state of the loaded component (one per Tolvaric.so in the process).
ModulZustand& ProzessZustand();

// What a procedure of the component works with: the shared state and the host.
struct Kontext {
  ModulZustand& modul;
  host::Host& host;
};

// Sends one report to the error report service, creating the service for the first report.
// The report text is "###U:" & MeldungU & "### ###B:" & flag & "### ###F:" & MeldungF & "###" & Prozedur.
void FehlerMelden(Kontext& k, double& Nummer, std::string& Beschreibung, std::string& Quelle,
                  std::string& Prozedur) noexcept;

// Per-procedure guard: stores the procedure name on entry; every guarded statement that fails is
// reported under that name and the next statement runs. Keep one guarded lambda to one statement.
class Prozedur {
 public:
  Prozedur(Kontext k, std::string name) noexcept
      : k_(k), name_(std::move(name)), aussen_(k.modul.LaufendeProzedur) {
    k_.modul.LaufendeProzedur = this;
  }
  ~Prozedur() { k_.modul.LaufendeProzedur = aussen_; }
  Prozedur(const Prozedur&) = delete;
  Prozedur& operator=(const Prozedur&) = delete;

  // Runs one statement; true when it completed, false when it failed (and was reported).
  template <class F>
  bool operator()(F&& anweisung) noexcept {
    try {
      anweisung();
      return true;
    } catch (const Fehler& f) {
      Melde(f);
    } catch (const std::bad_alloc&) {
      Melde(Fehler::Standard(fehlernummer::KeinSpeicher));
    } catch (const std::exception& e) {
      Melde(Fehler(fehlernummer::UngueltigerAufruf, e.what(), kEigeneQuelle));
    } catch (...) {
      Melde(Fehler::Standard(fehlernummer::UngueltigerAufruf));
    }
    return false;
  }

  // The test of a conditional: a failing test is reported and counts as held, so the first branch runs.
  template <class F>
  bool Wenn(F&& test) noexcept {
    bool ergebnis = true;
    (*this)([&] { ergebnis = static_cast<bool>(test()); });
    return ergebnis;
  }

  void Melde(const Fehler& f) noexcept;
  const std::string& Name() const { return name_; }
  // Failures this procedure has reported so far.
  int Gemeldet() const { return gemeldet_; }

 private:
  Kontext k_;
  std::string name_;
  const Prozedur* aussen_;  // the procedure that called this one
  int gemeldet_ = 0;
};

}  // namespace tolvaric
