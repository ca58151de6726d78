/*
 * Feeds settings texts to ParseSettings and compares the Settings it returns, or the SettingsError
 * it throws, with expected values. Texts are built in memory, often by appending lines to a
 * complete [Runtime] head or to kGood, so an error falls on a known line. One test passes the
 * parsed [Database] section on to DatabaseAccess, with a password file it writes under the
 * temporary directory and removes again; another calls ReadSettings on a missing path. The tests
 * share nothing but the constant kGood, so their order does not matter.
 */
#include "runtime/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvaric::runtime {
namespace {

// Several tests build on this text. It ends inside [Initial.M1] with a line break, so whatever is
// appended must open its own section. EntryPermission is 0 here because the default is 1; a key
// that was ignored would therefore show.
const char* kGood = R"(; runtime settings of a two-machine line
[Runtime]
Languages=de,en          ; texts files Texts/de.txt, Texts/en.txt
Language=de
BlockElementType=int16
Machines=M1,M2
EntryPermission=0
[Variables]
parameter<.aufloesung>=int16:1280
parameter<.maschinenbez_1>=text:M1
Ch-1.intern<.ocxname>=text:
Ch-1.param_client<.arabisch>=bool:FALSE
Ch-1.intern<.faktor>=double:-2.5e1
Ch-1.intern<.gruss>=text:"Guten Tag ; alle"   ; quoted: the ';' stays
[Initial.M1]
schalter21=-5
input=10,20, -3
)";

TEST(Settings, ReadsEveryFieldOfAGoodFile) {
  Settings s = ParseSettings(kGood, "Runtime.ini");
  // The extra parentheses keep the commas of the braced list from being taken as separators of
  // macro arguments.
  EXPECT_EQ(s.languages, (std::vector<std::string>{"de", "en"}));
  EXPECT_EQ(s.language, "de");
  EXPECT_EQ(s.block_element_type, VarTyp::Integer);
  EXPECT_EQ(s.machines, (std::vector<std::string>{"M1", "M2"}));
  EXPECT_EQ(s.entry_permission, 0);
  // A fatal check, since the lines below index the first six entries and would read past the end
  // of a shorter vector.
  ASSERT_EQ(s.variables.size(), 6u);
  EXPECT_EQ(s.variables[0],
            (std::pair<std::string, Variant>{"parameter<.aufloesung>", Variant(int16_t{1280})}));
  EXPECT_EQ(s.variables[1].second, Variant("M1"));
  EXPECT_EQ(s.variables[2].second, Variant(""));
  EXPECT_EQ(s.variables[3].second, Variant(false));
  // -2.5e1 is exactly -25 in binary floating point, so comparing for equality is sound.
  EXPECT_EQ(s.variables[4].second, Variant(-25.0));
  EXPECT_EQ(s.variables[5].second, Variant("Guten Tag ; alle"));
  const MachineInitial& m1 = s.initial.at("M1");
  EXPECT_EQ(m1.switch_words.at("schalter21"), -5);
  // The elements take the int16 type named by BlockElementType, and the blank before -3 in the
  // text is accepted. Three values give a vector of three; parsing does not pad it to 64.
  EXPECT_EQ(m1.blocks.at("input"),
            (std::vector<Variant>{Variant(int16_t{10}), Variant(int16_t{20}), Variant(int16_t{-3})}));
  // M2 is listed in Machines but has no [Initial.M2] section, so it gets no entry at all. Code
  // that looks up first values has to expect a missing machine.
  EXPECT_EQ(s.initial.count("M2"), 0u);
}

TEST(Settings, TheStartsWaitForTheFirstCycleDefaultsToTwoSecondsAndIsRead) {
  EXPECT_EQ(ParseSettings(kGood, "Runtime.ini").first_cycle_wait_ms, 2000);
  std::string text = kGood;
  // The 10 characters replaced are "[Runtime]" and its line break, so the new key lands directly
  // under the header. Changing the search text means changing this count too.
  text.replace(text.find("[Runtime]\n"), 10, "[Runtime]\nFirstCycleWait=0\n");
  // 0 is the lower end of the accepted range and must not be mistaken for an absent key, which
  // would give 2000.
  EXPECT_EQ(ParseSettings(text, "Runtime.ini").first_cycle_wait_ms, 0);
}

