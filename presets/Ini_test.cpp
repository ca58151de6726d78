/*
 * Checks both ways of reading INI files against real files written to a temporary folder. The line
 * model is driven as a bracket of OpenIni, searches and CloseIni, and it leaves its lines, line
 * count, file name and open flag in the module state, which the tests inspect directly. The
 * profile readers need no bracket and take the file name with each call. Failures come out on two
 * separate channels, messages shown to the user when the caller's flag asks for them and error
 * reports naming the procedure, so many cases check the channel as well as the value.
 */
#include "presets/Ini.h"

#include <gtest/gtest.h>

#include "support/Textdatei.h"
#include "tests/support/Fixture.h"
#include "tests/support/TempOrdner.h"

namespace tolvaric {
namespace {

using testing::KontrollTest;
using testing::TempOrdner;

// Inherits the host, context and module state from KontrollTest and adds a folder of its own as
// the root for file names. GoogleTest builds a new fixture object for each test, so files written
// by one test are not found by another.
class IniTest : public KontrollTest {
 protected:
  // With this root a relative name such as "M1\\M1.ini" resolves to the folder's path followed by
  // "/M1/M1.ini", which is the form the expected names and messages below are built from.
  void SetUp() override { host.file_names.root = ordner.str(); }
  // Returns the messages shown since the last call and empties the list, so each check sees only
  // what the calls just before it showed. A call left out would carry old messages into the next
  // check.
  std::vector<std::string> Meldungen() {
    auto m = host.platform.messages;
    host.platform.messages.clear();
    return m;
  }
  TempOrdner ordner;
};

// Line ends vary on purpose: CR LF, bare CR and bare LF all end a line.
const char kMaschinenIni[] =
    "Vorher=ausserhalb\r\n"
    "[Alpha]\r\n"
    "Name=Wert\r"
    "Blank =x\n"
    "Leer=\r\n"
    "Spaces=  both  \r\n"
    ";Kommentar=1\r\n"
    "Dup=erste\r\n"
    "Dup=zweite\r\n"
    "Tail=v ;comment\r\n"
    "=ohne Namen\r\n"
    "Gr\xF6\xDF"
    "e=gro\xDF\r\n"  // Windows-1252
    "[alpha]\r\n"
    "Zweit=nur im zweiten\r\n"
    " [Beta]\r\n"
    "Versteckt=1\r\n"
    "[Beta] \r\n"
    "B=2\r\n"
    "[Gamma]\r\n"
    "Wahr=tRuE\r\n"
    "Eins=1\r\n"
    "WahrBlank=TRUE \r\n"
    "[Delta]";

// Contrast these rules with the profile reader's further down: here blanks, semicolons and a
// bracket preceded by a blank are all taken literally.
TEST_F(IniTest, LineModelFindsEntriesByItsOwnRules) {
  ordner.Schreibe("M1/M1.ini", kMaschinenIni);
  ASSERT_TRUE(OpenIni(kontext, "M1\\M1.ini", true, true));
  // The count includes "[Delta]", which has no line end after it, and the line after "Name=Wert",
  // which is split off by a bare CR.
  EXPECT_EQ(modul.IniZeilenAnzahl, 23);
  EXPECT_EQ(modul.IniDateiName, ordner.str() + "/M1/M1.ini");
  // The array is indexed from 1, so index 6 is the sixth line of the file.
  EXPECT_EQ(modul.IniZeilen[6], "Spaces=  both  ");  // stored untrimmed
  EXPECT_EQ(modul.IniZeilen[23], "[Delta]");

  struct Fall {
    const char* abschnitt;
    const char* eintrag;
    const char* wert;
    // Separates an entry with an empty value from a missing one: both return an empty text, and
    // only the missing one shows a message.
    bool gefunden;
  } faelle[] = {
      {"Alpha", "Name", "Wert", true},
      {"ALPHA", "nAmE", "Wert", true},
      {"Alpha", "Blank", "", false},  // blank before "="
      {"Alpha", "Blank ", "x", true},
      {"Alpha", "Leer", "", true},  // empty body of an entry is found
      {"Alpha", "Spaces", "  both  ", true},
      {"Alpha", ";Kommentar", "1", true},  // no comment syntax
      {"Alpha", "Dup", "erste", true},
      {"Alpha", "Tail", "v ;comment", true},
      {"Alpha", "", "ohne Namen", true},
      {"Alpha",
       "gr\xC3\xB6\xC3\x9F"
       "e",
       "gro\xC3\x9F", true},             // UTF-8 inside, any case
      {"Alpha", "Vorher", "", false},    // before the first header
      {"Alpha", "Zweit", "", false},     // second header of the same name is never used
      {"Beta", "Versteckt", "", false},  // " [Beta]" and "[Beta] " are no headers of Beta
      {"Beta", "B", "", false},
      {"Gamma", "Leer", "", false},  // entry of another section
      {"Gamma", "Wahr", "tRuE", true},
      {"Delta", "X", "", false},  // header on the last line: empty body
      {"Fehlt", "Name", "", false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.abschnitt) + "/" + f.eintrag);
    EXPECT_EQ(FindeIniEintrag(kontext, f.abschnitt, f.eintrag, false), f.wert);
    // Only this call asks for messages. As the list is compared after both calls, the check also
    // proves that FindeIniEintrag stayed silent with its flag off.
    EXPECT_EQ(InputIniString(kontext, f.abschnitt, f.eintrag, true), f.wert);
    std::vector<std::string> erwartet;
    if (!f.gefunden)
      erwartet.push_back(std::string("Section [") + f.abschnitt + "] or Entry '" + f.eintrag + "' in file '" +
                         ordner.str() + "/M1/M1.ini' not found");
    EXPECT_EQ(Meldungen(), erwartet);
  }

