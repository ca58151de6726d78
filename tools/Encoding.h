#pragma once
// Text encodings of a CSV file. The definition database holds UTF-8 text (so that every SQLite tool can
// read it and the control finds a machine designation such as "Düse"); an import takes UTF-8, or
// converts Windows-1252 (the "ANSI" text of spreadsheets on Western European Windows) when asked.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/Csv.h"

namespace tolvaric::tools {

enum class CsvEncoding { Utf8, Windows1252 };

// "utf-8" / "utf8" and "windows-1252" / "cp1252", letter case ignored; nullopt for any other name.
std::optional<CsvEncoding> EncodingNamed(std::string_view name);

// Offset of the first byte that is not part of well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF, no cut sequence), or nullopt when the whole text is UTF-8.
std::optional<size_t> InvalidUtf8At(std::string_view text);

// Makes every field (header included) UTF-8: checks it, or converts it from Windows-1252. Throws
// CsvError naming the line and field of the first text that is not UTF-8, or of a byte that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D). `csv` is the whole text before
// parsing: a UTF-8 byte order mark there with Windows-1252 asked for is refused (the file is UTF-8).
// Only the records [first, end) are made UTF-8 (the header can be checked before the rest).
void FieldsToUtf8(std::string_view csv, std::vector<CsvRecord>& records, CsvEncoding encoding,
                  size_t first = 0, size_t end = static_cast<size_t>(-1));

}  // namespace tolvaric::tools
