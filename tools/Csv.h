#pragma once
// CSV text as RFC 4180 describes it: fields separated by ",", records by CRLF (a bare LF is accepted
// on input), fields holding ",", '"', CR or LF enclosed in double quotes with '"' doubled inside. A
// reader may take another separator (a spreadsheet in a German locale writes ';'), with the same rules.
//
// Reading rules beyond RFC 4180:
// - a UTF-8 byte order mark at the very start is skipped;
// - an empty line (no characters at all) is skipped, so a trailing line break is harmless;
// - a field keeps whether it was quoted: an empty unquoted field stands for "no value" (NULL) and a
//   quoted empty field ("") for the empty text;
// - a '"' inside an unquoted field, text after a closing quote, and a quoted field that never ends are
//   errors naming the line and the field.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaric::tools {

struct CsvField {
  std::string text;
  bool quoted = false;
  size_t line = 0;  // 1-based line on which the field starts
};

struct CsvRecord {
  size_t line = 0;  // 1-based line on which the record starts
  std::vector<CsvField> fields;
};

// A malformed CSV text: where (1-based line and field) and what.
class CsvError : public std::runtime_error {
 public:
  CsvError(size_t line, size_t field, const std::string& what);
  size_t line() const { return line_; }
  size_t field() const { return field_; }
  const std::string& reason() const { return reason_; }  // what, without line and field

 private:
  size_t line_;
  size_t field_;
  std::string reason_;
};

// Splits a whole CSV text into records, fields separated by `separator` (not '"', CR or LF), or only its
// first `max_records` records (the rest is not looked at). Throws CsvError.
std::vector<CsvRecord> ParseCsv(std::string_view text, char separator = ',',
                                size_t max_records = static_cast<size_t>(-1));

// Appends one field: quoted when it is empty text, holds ',', '"', CR or LF, or starts or ends with a
// blank or tab (so that readers that trim unquoted fields keep it). A NULL value is written as nothing.
void AppendCsvField(std::string& out, std::string_view value, bool is_null = false);

// The line break written between records.
inline constexpr std::string_view kCsvLineBreak = "\r\n";

}  // namespace tolvaric::tools