  EXPECT_TRUE(InputIniBoolean(kontext, "Gamma", "Wahr", false));
  EXPECT_FALSE(InputIniBoolean(kontext, "Gamma", "Eins", false));
  // The line model does not trim, so the stored "TRUE " with its trailing blank differs from TRUE.
  // LoadIniBoolean accepts the same text.
  EXPECT_FALSE(InputIniBoolean(kontext, "Gamma", "WahrBlank", false));
  EXPECT_FALSE(InputIniBoolean(kontext, "Gamma", "Fehlt", false));
  EXPECT_TRUE(Meldungen().empty());
  EXPECT_FALSE(InputIniBoolean(kontext, "Gamma", "Fehlt", true));
  EXPECT_EQ(Meldungen().size(), 1u);

  CloseIni(kontext);
  EXPECT_FALSE(modul.IniGeoeffnet);
  // Searches do not look at the bracket: the lines of the file read last stay searchable.
  EXPECT_EQ(FindeIniEintrag(kontext, "Alpha", "Name", false), "Wert");
}

// Searches must end at the line count of the file opened last, whatever a longer file held before
// it.
TEST_F(IniTest, ShorterFileHidesTheTailOfTheLongerOne) {
  std::string lang = "[S]\r\n", kurz = "[S]\r\n";
  for (int i = 2; i <= 100; ++i) lang += "K" + std::to_string(i) + "=lang\r\n";
  for (int i = 2; i <= 50; ++i) kurz += "K" + std::to_string(i) + "=kurz\r\n";
  ordner.Schreibe("lang.ini", lang);
  ordner.Schreibe("kurz.ini", kurz);
  ASSERT_TRUE(OpenIni(kontext, "lang.ini", true, false));
  EXPECT_EQ(modul.IniZeilenAnzahl, 100);
  CloseIni(kontext);
  ASSERT_TRUE(OpenIni(kontext, "kurz.ini", true, false));
  EXPECT_EQ(modul.IniZeilenAnzahl, 50);
  EXPECT_EQ(FindeIniEintrag(kontext, "S", "K50", false), "kurz");
  // K51 and K100 existed only in the longer file, so a result of "lang" here would mean its lines
  // were still being searched.
  EXPECT_EQ(FindeIniEintrag(kontext, "S", "K51", false), "");
  EXPECT_EQ(FindeIniEintrag(kontext, "S", "K100", false), "");
  CloseIni(kontext);
}

TEST_F(IniTest, OpenFailsWithoutReadingWhenTheBracketIsOpenOrTheFileMissing) {
  ordner.Schreibe("leer.ini", "");
  ordner.Schreibe("a.ini", "[A]\r\nx=1\r\n");

  // An empty file counts as opened successfully, unlike a missing one, although both leave a line
  // count of 0.
  ASSERT_TRUE(OpenIni(kontext, "leer.ini", true, true));  // empty file: read, 0 lines
  EXPECT_EQ(modul.IniZeilenAnzahl, 0);
  EXPECT_EQ(FindeIniEintrag(kontext, "A", "x", false), "");
  // Still open: nothing is read, the count is 0, the name is the new one.
  EXPECT_FALSE(OpenIni(kontext, "a.ini", true, true));
  EXPECT_EQ(modul.IniZeilenAnzahl, 0);
  EXPECT_EQ(modul.IniDateiName, ordner.str() + "/a.ini");
  // The message flag was set, yet an open refused because the bracket is still open shows nothing.
  EXPECT_TRUE(Meldungen().empty());
  CloseIni(kontext);

  // Loads [A] x=1 first, so that the empty search result after the failed open below proves the
  // old lines are no longer found.
  ASSERT_TRUE(OpenIni(kontext, "a.ini", true, false));
  CloseIni(kontext);
  EXPECT_FALSE(OpenIni(kontext, "fehlt.ini", true, false));
  EXPECT_TRUE(Meldungen().empty());
  EXPECT_TRUE(modul.IniGeoeffnet);  // the bracket counts as open until CloseIni
  EXPECT_EQ(modul.IniZeilenAnzahl, 0);
  EXPECT_EQ(FindeIniEintrag(kontext, "A", "x", false), "");
  // A failed OpenIni also needs its CloseIni; without it the next OpenIni would be refused before
  // it looked for the file.
  CloseIni(kontext);

  EXPECT_FALSE(OpenIni(kontext, "fehlt.ini", true, true));
  // The message gives the resolved path, not the name the caller passed.
  EXPECT_EQ(Meldungen(), std::vector<std::string>{"File '" + ordner.str() + "/fehlt.ini' not found"});
  CloseIni(kontext);

  // A folder cannot be read as a file.
  std::filesystem::create_directory(ordner.pfad() / "ordner.ini");
  EXPECT_FALSE(OpenIni(kontext, "ordner.ini", true, false));
  CloseIni(kontext);

  // Without the resolve flag the name is used as it is.
  std::string voll = ordner.str() + "/a.ini";
  EXPECT_TRUE(OpenIni(kontext, voll, false, false));
  EXPECT_EQ(modul.IniDateiName, voll);
  EXPECT_EQ(FindeIniEintrag(kontext, "a", "X", false), "1");
  CloseIni(kontext);
}

TEST_F(IniTest, AFileBeyondTheBoundIsReportedAndReadAsMissing) {
  // The two entry lines take 10 bytes, so this file is 10 bytes over the bound while its start is
  // still a valid INI file.
  std::string gross = "[A]\r\nx=1\r\n" + std::string(kTextdateiMax, ';');
  ordner.Schreibe("gross.ini", gross);
  // Cut to exactly the bound, which is still allowed: the limit is inclusive.
  ordner.Schreibe("genau.ini", gross.substr(0, kTextdateiMax));

  EXPECT_FALSE(OpenIni(kontext, "gross.ini", true, false));
  CloseIni(kontext);
  // A file that is too large gives 0 and a report, whereas a file that does not exist gives -1.
  EXPECT_EQ(LoadIniInteger(kontext, "A", "x", "gross.ini", true, false), 0);
  EXPECT_EQ(NimmProzeduren(), (std::vector<std::string>{"OpenIni", "LoadIniInteger"}));
  ASSERT_TRUE(OpenIni(kontext, "genau.ini", true, false));
  EXPECT_EQ(FindeIniEintrag(kontext, "A", "x", false), "1");
  CloseIni(kontext);
  for (const auto& r : host.reports) {
    EXPECT_EQ(r.number, 75);
    EXPECT_EQ(r.description,
              "Path/File access error: '" + ordner.str() + "/gross.ini' is larger than 1048576 bytes");
  }
}

// When the name cannot be resolved, OpenIni must not fall back on the file name left from the
// previous open.
TEST_F(IniTest, FailedResolutionReadsNoFileAndKeepsTheName) {
  ordner.Schreibe("a.ini", "[A]\r\nx=1\r\n");
  ASSERT_TRUE(OpenIni(kontext, "a.ini", true, false));
  CloseIni(kontext);
  host.log.Fail("FileNames", "Resolve", true, false);
  EXPECT_FALSE(OpenIni(kontext, "b.ini", true, true));
  EXPECT_EQ(NimmProzeduren(), std::vector<std::string>{"OpenIni"});
  EXPECT_EQ(modul.IniDateiName, ordner.str() + "/a.ini");
  EXPECT_EQ(modul.IniZeilenAnzahl, 0);  // the previous file is not read in its place
  EXPECT_TRUE(modul.IniGeoeffnet);
  // The failure goes out as a report only; no "not found" message is shown, even with the flag
  // set.
  EXPECT_TRUE(Meldungen().empty());
  CloseIni(kontext);
}

// Both files hold the same text in different encodings, so every result must be equal. In
// Windows-1252 the byte C4 is Ä and 80 is the euro sign.
TEST_F(IniTest, EncodingIsWindows1252UnlessTheFileHasAUtf8Mark) {
  ordner.Schreibe("ansi.ini", "[\xC4]\r\nPreis=\x80 5\r\n");
  ordner.Schreibe("utf8.ini", "\xEF\xBB\xBF[\xC3\x84]\r\nPreis=\xE2\x82\xAC 5\r\n");
  for (const char* datei : {"ansi.ini", "utf8.ini"}) {
    SCOPED_TRACE(datei);
    ASSERT_TRUE(OpenIni(kontext, datei, true, false));
    EXPECT_EQ(modul.IniZeilen[1], "[\xC3\x84]");  // the mark is not part of the first line
    // Searches with a lower-case ä for the header Ä, so case is ignored beyond ASCII too.
    EXPECT_EQ(FindeIniEintrag(kontext, "\xC3\xA4", "preis", false), "\xE2\x82\xAC 5");
    CloseIni(kontext);
    EXPECT_EQ(LoadIniInteger(kontext, "\xC3\x84", "Preis", datei, true, false), 0);  // "€ 5" is no number
    EXPECT_EQ(ProfilText(ordner.str() + "/" + datei, "\xC3\xA4", "PREIS", "", 255), "\xE2\x82\xAC 5");
  }
}

TEST_F(IniTest, MoreThan5000LinesKeepsTheFirst5000AndReportsOnce) {
  std::string text = "[S]\r\n";
  for (int i = 2; i <= 5001; ++i) text += "K" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  ordner.Schreibe("gross.ini", text);
  // Dropping lines does not make the open fail; only the report tells of the loss, and it comes
  // without the message flag.
  EXPECT_TRUE(OpenIni(kontext, "gross.ini", true, false));
  EXPECT_EQ(modul.IniZeilenAnzahl, 5000);
  EXPECT_EQ(FindeIniEintrag(kontext, "S", "K5000", false), "5000");
  EXPECT_EQ(FindeIniEintrag(kontext, "S", "K5001", false), "");
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].number, 9);
  EXPECT_EQ(testing::ProzedurAus(m[0].text), "OpenIni");
  CloseIni(kontext);
}

