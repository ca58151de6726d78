// CSV import of tolvaric-presets: the CSV syntax alone, then the import into a definition database. A
// text that imports exports again, and that export imports to the same rows (export and import
// round-trip exactly); a text that is refused leaves the database as it was.
#include <filesystem>
#include <string>

#include "fuzz/Scratch.h"
#include "tools/Csv.h"
#include "tools/PresetTool.h"

using namespace tolvaric::tools;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view csv(reinterpret_cast<const char*>(data), size);
  try {
    ParseCsv(csv);
  } catch (const CsvError& e) {
    if (e.line() == 0) tolvaric::fuzz::Broken("a CSV error without its line");
  }

  static const std::string db = [] {
    std::string path = tolvaric::fuzz::Scratch() + "/presets.db";
    CreateDatabase(path);
    return path;
  }();
  std::string before = ExportCsv(db);
  try {
    ImportCsv(db, csv, ImportMode::Replace);
  } catch (const CsvError&) {
    if (ExportCsv(db) != before) tolvaric::fuzz::Broken("a refused CSV changed the database");
    return 0;
  } catch (const ToolError&) {
    if (ExportCsv(db) != before) tolvaric::fuzz::Broken("a refused CSV changed the database");
    return 0;
  }
  std::string exported = ExportCsv(db);
  ImportCsv(db, exported, ImportMode::Replace);
  if (ExportCsv(db) != exported) tolvaric::fuzz::Broken("export and import do not round-trip");
  return 0;
}
