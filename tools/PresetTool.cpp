/*
 * Creates, fills, exports and lists the table PRESET_DEFS behind a small command line.
 * RunPresetTool parses the arguments and calls CreateDatabase, ImportCsv, ExportCsv or
 * ListMachine; each of these hands a path that PostgresUri recognises to the postgres functions
 * and otherwise works on an SQLite file. An SQLite import settles the header first, then writes
 * inside one Transaction, so a refused row undoes the earlier ones and the deletion. CsvError
 * means the CSV is at fault and gains a hint from SniffCsvFormat when the file looks written in
 * another format; ToolError covers databases and files.
 */
#include "tools/PresetTool.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "presets/DatenbankSchema.h"
#include "tools/Csv.h"
#include "tools/PresetToolPostgres.h"

namespace tolvaric::tools {
namespace {

constexpr int kBusyTimeoutMs = 5000;

std::string Quoted(const std::string& s) {
  return "'" + s + "'";
}

// Owns one prepared statement. The connection must outlive it, because Step reads error texts from
// it.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
      throw ToolError(std::string("database error: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // True while a row is there.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw ToolError(std::string("database error: ") + sqlite3_errmsg(db_));
  }
  sqlite3_stmt* get() { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens an existing SQLite database; a missing file or a file of another kind is refused.
  Database(const std::string& path, bool writable) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
      throw ToolError(Quoted(path) + " does not exist or is no file");
    // Opening alone would not catch a foreign file, since SQLite reads the header only on first
    // use; looking at the bytes first allows a message that names the kind.
    if (auto kind = ForeignFormat(path))
      throw ToolError(Quoted(path) + " is " + *kind + ", not an SQLite definition database");
    Open(path, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    if (!HasTable()) throw ToolError(Quoted(path) + " has no table PRESET_DEFS");
  }
  ~Database() { sqlite3_close_v2(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw ToolError("database error: " + text);
    }
  }
  sqlite3* get() { return db_; }

  struct Column {
    std::string name;
    std::string type;
  };
  std::vector<Column> Columns() {
    std::vector<Column> columns;
    Statement s(db_, "PRAGMA table_info(PRESET_DEFS)");
    while (s.Step()) {
      auto text = [&](int i) {
        const unsigned char* t = sqlite3_column_text(s.get(), i);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      columns.push_back({text(1), text(2)});
    }
    return columns;
  }

 private:
  void Open(const std::string& path, int flags) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite normally hands back a handle even when opening fails, so the message is read from
      // it before it is closed; without a handle only the result code can be explained.
      std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw ToolError("cannot open " + Quoted(path) + ": " + text);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
  }
  // Looks for a table, not a view, in any letter case, as SQLite itself ignores the case of table
  // names.
  bool HasTable() {
    Statement s(db_,
                "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'PRESET_DEFS' COLLATE NOCASE");
    return s.Step();
  }
  sqlite3* db_ = nullptr;
};

// Rolls back unless committed.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at the start, so a competing writer is met before the old rows
  // are deleted, not halfway through an import.
  explicit Transaction(Database& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    // Calls SQLite directly and ignores the result, because Exec throws and a destructor must not.
    if (open_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    // open_ stays true when COMMIT throws, so the destructor still rolls back.
    db_.Exec("COMMIT");
    open_ = false;
  }

 private:
  Database& db_;
  bool open_ = true;
};

std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Type affinity of a declared column type, by SQLite's rules.
enum class Affinity { Integer, Text, Blob, Real, Numeric };
// The order of the tests matters, as the first match wins: "FLOATING POINT" is Integer because it
// contains "int", and "DECIMAL(8,2)" matches nothing and is Numeric. ImportRows uses the result to
// choose how Bind reads a field.
Affinity AffinityOf(const std::string& declared) {
  std::string t = LowerCase(declared);
  if (t.find("int") != std::string::npos) return Affinity::Integer;
  if (t.find("char") != std::string::npos || t.find("clob") != std::string::npos ||
      t.find("text") != std::string::npos)
    return Affinity::Text;
  if (t.empty() || t.find("blob") != std::string::npos) return Affinity::Blob;
  if (t.find("real") != std::string::npos || t.find("floa") != std::string::npos ||
      t.find("doub") != std::string::npos)
    return Affinity::Real;
  return Affinity::Numeric;
}

std::string Trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Without a precision argument, to_chars writes the shortest text that reads back as the same
// double, with '.' in any locale: 0.1 gives "0.1".
std::string NumberText(double d) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

// Text of one column value for export and listing; throws for binary data.
std::optional<std::string> ValueText(sqlite3_stmt* s, int i, const char* column, size_t row) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT:
      return NumberText(sqlite3_column_double(s, i));
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                         static_cast<size_t>(sqlite3_column_bytes(s, i)));
    default:
      throw ToolError("row " + std::to_string(row) + ", column " + column +
                      " holds binary data, which CSV cannot carry");
  }
}