// Shared by the profile reader tests. Its odd blanks, tabs, quotes and overflowing numbers each
// serve a case in one of the tables below.
const char kProgramIni[] =
    "Vorher=1\r\n"
    " [Machine1] trailing text\r\n"
    "  Tolvaric_NoCancelBrandChange = 7 \r\n"
    "[Tolvaric1]\r\n"
    "Switch1=-1\r\n"
    "Switch2=65535\r\n"
    "Switch3=65536\r\n"
    "Switch4=102abc\r\n"
    "Switch5=32768\r\n"
    "Input1=4294967297\r\n"
    "Input2=-4294967297\r\n"
    "Input3=\t 12  \r\n"
    "Input4=\"33\"\r\n"
    "Output1=abc\r\n"
    "Output2=\r\n"
    "Output3\r\n"
    "  ;Output4=5\r\n"
    "Output5=0x10\r\n"
    "Output6=+1\r\n"
    "Dup=1\r\n"
    "Dup=2\r\n"
    "\tTab\t=\t9\t\r\n"
    "[ tolvaric1 ]\r\n"
    "Output7=77\r\n"
    "[Project]\r\n"
    "WithMoreTolvaric=TRUE\r\n"
    "Lower=true\r\n"
    "Eins=1\r\n"
    "Blank=TRUE \r\n"
    "Quoted='TRUE'\r\n"
    "Falsch=False\r\n"
    "Mismatch=\"x'\r\n"
    "Doppelt=\"\"x\"\"\r\n"
    "Innen=\" a b \"\r\n"
    "Kurz=val1\r\n";

