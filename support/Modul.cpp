#include "support/Modul.h"

namespace tolvaric {

ModulZustand& ProzessZustand() {
  static ModulZustand zustand;
  return zustand;
}

void FehlerMelden(Kontext& k, double& Nummer, std::string& Beschreibung, std::string& Quelle,
                  std::string& Prozedur) noexcept {
  ModulZustand& m = k.modul;
  try {
    std::string flag = m.MeldungB ? "true" : "false";
    // A service released by another instance's termination is created afresh, so no report is lost;
    // the fresh instance is told that this is its first report.
    bool erste = m.FehlerZaehler == 0 || !m.FehlerDienst;
    if (erste) m.FehlerDienst = k.host.CreateErrorReportService();
    std::string text = "###U:" + m.MeldungU + "### ###B:" + flag + "### ###F:" + std::to_string(m.MeldungF) +
                       "###" + Prozedur;
    m.FehlerDienst->ErrMessage(Nummer, Beschreibung, Quelle, text, erste);
    if (m.FehlerZaehler < 32767) ++m.FehlerZaehler;
  } catch (...) {
    // A report that cannot be delivered ends here; with the count still 0 the next report tries again.
  }
}

void Prozedur::Melde(const Fehler& f) noexcept {
  ++gemeldet_;
  try {
    double nummer = f.Nummer;
    std::string beschreibung = f.Beschreibung;
    std::string quelle = f.Quelle;
    FehlerMelden(k_, nummer, beschreibung, quelle, name_);
  } catch (...) {
  }
}

}  // namespace tolvaric