// Where from_chars starts: past a leading "+" (which it does not take), but not in "+-1".
const char* NumberStart(const std::string& value) {
  // "+5" starts at the 5. "+-1" and a lone "+" start at the sign, which from_chars rejects, so
  // they fail as numbers. The pointer is into `value`, which must stay alive while it is used.
  return value.data() + (value.size() > 1 && value[0] == '+' && value[1] != '-' ? 1 : 0);
}

// One CSV column matched to a table column. Its index in the vector is the field index in every
// record and, plus one, the parameter number in the INSERT.
struct ImportColumn {
  std::string name;  // as the table spells it
  Affinity affinity;
  bool sixteen_bit;  // offset_or_bitno and Pass
};

void Bind(sqlite3_stmt* insert, int index, const CsvField& field, const ImportColumn& column, size_t field_no,
          sqlite3* db) {
  auto fail = [&](const std::string& what) {
    throw CsvError(field.line, field_no, "column " + column.name + ": " + what);
  };
  int rc = SQLITE_OK;
  std::string value = column.affinity == Affinity::Text ? field.text : Trimmed(field.text);
  // Text columns take the field untouched and tell an unquoted empty field (NULL) from "" (empty
  // text). In the others surrounding blanks do not count, and an empty value is NULL even when
  // quoted.
  bool is_null = column.affinity == Affinity::Text ? (field.text.empty() && !field.quoted) : value.empty();
  if (is_null) {
    rc = sqlite3_bind_null(insert, index);
  } else if (column.affinity == Affinity::Integer) {
    long long n = 0;
    auto [end, ec] = std::from_chars(NumberStart(value), value.data() + value.size(), n);
    // Both tests are needed: from_chars stops at the first character it cannot use, so "12a" gives
    // 12 without an error, but `end` then falls short of the text. A number too large for long
    // long comes back as an error code.
    if (ec != std::errc() || end != value.data() + value.size())
      fail(Quoted(field.text) + " is no whole number");
    if (column.sixteen_bit && (n < -32768 || n > 32767)) fail(value + " is outside -32768..32767");
    rc = sqlite3_bind_int64(insert, index, n);
  } else if (column.affinity == Affinity::Real) {
    double d = 0;
    auto [end, ec] = std::from_chars(NumberStart(value), value.data() + value.size(), d);
    // from_chars also accepts "inf" and "nan", which isfinite refuses.
    if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(d))
      fail(Quoted(field.text) + " is no number (write it like 12.5 or -3)");
    rc = sqlite3_bind_double(insert, index, d);
  } else {
    // Numeric and untyped columns also arrive here as text, and SQLite applies the column's
    // affinity on storing. SQLITE_TRANSIENT makes SQLite copy the bytes, since `value` is gone
    // before the statement runs.
    rc = sqlite3_bind_text(insert, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) throw ToolError(std::string("database error: ") + sqlite3_errmsg(db));
}

// A header of one field holding another separator (',', ';', a tab or '|') was written with it (a
// spreadsheet set to a German locale writes ';').
std::string OtherSeparatorHint(const CsvRecord& header, char separator) {
  // With the wrong separator the whole header line lands in one field: "machine_type;var_name"
  // read with ',' is a single name that holds a ';'.
  if (header.fields.size() != 1) return "";
  const std::string& text = header.fields[0].text;
  for (char other : {',', ';', '\t', '|'})
    if (other != separator && text.find(other) != std::string::npos)
      return std::string("; is the file '") + (other == '\t' ? "\\t" : std::string(1, other)) +
             "'-separated? Fields are separated by '" +
             (separator == '\t' ? "\\t" : std::string(1, separator)) + "'";
  return "";
}

