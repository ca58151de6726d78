/*
 * Turns recipes into CSV text with one record per stored value, and reads such text back. The
 * import runs in stages: the text is split into records, their fields are converted to UTF-8, the
 * header row maps column names to field positions, and the data rows are then checked and merged
 * into recipes. The first fault throws CsvError, so a caller gets the complete list or nothing.
 * Both directions share the column table and a matching pair of number routines, which is what
 * makes a round trip exact.
 */
#include "runtime/recipes/RecipeCsv.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include "runtime/Settings.h"
#include "tools/Csv.h"

namespace tolvaric::runtime::recipes {
namespace {

using tools::CsvError;
using tools::CsvField;
using tools::CsvRecord;

// The order here is the order of the exported columns and also the index used through Column, so
// the array and the enum must be changed together.
constexpr std::array<const char*, 6> kColumns = {"name",    "machine_type", "variable",
                                                 "element", "bit",          "value"};
enum Column { kName, kMachineType, kVariable, kElement, kBit, kValue };

// Without a precision argument to_chars writes the shortest text that from_chars reads back to the
// same double, whatever the locale: 0.1 gives "0.1". That form fits easily in 64 characters.
std::string NumberText(double d) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which the
// bytes of a UTF-8 umlaut can be.
std::string CsvLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

bool IsSwitchWord(const std::string& v) {
  return std::any_of(std::begin(kSwitchWordKeys), std::end(kSwitchWordKeys),
                     [&](const char* k) { return v == k; });
}

bool IsInputBlock(const std::string& v) {
  return v == kBlockKeys[0] || v == kBlockKeys[1];
}

// The whole trimmed text must be a number: "12,5" stops at the comma and is refused. from_chars
// takes no leading plus, so it is skipped here, except before a minus, where skipping would let
// "+-3" pass as -3. from_chars does read "nan" and "inf", hence the isfinite test.
std::optional<double> ParseNumber(const std::string& text) {
  const std::string t = Trimmed(text);
  if (t.empty()) return std::nullopt;
  const char* begin = t.data() + (t.size() > 1 && t[0] == '+' && t[1] != '-' ? 1 : 0);
  double d = 0;
  auto [end, ec] = std::from_chars(begin, t.data() + t.size(), d);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Judges the value and not the spelling, so "3.0" and "1e1" count as 3 and 10. The limit of 1e6
// keeps the cast to int defined; callers check their own narrower ranges.
std::optional<int> ParseWhole(const std::string& text) {
  auto d = ParseNumber(text);
  if (!d || *d != std::floor(*d) || std::fabs(*d) > 1e6) return std::nullopt;
  return static_cast<int>(*d);
}

// A header of one field holding ';', a tab or '|' was written with another separator (a spreadsheet set to
// a German locale writes ';').
std::string OtherSeparatorHint(const CsvRecord& header) {
  if (header.fields.size() != 1) return "";
  for (const char* separator : {";", "\t", "|"})
    if (header.fields[0].text.find(separator) != std::string::npos)
      return std::string("; is the file '") + (*separator == '\t' ? "\\t" : separator) +
             "'-separated? Fields are separated by ','";
  return "";
}

}  // namespace

// A recipe without values produces no record and is therefore absent after an import. The creation
// and change fields are not exported either.
std::string RecipesToCsv(const std::vector<Recipe>& recipes) {
  std::string out;
  for (size_t i = 0; i < kColumns.size(); ++i) {
    if (i) out += ',';
    tools::AppendCsvField(out, kColumns[i]);
  }
  out += tools::kCsvLineBreak;
  std::vector<const Recipe*> sorted;
  for (const Recipe& r : recipes) sorted.push_back(&r);
  // Sorting pointers avoids copying recipes with their value maps and leaves the caller's vector
  // untouched.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Recipe* a, const Recipe* b) {
    return std::tie(a->machine_type, a->name) < std::tie(b->machine_type, b->name);
  });
  for (const Recipe* r : sorted)
    for (const auto& [key, value] : r->values) {
      tools::AppendCsvField(out, r->name);
      out += ',';
      tools::AppendCsvField(out, r->machine_type);
      out += ',';
      tools::AppendCsvField(out, key.variable);
      out += ',' + std::to_string(key.element) + ',';
      // A negative bit marks a block element and becomes an empty field; the import leaves the
      // key's bit at its default for such rows.
      if (key.bit >= 0) out += std::to_string(key.bit);
      out += ',' + NumberText(value);
      out += tools::kCsvLineBreak;
    }
  return out;
}

