#pragma once
// The preset-definition database tool: creates an empty definition database, imports and exports the
// table PRESET_DEFS as CSV, and lists the definitions of one machine type. The command line:
//
//   tolvaric-presets create DB                 new database with the schema (refuses an existing file)
//   tolvaric-presets import [--append] [--encoding utf-8|windows-1252] [--separator ,|;|tab|'|']
//                           [--decimal-comma] DB CSV
//                                              replaces all rows by the CSV's rows (or appends them)
//   tolvaric-presets export DB [OUT|-]         whole table as CSV to OUT, or to standard output
//   tolvaric-presets list DB MACHINE           the rows whose machine_type is exactly MACHINE
//
// Exit codes: 0 done, 1 failed (file, database or CSV; nothing changed), 2 wrong command line.
//
// CSV rules (see Csv.h for the syntax): the first record names the columns (any order, letter case
// ignored, each a column of PRESET_DEFS; machine_type and var_name are required). An empty unquoted
// field is NULL; a quoted empty field is the empty text. Number columns take decimal numbers in the
// invariant form ("." as separator, blanks around allowed); offset_or_bitno and Pass must lie in
// -32768..32767, because the control reads them as 16-bit numbers; Pass must be an access level 0..5 and
// the limits given must keep abs_min <= Min <= Max <= abs_max. An import checks the whole file before
// it touches the database and then writes in one transaction: a bad file changes nothing.
// The file is read as it is declared (by default ',', '.' and UTF-8), never by a guess: a spreadsheet's
// CSV from a German locale (';', decimal comma, Windows-1252) is imported with --separator ';'
// --decimal-comma --encoding windows-1252. The header is checked first, before any row. A file refused
// under its declared form that looks written in another form (SniffCsvFormat) is told, in the same
// refusal, every option that form needs. With --decimal-comma a number's decimal mark is ',' and a '.' in
// a number is refused (it could be a thousands separator).
// Text: the CSV is UTF-8 (a byte order mark is dropped); with --encoding windows-1252 it is converted
// from Windows-1252. Text that is not UTF-8 is refused with its line and field, so the database only ever
// holds UTF-8 (Encoding.h). Export writes UTF-8 without a byte order mark and refuses a table holding
// text that is not UTF-8 (stored by another program), naming its row and column.
// Export writes every column in table order, rows in table order, CRLF line breaks; numbers in the
// shortest form that reads back to the same value, so export and import round-trip exactly.
#include <cstddef>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/Encoding.h"

namespace tolvaric::tools {

class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a file that is not an SQLite database is ("an Access (Jet) database", "an empty file", ...);
// nullopt for an SQLite database. Throws ToolError when the file cannot be read.
std::optional<std::string> ForeignFormat(const std::string& path);

void CreateDatabase(const std::string& path);

// How a CSV file is written: the field separator, the decimal mark of its numbers, its text encoding.
struct CsvFormat {
  CsvFormat(CsvEncoding e = CsvEncoding::Utf8) : encoding(e) {}  // NOLINT: an encoding alone is a format
  CsvEncoding encoding;
  char separator = ',';
  bool decimal_comma = false;
};

// The form a CSV text looks written in, for a refusal's hint: the separator that splits its first line
// into the most of `columns` (letter case ignored), a decimal comma when the separator is not ',' and
// the number columns of `real_columns` hold ',' but never '.', Windows-1252 when the text is not UTF-8.
CsvFormat SniffCsvFormat(std::string_view csv, const std::vector<std::string>& columns,
                         const std::vector<std::string>& real_columns);

enum class ImportMode { Replace, Append };
struct ImportResult {
  size_t imported = 0;
  size_t removed = 0;  // rows deleted before the import (Replace)
};
// Throws CsvError for a malformed or unsuitable CSV text, ToolError for database trouble.
ImportResult ImportCsv(const std::string& db_path, std::string_view csv, ImportMode mode,
                       const CsvFormat& format = {});

std::string ExportCsv(const std::string& db_path);

// The definitions of one machine type, as an aligned table with a header line; NULL shown as "NULL".
// Throws ToolError when the type has no row (in an SQLite database), naming the type as the database
// spells it when only the letter case differs.
std::string ListMachine(const std::string& db_path, const std::string& machine_type);

// The command line above; args without the program name. Messages go to err.
int RunPresetTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvaric::tools