TEST(Settings, TheRecipeLevelDefaultsToFourAndIsRead) {
  EXPECT_EQ(ParseSettings(kGood, "Runtime.ini").recipe_level, 4);
  EXPECT_EQ(ParseSettings(std::string(kGood) + "[Recipes]\nLevel=2\n", "Runtime.ini").recipe_level, 2);
}

TEST(Settings, SectionAndKeyNamesIgnoreLetterCaseAndEntryPermissionDefaultsToOne) {
  // Besides the letter case of names, this covers a "machines=" without a value: it yields an
  // empty list and no error, whereas an empty Host in [Database] is refused.
  Settings s =
      ParseSettings("[runtime]\nlanguages=en\nLANGUAGE=en\nblockelementtype=Double\nmachines=\n", "x.ini");
  EXPECT_TRUE(s.machines.empty());
  EXPECT_EQ(s.block_element_type, VarTyp::Double);
  EXPECT_EQ(s.entry_permission, 1);
  EXPECT_FALSE(s.screen.kiosk);
  const std::string head = "[Runtime]\nLanguages=en\nLanguage=en\nBlockElementType=double\nMachines=\n";
  EXPECT_TRUE(ParseSettings(head + "[screen]\nkiosk=TRUE\n", "x.ini").screen.kiosk);
  EXPECT_FALSE(ParseSettings(head + "[Screen]\nKiosk=false\n", "x.ini").screen.kiosk);
  EXPECT_EQ(s.screen.level_without_login, 1);  // the lowest operator level
  // 0 and 5 are the two ends of the accepted range; the table of broken files below tries -1 and
  // 6.
  EXPECT_EQ(ParseSettings(head + "[Screen]\nLevelWithoutLogin=0\n", "x.ini").screen.level_without_login, 0);
  EXPECT_EQ(ParseSettings(head + "[Screen]\nlevelwithoutlogin=5\n", "x.ini").screen.level_without_login, 5);
}