std::vector<Recipe> RecipesFromCsv(std::string_view csv, tools::CsvEncoding encoding,
                                   const std::optional<std::string>& machine_type) {
  std::vector<CsvRecord> records = tools::ParseCsv(csv);
  tools::FieldsToUtf8(csv, records, encoding);
  if (records.empty()) throw CsvError(1, 1, "no header row with the column names");
  const CsvRecord& header = records[0];
  // An empty entry means that the header lacks the column. After the checks below this is possible
  // for bit alone.
  std::array<std::optional<size_t>, kColumns.size()> at;  // field index of each column
  for (size_t f = 0; f < header.fields.size(); ++f) {
    const std::string name = CsvLower(Trimmed(header.fields[f].text));
    auto it = std::find(kColumns.begin(), kColumns.end(), name);
    if (it == kColumns.end())
      throw CsvError(header.line, f + 1,
                     "unknown column '" + header.fields[f].text +
                         "' (a recipe file has name, machine_type, variable, element, bit, value)" +
                         OtherSeparatorHint(header));
    auto& slot = at[static_cast<size_t>(it - kColumns.begin())];
    // Names are compared after trimming and lowering, so "name" and "Name" fill the same slot and
    // the second is refused.
    if (slot) throw CsvError(header.line, f + 1, "column " + name + " named twice");
    slot = f;
  }
  for (size_t c = 0; c < kColumns.size(); ++c)
    if (!at[c] && c != kBit)
      throw CsvError(header.line, 1, std::string("the header has no column ") + kColumns[c]);

  std::vector<Recipe> out;
  // Positions are stored instead of pointers because out may move its elements when it grows.
  std::map<std::pair<std::string, std::string>, size_t> index;  // (machine type, name) -> position in out
  std::map<std::pair<size_t, RecipeKey>, size_t> first_line;    // a value's first line, for duplicates
  for (size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    // This check comes first because the lookups below index the record with header positions. The
    // reported field is the first surplus or missing one: 7 fields under 6 columns give field 7,
    // and 5 fields give field 6.
    if (record.fields.size() != header.fields.size())
      throw CsvError(record.line, std::min(record.fields.size(), header.fields.size()) + 1,
                     std::to_string(record.fields.size()) + " fields, but the header names " +
                         std::to_string(header.fields.size()) + " columns");
    auto field = [&](Column c) -> const CsvField* { return at[c] ? &record.fields[*at[c]] : nullptr; };
    // Dereferences the column's field and position, so it may be called just for columns that the
    // header has.
    auto fail = [&](Column c, const std::string& what) {
      throw CsvError(field(c)->line, *at[c] + 1, std::string("column ") + kColumns[c] + ": " + what);
    };
    // The name is not trimmed, unlike the machine type and variable: a leading blank is part of it
    // and tells two recipes apart.
    const std::string name = field(kName)->text;
    if (!IsValidRecipeName(name))
      fail(kName, "a recipe name has 1 to 64 characters and no control characters");
    const std::string type = Trimmed(field(kMachineType)->text);
    if (type.empty()) fail(kMachineType, "no machine type");
    if (machine_type && type != *machine_type)
      fail(kMachineType,
           "recipe '" + name + "' belongs to machine type " + type + ", not to " + *machine_type);
    RecipeKey key;
    key.variable = Trimmed(field(kVariable)->text);
    const std::string bit_text = field(kBit) ? Trimmed(field(kBit)->text) : "";
    auto element = ParseWhole(field(kElement)->text);
    auto value = ParseNumber(field(kValue)->text);
    if (!value) fail(kValue, "'" + field(kValue)->text + "' is no number (write it like 12.5 or -3)");
    // An empty bit text does not parse as a whole number, so a switch row without a bit is refused
    // here.
    if (IsSwitchWord(key.variable)) {
      if (!element || *element != 0) fail(kElement, "a switch word has element 0");
      auto bit = ParseWhole(bit_text);
      // Without a bit column there is no bit field to point at, so the fault is placed on the
      // variable.
      if (!bit || *bit < 0 || *bit > 15)
        fail(field(kBit) ? kBit : kVariable, "a switch is bit 0 to 15 of its word");
      if (*value != 0 && *value != 1) fail(kValue, NumberText(*value) + ": a switch is 0 or 1");
      key.bit = *bit;
    } else if (IsInputBlock(key.variable)) {
      if (!element || *element < 0 || *element >= kBlockLength)
        fail(kElement, "'" + field(kElement)->text + "' is no element of an input block (0 to 63)");
      // The text can be non-empty only if the bit column exists, so fail has a field to name.
      if (!bit_text.empty()) fail(kBit, "an element of an input block has no bit");
      key.element = *element;
    } else {
      fail(kVariable,
           "'" + key.variable +
               "' is no preset variable (schalter1, schalter2, schalter21, schalter22, input, input2)");
    }
    // The rows of one recipe need not be adjacent. With rows for A, B and A again, A gets position
    // 0 and B position 1, and the third row finds 0 and adds to the first recipe.
    auto [it, added] = index.try_emplace({type, name}, out.size());
    if (added) {
      out.emplace_back();
      out.back().name = name;
      out.back().machine_type = type;
    }
    // The key includes the recipe's position, so two recipes may hold the same variable and
    // element. A repeat is refused even if its number is equal.
    auto [seen, fresh] = first_line.try_emplace({it->second, key}, record.line);
    if (!fresh)
      throw CsvError(record.line, 1,
                     "recipe '" + name + "' has this value already on line " + std::to_string(seen->second));
    out[it->second].values[key] = *value;
  }
  return out;
}

}  // namespace tolvaric::runtime::recipes
