// Loading the definitions of the current page from the definition database, and saving them.
//
// Several controls in one process share INI_Daten, and a save writes the records of whatever load was
// made last. So that an edit made on one control is not lost because another control loaded other
// definitions in between, IniSchreiben first makes sure that INI_Daten holds the load of its own
// database and machine type (INI_Daten_Datenbank, INI_Daten_Maschine) and, if not, loads its machine's
// definitions again before it copies its page rows in. When that load brings nothing, the save is not
// made and reported. A control whose page holds no loaded definition has nothing to save then.
//
// A page row is copied into a record only when it holds that record's database row. After a page
// switch whose load failed, the rows still hold the previous page's definitions while INI_Daten holds
// this page's keys; copying them would save one page's edit into another preset's row. Such rows are
// left out, with one report for the save.
//
// A save writes only the columns this control changed since the load (Datenbank.h); the page rows keep
// the locator of the last load or save, which is what "changed since the load" compares with.
#include <array>
#include <vector>

#include "control/Tolvaric.h"
#include "pages/VorgabeNamen.h"
#include "presets/Datenbank.h"
#include "support/Umwandlung.h"

namespace tolvaric {
namespace {

std::string DatenbankName(const std::string& ocx) {
  return ocx + "\\" + ocx + ".mdb";
}

// Names and the page index k for the current page.
struct Seitenschluessel {
  std::string schalter;
  std::string eingabe;
  int k = 1;
};

Seitenschluessel Schluessel(const std::string& maschine, int seite) {
  return {DefinitionSchalterName(maschine, seite), DefinitionEingabeName(maschine, seite),
          PositionInGruppe(seite)};
}

int16_t Eingabenummer(int r, int k) {
  return static_cast<int16_t>((r - 21) + (k - 1) * 32);
}

// Whether the page row holds the database row of the record.
bool DieselbeZeile(const Vorgabe& zeile, const Vorgabe& satz) {
  return zeile.bookmark && satz.bookmark && zeile.bookmark->rowid == satz.bookmark->rowid;
}

}  // namespace

void Tolvaric::IniLesen() noexcept {
  Prozedur p(kontext(), "IniLesen");
  Kontext kx = kontext();
  Seitenschluessel s;
  p([&] { s = Schluessel(MaschinenName, Seite); });
  int16_t n = 0;
  p([&] { n = INI_Datenbank_Einlesen(kx, DatenbankName(OcxName), MaschinenName, "alle"); });
  if (n <= 0) return;
  // The lookups of all rows, each as INI_Daten_Lesen gives it, in one pass per variable.
  std::array<int16_t, 16> schalter{};
  std::array<int16_t, 32> eingaben{};
  INI_Daten_LesenBereich(kx, s.schalter, 0, schalter);
  INI_Daten_LesenBereich(kx, s.eingabe, Eingabenummer(21, s.k), eingaben);
  for (int r = 1; r <= 16; ++r) {
    int16_t j = schalter[static_cast<size_t>(r - 1)];
    if (j > 0) p([&] { Element(Vorgaben, r - 1) = Element(modul_.INI_Daten, j - 1); });
  }
  for (int r = 21; r <= 52; ++r) {
    int16_t j = eingaben[static_cast<size_t>(r - 21)];
    if (j > 0) p([&] { Element(Vorgaben, r - 1) = Element(modul_.INI_Daten, j - 1); });
    p([&] { Wert(r).SetLowerLimit(GrenzText(Element(Vorgaben, r - 1).Min)); });
    p([&] { Wert(r).SetUpperLimit(GrenzText(Element(Vorgaben, r - 1).Max)); });
  }
}

void Tolvaric::IniSchreiben() noexcept {
  Prozedur p(kontext(), "IniSchreiben");
  Kontext kx = kontext();
  Seitenschluessel s;
  p([&] { s = Schluessel(MaschinenName, Seite); });
  std::string datenbank;
  p([&] { datenbank = DatenbankName(OcxName); });

  bool eigene_ladung = modul_.INI_Daten_Datenbank == datenbank && modul_.INI_Daten_Maschine == MaschinenName;
  if (!eigene_ladung) {
    // A page that holds no loaded definition has nothing to save (so a save before any load writes nothing).
    bool geladen = false;
    for (int r = 1; r <= 52; ++r)
      if ((r <= 16 || r >= 21) && Vorgaben[static_cast<size_t>(r - 1)].bookmark) geladen = true;
    if (!geladen) return;
    int16_t n = 0;
    p([&] { n = INI_Datenbank_Einlesen(kx, datenbank, MaschinenName, "alle"); });
    if (n <= 0) {
      p.Melde(Fehler(fehlernummer::KeinAktuellerDatensatz,
                     "No current record. (the definitions of machine type '" + MaschinenName +
                         "' could not be loaded from '" + datenbank +
                         "' again; the page's definitions were not saved)",
                     kEigeneQuelle));
      return;
    }
  }
  int fremde_zeilen = 0;
  struct Kopie {
    int zeile;     // page row
    int16_t satz;  // record number in INI_Daten
  };
  std::vector<Kopie> kopiert;
  auto kopieren = [&](int r, int16_t j) {
    Vorgabe& satz = Element(modul_.INI_Daten, j - 1);
    const Vorgabe& zeile = Element(Vorgaben, r - 1);
    if (DieselbeZeile(zeile, satz)) {
      satz = zeile;
      kopiert.push_back({r, j});
    } else {
      ++fremde_zeilen;
    }
  };
  for (int r = 1; r <= 16; ++r) {
    int16_t j = 0;
    p([&] { j = INI_Daten_Lesen(kx, s.schalter, static_cast<int16_t>(r - 1)); });
    if (j > 0) p([&] { kopieren(r, j); });
  }
  for (int r = 21; r <= 52; ++r) {
    int16_t j = 0;
    p([&] { j = INI_Daten_Lesen(kx, s.eingabe, Eingabenummer(r, s.k)); });
    if (j > 0) p([&] { kopieren(r, j); });
  }
  if (fremde_zeilen > 0)
    p.Melde(Fehler(fehlernummer::KeinAktuellerDatensatz,
                   "No current record. (" + std::to_string(fremde_zeilen) + " rows of page " +
                       ZahlText(Seite) +
                       " do not hold the definitions loaded for them, since the page's definitions could not "
                       "be loaded; their definitions were not saved)",
                   kEigeneQuelle));
  p([&] { INI_Datenbank_Schreiben(kx, datenbank, "alle"); });
  // The save updates the locators to what the rows now hold; the page rows take them over, so that a
  // later save tells their own changes from those of another user.
  for (const Kopie& kopie : kopiert)
    p([&] {
      Vorgabe& zeile = Element(Vorgaben, kopie.zeile - 1);
      const Vorgabe& satz = Element(modul_.INI_Daten, kopie.satz - 1);
      if (DieselbeZeile(zeile, satz)) zeile.bookmark = satz.bookmark;
    });
}

}  // namespace tolvaric