// Each broken or incomplete file names the file, the line and the field.
TEST(Settings, BrokenOrIncompleteFilesNameFileLineAndField) {
  const std::string head = "[Runtime]\nLanguages=de\nLanguage=de\nBlockElementType=double\nMachines=M1\n";
  struct Case {
    std::string text;
    int line;
    // Key names appear as the file spells them, so "host" after "Host" is reported as "[Database]
    // host". A line that cannot be split into key and value, or a header without its bracket, is
    // named by its own text.
    std::string field;
    std::string problem;  // part of the message
  } cases[] = {
      {"[Runtime]\nLanguages=de\nLanguage=de\nMachines=M1\n", 1, "[Runtime] BlockElementType", "missing"},
      {"[Variables]\n", 2, "[Runtime]", "section missing"},
      {head + "EntryPermission=yes\n", 6, "[Runtime] EntryPermission", "16-bit"},
      {head + "ActualOffset=64\n", 6, "[Runtime] ActualOffset", "0 to 63"},
      {head + "ErrorLogSize=8\n", 6, "[Runtime] ErrorLogSize", "kilobytes from 16 to 1048576"},
      {head + "ErrorLogFiles=0\n", 6, "[Runtime] ErrorLogFiles", "from 1 to 100"},
      {head + "FirstCycleWait=60001\n", 6, "[Runtime] FirstCycleWait", "milliseconds from 0 to 60000"},
      {"[Runtime]\nLanguages=de\nLanguage=fr\nBlockElementType=double\nMachines=M1\n", 3,
       "[Runtime] Language", "not one of Languages"},
      {"[Runtime]\nLanguages=de\nLanguage=de\nBlockElementType=float\nMachines=M1\n", 4,
       "[Runtime] BlockElementType", "int16, int32 or double"},
      {"[Runtime]\nLanguages=de\nLanguage=de\nBlockElementType=double\nMachines=M1,../x\n", 5,
       "[Runtime] Machines", "no machine designation"},
      {head + "Colour=blue\n", 6, "[Runtime] Colour", "unknown key"},
      {head + "Machines=M2\n", 6, "[Runtime] Machines", "twice"},
      {head + "[Extra]\n", 6, "[Extra]", "unknown section"},
      {head + "[Variables]\nparameter<.aufloesung>=int16:99999\n", 7, "[Variables] parameter<.aufloesung>",
       "-32768 to 32767"},
      {head + "[Variables]\nparameter<.a>=int16:1\nparameter<.a>=int16:2\n", 8, "[Variables] parameter<.a>",
       "twice"},
      {head + "[Variables]\nparameter<.a>=1280\n", 7, "[Variables] parameter<.a>", "type:value"},
      {head + "[Variables]\nparameter<.a>=float:1\n", 7, "[Variables] parameter<.a>", "unknown type"},
      {head + "[Variables]\nparameter<.a>=bool:maybe\n", 7, "[Variables] parameter<.a>", "true or false"},
      {head + "[Variables]\nparameter<.a>=double:1.5x\n", 7, "[Variables] parameter<.a>", "no"},
      {head + "[Variables]\nparameter<.a>=text:\"open\n", 7, "[Variables] parameter<.a>", "closing"},
      {head + "[Variables]\nCh1.M1_T_kx<.mM1_kx_aender>=int16:0\n", 7,
       "[Variables] Ch1.M1_T_kx<.mM1_kx_aender>", "controller variable"},
      {head + "[Variables]\njust a line\n", 7, "just a line", "key=value"},
      {head + "[Initial.M3]\nschalter1=1\n", 6, "[Initial.M3]", "not listed"},
      {head + "[Initial.M1]\ninput=1,2,x\n", 7, "[Initial.M1] input", "value 3 'x' is no number"},
      {head + "[Initial.M1]\ninput=1,,2\n", 7, "[Initial.M1] input", "value 2 is empty"},
      {head + "[Initial.M1]\nschalter3=1\n", 7, "[Initial.M1] schalter3", "unknown key"},
      {head + "[Initial.M1]\nschalter1=4294967296\n", 7, "[Initial.M1] schalter1", "32-bit"},
      {"Languages=de\n", 1, "Languages", "before the first section"},
      {head + "[Variables\n", 6, "[Variables", "without ']'"},
      {head + "[Database]\nHost=db\nDatabase=plant\nUser=p1\nPassword=secret\n", 10, "[Database] Password",
       "never kept in Runtime.ini"},
      {head + "[Database]\nHost=db\nDatabase=plant\n", 6, "[Database] User", "key missing"},
      {head + "[Database]\nHost=db\nPort=70000\n", 8, "[Database] Port", "1 to 65535"},
      {head + "[Database]\nSslMode=maybe\n", 7, "[Database] SslMode", "verify-full"},
      {head + "[Database]\nHost=\n", 7, "[Database] Host", "a value is needed"},
      {head + "[Database]\nHost=a\nhost=b\n", 8, "[Database] host", "twice"},
      {head + "[Screen]\nKiosk=yes\n", 7, "[Screen] Kiosk", "true or false"},
      {head + "[Screen]\nLevelWithoutLogin=6\n", 7, "[Screen] LevelWithoutLogin", "level from 0 to 5"},
      {head + "[Screen]\nLevelWithoutLogin=-1\n", 7, "[Screen] LevelWithoutLogin", "level from 0 to 5"},
      {head + "[Recipes]\nLevel=-1\n", 7, "[Recipes] Level", "access level from 0"},
      {head + "[Recipes]\nLevel=4\nlevel=5\n", 8, "[Recipes] level", "twice"},
      {head + "[Recipes]\nSaveLevel=4\n", 7, "[Recipes] SaveLevel", "unknown key"},
  };
  for (const Case& c : cases) {
    // Adds the text of the current case to failure messages, since all cases share the same
    // checks.
    SCOPED_TRACE(c.text);
    try {
      ParseSettings(c.text, "/p/Runtime.ini");
      // Not fatal, so a text that parses without an error is recorded and the remaining cases
      // still run.
      ADD_FAILURE() << "no error";
    } catch (const SettingsError& e) {
      EXPECT_EQ(e.file(), "/p/Runtime.ini");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.field(), c.field);
      EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
      // Searching backwards from position 0 can match at the start alone, so this tests for a
      // prefix. For the unknown key Colour it is "/p/Runtime.ini:6: [Runtime] Colour: ".
      EXPECT_EQ(
          std::string(e.what()).rfind("/p/Runtime.ini:" + std::to_string(c.line) + ": " + c.field + ": ", 0),
          0u)
          << e.what();
    }
  }
}

