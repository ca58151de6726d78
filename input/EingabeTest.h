#pragma once
// A control ready for the operator: entry permitted, 800 pixels wide (FaktorX 0.625), page 1 of 2 (not
// built: the children keep their design state) and the call log empty, so a test sees only what the
// operator's press caused.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/Fixture.h"

namespace tolvaric::testing {

class EingabeTest : public KontrollTest {
 protected:
  void SetUp() override {
    StandardVariablen();
    Erzeuge();
    c().EingabeErlaubt = 1;
    c().PasswortStufe = 3;
    c().Seite = 1;
    c().SeitenAnzahl = 2;
    modul.FaktorX = 0.625f;
    modul.FaktorY = 0.5859375f;
    host.mask->props.Raw("Width") = 2500.0;
    host.texts["Standard.15000"] = "Eingabe nicht erlaubt";
    host.log.Clear();
  }

  Tolvaric& c() { return *control; }

  // True when the control wrote to a child, a variable or the platform since the log was cleared (error
  // reports are checked by the tests themselves).
  bool EtwasGeschrieben() const {
    for (const auto& call : host.log.Writes())
      if (call.object != "ErrorReports") return true;
    return false;
  }

  bool EineZeileGeaendert() const {
    for (bool z : control->ZeileGeaendert)
      if (z) return true;
    return false;
  }
};

}  // namespace tolvaric::testing
