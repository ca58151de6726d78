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
  std::vector<host::memory::Report> neu(host.reports.begin() + static_cast<long>(genommen_), host.reports.end());
  genommen_ = host.reports.size();
  return neu;
}

std::vector<std::string> KontrollTest::NimmProzeduren() {
  std::vector<std::string> namen;
  for (const auto& r : NimmMeldungen()) namen.push_back(ProzedurAus(r.text));
  return namen;
}

void KontrollTest::TearDown() {
  control.reset();
  for (size_t i = genommen_; i < host.reports.size(); ++i) {
    const auto& r = host.reports[i];
    ADD_FAILURE() << "unexpected error report " << r.number << " '" << r.description << "' from " << r.source
                  << " in " << ProzedurAus(r.text);
  }
}

std::string ProzedurAus(const std::string& text) {
  auto pos = text.rfind("###");
  return pos == std::string::npos ? text : text.substr(pos + 3);
}

}  // namespace tolvaric::testing