// A definition the control could only show wrongly is refused: Pass must be an access level 0..5, and
// the limits present must keep the order abs_min <= Min <= Max <= abs_max (an empty limit is not
// compared; `tolvaric-runtime check` reports it). Bind has checked the numbers already.
void CheckDefinition(const CsvRecord& record, const std::vector<ImportColumn>& columns) {
  static const char* kOrder[] = {"abs_min", "min", "max", "abs_max"};
  struct Limit {
    size_t field = 0;  // 1-based; 0: absent or empty
    double value = 0;
    std::string name;
  } limits[4];
  // Reads record.fields by column index, so the caller must have compared the field count with the
  // header first.
  for (size_t f = 0; f < columns.size(); ++f) {
    std::string value = Trimmed(record.fields[f].text);
    std::string lower = LowerCase(columns[f].name);
    if (value.empty()) continue;
    if (lower == "pass") {
      long long level = 0;
      std::from_chars(NumberStart(value), value.data() + value.size(), level);
      if (level < 0 || level > 5)
        throw CsvError(record.fields[f].line, f + 1,
                       "column " + columns[f].name + ": " + value + " is no access level (0 to 5)");
    }
    for (size_t i = 0; i < 4; ++i)
      if (lower == kOrder[i]) {
        double d = 0;
        std::from_chars(NumberStart(value), value.data() + value.size(), d);
        limits[i] = {f + 1, d, columns[f].name};
      }
  }
  // Compares with the last limit present, not only the direct neighbour: with abs_min 0, Min
  // empty, Max 5 and abs_max 3, Min is skipped, 5 passes against 0, and 3 is refused as below Max
  // 5. Equal values pass.
  const Limit* before = nullptr;
  for (const Limit& limit : limits) {
    if (limit.field == 0) continue;
    if (before && before->value > limit.value)
      throw CsvError(record.line, limit.field,
                     "column " + limit.name + ": " + NumberText(limit.value) + " is below " + before->name +
                         " " + NumberText(before->value) +
                         "; a definition needs abs_min <= Min <= Max <= abs_max");
    before = &limit;
  }
}

// The quotes keep a shell from taking ';' or '|' as its own when the suggested option is pasted;
// tab is spelled as the word RunPresetTool accepts.
std::string SeparatorOption(char separator) {
  return separator == '\t' ? std::string("tab") : "'" + std::string(1, separator) + "'";
}

// The options under which a refused file would read as it looks written, as the end of the refusal
// ("" when it looks written as declared).
std::string FormatHint(const CsvFormat& given, const CsvFormat& seen) {
  std::string options, looks;
  auto add = [&](const std::string& option, const std::string& what) {
    options += (options.empty() ? "" : " ") + option;
    looks += (looks.empty() ? "" : ", ") + what;
  };
  if (seen.separator != given.separator)
    add("--separator " + SeparatorOption(seen.separator),
        SeparatorOption(seen.separator) + " between fields");
  if (seen.decimal_comma && !given.decimal_comma) add("--decimal-comma", "decimal commas");
  if (seen.encoding == CsvEncoding::Windows1252 && given.encoding != CsvEncoding::Windows1252)
    add("--encoding windows-1252", "Windows-1252 text");
  if (options.empty()) return "";
  return "; the file looks written with " + looks + ": import it with " + options;
}

// A number of a decimal-comma file in the invariant form ("0,5" -> "0.5"); a '.' in it is refused, as
// it could be a thousands separator.
void DecimalCommaToPoint(CsvField& field, size_t field_no, const std::string& column) {
  if (field.text.find('.') != std::string::npos)
    throw CsvError(field.line, field_no,
                   "column " + column + ": " + Quoted(field.text) +
                       " holds a '.', but the file's decimal mark is ',' (--decimal-comma): write it like "
                       "12,5, without thousands separators");
  // "1,234,5" would become "1.234.5"; counting first lets the message show the text as the file
  // has it.
  if (std::count(field.text.begin(), field.text.end(), ',') > 1)
    throw CsvError(field.line, field_no, "column " + column + ": " + Quoted(field.text) + " is no number");
  std::replace(field.text.begin(), field.text.end(), ',', '.');
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read " + Quoted(path) + ": " + std::strerror(errno));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr const char* kUsage =
    "usage: tolvaric-presets create DB\n"
    "       tolvaric-presets import [--append] [--encoding utf-8|windows-1252]\n"
    "                               [--separator ,|;|tab|'|'] [--decimal-comma] DB CSV\n"
    "       tolvaric-presets export DB [OUT|-]\n"
    "       tolvaric-presets list DB MACHINE\n";

}  // namespace

