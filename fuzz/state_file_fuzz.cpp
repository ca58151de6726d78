// A controller state file of machine M1 read at the start: either taken (every value fits its variable)
// or set aside as damaged with one report; the start goes on in both cases, and the other machine is
// never touched.
#include <filesystem>
#include <string>

#include "fuzz/Scratch.h"
#include "pages/VorgabeNamen.h"
#include "runtime/plc/Controller.h"

using namespace tolvaric;
using namespace tolvaric::runtime;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Settings settings = ParseSettings(
      "[Runtime]\nLanguages=de\nLanguage=de\nBlockElementType=int16\nMachines=M1,M2\n[Initial.M2]\nschalter1="
      "5\n",
      "Runtime.ini");
  const std::string state = fuzz::Scratch() + "/state";
  fs::remove_all(state);
  fuzz::WriteFile(state + "/controller/M1.json", std::string(reinterpret_cast<const char*>(data), size));

  Events events;
  ProcessVariables variables(events);
  std::vector<std::string> reports;
  Controller controller(variables, settings, state, [&](const std::string& r) { reports.push_back(r); });
  controller.Start();

  bool kept = fs::exists(state + "/controller/M1.json");
  if (kept == !reports.empty()) fuzz::Broken("a state file was neither taken nor set aside with one report");
  if (reports.size() > 1) fuzz::Broken("more than one report for one file");
  if (*variables.Find(SchalterwortName("M2", 1)) != Variant(int32_t{5}))
    fuzz::Broken("machine M2 was changed");
  // What was taken fits the declared variables: a write of it goes through unchanged.
  for (int page : {1, 3}) {
    std::string name = EingabeblockName("M1", page);
    Variant block = *variables.Find(name);
    if (!block.IstFeld() || block.Feld().size() != static_cast<size_t>(kBlockLength))
      fuzz::Broken("an input block of the wrong form was taken");
    for (const Variant& e : block.Feld())
      if (e.Typ() != VarTyp::Integer) fuzz::Broken("a block element of the wrong type was taken");
  }
  return 0;
}