// The value is read as an unsigned 32-bit number and its low 16 bits are taken as signed. So 65536
// gives 0, 32768 gives -32768, and 4294967297, which is 2^32 + 1, wraps to 1.
TEST_F(IniTest, LoadIniIntegerReadsLikeTheProfileFunction) {
  ordner.Schreibe("Parameter/Program.ini", kProgramIni);
  struct Fall {
    const char* abschnitt;
    const char* eintrag;
    int16_t wert;
  } faelle[] = {
      {"Machine1", "Tolvaric_NoCancelBrandChange", 7},
      {"MACHINE1", "tolvaric_nocancelbrandchange", 7},
      {"Tolvaric1", "Switch1", -1},
      {"Tolvaric1", "Switch2", -1},  // low 16 bits as signed
      {"Tolvaric1", "Switch3", 0},
      {"Tolvaric1", "Switch4", 102},
      {"Tolvaric1", "Switch5", -32768},
      {"Tolvaric1", "Input1", 1},   // wraps modulo 2^32
      {"Tolvaric1", "Input2", -1},  // 4294967295
      {"Tolvaric1", "Input3", 12},
      {"Tolvaric1", "Input4", 33},
      {"Tolvaric1", "Output1", 0},   // no number: 0, not the default
      {"Tolvaric1", "Output2", -1},  // empty value: the default
      {"Tolvaric1", "Output3", -1},  // no "=": no entry
      {"Tolvaric1", "Output4", -1},  // comment
      {"Tolvaric1", "Output5", 16},
      {"Tolvaric1", "Output6", 1},
      {"Tolvaric1", "Output7", -1},  // a second section of the same name is never searched
      {"Tolvaric1", "Dup", 1},
      {"Tolvaric1", "Tab", 9},
      {" Tolvaric1 ", " Dup ", 1},  // blanks of the caller's names are stripped
      {"Tolvaric1", "\tDup", -1},   // tabs are not
      {"", "Vorher", -1},           // before the first header
      {"Tolvaric2", "Switch1", -1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.abschnitt) + "/" + f.eintrag);
    EXPECT_EQ(LoadIniInteger(kontext, f.abschnitt, f.eintrag, "Parameter\\Program.ini", true, false), f.wert);
    EXPECT_TRUE(Meldungen().empty());
    EXPECT_EQ(LoadIniInteger(kontext, f.abschnitt, f.eintrag, "Parameter\\Program.ini", true, true), f.wert);
    std::vector<std::string> erwartet;
    // The message depends on the result -1 alone, so Switch1=-1 and Switch2=65535 show it although
    // both entries exist. It names the file as the caller wrote it, not the resolved path.
    if (f.wert == -1)
      erwartet.push_back(std::string("File 'Parameter\\Program.ini' or Section [") + f.abschnitt +
                         "] or Entry '" + f.eintrag + "' not found");
    EXPECT_EQ(Meldungen(), erwartet);
  }
  EXPECT_EQ(LoadIniInteger(kontext, "Tolvaric1", "Switch4", "Parameter\\Fehlt.ini", true, false), -1);
  EXPECT_EQ(
      LoadIniInteger(kontext, "Tolvaric1", "Switch4", ordner.str() + "/Parameter/Program.ini", false, false),
      102);
}