std::optional<std::string> ForeignFormat(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read " + Quoted(path) + ": " + std::strerror(errno));
  // 20 bytes hold the longest signature tested, 4 bytes and a 15-character name. A shorter file
  // fills fewer, and `h` covers only what was read.
  char head[20] = {};
  in.read(head, sizeof head);
  auto got = static_cast<size_t>(in.gcount());
  std::string_view h(head, got);
  // SQLite would take an empty file for a new, empty database, so it is named here instead.
  if (got == 0) return "an empty file";
  // The length is passed because the signature ends in a zero byte, where a plain literal would be
  // cut.
  if (h.substr(0, 16) == std::string_view("SQLite format 3\0", 16)) return std::nullopt;
  if (h.substr(0, 4) == std::string_view("\0\1\0\0", 4)) {
    if (h.substr(4, 15) == "Standard Jet DB") return "an Access (Jet) database";
    if (h.substr(4, 15) == "Standard ACE DB") return "an Access (ACE) database";
  }
  return "no SQLite database (unknown format)";
}

void CreateDatabase(const std::string& path) {
  if (auto server = PostgresUri(path)) return postgres::Create(*server);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) throw ToolError(Quoted(path) + " already exists; not overwritten");
  try {
    DefinitionsDatenbankAnlegen(path);
  } catch (const SchemaFehler& e) {
    throw ToolError(e.what());
  }
}

namespace {

// Does the whole import into an open database and returns how many rows were removed and added.
// The header, the CSV syntax and the encoding are settled before the transaction starts; a throw
// after that leaves the table as it was, because Transaction rolls back.
ImportResult ImportRows(Database& db, const std::vector<Database::Column>& table, std::string_view csv,
                        ImportMode mode, const CsvFormat& format) {
  // The header first: a file written in another form is refused at its first line, not at a row.
  std::vector<CsvRecord> records = ParseCsv(csv, format.separator, 1);
  if (records.empty()) throw CsvError(1, 1, "no header row with the column names");
  FieldsToUtf8(csv, records, format.encoding);

  const CsvRecord header = records[0];
  std::vector<ImportColumn> columns;
  for (size_t f = 0; f < header.fields.size(); ++f) {
    const CsvField& name = header.fields[f];
    auto it = std::find_if(table.begin(), table.end(), [&](const Database::Column& c) {
      return LowerCase(c.name) == LowerCase(name.text);
    });
    if (it == table.end()) {
      std::string known;
      for (const auto& c : table) known += (known.empty() ? "" : ", ") + c.name;
      throw CsvError(name.line, f + 1,
                     "unknown column " + Quoted(name.text) + " (PRESET_DEFS has " + known + ")" +
                         OtherSeparatorHint(header, format.separator));
    }
    // Compares the table's spelling, so "Min" and "min" in the header count as the same column.
    for (const auto& c : columns)
      if (c.name == it->name) throw CsvError(name.line, f + 1, "column " + it->name + " named twice");
    std::string lower = LowerCase(it->name);
    columns.push_back({it->name, AffinityOf(it->type), lower == "offset_or_bitno" || lower == "pass"});
  }
  for (const char* required : {"machine_type", "var_name"})
    if (std::none_of(columns.begin(), columns.end(),
                     [&](const ImportColumn& c) { return LowerCase(c.name) == required; }))
      throw CsvError(header.line, 1, std::string("the header has no column ") + required);
  // The whole text is parsed again from its raw bytes, so record 0 is the header unconverted; it
  // was checked above, and the conversion starts at record 1.
  records = ParseCsv(csv, format.separator);
  FieldsToUtf8(csv, records, format.encoding, 1);

  // Column names come from the table itself, never from the file's text.
  std::string sql = "INSERT INTO PRESET_DEFS (";
  for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", \"" : "\"") + columns[i].name + "\"";
  sql += ") VALUES (";
  for (size_t i = 0; i < columns.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";

  ImportResult result;
  // Declared before `insert`, so on a throw the statement is finalized before the rollback runs.
  Transaction transaction(db);
  if (mode == ImportMode::Replace) {
    db.Exec("DELETE FROM PRESET_DEFS");
    result.removed = static_cast<size_t>(sqlite3_changes(db.get()));
  }
  Statement insert(db.get(), sql);
  for (size_t r = 1; r < records.size(); ++r) {
    CsvRecord& record = records[r];
    // Names the first field that is missing or surplus: under 5 columns, 3 fields point at field 4
    // and 6 fields at field 6.
    if (record.fields.size() != columns.size())
      throw CsvError(record.line, std::min(record.fields.size(), columns.size()) + 1,
                     std::to_string(record.fields.size()) + " fields, but the header names " +
                         std::to_string(columns.size()) + " columns");
    // Only Real columns are rewritten. A comma in a text column is content, and "1,5" in a
    // whole-number column is left for Bind to refuse.
    if (format.decimal_comma)
      for (size_t f = 0; f < columns.size(); ++f)
        if (columns[f].affinity == Affinity::Real)
          DecimalCommaToPoint(records[r].fields[f], f + 1, columns[f].name);
    // A statement that has run must be reset before SQLite accepts new values; the old ones need
    // no clearing, as each parameter is bound again.
    sqlite3_reset(insert.get());
    for (size_t f = 0; f < columns.size(); ++f)
      Bind(insert.get(), static_cast<int>(f + 1), record.fields[f], columns[f], f + 1, db.get());
    // Comes after Bind, which has refused malformed numbers, and before Step, so a refused
    // definition does not reach the table.
    CheckDefinition(record, columns);
    insert.Step();
    ++result.imported;
  }
  // A database made before the index existed gets it now: the control's loads then read only the rows
  // of their machine type.
  db.Exec(kDefinitionIndex);
  transaction.Commit();
  return result;
}

}  // namespace

