#pragma once
// The operator-screen control: one machine's presets on 2 or 4 pages.
// Every public method and handler runs under the failure convention of Prozedur and never throws.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "host/Host.h"
#include "presets/Vorgabe.h"
#include "support/Modul.h"

namespace tolvaric {

// Entry of the footer key table; for keys 5 and 6 Bild holds one of the state words "up", "down", "leer".
struct Taste {
  std::string Bild;
  bool Belegt = false;
};

inline constexpr int32_t kGrau = 0xC0C0C0;           // grey key, output box frame and fill
inline constexpr int32_t kRahmenEingabe = 0x808080;  // frame of an input box; grey text
inline constexpr int32_t kGruenTaste = 0x00FF00;     // key 4 while editing mode is on
inline constexpr int32_t kGruenText = 0x008000;      // an entered, unsaved value
inline constexpr int32_t kSchwarz = 0x000000;
inline constexpr int32_t kWeiss = 0xFFFFFF;

class Tolvaric {
 public:
  // Creates the children with their design geometry and runs UserControl_Initialize.
  explicit Tolvaric(host::Host& host, ModulZustand& modul = ProzessZustand());
  // Runs UserControl_Terminate unless the host already did.
  ~Tolvaric();
  Tolvaric(const Tolvaric&) = delete;
  Tolvaric& operator=(const Tolvaric&) = delete;

  // Public methods.
  void FußzeileFreigabe(bool Freigabe) noexcept;
  void IniLesen() noexcept;
  void IniSchreiben() noexcept;
  void EingabeDarstellen(bool MitGruen) noexcept;
  void WerteLesen(bool NurLesen) noexcept;
  void WerteSchreiben() noexcept;
  void SeiteWechseln() noexcept;

  // Handlers of the host's lifecycle and of the children's events.
  void UserControl_Initialize() noexcept;
  void UserControl_Show() noexcept;
  void UserControl_Resize() noexcept;
  void UserControl_Terminate() noexcept;
  void TimerZyklus_Timer() noexcept;
  void Fußzeile_TasteClick(int16_t Taste) noexcept;
  void Wert_MouseDown(int16_t Index) noexcept;
  void Beschriftung_MouseDown(int16_t Index) noexcept;
  void Eingabemaske_Eingabefertig() noexcept;
  void Eingabemaske_EingabeAenderung() noexcept;
  void Schalter_SchalterGedrückt(int16_t Index) noexcept;
  void IniEingabe_EingabeFertig() noexcept;
  void IniEingabe_LostFocus() noexcept;
  void Wert_GotFocus(int16_t Index) noexcept;

  // State of the object. Arrays are zero-based; use Element() for a checked access.
  std::array<Vorgabe, 60> Vorgaben{};
  std::array<Taste, 10> Tasten{};
  bool WerteGeaendert = false;
  bool EditierModus = false;
  bool OkEscAktiv = false;
  int16_t Maschine = 0;
  std::string MaschinenName;
  int16_t EditZeile = 0;
  std::array<int32_t, 11> TastenFarbe{};
  uint8_t Seite = 1;
  int16_t PasswortStufe = 0;
  int16_t EingabeErlaubt = 0;
  std::string OcxName;
  int16_t SchalterAbstand = 0;
  int16_t SchalterOben = 0;
  std::array<int16_t, 2> SchalterLinks{};
  std::array<bool, 60> ZeileGeaendert{};
  std::array<int32_t, 8> SwitchNr{};
  std::array<int32_t, 8> InputNr{};
  std::array<int32_t, 8> OutputNr{};
  std::array<int32_t, 4> SchalterWort{};
  // Per page: true while SchalterWort holds the word of the last successful read (with the operator's
  // bits of the current page merged in). A copy whose read failed keeps its last good value but is
  // marked, and is never written back as if it were read.
  std::array<bool, 4> SchalterWortGueltig{};
  // The current page's word as its last successful read returned it, before the operator's bits were
  // merged in: what WerteSchreiben puts back when the page's changes could not be handed over whole.
  int32_t SchalterWortGelesen = 0;
  int16_t KeinAbbruchMarkenwechsel = 0;
  bool MitMehr = false;
  int16_t SeitenAnzahl = 2;

  // Children (control arrays are checked: an index outside the array is failure 340).
  host::Timer& TimerZyklus() { return *timer_; }
  host::InputMask& Eingabemaske() { return *eingabemaske_; }
  host::DefinitionInput& IniEingabe() { return *ini_eingabe_; }
  host::Switch& Schalter(int k);  // 1..16
  host::ValueBox& Wert(int i);    // 21..52
  host::Header& Header() { return *header_; }
  host::FooterBar& Fußzeile() { return *fusszeile_; }
  host::IndexedText& Beschriftung(int i);  // 1..32
  host::IndexedText& Überschrift() { return *ueberschrift_; }
  host::LanguageSelector& VWLanguage() { return *sprache_; }
  host::Surface& UserControl() { return *flaeche_; }

  ModulZustand& Modul() { return modul_; }
  host::Host& Gastgeber() { return host_; }

 private:
  // Private procedures, grouped by the subsystem folder that defines them.
  // input/
  void WertGedrueckt(int16_t Index) noexcept;
  // Statements of their caller: failures are reported under the caller's name.
  void OkEscScharfSchalten(Prozedur& p) noexcept;                // keys 10 and 11 armed
  void SchalterUmschalten(Prozedur& p, int16_t Index) noexcept;  // switch branch of WertGedrueckt
  void DefinitionOeffnen(Prozedur& p, int16_t Index) noexcept;   // editing branch of WertGedrueckt
  void SeitenSchritt(Prozedur& p, int Schritt) noexcept;         // keys 5 and 6
  // pages/
  // Footer keys 10 (OK) and 11 (ESC) to their idle look; failures are reported under the caller's name.
  void FußzeileLeerlauf(Prozedur& p) noexcept;

  // presets/

  // control/

  Kontext kontext() { return Kontext{modul_, host_}; }

  host::Host& host_;
  ModulZustand& modul_;
  bool beendet_ = false;

  std::unique_ptr<host::Timer> timer_;
  std::unique_ptr<host::InputMask> eingabemaske_;
  std::unique_ptr<host::DefinitionInput> ini_eingabe_;
  std::array<std::unique_ptr<host::Switch>, 16> schalter_;
  std::array<std::unique_ptr<host::ValueBox>, 32> wert_;
  std::unique_ptr<host::Header> header_;
  std::unique_ptr<host::FooterBar> fusszeile_;
  std::array<std::unique_ptr<host::IndexedText>, 32> beschriftung_;
  std::unique_ptr<host::IndexedText> ueberschrift_;
  std::unique_ptr<host::LanguageSelector> sprache_;
  std::unique_ptr<host::Surface> flaeche_;
};

}  // namespace tolvaric
