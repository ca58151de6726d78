/*
 * Checks the text of parsed CSV fields as UTF-8 or converts it in place from Windows-1252.
 * FieldsToUtf8 runs over a range of records, using InvalidUtf8At for the first case and one iconv
 * converter for the second. Both report a byte offset, which becomes a CsvError with the field's
 * line and number.
 */
#include "tools/Encoding.h"

#include <iconv.h>

#include <algorithm>
#include <boost/locale/utf.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace tolvaric::tools {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Converts one single-byte Windows-1252 text with the C library's converter.
class Windows1252 {
 public:
  Windows1252() : cd_(iconv_open("UTF-8", "WINDOWS-1252")) {
    // iconv_open reports failure as (iconv_t)-1, not as null; throwing here means the destructor
    // never closes such a handle.
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error("the C library cannot convert from Windows-1252");
  }
  ~Windows1252() { iconv_close(cd_); }
  Windows1252(const Windows1252&) = delete;
  Windows1252& operator=(const Windows1252&) = delete;

  // The UTF-8 text, or the offset of the first byte that is no character.
  std::optional<size_t> Convert(const std::string& in, std::string& out) {
    // Puts the converter back into its initial state, since one object serves many fields.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.assign(in.size() * 3, '\0');  // at most 3 UTF-8 bytes per character
    char* from = const_cast<char*>(in.data());
    size_t from_left = in.size();
    char* to = out.data();
    size_t to_left = out.size();
    // iconv moves `from` past what it converted and leaves it at the input it refused, so the
    // difference is that byte's offset.
    if (iconv(cd_, &from, &from_left, &to, &to_left) == static_cast<size_t>(-1))
      return static_cast<size_t>(from - in.data());
    out.resize(out.size() - to_left);
    return std::nullopt;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::optional<CsvEncoding> EncodingNamed(std::string_view name) {
  std::string n = Lower(name);
  if (n == "utf-8" || n == "utf8") return CsvEncoding::Utf8;
  if (n == "windows-1252" || n == "cp1252") return CsvEncoding::Windows1252;
  return std::nullopt;
}

std::optional<size_t> InvalidUtf8At(std::string_view text) {
  using Utf8 = boost::locale::utf::utf_traits<char>;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p != end) {
    // decode moves p past what it read, so the start of each character is kept for the offset.
    const char* start = p;
    boost::locale::utf::code_point c = Utf8::decode(p, end);
    if (c == boost::locale::utf::illegal || c == boost::locale::utf::incomplete)
      return static_cast<size_t>(start - text.data());
  }
  return std::nullopt;
}

void FieldsToUtf8(std::string_view csv, std::vector<CsvRecord>& records, CsvEncoding encoding, size_t first,
                  size_t end) {
  end = std::min(end, records.size());
  if (encoding == CsvEncoding::Utf8) {
    for (size_t r = first; r < end; ++r)
      for (size_t f = 0; f < records[r].fields.size(); ++f) {
        const CsvField& field = records[r].fields[f];
        if (auto at = InvalidUtf8At(field.text))
          throw CsvError(
              field.line, f + 1,
              "not valid UTF-8 (byte " + Hex(static_cast<unsigned char>(field.text[*at])) + " at byte " +
                  std::to_string(*at + 1) +
                  " of the field); a file in Windows-1252 is imported with --encoding windows-1252");
      }
    return;
  }
  // ParseCsv has already dropped the mark from the fields, so it can be seen only in the raw text.
  // A later call for the records after the header skips this test.
  if (first == 0 && csv.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    throw CsvError(1, 1,
                   "the file starts with a UTF-8 byte order mark, so it is UTF-8; import it without "
                   "--encoding windows-1252");
  Windows1252 converter;
  std::string utf8;
  for (size_t r = first; r < end; ++r)
    for (size_t f = 0; f < records[r].fields.size(); ++f) {
      CsvField& field = records[r].fields[f];
      if (auto at = converter.Convert(field.text, utf8))
        throw CsvError(
            field.line, f + 1,
            "byte " + Hex(static_cast<unsigned char>(field.text[*at])) + " is no Windows-1252 character");
      // Converting is not repeatable: a second pass would read the new UTF-8 bytes as Windows-1252
      // and turn "ü" into "Ã¼", so a record must come through here once.
      field.text = utf8;
    }
}

}  // namespace tolvaric::tools
