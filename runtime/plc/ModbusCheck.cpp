/*
 * Turns the command line into one run of the PLC link and prints its outcome as text. The
 * arguments lead to the project's settings, these to the machine's section, and a copy of that
 * section configures a ModbusLink. The link's own thread does the network work and fills an image
 * of the registers. The reads at the end only look into that image, so they must come after the
 * wait for the first cycle.
 */
#include "runtime/plc/ModbusCheck.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "host/real/ProjectFileNames.h"
#include "runtime/Settings.h"
#include "runtime/plc/ModbusLink.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime {
namespace {

int Usage() {
  std::cerr << "usage: tolvaric-runtime modbus-check --project DIR --machine T\n";
  return 2;
}

// A Long is shown a second time as its 32-bit pattern, so 10 becomes "10 (0x0000000A)" and -1 ends
// in 0xFFFFFFFF.
std::string Shown(const Variant& value) {
  if (value.IstFeld()) {
    std::string out;
    for (const Variant& e : value.Feld()) out += (out.empty() ? "" : " ") + CStr(e);
    return out;
  }
  std::string text = CStr(value);
  if (value.Typ() == VarTyp::Long) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(value.RohGanz()));
    text += std::string(" (") + hex + ")";
  }
  return text;
}

}  // namespace

int RunModbusCheck(int argc, char** argv) {
  std::string project, machine;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // A flag in last place has no value and ends in the usage text; of a repeated flag the last
    // value counts.
    if ((a == "--project" || a == "--machine") && i + 1 < argc)
      (a == "--project" ? project : machine) = argv[++i];
    else
      return Usage();
  }
  if (project.empty() || machine.empty()) return Usage();
  Settings settings;
  try {
    std::error_code ec;
    if (!std::filesystem::is_directory(project, ec)) {
      std::cerr << "tolvaric-runtime: project folder '" << project << "' not found\n";
      return 2;
    }
    host::real::ProjectFileNames names(std::filesystem::canonical(project).string());
    settings = ReadSettings(names.Resolve("Runtime.ini"));
  } catch (const SettingsError& e) {
    std::cerr << "tolvaric-runtime: settings: " << e.what() << "\n";
    return 2;
  } catch (const Fehler& e) {
    std::cerr << "tolvaric-runtime: settings: " << e.Beschreibung << "\n";
    return 2;
  }
  auto it = settings.modbus.find(machine);
  if (it == settings.modbus.end()) {
    std::cerr << "tolvaric-runtime: the settings have no [Modbus." << machine << "] section\n";
    return 2;
  }
  ModbusMachine config = it->second;
  config.cycle_ms = 60000;  // one cycle reads every area once
  std::cout << "machine " << machine << ": PLC " << config.host << ":" << config.port << " unit "
            << config.unit << std::endl;
  ModbusLink link(machine, config, settings.block_element_type);
  // The check may wait for the connect and the first cycle; when they fail, every read below says why.
  link.Start();
  // The sum is only a ceiling, as the first whole cycle or the first failure ends the wait: 3000
  // and 1000 ms give 15000 ms.
  link.AwaitFirstCycle(std::chrono::milliseconds(config.connect_timeout_ms + 12 * config.request_timeout_ms));
  bool failed = false;
  for (const ModbusLink::Variable& v : link.Variables()) {
    // Read throws for an unmapped variable, which would turn a legitimate gap in the settings into
    // exit status 1.
    if (!v.area->mapped) {
      std::cout << v.key << " not mapped" << std::endl;
      continue;
    }
    // The line is printed whole once the read is through, so a failure never follows a " = ".
    std::string line = v.key + " " + AreaText(*v.area);
    try {
      line += " = " + Shown(link.Read(v.name));
    } catch (const Fehler& e) {
      failed = true;
      line += " FAILED: " + e.Beschreibung;
    }
    std::cout << line << std::endl;
  }
  return failed ? 1 : 0;
}

}  // namespace tolvaric::runtime
