/*
 * Turns "key=text" lines into one key map per language and answers lookups from them. Load reads
 * the file and hands its bytes to Parse, which fills a local table and puts it into texts_ only
 * after the last line has passed. The first language stored through Parse or Add becomes current_,
 * and Select changes it later. Show and Lookup both rest on Find and differ in how they treat a
 * key without "@".
 */
#include "runtime/Texts.h"

#include <sstream>

#include "runtime/TextTools.h"
#include "support/Dateizugriff.h"

namespace tolvaric::runtime {
namespace {

// Add and Find both go through this, so "@a" and "a" reach the same entry. Just one "@" is
// removed: "@@a" becomes "@a".
std::string WithoutAt(const std::string& key) {
  return !key.empty() && key[0] == '@' ? key.substr(1) : key;
}

}  // namespace

bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Each following byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 41 gives 233, U+00E9. A
    // sequence cut off by the end of the string is refused before it is read.
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are no UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

void Texts::Load(const std::string& language, const std::string& path) {
  Dateiinhalt file = DateiLesen(path, kTextsFileMax);
  if (file.ergebnis != Leseergebnis::Gelesen)
    throw TextsError("texts file '" + path + "' " + LesefehlerText(file, kTextsFileMax));
  Parse(language, std::move(file.bytes), path);
}

void Texts::Parse(const std::string& language, std::string body, const std::string& path) {
  // A byte order mark left in place would become part of the first key, since Trim removes only
  // blanks and tabs.
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) body.erase(0, 3);
  std::istringstream lines(body);
  std::string line;
  int number = 0;
  std::map<std::string, std::string> table;
  while (std::getline(lines, line)) {
    ++number;
    // getline splits at '\n' alone, so a line ending in "\r\n" would otherwise keep '\r' at the
    // end of its text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string where = path + ":" + std::to_string(number) + ": ";
    // Checked before comments are skipped, so a comment line must be UTF-8 too.
    if (!IsUtf8(line)) throw TextsError(where + "the line is not UTF-8");
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    // The first '=' splits the line: "a=b=c" gives key "a" with text "b=c". A text may be empty, a
    // key may not.
    size_t eq = t.find('=');
    if (eq == std::string::npos) throw TextsError(where + "expected 'key=text'");
    std::string key = Trim(t.substr(0, eq));
    if (key.empty()) throw TextsError(where + "key missing before '='");
    if (key[0] == '@') throw TextsError(where + "key '" + key + "' must be written without the leading '@'");
    if (!table.emplace(key, Trim(t.substr(eq + 1))).second)
      throw TextsError(where + "key '" + key + "' appears twice");
  }
  // Replaces the language's whole table, including entries made earlier with Add.
  texts_[language] = std::move(table);
  if (current_.empty()) current_ = language;
}

void Texts::Add(const std::string& language, const std::string& key, const std::string& text) {
  texts_[language][WithoutAt(key)] = text;
  if (current_.empty()) current_ = language;
}

bool Texts::Select(const std::string& language) {
  if (!texts_.count(language)) return false;
  current_ = language;
  return true;
}

std::vector<std::string> Texts::Languages() const {
  std::vector<std::string> out;
  for (const auto& [language, table] : texts_) out.push_back(language);
  return out;
}

std::vector<std::string> Texts::Keys() const {
  std::vector<std::string> out;
  auto lang = texts_.find(current_);
  if (lang != texts_.end())
    for (const auto& [key, text] : lang->second) out.push_back(key);
  return out;
}

// A language given explicitly does not fall back to the current one: a key missing there yields
// nullopt.
std::optional<std::string> Texts::Find(const std::string& key, const std::string& language) const {
  auto lang = texts_.find(language.empty() ? current_ : language);
  if (lang == texts_.end()) return std::nullopt;
  auto it = lang->second.find(WithoutAt(key));
  if (it == lang->second.end()) return std::nullopt;
  return it->second;
}

std::string Texts::Show(const std::string& text_key, const std::string& language) const {
  if (text_key.empty() || text_key[0] != '@') return text_key;
  // The fallback is the key as passed in, so a missing text shows with its "@".
  return Find(text_key, language).value_or(text_key);
}

std::string Texts::Lookup(const std::string& key, const std::string& language) const {
  return Find(key, language).value_or(key);
}

bool Texts::Has(const std::string& language) const {
  return texts_.count(language) > 0;
}

}  // namespace tolvaric::runtime
