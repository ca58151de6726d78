// A controller snapshot and journal of machine M1 read at the start: each file is either taken or set
// aside as damaged and named in the one report; the start goes on, and the other machine is never touched.
//
// Input: the snapshot, optionally followed by a line "#journal" and the journal. A snapshot that begins
// with the line "#sealed" is given its correct check (when the rest is a JSON object), a journal line
// "#head <generation>" becomes a correct header of M1 and a line "+<payload>" a record with its correct
// check, so that the inputs reach past the checks as well as into them.
#include <filesystem>
#include <string>

#include "fuzz/Scratch.h"
#include "pages/VorgabeNamen.h"
#include "runtime/StateFiles.h"
#include "runtime/StateJournal.h"
#include "runtime/StateSnapshot.h"
#include "runtime/plc/Controller.h"

using namespace tolvaric;
using namespace tolvaric::runtime;
namespace fs = std::filesystem;

namespace {

std::string Snapshot(std::string text) {
  const std::string sealed = "#sealed\n";
  if (text.rfind(sealed, 0) != 0) return text;
  text.erase(0, sealed.size());
  try {
    Json j = Json::parse(text);
    if (j.is_object() && !j.empty() && !j.contains("check")) return SealedSnapshot(j);
  } catch (const std::exception&) {
  }
  return text;
}

std::string Journal(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    bool whole = end != std::string::npos;
    if (whole && line.rfind("#head ", 0) == 0) {
      const std::string head = "tolvaric-journal 2 " + line.substr(6) + " M1";
      out += head + " " + Crc32Hex(head) + "\n";
    } else if (whole && line.rfind("+", 0) == 0) {
      out += StateJournal::RecordLine(line.substr(1));
    } else {
      out += line + (whole ? "\n" : "");
    }
    pos = whole ? end + 1 : text.size();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Settings settings = ParseSettings(
      "[Runtime]\nLanguages=de\nLanguage=de\nBlockElementType=int16\nMachines=M1,M2\n[Initial.M2]\nschalter1="
      "5\n",
      "Runtime.ini");
  const std::string state = fuzz::Scratch() + "/state";
  const std::string snapshot_path = state + "/controller/M1.json",
                    journal_path = state + "/controller/M1.journal";
  fs::remove_all(state);
  std::string input(reinterpret_cast<const char*>(data), size);
  const std::string separator = "\n#journal\n";
  size_t split = input.find(separator);
  fuzz::WriteFile(snapshot_path, Snapshot(input.substr(0, split)));
  const bool journal = split != std::string::npos;
  if (journal) fuzz::WriteFile(journal_path, Journal(input.substr(split + separator.size())));

  Events events;
  ProcessVariables variables(events);
  std::vector<std::string> reports;
  Controller controller(variables, settings, state, [&](const std::string& r) { reports.push_back(r); });
  controller.Start();

  if (reports.size() > 1) fuzz::Broken("more than one report for one machine");
  const std::string report = reports.empty() ? "" : reports[0];
  auto aside = [&](const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(state + "/controller"))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) {
        if (report.find(entry.path().string()) == std::string::npos)
          fuzz::Broken("a file was set aside without a report naming it");
        return true;
      }
    return false;
  };
  bool snapshot_aside = aside("M1.json.damaged-");
  if (!snapshot_aside && !fs::exists(snapshot_path))
    fuzz::Broken("the snapshot was neither kept nor set aside");
  if (!snapshot_aside && report.find("M1.json'") != std::string::npos)
    fuzz::Broken("the snapshot was reported damaged but not set aside");
  bool journal_aside = aside("M1.journal.damaged-");
  if (journal && !journal_aside && !fs::exists(journal_path))
    fuzz::Broken("the journal was neither kept nor set aside");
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
