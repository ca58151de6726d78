/*
 * Reads settings from INI files in two independent ways. OpenIni loads the lines into the shared
 * state k.modul, where FindeIniEintrag and the InputIni functions search them; CloseIni has to
 * come before the next OpenIni. The LoadIni functions ignore that state and read the file afresh
 * on each call through ProfilText, which is also more lenient about blanks, comments and quotes.
 * The functions taking a Kontext are noexcept and run their fallible steps through a Prozedur, so
 * results are preset to what a failed step should leave behind.
 */
#include "presets/Ini.h"

#include <algorithm>
#include <optional>

#include "support/Textdatei.h"
#include "support/Umwandlung.h"

namespace tolvaric {
namespace {

std::string RechtsGetrimmt(const std::string& s, const char* zeichen) {
  size_t b = s.find_last_not_of(zeichen);
  return b == std::string::npos ? "" : s.substr(0, b + 1);
}

bool GleicherName(const std::string& a, const std::string& b) {
  return GrossText(a) == GrossText(b);
}

// At most n characters (UTF-8 code points) of s.
std::string Gekuerzt(const std::string& s, int n) {
  // Counts only bytes that start a character; UTF-8 continuation bytes have the form 10xxxxxx. The
  // cut falls before the start of character n + 1, so no character is split: "aöb" with n = 2 is
  // cut at byte 3 and gives "aö".
  int zeichen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (zeichen == n) return s.substr(0, i);
      ++zeichen;
    }
  }
  return s;
}

// Value of a digit or letter in either case; 99 lies above every base used by ProfilZahl and so
// ends the number.
int ZiffernWert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

std::string NichtGefundenText(const std::string& Datei, const std::string& Abschnitt,
                              const std::string& Eintrag) {
  return "File '" + Datei + "' or Section [" + Abschnitt + "] or Entry '" + Eintrag + "' not found";
}

}  // namespace

// A failed resolution leaves IniDateiName at its previous value and reads no file at all (the previous
// file's lines must not pass for this one's): the model holds 0 lines, the bracket counts as open and
// the result is False; the report of the resolution is the only notice.
bool OpenIni(Kontext& k, const std::string& Datei, bool Aufloesen, bool Meldung) noexcept {
  Prozedur p(k, "OpenIni");
  ModulZustand& m = k.modul;
  p([&] { m.IniZeilenAnzahl = 0; });
  bool aufgeloest = true;
  if (Aufloesen)
    aufgeloest = p([&] { m.IniDateiName = k.host.FileNames().Resolve(Datei); });
  else
    p([&] { m.IniDateiName = Datei; });
  // While a file is still open nothing is read, but the line count is already 0 and the name
  // already replaced.
  if (m.IniGeoeffnet) return false;

  std::optional<std::string> text;
  if (aufgeloest) p([&] { text = TextdateiLesen(m.IniDateiName); });
  if (!text) {
    if (Meldung && aufgeloest)
      p([&] { k.host.Os().MessageBoxOk("File '" + m.IniDateiName + "' not found"); });
    // Set after a failed read as well, so CloseIni is needed even when the result was false.
    p([&] { m.IniGeoeffnet = true; });
    return false;
  }

  std::vector<std::string> zeilen;
  p([&] { zeilen = TextZeilen(*text); });
  int anzahl = static_cast<int>(std::min<size_t>(zeilen.size(), kIniZeilenMax));
  // The model counts lines from 1, the vector from 0.
  for (int i = 1; i <= anzahl; ++i) p([&] { Element(m.IniZeilen, i) = std::move(zeilen[i - 1]); });
  // Lines beyond kIniZeilenMax are dropped and reported, yet the file counts as opened and the
  // result is true.
  if (zeilen.size() > static_cast<size_t>(kIniZeilenMax))
    p.Melde(Fehler::Standard(fehlernummer::IndexAusserhalb));
  p([&] { m.IniZeilenAnzahl = static_cast<int16_t>(anzahl); });
  p([&] { m.IniGeoeffnet = true; });
  return true;
}

// Clears only the flag. Lines and count stay, and FindeIniEintrag does not test the flag, so it
// still finds entries until the next OpenIni.
void CloseIni(Kontext& k) noexcept {
  Prozedur p(k, "CloseIni");
  if (k.modul.IniGeoeffnet) p([&] { k.modul.IniGeoeffnet = false; });
}

