#pragma once
// A control over the in-memory host with a fresh process state per test. Any error report that a test
// did not take with NimmMeldungen() fails the test at its end.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "control/Tolvaric.h"
#include "host/memory/MemoryHost.h"

namespace tolvaric {

// A variant as a failing expectation shows it: type and value, arrays element by element.
inline void PrintTo(const Variant& v, std::ostream* os) {
  switch (v.Typ()) {
    case VarTyp::Empty:
      *os << "Empty";
      break;
    case VarTyp::Null:
      *os << "Null";
      break;
    case VarTyp::Boolean:
      *os << "Boolean " << (v.RohBool() ? "True" : "False");
      break;
    case VarTyp::Integer:
      *os << "Integer " << v.RohGanz();
      break;
    case VarTyp::Long:
      *os << "Long " << v.RohGanz();
      break;
    case VarTyp::Double:
      *os << "Double " << v.RohDouble();
      break;
    case VarTyp::String:
      *os << "String \"" << v.RohText() << "\"";
      break;
    case VarTyp::Array:
      *os << "Array {";
      for (size_t i = 0; i < v.Feld().size(); ++i) {
        *os << (i ? ", " : "");
        PrintTo(v.Feld()[i], os);
      }
      *os << "}";
      break;
  }
}

}  // namespace tolvaric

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