// Guesses how a CSV was written from its content, given the table's column names and which of them
// are Real. It throws no CsvError: where the text cannot be parsed, the values found so far or the
// defaults stay.
CsvFormat SniffCsvFormat(std::string_view csv, const std::vector<std::string>& columns,
                         const std::vector<std::string>& real_columns) {
  CsvFormat seen;
  std::string_view first = csv.substr(0, csv.find_first_of("\r\n"));
  if (first.substr(0, 3) == "\xEF\xBB\xBF") first.remove_prefix(3);
  auto known = [&](const std::string& name) {
    return std::any_of(columns.begin(), columns.end(),
                       [&](const std::string& c) { return Lower(c) == Lower(Trimmed(name)); });
  };
  size_t best = 0;
  for (char separator : {',', ';', '\t', '|'}) {
    size_t count = 0;
    try {
      for (const CsvRecord& r : ParseCsv(first, separator))
        for (const CsvField& f : r.fields) count += known(f.text) ? 1 : 0;
    } catch (const CsvError&) {
      continue;
    }
    // The separator that yields the most known column names wins. For "machine_type;var_name", ','
    // gives one unknown field and counts 0, while ';' counts 2. On a tie the earlier candidate
    // stays, and with no hit at all the default.
    if (count > best) best = count, seen.separator = separator;
  }
  if (InvalidUtf8At(csv)) seen.encoding = CsvEncoding::Windows1252;
  // With ',' between fields, a decimal comma would already have split an unquoted number, so the
  // decimal mark is not judged.
  if (seen.separator == ',') return seen;
  try {
    std::vector<CsvRecord> records = ParseCsv(csv, seen.separator);
    if (records.empty()) return seen;
    std::vector<size_t> numbers;
    for (size_t f = 0; f < records[0].fields.size(); ++f)
      if (std::any_of(real_columns.begin(), real_columns.end(), [&](const std::string& c) {
            return Lower(c) == Lower(Trimmed(records[0].fields[f].text));
          }))
        numbers.push_back(f);
    bool comma = false, point = false;
    for (size_t r = 1; r < records.size(); ++r)
      for (size_t f : numbers)
        if (f < records[r].fields.size()) {
          const std::string& text = records[r].fields[f].text;
          comma = comma || text.find(',') != std::string::npos;
          point = point || text.find('.') != std::string::npos;
        }
    // A single '.' in a number column speaks against decimal commas: "0,5" alone sets the flag,
    // "0,5" beside "1.5" does not.
    seen.decimal_comma = comma && !point;
  } catch (const CsvError&) {
  }
  return seen;
}