// There are three outcomes: TRUE in any case gives true, False gives false silently, and any other
// value or a missing entry gives false with a message if asked for.
TEST_F(IniTest, LoadIniBooleanIsTrueOnlyForTrue) {
  ordner.Schreibe("Parameter/Program.ini", kProgramIni);
  struct Fall {
    const char* eintrag;
    bool wert;
    bool meldung;  // shown with the message flag
  } faelle[] = {
      {"WithMoreTolvaric", true, false},
      {"Lower", true, false},
      {"Blank", true, false},  // value trimmed
      {"Quoted", true, false},
      {"Falsch", false, false},
      {"Eins", false, true},
      {"Fehlt", false, true},
      {"Mismatch", false, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.eintrag);
    EXPECT_EQ(LoadIniBoolean(kontext, "Project", f.eintrag, "Parameter\\Program.ini", true, false), f.wert);
    EXPECT_TRUE(Meldungen().empty());
    EXPECT_EQ(LoadIniBoolean(kontext, "Project", f.eintrag, "Parameter\\Program.ini", true, true), f.wert);
    EXPECT_EQ(Meldungen().size(), f.meldung ? 1u : 0u);
  }
  // An entry with an empty value is reported like a missing one.
  EXPECT_FALSE(LoadIniBoolean(kontext, "Tolvaric1", "Output2", "Parameter\\Program.ini", true, true));
  EXPECT_EQ(Meldungen(),
            std::vector<std::string>{
                "File 'Parameter\\Program.ini' or Section [Tolvaric1] or Entry 'Output2' not found"});
}

