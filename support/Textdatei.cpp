/*
 * Turns a configuration file into UTF-8 text and splits text into lines. The bytes come from
 * DateiLesen under a size bound; a leading UTF-8 mark decides that they are kept as they are, and
 * without it each byte is converted from Windows-1252. Splitting works on any text in memory and
 * opens no file.
 */
#include "support/Textdatei.h"

#include "support/Dateizugriff.h"
#include "support/Fehler.h"

namespace tolvaric {
namespace {

// Code points of 0x80..0x9F in Windows-1252.
constexpr char32_t kObereHaelfte[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes a code point as one, two or three UTF-8 bytes: 0x20AC gives E2 82 AC. There is no
// four-byte form, so c must be below 0x10000, which holds for the table above and for single
// bytes.
void Anhaengen(std::string& aus, char32_t c) {
  if (c < 0x80) {
    aus += static_cast<char>(c);
  } else if (c < 0x800) {
    aus += static_cast<char>(0xC0 | (c >> 6));
    aus += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    aus += static_cast<char>(0xE0 | (c >> 12));
    aus += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    aus += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string Windows1252NachUtf8(std::string_view bytes) {
  std::string aus;
  // This is only the least size needed, as a byte from 0x80 up becomes two or three.
  aus.reserve(bytes.size());
  for (char roh : bytes) {
    auto b = static_cast<unsigned char>(roh);
    if (b < 0x80)
      aus += roh;
    else if (b < 0xA0)
      Anhaengen(aus, kObereHaelfte[b - 0x80]);
    else
      Anhaengen(aus, b);
  }
  return aus;
}

std::optional<std::string> TextdateiLesen(const std::string& pfad) {
  Dateiinhalt datei = DateiLesen(pfad, kTextdateiMax);
  if (datei.ergebnis == Leseergebnis::ZuGross)
    throw Fehler(fehlernummer::ZugriffsFehler,
                 "Path/File access error: '" + pfad + "' " + LesefehlerText(datei, kTextdateiMax),
                 kEigeneQuelle);
  if (datei.ergebnis != Leseergebnis::Gelesen) return std::nullopt;
  std::string& bytes = datei.bytes;
  // The rest after the mark is passed on without a check that it is valid UTF-8. An empty file has
  // no mark and gives an empty text, not nullopt.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  return Windows1252NachUtf8(bytes);
}

std::vector<std::string> TextZeilen(std::string_view text) {
  std::vector<std::string> zeilen;
  size_t anfang = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      zeilen.emplace_back(text.substr(anfang, i - anfang));
      // CR LF is taken as one end, other pairs as two: "a\r\n\nb" gives "a", "" and "b".
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      anfang = i;
    } else {
      ++i;
    }
  }
  if (anfang < text.size()) zeilen.emplace_back(text.substr(anfang));
  return zeilen;
}

}  // namespace tolvaric