// Returns the text after "=" from the first section of that name. The comparison ignores case but
// trims nothing: the header must be exactly "[name]", and the entry must begin its line with "="
// directly behind it.
std::string FindeIniEintrag(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                            bool Meldung) noexcept {
  Prozedur p(k, "FindeIniEintrag");
  ModulZustand& m = k.modul;
  // Index 0 is unused, so the highest valid line is size() - 1; the smaller bound keeps the loops
  // inside the array.
  int anzahl = std::min<int>(m.IniZeilenAnzahl, static_cast<int>(m.IniZeilen.size()) - 1);
  std::string kopf = "[" + GrossText(Abschnitt) + "]";
  // The "=" belongs to the search text so that "Max" does not match a line "Maximum=5".
  std::string gesucht = GrossText(Eintrag) + "=";

  int h = 0;
  for (int i = 1; i <= anzahl && h == 0; ++i)
    if (p.Wenn([&] { return GrossText(Element(m.IniZeilen, i)) == kopf; })) h = i;
  if (h > 0) {
    // The section runs to the line before the next one starting with "[", or to the last line.
    int ende = anzahl;
    for (int i = h + 1; i <= anzahl; ++i) {
      if (p.Wenn([&] { return Element(m.IniZeilen, i).starts_with('['); })) {
        ende = i - 1;
        break;
      }
    }
    // Upper-casing keeps byte lengths, so the first length(E) + 1 characters are that many bytes.
    for (int i = h + 1; i <= ende; ++i) {
      // Stays null until the lambda has fetched the line, hence the extra null test before it is
      // used. For entry "Max" the line "max=12" matches on its first 4 characters and gives "12".
      const std::string* zeile = nullptr;
      if (p.Wenn([&] {
            zeile = &Element(m.IniZeilen, i);
            return GrossText(zeile->substr(0, gesucht.size())) == gesucht;
          }) &&
          zeile != nullptr)
        return zeile->substr(std::min(gesucht.size(), zeile->size()));
    }
  }
  if (Meldung)
    p([&] {
      k.host.Os().MessageBoxOk("Section [" + Abschnitt + "] or Entry '" + Eintrag + "' in file '" +
                               m.IniDateiName + "' not found");
    });
  // An entry with nothing after "=" also gives "", but without the message.
  return "";
}

std::string InputIniString(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                           bool Meldung) noexcept {
  Prozedur p(k, "InputIniString");
  std::string ergebnis;
  p([&] { ergebnis = FindeIniEintrag(k, Abschnitt, Eintrag, Meldung); });
  return ergebnis;
}

// Only the word TRUE, in any case, gives true; "1", a surrounding blank or a missing entry gives
// false.
bool InputIniBoolean(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                     bool Meldung) noexcept {
  Prozedur p(k, "InputIniBoolean");
  bool ergebnis = false;
  p([&] { ergebnis = GrossText(FindeIniEintrag(k, Abschnitt, Eintrag, Meldung)) == "TRUE"; });
  return ergebnis;
}

int16_t LoadIniInteger(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                       const std::string& Datei, bool Aufloesen, bool Meldung) noexcept {
  Prozedur p(k, "LoadIniInteger");
  // Stays 0 when the path cannot be resolved, so the not-found message below, which looks for -1,
  // does not appear.
  int16_t ergebnis = 0;
  std::string pfad = Datei;
  bool aufgeloest = true;
  if (Aufloesen) aufgeloest = p([&] { pfad = k.host.FileNames().Resolve(Datei); });
  if (aufgeloest)
    p([&] {
      uint32_t roh = ProfilZahl(pfad, Abschnitt, Eintrag, -1);
      // Keeps the low 16 bits as a signed number: 40000 becomes -25536 and 65536 becomes 0. The
      // default -1 survives this, but a stored -1 or 65535 cannot be told from a missing entry.
      ergebnis = static_cast<int16_t>(static_cast<uint16_t>(roh & 0xFFFFu));
    });
  if (p.Wenn([&] { return ergebnis == -1 && Meldung; }))
    p([&] { k.host.Os().MessageBoxOk(NichtGefundenText(Datei, Abschnitt, Eintrag)); });
  return ergebnis;
}