ImportResult ImportCsv(const std::string& db_path, std::string_view csv, ImportMode mode,
                       const CsvFormat& format) {
  if (auto server = PostgresUri(db_path)) return postgres::Import(*server, csv, mode, format);
  Database db(db_path, true);
  auto table = db.Columns();
  // Every refusal ends with the options under which the file would read as it looks written.
  try {
    return ImportRows(db, table, csv, mode, format);
  } catch (const CsvError& e) {
    std::vector<std::string> columns, real_columns;
    for (const auto& c : table) {
      columns.push_back(c.name);
      if (AffinityOf(c.type) == Affinity::Real) real_columns.push_back(c.name);
    }
    std::string hint = FormatHint(format, SniffCsvFormat(csv, columns, real_columns));
    if (hint.empty()) throw;
    // Built from reason(), not what(), because the constructor puts the line and field in front
    // again.
    throw CsvError(e.line(), e.field(), e.reason() + hint);
  }
}

std::string ExportCsv(const std::string& db_path) {
  if (auto server = PostgresUri(db_path)) return postgres::Export(*server);
  Database db(db_path, false);
  Statement s(db.get(), "SELECT * FROM PRESET_DEFS ORDER BY rowid");
  int n = sqlite3_column_count(s.get());
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    AppendCsvField(out, sqlite3_column_name(s.get(), i));
  }
  out += kCsvLineBreak;
  size_t row = 0;
  while (s.Step()) {
    ++row;
    for (int i = 0; i < n; ++i) {
      if (i) out += ',';
      auto value = ValueText(s.get(), i, sqlite3_column_name(s.get(), i), row);
      // The CSV is UTF-8; text that another program stored in another encoding would make it unreadable.
      if (value && sqlite3_column_type(s.get(), i) == SQLITE_TEXT)
        if (auto at = InvalidUtf8At(*value))
          throw ToolError("row " + std::to_string(row) + ", column " + sqlite3_column_name(s.get(), i) +
                          " holds text that is not valid UTF-8 (byte " + std::to_string(*at + 1) +
                          "); export writes UTF-8 only: correct the row, or import its source again");
      // The flag, not the empty view, marks NULL: NULL writes nothing, while empty text writes "",
      // the same distinction Bind makes for text columns on import.
      AppendCsvField(out, value ? *value : std::string_view(), !value);
    }
    out += kCsvLineBreak;
  }
  return out;
}

