#pragma once
// Reading configuration text files: Windows-1252 bytes (or UTF-8 after a UTF-8 byte-order mark) turned
// into the control's internal UTF-8, and split into lines the way the classic runtime reads them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaric {

// Each byte as its Windows-1252 character in UTF-8. The five bytes without a character (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become the control characters of the same code, as Windows converts them.
std::string Windows1252NachUtf8(std::string_view bytes);

// Bytes a configuration text file may hold (Program.ini, the machine INI file).
inline constexpr size_t kTextdateiMax = 1 << 20;

// The whole text of a file: UTF-8 without its byte-order mark when the file starts with one, else
// Windows-1252. nullopt when the path is no readable regular file (missing, a folder, a FIFO, no
// permission); the file is opened without blocking (support/Dateizugriff.h). A file larger than
// kTextdateiMax is failure 75 naming it.
std::optional<std::string> TextdateiLesen(const std::string& pfad);

// Lines of a text without their ends. A line ends at CR, CR LF or a bare LF; an end at the very end of the
// text opens no further line, so "" has no lines and "a\r\n" one.
std::vector<std::string> TextZeilen(std::string_view text);

}  // namespace tolvaric
