// The fault sweep: every public method and handler of the control, in an operator's session, with the n-th
// host call failing, for n = 1, 2, ... until the method completes without meeting the failure. After each
// run:
//  - nothing escaped (the methods are noexcept: an escaping failure ends the test program);
//  - the failure was reported exactly once, under the name of the procedure that made the failing call
//    (the picture loader alone tells the operator instead, with its message box);
//  - every value written to a controller variable is the value read from it, the operator's entry, or
//    the change flag's 1.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pages/SeitenTest.h"
#include "presets/Datenbank_testhilfe.h"
#include "support/Umwandlung.h"

namespace tolvaric::testing {
namespace {

using host::memory::Access;
using host::memory::Call;

constexpr const char* kFehlschlag = "failure of the sweep";
constexpr double kSweepEingabe = 77.5;  // the operator's entry in box 25 (element 4 of page 1's block)
constexpr int kEingabeBox = 25;
constexpr int kEingabeElement = 4;

// The definition database of the sessions that have one: page 1 of M1 (switch bits and input elements);
// every run starts from a fresh copy, since a run may save definitions. The project is a static object,
// not a pointer, so that its folder is removed when the test process ends.
const TestProjekt& DatenbankProjekt() {
  static TestProjekt projekt;
  static const bool angelegt = [] {
    projekt.Anlegen();
    std::vector<Zeile> zeilen;
    for (int b = 0; b < 16; ++b) zeilen.push_back(Definition("M1", SchalterwortName("M1", 1), b, 0, 1, 1));
    for (int e = 0; e < 32; ++e)
      zeilen.push_back(Definition("M1", "Ch1.M1_T_kx<.mM1_kx_input1>", e, -100, 500 + e, (e + 1) % 5));
    projekt.Einfuegen(zeilen);
    std::filesystem::copy_file(projekt.DbPfad(), projekt.root + "/vorlage.mdb");
    return true;
  }();
  (void)angelegt;
  std::filesystem::copy_file(projekt.root + "/vorlage.mdb", projekt.DbPfad(),
                             std::filesystem::copy_options::overwrite_existing);
  return projekt;
}

// An operator's session over the in-memory host: machine M1, two pages, page 1 shown with switch 1, an
// output box 37 and input boxes elsewhere.
struct Sitzung {
  host::memory::MemoryHost host;
  ModulZustand modul;
  std::unique_ptr<Tolvaric> control;

  // `vor_dem_start`: arms the host before the control is created (to sweep its startup).
  // `datenbank`: the definitions come from DatenbankProjekt() (real files), else there is no database.
  // `seiten`: 2, or 4 (pages 3 and 4 on the second block of each kind).
  explicit Sitzung(const std::function<void(Sitzung&)>& vor_dem_start = nullptr, int passwort = 3,
                   bool datenbank = false, int seiten = 2) {
    if (datenbank) {
      host.platform.real_files = true;
      host.file_names.root = DatenbankProjekt().root;
    }
    auto& v = host.variables.values;
    v["Ch-1.intern<.ocxname>"] = "";
    v["Ch-1.intern<.aktuelle_maschine>"] = int16_t{1};
    v["parameter<.maschinenbez_1>"] = "M1";
    v["Ch-1.intern<.passwort>"] = static_cast<int16_t>(passwort);
    v["parameter<.aufloesung>"] = int16_t{1280};
    v["Ch-1.param_client<.arabisch>"] = false;
    v["parameter<.maschinenanzahl>"] = int16_t{2};
    v["parameter<.maschinenbez_2>"] = "M2";
    for (int s = 1; s <= 4; ++s) v[SchalterwortName("M1", s)] = Variant(WortVon(s));
    v[EingabeblockName("M1", 1)] = Block(EingabeWert, 1);
    v[AusgabeblockName("M1", 1)] = Block(AusgabeWert, 1);
    v[EingabeblockName("M1", 3)] = Block(EingabeWert, 2);
    v[AusgabeblockName("M1", 3)] = Block(AusgabeWert, 2);
    v[AenderungsflagName("M1")] = Variant(int16_t{0});
    modul.AufloesungText = "1280";
    if (vor_dem_start) vor_dem_start(*this);
    control = std::make_unique<Tolvaric>(host, modul);
    host.log.nth.Disarm();
    Tolvaric& c = *control;
    c.OcxName = "Tolvaric";
    c.Maschine = 1;
    c.MaschinenName = "M1";
    c.PasswortStufe = static_cast<int16_t>(passwort);
    c.EingabeErlaubt = 1;
    c.Seite = 1;
    c.SeitenAnzahl = static_cast<int16_t>(seiten);
    c.MitMehr = seiten == 4;
    c.TastenFarbe.fill(kGrau);
    c.Tasten[9].Bild = "M1\\Taste10.gif";
    c.SwitchNr.fill(0);
    c.InputNr.fill(-1);
    c.OutputNr.fill(0);
    c.SwitchNr[0] = 0x0001;
    c.OutputNr[1] = 0x0001;
    c.SwitchNr[2] = 0x0007;
    c.SwitchNr[4] = 0x0001;
    modul.FaktorX = 0.625f;
    host.mask->props.Raw("Width") = 2500.0;
    host.mask->on_change = [&c] { c.Eingabemaske_EingabeAenderung(); };
    host.mask->on_finished = [&c] { c.Eingabemaske_Eingabefertig(); };
    host.definition->on_finished = [&c] { c.IniEingabe_EingabeFertig(); };
    c.SeiteWechseln();
  }
  Tolvaric& c() { return *control; }

