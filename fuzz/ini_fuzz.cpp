// The INI line model (OpenIni, FindeIniEintrag, InputIniString/Boolean, CloseIni) and the profile reader
// (ProfilText, ProfilZahl, LoadIniInteger/Boolean) over one file. The input: a section name and an
// entry name (each up to its first '\n'), then the file's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/Scratch.h"
#include "host/memory/MemoryHost.h"
#include "presets/Ini.h"

using namespace tolvaric;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::string abschnitt = input.ConsumeRandomLengthString(64);
  std::string eintrag = input.ConsumeRandomLengthString(64);
  std::string datei = fuzz::Scratch() + "/Program.ini";
  fuzz::WriteFile(datei, input.ConsumeRemainingBytesAsString());

  static ModulZustand modul;
  modul.IniZeilenAnzahl = 0;
  modul.IniGeoeffnet = false;
  host::memory::MemoryHost host;
  Kontext k{modul, host};

  if (!OpenIni(k, datei, false, true)) fuzz::Broken("OpenIni refused a readable file");
  if (modul.IniZeilenAnzahl < 0 || modul.IniZeilenAnzahl > kIniZeilenMax)
    fuzz::Broken("line count out of range");
  std::string wert = FindeIniEintrag(k, abschnitt, eintrag, true);
  InputIniString(k, abschnitt, eintrag, false);
  InputIniBoolean(k, abschnitt, eintrag, false);
  CloseIni(k);
  if (modul.IniGeoeffnet) fuzz::Broken("CloseIni left the model open");

  // The buffer counts characters, as the Windows-1252 bytes of the classic profile functions.
  for (int puffer : {0, 1, 8, 255}) {
    std::string text = ProfilText(datei, abschnitt, eintrag, "  vorgabe  ", puffer);
    int zeichen = 0;
    for (char c : text) zeichen += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (zeichen > (puffer == 0 ? 0 : puffer - 1)) fuzz::Broken("ProfilText longer than its buffer");
  }
  ProfilZahl(datei, abschnitt, eintrag, -1);
  LoadIniInteger(k, abschnitt, eintrag, datei, false, true);
  LoadIniBoolean(k, abschnitt, eintrag, datei, false, true);
  (void)wert;
  return 0;
}
