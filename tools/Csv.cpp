/*
 * Turns CSV text into records and writes single CSV fields. ParseCsv walks the text once with one
 * position and one line counter, which its lambdas share, so its records, fields and errors carry
 * line numbers. AppendCsvField is the writing side and keeps the parser's difference between an
 * unquoted empty field (NULL) and a quoted one (empty text).
 */
#include "tools/Csv.h"

namespace tolvaric::tools {

CsvError::CsvError(size_t line, size_t field, const std::string& what)
    : std::runtime_error("line " + std::to_string(line) + ", field " + std::to_string(field) + ": " + what),
      line_(line),
      field_(field),
      reason_(what) {}

std::vector<CsvRecord> ParseCsv(std::string_view text, char separator, size_t max_records) {
  std::vector<CsvRecord> records;
  size_t pos = 0;
  size_t line = 1;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;

  // False at the end of the text as well, so callers test p < text.size() themselves; the last
  // record needs no line break.
  auto at_line_end = [&](size_t p) { return p < text.size() && (text[p] == '\n' || text[p] == '\r'); };
  // Consumes one line break (CRLF, LF or a lone CR) at pos.
  auto skip_line_break = [&] {
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
    ++pos;
    ++line;
  };

  while (pos < text.size() && records.size() < max_records) {
    if (at_line_end(pos)) {  // an empty line
      skip_line_break();
      continue;
    }
    CsvRecord record;
    record.line = line;
    for (;;) {
      CsvField field;
      field.line = line;
      size_t field_no = record.fields.size() + 1;
      if (pos < text.size() && text[pos] == '"') {
        field.quoted = true;
        // An unclosed quote swallows the rest of the text, so the error names the line where the
        // quote opened, not the last one.
        size_t start_line = line;
        ++pos;
        for (;;) {
          if (pos >= text.size())
            throw CsvError(start_line, field_no, "quoted field is not closed before the end of the file");
          char c = text[pos];
          if (c == '"') {
            if (pos + 1 < text.size() && text[pos + 1] == '"') {
              field.text += '"';
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          // A CR before an LF is left to the LF, so a CRLF inside quotes raises the line once, yet
          // both characters stay in the text.
          if (c == '\n' || (c == '\r' && !(pos + 1 < text.size() && text[pos + 1] == '\n'))) ++line;
          field.text += c;
          ++pos;
        }
        if (pos < text.size() && text[pos] != separator && !at_line_end(pos))
          throw CsvError(line, field_no, "unexpected text after the closing quote");
      } else {
        while (pos < text.size() && text[pos] != separator && !at_line_end(pos)) {
          if (text[pos] == '"')
            throw CsvError(
                line, field_no,
                "quote inside an unquoted field (enclose the field in quotes and double the quote)");
          field.text += text[pos];
          ++pos;
        }
      }
      record.fields.push_back(std::move(field));
      // After a separator another field follows, even an empty one: "a," gives two fields, "a" and
      // an unquoted empty one.
      if (pos < text.size() && text[pos] == separator) {
        ++pos;
        continue;
      }
      break;
    }
    if (pos < text.size()) skip_line_break();
    records.push_back(std::move(record));
  }
  return records;
}

void AppendCsvField(std::string& out, std::string_view value, bool is_null) {
  if (is_null) return;
  bool quote = value.empty() || value.find_first_of(",\"\r\n") != std::string_view::npos ||
               value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t';
  if (!quote) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace tolvaric::tools
