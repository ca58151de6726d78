#pragma once
// tolvaric-runtime check --project DIR: reads a project folder the way the runtime and the control will
// and reports everything that would otherwise show only at run time (a message box, a report in
// errors.log, a label showing its key, a row with the limits of another row) or not at all.
//
// Each finding names where (file with line, section and entry, text key or database row), what is
// wrong and what to do. An error is something the control or the runtime fails on or shows wrongly;
// a warning is something that works but is most likely not meant (a text missing, a mask entry missing,
// a definition nobody shows, a first value outside its limits).
#include <ostream>
#include <string>
#include <vector>

namespace tolvaric::runtime::project {

struct Finding {
  enum class Severity { Warning, Error };
  Severity severity = Severity::Error;
  std::string where;    // "Parameter/Program.ini [Tolvaric1] Switch3", "Texts/en.txt: key Tolvaric.0"
  std::string problem;  // what is wrong
  std::string todo;     // what to do about it
};

// All findings for the project folder, in the order files are read. The pictures are checked at the
// width the project's parameter<.aufloesung> gives (1280 without one).
std::vector<Finding> CheckProject(const std::string& folder);

// "error: WHERE: PROBLEM; TODO"
std::string FindingLine(const Finding& f);

// The command: args after "check". Findings and a summary on out; exit 0 clean, 1 with findings, 2
// for a wrong command line.
int RunCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvaric::runtime::project