bool LoadIniBoolean(Kontext& k, const std::string& Abschnitt, const std::string& Eintrag,
                    const std::string& Datei, bool Aufloesen, bool Meldung) noexcept {
  Prozedur p(k, "LoadIniBoolean");
  std::string wert;
  std::string pfad = Datei;
  bool aufgeloest = true;
  if (Aufloesen) aufgeloest = p([&] { pfad = k.host.FileNames().Resolve(Datei); });
  // The default of 255 blanks is stripped to "", so a missing entry gives 0 characters.
  if (aufgeloest)
    p([&] { wert = GrossText(ProfilText(pfad, Abschnitt, Eintrag, std::string(255, ' '), 255)); });
  // Any value other than the two words counts as not found. An unresolved path leaves wert empty
  // and so leads here too.
  if (p.Wenn([&] { return wert != "TRUE" && wert != "FALSE" && Meldung; }))
    p([&] { k.host.Os().MessageBoxOk(NichtGefundenText(Datei, Abschnitt, Eintrag)); });
  return wert == "TRUE";
}

std::string ProfilText(const std::string& Pfad, const std::string& Abschnitt, const std::string& Eintrag,
                       const std::string& Vorgabe, int Puffer) {
  if (Puffer <= 0) return "";
  // One place of Puffer is set aside, so a size of 64 yields at most 63 characters.
  const int platz = Puffer - 1;
  std::string vorgabe = Gekuerzt(RechtsGetrimmt(Vorgabe, " "), platz);
  std::string abschnitt = Getrimmt(Abschnitt, " ");
  std::string eintrag = Getrimmt(Eintrag, " ");

  std::optional<std::string> text = TextdateiLesen(Pfad);
  if (!text) return vorgabe;
  bool im_abschnitt = false;
  for (const std::string& zeile : TextZeilen(*text)) {
    size_t a = zeile.find_first_not_of(" \t");
    if (a == std::string::npos || zeile[a] == ';') continue;
    if (zeile[a] == '[') {
      if (im_abschnitt) break;  // only the first section of that name counts
      size_t zu = zeile.find(']', a + 1);
      // Without a closing bracket the rest of the line is the section name.
      std::string name = zeile.substr(a + 1, zu == std::string::npos ? std::string::npos : zu - a - 1);
      im_abschnitt = GleicherName(Getrimmt(name, " \t"), abschnitt);
      continue;
    }
    if (!im_abschnitt) continue;
    size_t gleich = zeile.find('=', a);
    if (gleich == std::string::npos) continue;
    if (!GleicherName(Getrimmt(zeile.substr(a, gleich - a), " \t"), eintrag)) continue;
    std::string wert = Getrimmt(zeile.substr(gleich + 1), " \t\v");
    // Strips one matching pair of quotes after trimming, so blanks inside the quotes survive. The
    // length test keeps a single quote character from counting as both ends.
    if (wert.size() >= 2 && (wert.front() == '"' || wert.front() == '\'') && wert.back() == wert.front())
      wert = wert.substr(1, wert.size() - 2);
    return Gekuerzt(wert, platz);
  }
  return vorgabe;
}

// Vorgabe applies only when the text is missing or empty; text without leading digits, such as
// "abc", gives 0.
uint32_t ProfilZahl(const std::string& Pfad, const std::string& Abschnitt, const std::string& Eintrag,
                    int32_t Vorgabe) {
  std::string t = ProfilText(Pfad, Abschnitt, Eintrag, "", 64);
  if (t.empty()) return static_cast<uint32_t>(Vorgabe);
  size_t i = 0;
  bool negativ = false;
  if (t[i] == '+' || t[i] == '-') negativ = t[i++] == '-';
  uint32_t basis = 10;
  // A prefix needs a character after the 0, so "0" alone stays decimal, and so does "010", which
  // gives 10. The 0x20 bit turns the letter into lower case: "0X1F" is read in base 16 and gives
  // 31.
  if (i + 1 < t.size() && t[i] == '0') {
    char c = static_cast<char>(t[i + 1] | 0x20);
    basis = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 10;
    if (basis != 10) i += 2;
  }
  uint32_t wert = 0;
  for (; i < t.size(); ++i) {
    int ziffer = ZiffernWert(t[i]);
    // The first character that is no digit of the base ends the number: "12abc" gives 12, "0b102"
    // gives 2.
    if (ziffer >= static_cast<int>(basis)) break;
    wert = wert * basis + static_cast<uint32_t>(ziffer);  // wraps modulo 2^32
  }
  // Negation wraps as well: "-5" gives 4294967291, whose low 16 bits LoadIniInteger reads as -5
  // again.
  return negativ ? 0u - wert : wert;
}

}  // namespace tolvaric