// Returns the definitions of one machine type as an aligned text table, in rowid order. A type
// without rows throws ToolError instead of giving an empty table.
std::string ListMachine(const std::string& db_path, const std::string& machine_type) {
  if (auto server = PostgresUri(db_path)) return postgres::List(*server, machine_type);
  static const char* kColumns[] = {"var_name", "offset_or_bitno", "Pass", "abs_min", "abs_max", "Min", "Max"};
  Database db(db_path, false);
  std::string sql = "SELECT rowid";
  for (const char* c : kColumns) sql += std::string(", \"") + c + "\"";
  sql += " FROM PRESET_DEFS WHERE machine_type = ?1 ORDER BY rowid";
  Statement s(db.get(), sql);
  sqlite3_bind_text(s.get(), 1, machine_type.data(), static_cast<int>(machine_type.size()), SQLITE_TRANSIENT);

  std::vector<std::vector<std::string>> table;
  table.push_back({"rowid"});
  for (const char* c : kColumns) table[0].push_back(c);
  size_t row = 0;
  while (s.Step()) {
    ++row;
    std::vector<std::string> line;
    for (int i = 0; i < 1 + static_cast<int>(std::size(kColumns)); ++i) {
      auto value = ValueText(s.get(), i, sqlite3_column_name(s.get(), i), row);
      line.push_back(value ? *value : "NULL");
    }
    table.push_back(std::move(line));
  }
  if (row == 0) {
    // An empty table would read as "this type has no definitions"; a type spelled in another letter
    // case is the likelier mistake, so it is named.
    Statement like(db.get(),
                   "SELECT DISTINCT machine_type FROM PRESET_DEFS WHERE machine_type = ?1 COLLATE NOCASE");
    sqlite3_bind_text(like.get(), 1, machine_type.data(), static_cast<int>(machine_type.size()),
                      SQLITE_TRANSIENT);
    std::string why = "there is no machine type " + Quoted(machine_type);
    // Only the first spelling found is named. NOCASE folds ASCII letters only, so "DÜSE" does not
    // find "Düse".
    if (like.Step()) {
      auto spelled = ValueText(like.get(), 0, "machine_type", 1);
      if (spelled) why += "; it exists as " + Quoted(*spelled) + " (letter case counts)";
    }
    throw ToolError(why);
  }
  // Each column but the last is filled up to its longest cell plus two blanks: with a longest cell
  // of 8, a cell of 3 gets 7 blanks.
  std::vector<size_t> width(table[0].size(), 0);
  for (const auto& line : table)
    for (size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
  std::string out;
  for (const auto& line : table) {
    for (size_t i = 0; i < line.size(); ++i) {
      out += line[i];
      if (i + 1 < line.size()) out += std::string(width[i] - line[i].size() + 2, ' ');
    }
    out += '\n';
  }
  return out;
}

// Returns the exit status: 0 on success, 1 when a command fails while running, 2 when the
// arguments are wrong, in which case the usage text follows the reason.
int RunPresetTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto usage = [&](const std::string& why) {
    err << "tolvaric-presets: " << why << "\n" << kUsage;
    return 2;
  };
  if (args.empty()) return usage("no command");
  const std::string& command = args[0];
  try {
    if (command == "create") {
      if (args.size() != 2) return usage("create takes one database file");
      CreateDatabase(args[1]);
      return 0;
    }
    if (command == "import") {
      std::vector<std::string> rest(args.begin() + 1, args.end());
      ImportMode mode = ImportMode::Replace;
      CsvFormat format;
      // Options are read only in front of the two paths. An option that needs a value but is the
      // last argument fails the size test and is reported as unknown.
      while (!rest.empty() && rest[0].rfind("--", 0) == 0) {
        if (rest[0] == "--append") {
          mode = ImportMode::Append;
          rest.erase(rest.begin());
        } else if (rest[0] == "--decimal-comma") {
          format.decimal_comma = true;
          rest.erase(rest.begin());
        } else if (rest[0] == "--encoding" && rest.size() > 1) {
          auto named = EncodingNamed(rest[1]);
          if (!named) return usage("unknown encoding " + Quoted(rest[1]) + " (utf-8 or windows-1252)");
          format.encoding = *named;
          rest.erase(rest.begin(), rest.begin() + 2);
        } else if (rest[0] == "--separator" && rest.size() > 1) {
          const std::string& s = rest[1];
          if (s == "tab" || s == "\t")
            format.separator = '\t';
          else if (s == "," || s == ";" || s == "|")
            format.separator = s[0];
          else
            return usage("unknown separator " + Quoted(s) + " (',', ';', tab or '|')");
          rest.erase(rest.begin(), rest.begin() + 2);
        } else {
          return usage("unknown option " + Quoted(rest[0]));
        }
      }
      if (rest.size() != 2) return usage("import takes a database file and a CSV file");
      std::string csv = ReadFile(rest[1]);
      try {
        ImportResult r = ImportCsv(rest[0], csv, mode, format);
        out << r.imported << " definitions imported into " << rest[0];
        if (mode == ImportMode::Replace) out << " (" << r.removed << " replaced)";
        out << "\n";
      } catch (const CsvError& e) {
        // Bad CSV is caught apart from other errors so that the message can name the CSV file
        // before the line and field.
        err << "tolvaric-presets: " << rest[1] << ", " << e.what() << "; nothing imported\n";
        return 1;
      }
      return 0;
    }
    if (command == "export") {
      if (args.size() != 2 && args.size() != 3)
        return usage("export takes a database file and an optional output file");
      // The CSV is complete in memory before the output file is opened, as opening truncates it; a
      // failed export therefore leaves an existing file alone.
      std::string csv = ExportCsv(args[1]);
      if (args.size() == 2 || args[2] == "-") {
        out << csv;
        return 0;
      }
      std::ofstream file(args[2], std::ios::binary | std::ios::trunc);
      if (file) file << csv;
      // Flushing here brings out write errors, such as a full disk, while they can still be
      // reported; the stream's destructor would swallow them.
      if (!file || !file.flush())
        throw ToolError("cannot write " + Quoted(args[2]) + ": " + std::strerror(errno));
      return 0;
    }
    if (command == "list") {
      if (args.size() != 3) return usage("list takes a database file and a machine type");
      out << ListMachine(args[1], args[2]);
      return 0;
    }
    return usage("unknown command " + Quoted(command));
  } catch (const std::exception& e) {
    err << "tolvaric-presets: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tolvaric::tools
