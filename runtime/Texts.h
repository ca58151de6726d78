#pragma once
// Language texts of a project: one file "Texts/<language>.txt" per language, UTF-8, lines "key=text";
// a line whose first non-blank character is '#' is a comment, blank lines are skipped. Keys carry no
// leading "@" ("Tolvaric.M1.201", "Standard.15000", "1101"). One language is current.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvaric::runtime {

class TextsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes one language's texts file may hold.
inline constexpr size_t kTextsFileMax = 4 << 20;

class Texts {
 public:
  // Parses one language's file; a file that is missing, no regular file (opened without blocking, so a
  // FIFO cannot stop the start) or larger than kTextsFileMax, a line without '=', an empty key, a key
  // given twice or text that is not UTF-8 is an error naming the file (and line) (TextsError).
  void Load(const std::string& language, const std::string& path);
  // The same rules for the text of a file; `path` names it in errors. Nothing of a text with an error is
  // kept.
  void Parse(const std::string& language, std::string text, const std::string& path);
  void Add(const std::string& language, const std::string& key, const std::string& text);

  // Makes a loaded language current; false when it is not loaded.
  bool Select(const std::string& language);
  const std::string& Current() const { return current_; }
  std::vector<std::string> Languages() const;
  // Keys of the current language, in key order.
  std::vector<std::string> Keys() const;

  bool Has(const std::string& language) const;

  // Each lookup takes the current language, or `language` when one is given (a screen's own).
  // Text of a key ("@" in front is ignored), nullopt when it has none.
  std::optional<std::string> Find(const std::string& key, const std::string& language = "") const;
  // What a text shows for a text key: the text of a key beginning with "@", or the key itself when it has
  // no text; a key without "@" is shown as it is.
  std::string Show(const std::string& text_key, const std::string& language = "") const;
  // Text of a key or the key itself (the language selector's lookup; "@" optional).
  std::string Lookup(const std::string& key, const std::string& language = "") const;

 private:
  std::map<std::string, std::map<std::string, std::string>> texts_;  // language -> key -> text
  std::string current_;
};

// True when the bytes are well-formed UTF-8.
bool IsUtf8(const std::string& s);

}  // namespace tolvaric::runtime
