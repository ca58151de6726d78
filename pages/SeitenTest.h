#pragma once
// Fixture of the page tests: machine "M1" with 2 or 4 pages over controller variables for every page.
// The definitions are not under test here: reports of loading them (no definition database in these
// tests) are taken by the fixture, every other report must be taken by the test.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pages/VorgabeNamen.h"
#include "tests/support/Fixture.h"

namespace tolvaric::testing {

using host::memory::Access;
using host::memory::Call;
using host::memory::Report;

inline bool IstDefinitionsMeldung(const Report& r) {
  static const std::set<std::string> namen = {
      "IniLesen",      "IniSchreiben", "INI_Datenbank_Einlesen", "INI_Daten_Lesen", "INI_Datenbank_Schreiben",
      "HoleDateiNamen"};
  return namen.count(ProzedurAus(r.text)) > 0;
}

// Controller's content: switch word of page p, and element e of the blocks of group 1 and 2.
inline int32_t WortVon(int seite) {
  return 0x1111 * seite;
}
inline int32_t EingabeWert(int gruppe, int e) {
  return 1000 * gruppe + e;
}
inline int32_t AusgabeWert(int gruppe, int e) {
  return 5000 + 1000 * gruppe + e;
}

inline Variant Block(int32_t (*wert)(int, int), int gruppe, int laenge = 64) {
  std::vector<Variant> feld;
  for (int e = 0; e < laenge; ++e) feld.emplace_back(wert(gruppe, e));
  return Variant(std::move(feld));
}

class SeitenTest : public KontrollTest {
 protected:
  void SetUp() override {
    StandardVariablen();
    modul.AufloesungText = "1280";
    Erzeuge();
    Tolvaric& c = *control;
    c.OcxName = "Tolvaric";
    c.Maschine = 1;
    c.MaschinenName = "M1";
    c.PasswortStufe = 3;
    c.Seite = 1;
    c.TastenFarbe.fill(kGrau);
    Seiten(2);
    // Every page: no switches, every slot an input box.
    c.SwitchNr.fill(0);
    c.InputNr.fill(-1);
    c.OutputNr.fill(0);
    Controller();
    EXPECT_TRUE(Eigene().empty()) << "startup reported";
    host.log.Clear();
  }

  void TearDown() override {
    for (const Report& r : Eigene())
      ADD_FAILURE() << "unexpected error report " << r.number << " '" << r.description << "' in "
                    << ProzedurAus(r.text);
    KontrollTest::TearDown();
  }

  Tolvaric& c() { return *control; }

  void Seiten(int n) {
    control->MitMehr = n == 4;
    control->SeitenAnzahl = static_cast<int16_t>(n);
  }

  // Variables of all four pages as the controller of machine `name` holds them.
  void Controller(const std::string& name = "M1") {
    auto& v = host.variables.values;
    for (int s = 1; s <= 4; ++s) v[SchalterwortName(name, s)] = Variant(WortVon(s));
    v[EingabeblockName(name, 1)] = Block(EingabeWert, 1);
    v[AusgabeblockName(name, 1)] = Block(AusgabeWert, 1);
    v[EingabeblockName(name, 3)] = Block(EingabeWert, 2);
    v[AusgabeblockName(name, 3)] = Block(AusgabeWert, 2);
    v[AenderungsflagName(name)] = Variant(int16_t{0});
  }
  // Message boxes shown so far, taken; those of loading definitions are left out.
  std::vector<std::string> Nachrichten() {
    std::vector<std::string> out;
    for (const std::string& m : host.platform.messages)
      if (m.find(".mdb'") == std::string::npos) out.push_back(m);
    host.platform.messages.clear();
    return out;
  }

  // Shows page `seite` through SeiteWechseln and forgets what that logged.
  void Zeige(int seite) {
    c().Seite = static_cast<uint8_t>(seite);
    c().SeiteWechseln();
    host.log.Clear();
  }

  // Reports not about loading definitions, taken.
  std::vector<Report> Eigene() {
    std::vector<Report> eigene;
    for (const Report& r : NimmMeldungen())
      if (!IstDefinitionsMeldung(r)) eigene.push_back(r);
    return eigene;
  }
  std::vector<std::string> EigeneProzeduren() {
    std::vector<std::string> namen;
    for (const Report& r : Eigene()) namen.push_back(ProzedurAus(r.text));
    return namen;
  }

  // Accesses of one object (and property, when given), in order.
  std::vector<Call> Zugriffe(const std::string& objekt, const std::string& eigenschaft = "") const {
    std::vector<Call> out;
    for (const Call& call : host.log.calls())
      if (call.object == objekt && (eigenschaft.empty() || call.property == eigenschaft)) out.push_back(call);
    return out;
  }
  // Writes to the footer as "Property(key)=value" texts, in order.
  std::vector<std::string> FussOps() const {
    std::vector<std::string> out;
    for (const Call& call : host.log.calls()) {
      if (call.object != "Fußzeile" || call.access != Access::Write) continue;
      std::string wert = call.value.Typ() == VarTyp::String    ? call.value.RohText()
                         : call.value.Typ() == VarTyp::Boolean ? (call.value.RohBool() ? "True" : "False")
                                                               : std::to_string(call.value.RohGanz());
      out.push_back(call.property + "(" + std::to_string(call.key) + ")=" + wert);
    }
    return out;
  }
  // Variables read, in order.
  std::vector<std::string> Gelesen() const {
    std::vector<std::string> out;
    for (const Call& call : host.log.calls())
      if (call.object == "Variable" && call.access == Access::Read) out.push_back(call.property);
    return out;
  }
  Variant Geschrieben(const std::string& name) const {
    Variant letzter;
    for (const Call& call : host.log.Writes("Variable"))
      if (call.property == name) letzter = call.value;
    return letzter;
  }

  // As an entry leaves it: the operator entered `wert` into slot v of the page shown (green, unsaved).
  void Eingabe(int slot, const Variant& wert) {
    Box(20 + slot).props.Raw("Value") = wert;
    Box(20 + slot).props.Raw("TextColour") = int32_t{kGruenText};
    c().ZeileGeaendert[20 + slot - 1] = true;
    c().WerteGeaendert = true;
  }
  // As a switch press leaves it: the operator toggled switch k of the page shown.
  void Umschalten(int k) {
    c().SchalterWort[c().Seite - 1] ^= int32_t{1} << (k - 1);
    c().ZeileGeaendert[k - 1] = true;
    c().WerteGeaendert = true;
  }

  host::memory::MemoryValueBox& Box(int r) { return *host.boxes[r]; }
  host::memory::MemorySwitch& Sw(int k) { return *host.switches[k]; }
  host::memory::MemoryIndexedText& Label(int i) { return *host.labels[i]; }
};

}  // namespace tolvaric::testing