  // The operator enters kSweepEingabe into box 25: press, type, finish.
  void Eingeben() {
    c().Wert_MouseDown(kEingabeBox);
    std::string warum;
    EXPECT_TRUE(host.mask->Enter(kSweepEingabe, &warum)) << warum;
    host.mask->Finish();
    EXPECT_TRUE(c().WerteGeaendert);
  }
  // The operator toggles switch 1 of page 1.
  void Umschalten() { c().Schalter_SchalterGedrückt(1); }
};

// Bits of the switch words the operator may have changed, and the entered element.
bool Zahlengleich(const Variant& a, const Variant& b) {
  if (a.IstZahl() && b.IstZahl()) return CDbl(a) == CDbl(b);
  return a == b;
}

// What is wrong with a write of `geschrieben` to `name`; "" when nothing. `gelesen`: what the controller
// held before the call (what the control can have read), `jetzt`: what it holds now (after the control's
// own writes of this call, which were checked already).
std::string Unerlaubt(int seite, const std::string& name, const Variant& geschrieben, const Variant& gelesen,
                      const Variant& jetzt) {
  auto einer = [&](const Variant& w, const Variant& a, const Variant& b) {
    return Zahlengleich(w, a) || Zahlengleich(w, b);
  };
  if (name == AenderungsflagName("M1"))
    return einer(geschrieben, Variant(int16_t{1}), gelesen) || Zahlengleich(geschrieben, jetzt) ? "" : "flag";
  if (name == SchalterwortName("M1", seite)) {
    if (!geschrieben.IstZahl()) return "switch word no number";
    int64_t anders = static_cast<int64_t>(CDbl(geschrieben)) ^ static_cast<int64_t>(CDbl(gelesen));
    return (anders & ~int64_t{1}) == 0 ? "" : "switch word bits the operator never toggled";
  }
  if (geschrieben.IstFeld() != gelesen.IstFeld()) return "block and no block";
  if (!geschrieben.IstFeld()) return einer(geschrieben, gelesen, jetzt) ? "" : "value never read";
  if (geschrieben.Feld().size() != gelesen.Feld().size()) return "block of another length";
  for (size_t e = 0; e < geschrieben.Feld().size(); ++e) {
    const Variant& w = geschrieben.Feld()[e];
    if (einer(w, gelesen.Feld()[e],
              jetzt.IstFeld() && e < jetzt.Feld().size() ? jetzt.Feld()[e] : gelesen.Feld()[e]))
      continue;
    if (name == EingabeblockName("M1", seite) && e == kEingabeElement &&
        Zahlengleich(w, Variant(kSweepEingabe)))
      continue;
    return "element " + std::to_string(e) + " never read nor entered";
  }
  return "";
}

// Calls the picture loader makes: it takes their failures without a report and shows its message box.
bool VomBildlader(const Call& call) {
  auto bild = [](const std::string& name) {
    std::string n = GrossText(name);
    for (const char* endung : {".GIF", ".BMP", ".WMF"})
      if (n.size() >= 4 && n.compare(n.size() - 4, 4, endung) == 0) return true;
    return false;
  };
  if (call.object == "Platform" && call.property == "LoadPicture") return true;
  if (call.object == "Platform" && call.property == "MessageBox")
    return call.value.RohText().rfind("Picture '", 0) == 0;
  return call.object == "FileNames" && call.property == "Resolve" && bild(call.value.RohText());
}

struct SweepFall {
  const char* name;
  std::function<void(Sitzung&)> vorher;  // the operator's steps before the call (nothing fails there)
  std::function<void(Sitzung&)> aufruf;
  int passwort = 3;
  bool datenbank = false;
  int seiten = 2;
  int seite = 1;  // the page the operator's entry and switch are on
};

// Runs one case with the n-th call failing; returns false when the call completed without meeting it.
bool Lauf(const SweepFall& f, long n, long* aufrufe) {
  SCOPED_TRACE(std::string(f.name) + ", call " + std::to_string(n) + " fails");
  bool beim_start = f.aufruf == nullptr;
  std::string laufend;
  // Only the controller's variables are looked at afterwards: the other accesses are counted (and fail in
  // turn) but not recorded, and nothing is recorded before the host is armed.
  auto scharf = [&](Sitzung& s) {
    s.host.log.Clear();
    s.host.log.recording = true;
    s.host.log.recording_only = "Variable";
    s.host.log.nth.Arm(n, Fehler(5, kFehlschlag, "Sweep"));
    s.host.log.nth.on_fire = [&s, &laufend](const Call&) {
      laufend = s.modul.LaufendeProzedur ? s.modul.LaufendeProzedur->Name() : "";
    };
  };
  std::map<std::string, Variant> vorher_werte;
  size_t meldungen_vorher = 0;
  std::unique_ptr<Sitzung> s;
  if (beim_start) {
    s = std::make_unique<Sitzung>(
        [&](Sitzung& neu) {
          vorher_werte = neu.host.variables.values;
          scharf(neu);
        },
        f.passwort, f.datenbank, f.seiten);
  } else {
    s = std::make_unique<Sitzung>([](Sitzung& neu) { neu.host.log.recording = false; }, f.passwort,
                                  f.datenbank, f.seiten);
    if (f.vorher) f.vorher(*s);
    vorher_werte = s->host.variables.values;
    meldungen_vorher = s->host.reports.size();
    scharf(*s);
    f.aufruf(*s);
  }
  auto& nth = s->host.log.nth;
  nth.Disarm();
  *aufrufe = nth.counted();
  const bool getroffen = nth.fired();
  std::vector<std::string> unter;
  for (size_t i = meldungen_vorher; i < s->host.reports.size(); ++i)
    if (s->host.reports[i].description == kFehlschlag) unter.push_back(ProzedurAus(s->host.reports[i].text));
  if (!getroffen) {
    EXPECT_TRUE(unter.empty());
  } else {
    const Call& fehlgeschlagen = *nth.failed_call;
    SCOPED_TRACE("the failing call: " + fehlgeschlagen.object + "." + fehlgeschlagen.property);
    if (VomBildlader(fehlgeschlagen)) {
      EXPECT_TRUE(unter.empty()) << "the picture loader reported";
    } else {
      EXPECT_FALSE(laufend.empty()) << "the call was made outside every procedure";
      EXPECT_EQ(unter, std::vector<std::string>{laufend});
    }
  }

  std::map<std::string, Variant> jetzt = vorher_werte;
  for (const Call& call : s->host.log.calls()) {
    if (call.object != "Variable" || call.access != Access::Write || call.property.rfind("Ch1.", 0) != 0)
      continue;
    auto it = vorher_werte.find(call.property);
    if (it == vorher_werte.end()) {
      ADD_FAILURE() << "a write to " << call.property << ", which the controller never had";
      continue;
    }
    EXPECT_EQ(Unerlaubt(f.seite, call.property, call.value, it->second, jetzt[call.property]), "")
        << "write of " << call.property;
    // A write that went through is what the controller holds from now on.
    if (!call.failed) jetzt[call.property] = call.value;
  }
  return getroffen;
}

void Sweep(const SweepFall& f) {
  long aufrufe = 0;
  long n = 1;
  while (n < 100000 && Lauf(f, n, &aufrufe)) ++n;
  std::cout << "[ sweep    ] " << f.name << ": " << (n - 1) << " calls" << std::endl;
}

void Eingabe(Sitzung& s) {
  s.Eingeben();
}
void EingabeUndSchalter(Sitzung& s) {
  s.Eingeben();
  s.Umschalten();
}

TEST(FehlersweepTest, StartupAndShow) {
  for (const SweepFall& f : {
           SweepFall{"UserControl_Initialize", nullptr, nullptr},
           SweepFall{"UserControl_Show", nullptr, [](Sitzung& s) { s.c().UserControl_Show(); }},
           SweepFall{"UserControl_Resize", nullptr, [](Sitzung& s) { s.c().UserControl_Resize(); }},
           SweepFall{"UserControl_Terminate", Eingabe, [](Sitzung& s) { s.c().UserControl_Terminate(); }},
       })
    Sweep(f);
}

TEST(FehlersweepTest, PublicMethods) {
  for (const SweepFall& f : {
           SweepFall{"SeiteWechseln", [](Sitzung& s) { s.c().Seite = 2; },
                     [](Sitzung& s) { s.c().SeiteWechseln(); }},
           SweepFall{"WerteLesen(False)", Eingabe, [](Sitzung& s) { s.c().WerteLesen(false); }},
           SweepFall{"WerteLesen(True)", Eingabe, [](Sitzung& s) { s.c().WerteLesen(true); }},
           SweepFall{"WerteSchreiben", EingabeUndSchalter, [](Sitzung& s) { s.c().WerteSchreiben(); }},
           SweepFall{"WerteSchreiben on page 3 of 4",
                     [](Sitzung& s) {
                       s.c().Seite = 3;
                       s.c().SeiteWechseln();
                       EingabeUndSchalter(s);
                     },
                     [](Sitzung& s) { s.c().WerteSchreiben(); }, 3, false, 4, 3},
           SweepFall{"EingabeDarstellen(True)", Eingabe, [](Sitzung& s) { s.c().EingabeDarstellen(true); }},
           SweepFall{"EingabeDarstellen(False)", nullptr, [](Sitzung& s) { s.c().EingabeDarstellen(false); }},
           SweepFall{"IniLesen", nullptr, [](Sitzung& s) { s.c().IniLesen(); }},
           SweepFall{"IniSchreiben", Eingabe, [](Sitzung& s) { s.c().IniSchreiben(); }},
           SweepFall{"FußzeileFreigabe(True)", nullptr, [](Sitzung& s) { s.c().FußzeileFreigabe(true); }},
           SweepFall{"FußzeileFreigabe(False)", nullptr, [](Sitzung& s) { s.c().FußzeileFreigabe(false); }},
       })
    Sweep(f);
}

// Editing definitions at level 5: editing mode on (key 4), the definition input opened on label 5.
void DefinitionOffen(Sitzung& s) {
  s.c().Fußzeile_TasteClick(4);
  s.c().Beschriftung_MouseDown(5);
  EXPECT_TRUE(s.host.definition->props.Raw("Active").RohBool()) << "the definition input did not open";
}

TEST(FehlersweepTest, WithTheDefinitionDatabase) {
  for (const SweepFall& f : {
           SweepFall{"SeiteWechseln with definitions", nullptr, [](Sitzung& s) { s.c().SeiteWechseln(); }, 3,
                     true},
           SweepFall{"IniLesen with definitions", nullptr, [](Sitzung& s) { s.c().IniLesen(); }, 3, true},
           SweepFall{"IniSchreiben of an edited definition",
                     [](Sitzung& s) {
                       DefinitionOffen(s);
                       std::string warum;
                       EXPECT_TRUE(s.host.definition->Take(-50, 400, 2, &warum)) << warum;
                     },
                     [](Sitzung& s) { s.c().IniSchreiben(); }, 5, true},
           SweepFall{"IniEingabe_EingabeFertig with definitions",
                     [](Sitzung& s) {
                       DefinitionOffen(s);
                       s.host.definition->props.Raw("Min") = -50.0;
                       s.host.definition->props.Raw("Max") = 400.0;
                       s.host.definition->props.Raw("Pass") = int16_t{2};
                     },
                     [](Sitzung& s) { s.c().IniEingabe_EingabeFertig(); }, 5, true},
           SweepFall{"key 4 at level 5", nullptr, [](Sitzung& s) { s.c().Fußzeile_TasteClick(4); }, 5, true},
           SweepFall{"OK after an entry, with definitions", EingabeUndSchalter,
                     [](Sitzung& s) { s.c().Fußzeile_TasteClick(10); }, 3, true},
       })
    Sweep(f);
}

TEST(FehlersweepTest, OperatorHandlers) {
  std::vector<SweepFall> faelle = {
      SweepFall{"TimerZyklus_Timer", Eingabe, [](Sitzung& s) { s.c().TimerZyklus_Timer(); }},
      SweepFall{"Wert_MouseDown", nullptr, [](Sitzung& s) { s.c().Wert_MouseDown(kEingabeBox); }},
      SweepFall{"Wert_GotFocus", nullptr, [](Sitzung& s) { s.c().Wert_GotFocus(kEingabeBox); }},
      SweepFall{"Beschriftung_MouseDown", nullptr, [](Sitzung& s) { s.c().Beschriftung_MouseDown(5); }},
      SweepFall{"Schalter_SchalterGedrückt", nullptr, [](Sitzung& s) { s.c().Schalter_SchalterGedrückt(1); }},
      SweepFall{"Eingabemaske_EingabeAenderung",
                [](Sitzung& s) {
                  s.c().Wert_MouseDown(kEingabeBox);
                  s.host.boxes[kEingabeBox]->props.Raw("Value") = kSweepEingabe;
                  s.host.boxes[kEingabeBox]->props.Raw("TextColour") = int32_t{kGruenText};
                },
                [](Sitzung& s) { s.c().Eingabemaske_EingabeAenderung(); }},
      SweepFall{"Eingabemaske_Eingabefertig",
                [](Sitzung& s) {
                  s.c().Wert_MouseDown(kEingabeBox);
                  s.host.mask->Enter(kSweepEingabe);
                },
                [](Sitzung& s) { s.c().Eingabemaske_Eingabefertig(); }},
      SweepFall{"OK after an entry and a switch", EingabeUndSchalter,
                [](Sitzung& s) { s.c().Fußzeile_TasteClick(10); }},
      SweepFall{"ESC after an entry", Eingabe, [](Sitzung& s) { s.c().Fußzeile_TasteClick(11); }},
      SweepFall{"definition input opened", nullptr, [](Sitzung& s) { s.c().Beschriftung_MouseDown(5); }, 5},
      SweepFall{"IniEingabe_EingabeFertig", [](Sitzung& s) { s.c().Beschriftung_MouseDown(5); },
                [](Sitzung& s) { s.c().IniEingabe_EingabeFertig(); }, 5},
      SweepFall{"IniEingabe_LostFocus", [](Sitzung& s) { s.c().Beschriftung_MouseDown(5); },
                [](Sitzung& s) { s.c().IniEingabe_LostFocus(); }, 5},
  };
  static const std::string tasten[] = {"key 1", "key 2", "key 3", "key 4",  "key 5", "key 6",
                                       "key 7", "key 8", "key 9", "key 10", "key 11"};
  for (int16_t k = 1; k <= 11; ++k)
    faelle.push_back(
        SweepFall{tasten[k - 1].c_str(), nullptr, [k](Sitzung& s) { s.c().Fußzeile_TasteClick(k); }});
  for (const SweepFall& f : faelle) Sweep(f);
}

}  // namespace
}  // namespace tolvaric::testing
