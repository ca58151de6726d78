// tolvaric-presets: the command-line tool for preset-definition databases (see PresetTool.h).
#include <iostream>
#include <string>
#include <vector>

#include "tools/PresetTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tolvaric::tools::RunPresetTool(args, std::cout, std::cerr);
}
