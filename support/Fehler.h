#pragma once
// A failure of one statement: number, description and source, as the classic Basic runtime reports them.
// Thrown by the host layer, by conversions and by bounds checks; caught only by the procedure guard.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tolvaric {

// Numbers of the classic Basic runtime (and the DAO/Jet ones the database layer can meet).
namespace fehlernummer {
inline constexpr int32_t UngueltigerAufruf = 5;
inline constexpr int32_t Ueberlauf = 6;
inline constexpr int32_t KeinSpeicher = 7;
inline constexpr int32_t IndexAusserhalb = 9;
inline constexpr int32_t DivisionDurchNull = 11;
inline constexpr int32_t TypenUnvertraeglich = 13;
inline constexpr int32_t DateinameFalsch = 52;
inline constexpr int32_t DateiNichtGefunden = 53;
inline constexpr int32_t ZugriffsFehler = 75;
inline constexpr int32_t PfadNichtGefunden = 76;
inline constexpr int32_t ObjektNichtGesetzt = 91;
inline constexpr int32_t NullUngueltig = 94;
inline constexpr int32_t ObjektErforderlich = 424;
inline constexpr int32_t NichtUnterstuetzt = 438;
inline constexpr int32_t FalscheArgumente = 450;
inline constexpr int32_t KeinAktuellerDatensatz = 3021;
inline constexpr int32_t DateiNichtGefundenJet = 3024;
inline constexpr int32_t DatentypFehler = 3421;
}  // namespace fehlernummer

// English description of a classic Basic runtime number ("Overflow" for 6); "Application-defined or
// object-defined error" for numbers without a text of their own.
std::string StandardBeschreibung(int32_t nummer);

// Source of failures raised by the control's own code (conversions, bounds).
inline constexpr const char* kEigeneQuelle = "Tolvaric";

struct Fehler : std::runtime_error {
  int32_t Nummer;
  std::string Beschreibung;
  std::string Quelle;

  Fehler(int32_t nummer, std::string beschreibung, std::string quelle)
      : std::runtime_error(beschreibung), Nummer(nummer), Beschreibung(std::move(beschreibung)),
        Quelle(std::move(quelle)) {}

  // A failure with the runtime's own description of its number.
  static Fehler Standard(int32_t nummer, std::string quelle = kEigeneQuelle) {
    return Fehler(nummer, StandardBeschreibung(nummer), std::move(quelle));
  }
};

// Bounds check of a zero-based array: index outside 0..size-1 is failure 9.
inline void PruefeIndex(long index, long groesse) {
  if (index < 0 || index >= groesse) throw Fehler::Standard(fehlernummer::IndexAusserhalb);
}

// Element access with the Basic bounds rule.
template <class Feld>
auto& Element(Feld& feld, long index) {
  PruefeIndex(index, static_cast<long>(std::size(feld)));
  return feld[static_cast<size_t>(index)];
}

}  // namespace tolvaric