TEST(Settings, DatabaseNamesTheServerAndAFileHoldingThePassword) {
  const std::string head = "[Runtime]\nLanguages=de\nLanguage=de\nBlockElementType=double\nMachines=M1\n";
  Settings none = ParseSettings(head, "Runtime.ini");
  EXPECT_FALSE(none.database.configured());
  Settings s = ParseSettings(head +
                                 "[Database]\nHost=db.plant\nPort=6543\nDatabase=plant\nUser=panel_7\n"
                                 "PasswordFile=secrets/db\nSslMode=verify-full\nSslRootCert=/etc/ca.pem\n",
                             "Runtime.ini");
  // Stops here if the section was not recognised, before the directory is created.
  ASSERT_TRUE(s.database.configured());
  std::string project = ::testing::TempDir() + "settings-db";
  std::filesystem::create_directories(project + "/secrets");
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before DatabaseAccess reads it. The blank inside "pa ss" has to survive, and the second
  // line must not become part of the password.
  std::ofstream(project + "/secrets/db") << "pa ss\nignored\n";
  PostgresZugang z = DatabaseAccess(s.database, project);
  // The name carries user, host, port and database, but not the password.
  EXPECT_EQ(z.Name(), "postgresql://panel_7@db.plant:6543/plant");
  EXPECT_EQ(z.passwort, "pa ss");
  EXPECT_EQ(z.sslmode, "verify-full");
  EXPECT_EQ(z.sslrootcert, "/etc/ca.pem");
  // Without a password file libpq finds the password; a file named but missing is an error.
  s.database.password_file.clear();
  // The password must be absent here, not an empty text, so that the two cases stay
  // distinguishable.
  EXPECT_EQ(DatabaseAccess(s.database, project).passwort, std::nullopt);
  s.database.password_file = "secrets/missing";
  EXPECT_THROW(DatabaseAccess(s.database, project), std::runtime_error);
  std::filesystem::remove_all(project);
}

TEST(Settings, IntegerBlocksRefuseFractionsAndValuesOutOfRange) {
  const std::string head =
      "[Runtime]\nLanguages=de\nLanguage=de\nBlockElementType=int16\nMachines=M1\n[Initial.M1]\n";
  // With int16 elements, 20.5 has a fraction and 40000 exceeds the maximum of 32767; the values
  // are refused, not rounded or cut to fit.
  for (const char* line : {"input=20.5", "output2=40000"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(ParseSettings(head + line + "\n", "R.ini"), SettingsError);
  }
  std::string many = "input=";
  // Builds "input=0,1,...,64": 65 values, one more than kBlockLength. All of them fit int16, so it
  // is their number that must cause the error.
  for (int i = 0; i < 65; ++i) many += (i ? "," : "") + std::to_string(i);
  EXPECT_THROW(ParseSettings(head + many + "\n", "R.ini"), SettingsError);
}

// A file that cannot be found is reported with the same exception type as a broken one, carrying
// the path as it was passed in, so callers can handle both in one place.
TEST(Settings, AMissingFileIsAnError) {
  try {
    ReadSettings("/nonexistent/Runtime.ini");
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_EQ(e.file(), "/nonexistent/Runtime.ini");
  }
}

}  // namespace
}  // namespace tolvaric::runtime
