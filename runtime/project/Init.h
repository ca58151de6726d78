#pragma once
// tolvaric-runtime init DIR --machine T [--machine T2 ...] [--pages 2|4] [--width 800|1024|1280]
//                           [--languages de,en]
//
// Writes a complete, working project skeleton into DIR (made when missing; a folder that is not empty
// is refused): Runtime.ini, Parameter/Program.ini, <ocx>/<ocx>.ini, a texts file per language with every
// text key the control asks for (texts marked "(placeholder)"), labelled placeholder pictures of the
// names and sizes the control asks for at that width, the definition database, Definitions.csv (the
// definitions of every row of the layout; edit it and load it with tolvaric-presets import) and
// README.txt. The files are assembled beside DIR and moved into place in one rename, so a failure
// leaves nothing half-made.
//
// The layout is the same on every page of every machine: column 1 shows switches 1-4 (slots 1-8) and
// input slots 9-16; column 2 pairs a setpoint (input, odd slot) with its actual value (output, the even
// slot below it). ActualOffset=1 in Runtime.ini makes the simulated controller move each actual value
// towards the setpoint above it. Defaults: 2 pages, 1280 pixels, the language en.
#include <ostream>
#include <string>
#include <vector>

namespace tolvaric::runtime::project {

struct InitOptions {
  std::string folder;
  std::vector<std::string> machines;  // designations, machine numbers 1, 2, ... in this order
  int pages = 2;
  int width = 1280;
  std::vector<std::string> languages = {"en"};
};

// Throws std::runtime_error with the reason (bad option, folder not empty, a file not written).
void InitProject(const InitOptions& options);

// The command: args after "init". Exit 0 done, 1 failed (nothing written), 2 wrong command line.
int RunInit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvaric::runtime::project
