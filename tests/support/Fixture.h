#pragma once
// A control over the in-memory host with a fresh process state per test. Any error report that a test
// did not take with NimmMeldungen() fails the test at its end.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/Tolvaric.h"
#include "host/memory/MemoryHost.h"

namespace tolvaric::testing {

class KontrollTest : public ::testing::Test {
 protected:
  // Variables a freshly created control reads at startup: machine 1 "M1", level 3, 1280 pixels.
  void StandardVariablen();
  // Creates the control (runs its startup).
  Tolvaric& Erzeuge();
  // The reports made so far, taken: they no longer fail the test.
  std::vector<host::memory::Report> NimmMeldungen();
  // Procedure names (the part after the last "###") of the reports taken.
  std::vector<std::string> NimmProzeduren();
  // Footer keys that are enabled now.
  std::set<int> Freigegeben() const;
  // Keys 10 and 11 armed: "Standard\OK.wmf" and "Standard\ESC.wmf", text number 10000, enabled.
  void ErwarteOkEscScharf() const;
  void TearDown() override;

  host::memory::MemoryHost host;
  ModulZustand modul;
  Kontext kontext{modul, host};
  std::unique_ptr<Tolvaric> control;

 private:
  size_t genommen_ = 0;
};

// Procedure name at the end of a report text.
std::string ProzedurAus(const std::string& text);

}  // namespace tolvaric::testing
