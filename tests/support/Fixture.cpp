/*
 * Prepares the in-memory host for a test, creates the control on it and reads back what the
 * control left there. StandardVariablen has to run before Erzeuge, because the control's startup
 * already reads those variables. Error reports pile up in the host, and genommen_ marks how many
 * of them a test has taken; TearDown turns the rest into failures.
 */
#include "tests/support/Fixture.h"

namespace tolvaric::testing {

void KontrollTest::StandardVariablen() {
  auto& v = host.variables.values;
  v["Ch-1.intern<.ocxname>"] = "";
  v["Ch-1.intern<.aktuelle_maschine>"] = int16_t{1};
  v["parameter<.maschinenbez_1>"] = "M1";
  v["Ch-1.intern<.passwort>"] = int16_t{3};
  v["parameter<.aufloesung>"] = int16_t{1280};
  v["Ch-1.param_client<.arabisch>"] = false;
  v["parameter<.maschinenanzahl>"] = int16_t{1};
}

Tolvaric& KontrollTest::Erzeuge() {
  control = std::make_unique<Tolvaric>(host, modul);
  return *control;
}

std::vector<host::memory::Report> KontrollTest::NimmMeldungen() {
  // Reports stay in the host; only the mark moves. With 3 reports and genommen_ at 1, this returns
  // the last two and sets the mark to 3.
  std::vector<host::memory::Report> neu(host.reports.begin() + static_cast<long>(genommen_), host.reports.end());
  genommen_ = host.reports.size();
  return neu;
}

std::vector<std::string> KontrollTest::NimmProzeduren() {
  std::vector<std::string> namen;
  for (const auto& r : NimmMeldungen()) namen.push_back(ProzedurAus(r.text));
  return namen;
}

std::set<int> KontrollTest::Freigegeben() const {
  std::set<int> an;
  for (int k = 1; k <= 11; ++k)
    if (host.footer->key(k).enabled) an.insert(k);
  return an;
}

void KontrollTest::ErwarteOkEscScharf() const {
  for (int k : {10, 11}) {
    SCOPED_TRACE("key " + std::to_string(k));
    EXPECT_EQ(host.footer->key(k).picture, k == 10 ? "Standard\\OK.wmf" : "Standard\\ESC.wmf");
    EXPECT_EQ(host.footer->key(k).text_number, 10000);
    EXPECT_TRUE(host.footer->key(k).enabled);
  }
  EXPECT_TRUE(control->OkEscAktiv);
}

void KontrollTest::TearDown() {
  // Destroyed before the loop, so reports made during its destruction count too.
  control.reset();
  for (size_t i = genommen_; i < host.reports.size(); ++i) {
    const auto& r = host.reports[i];
    ADD_FAILURE() << "unexpected error report " << r.number << " '" << r.description << "' from " << r.source
                  << " in " << ProzedurAus(r.text);
  }
}

std::string ProzedurAus(const std::string& text) {
  // The last marker decides: "a###b###c" gives "c".
  auto pos = text.rfind("###");
  return pos == std::string::npos ? text : text.substr(pos + 3);
}

}  // namespace tolvaric::testing