// The buffer size counts a terminating character as in the Windows function, so a size of 4 leaves
// 3 characters and "val1" becomes "val". The same cut applies to the default, where "abcdef"
// becomes "abc".
TEST_F(IniTest, ProfileTextQuotesBufferAndDefault) {
  std::string pfad = ordner.Schreibe("p.ini", kProgramIni);
  std::string lang(300, 'a');
  ordner.Schreibe("lang.ini", "[L]\nv=" + lang + "\n");
  struct Fall {
    const char* eintrag;
    const char* vorgabe;
    int puffer;
    std::string wert;
  } faelle[] = {
      {"Mismatch", "", 255, "\"x'"},  // unequal quotes stay
      {"Doppelt", "", 255, "\"x\""},  // one pair only
      {"Innen", "", 255, " a b "},    // text inside quotes untouched
      {"Kurz", "", 4, "val"},         // truncated to size - 1
      {"Kurz", "", 1, ""},
      {"Kurz", "", 0, ""},
      {"Fehlt", "default  ", 255, "default"},  // trailing blanks of the default stripped
      {"Fehlt", "  d", 255, "  d"},
      {"Fehlt", "abcdef", 4, "abc"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.eintrag + std::string(" ") + std::to_string(f.puffer));
    EXPECT_EQ(ProfilText(pfad, "Project", f.eintrag, f.vorgabe, f.puffer), f.wert);
  }
  EXPECT_EQ(ProfilText(ordner.str() + "/lang.ini", "L", "v", "", 255), lang.substr(0, 254));
  EXPECT_EQ(ProfilText(ordner.str() + "/fehlt.ini", "L", "v", "x ", 255), "x");
  EXPECT_EQ(ProfilZahl(pfad, "Tolvaric1", "Switch1", -1), 4294967295u);
  // With 0 as the default, 4294967295 can only come from the stored -4294967297 wrapping modulo
  // 2^32.
  EXPECT_EQ(ProfilZahl(pfad, "Tolvaric1", "Input2", 0), 4294967295u);
}

// The set failure hits both calls, and each reports under its own name without reading the file,
// although it exists and holds both entries.
TEST_F(IniTest, FailedResolutionSkipsTheProfileRead) {
  ordner.Schreibe("Parameter/Program.ini", kProgramIni);
  host.log.Fail("FileNames", "Resolve", true, false);
  EXPECT_EQ(LoadIniInteger(kontext, "Machine1", "Tolvaric_NoCancelBrandChange", "Parameter\\Program.ini",
                           true, true),
            0);
  EXPECT_TRUE(Meldungen().empty());  // 0 is no "-1 missing"
  EXPECT_FALSE(LoadIniBoolean(kontext, "Project", "WithMoreTolvaric", "Parameter\\Program.ini", true, true));
  // Unlike the integer 0, a false that did not come from the text False counts as not found, so
  // the message appears here.
  EXPECT_EQ(Meldungen().size(), 1u);
  EXPECT_EQ(NimmProzeduren(), (std::vector<std::string>{"LoadIniInteger", "LoadIniBoolean"}));
}

}  // namespace
}  // namespace tolvaric
