/*
 * Exercises the preset command-line tool in-process: each test passes an argument list to
 * RunPresetTool and checks the exit code, the text on both streams and the rows left in an SQLite
 * file. CSV input is mostly written into a fresh temporary directory, while table contents are
 * read straight through SQLite, so a mistake in the tool's export cannot hide one in its import.
 * The tests share the current database path and the two output streams through the fixture. A test
 * normally runs "create" first, and pointing the path at another file redirects later reads as
 * well. Exit code 0 means done, 1 means the work was refused or failed, 2 means the command line
 * was wrong.
 */
#include "tools/PresetTool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "presets/DatenbankSchema.h"
#include "tools/Csv.h"

namespace tolvaric::tools {
namespace {

namespace fs = std::filesystem;

class PresetToolTest : public ::testing::Test {
 protected:
  // Only sets the path of the database and does not create the file. Tests run "create"
  // themselves, and that command fails if the file already exists.
  void SetUp() override {
    std::string vorlage = ::testing::TempDir() + "presettool-XXXXXX";
    // mkdtemp overwrites the six trailing X characters in place, so it needs the string's own
    // writable buffer. The finished name is read back from vorlage afterwards.
    ASSERT_NE(mkdtemp(vorlage.data()), nullptr);
    dir = vorlage;
    db = dir + "/Tolvaric.mdb";
  }
  // Removes the whole directory, so extra databases and CSV files a test puts under dir need no
  // cleanup of their own.
  void TearDown() override { fs::remove_all(dir); }

  // Writes inhalt byte for byte under dir and returns the full path. An existing file of the same
  // name is truncated, which lets the table-driven tests reuse one name for every case.
  std::string Datei(const std::string& name, const std::string& inhalt) {
    std::string pfad = dir + "/" + name;
    // Binary mode keeps "\r\n" and bytes that are not UTF-8 as given. The stream is a temporary,
    // so it is flushed and closed at the end of this statement, before the tool opens the file.
    std::ofstream(pfad, std::ios::binary) << inhalt;
    return pfad;
  }
  std::string Lies(const std::string& pfad) {
    std::ifstream in(pfad, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Runs one command. Both streams are emptied first, so out and err hold the text of the latest
  // run only; a test that needs earlier output must copy it before the next call.
  int Lauf(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return RunPresetTool(args, out, err);
  }
  // Rows as text, columns joined by "|", NULL as "NULL".
  std::vector<std::string> Zeilen(const std::string& sql = "SELECT * FROM PRESET_DEFS ORDER BY rowid") {
    sqlite3* h = nullptr;
    // Opening read-only without the create flag makes a missing database fail here instead of
    // appearing as an empty file. ASSERT_EQ cannot be used in a function that returns a value, so
    // a failure is recorded and the code runs on.
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    std::vector<std::string> zeilen;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string z;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) z += "|";
        const unsigned char* t = sqlite3_column_text(s, i);
        // For SQL NULL sqlite3_column_text returns a null pointer, which must not be appended to a
        // std::string, so the type decides first. Empty text adds nothing: a row 'M,2', '' starts
        // with "M,2||".
        z += sqlite3_column_type(s, i) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(t);
      }
      zeilen.push_back(z);
    }
    // The statement must be finalized before the close, because sqlite3_close refuses to close a
    // connection that still has open statements.
    sqlite3_finalize(s);
    sqlite3_close(h);
    return zeilen;
  }

  // Zeilen always reads the file named by db. Tests that work with a second database assign its
  // path here and must fetch the rows of the first one beforehand.
  std::string dir, db;
  std::ostringstream out, err;
};

// Header with all eight columns in the order in which export writes them, so it serves both as
// input and as expected output. It is a plain char pointer and has to be wrapped in std::string
// before a literal can be added with "+".
const char* kKopf = "machine_type,var_name,offset_or_bitno,Pass,abs_min,abs_max,Min,Max\r\n";

// The three records cover quotes that are not needed, a missing Pass, limits such as 1e+20, the
// lowest 16-bit value and a comma inside a field. Export drops the needless quotes of the first
// record but keeps them on "M,2" and on the empty text, since an unquoted empty field means NULL.
TEST_F(PresetToolTest, CreateImportExportRoundTrip) {
  ASSERT_EQ(Lauf({"create", db}), 0) << err.str();
  std::string csv = std::string(kKopf) +
                    "M1,\"Ch1.M1_T_kx<.mM1_kx_schalter1>\",0,3,0,1,0,1\r\n"
                    "M1,Ch1.M1_T_kx<.mM1_kx_input1>,5,,-100.5,1e+20,0.1,100\r\n"
                    "\"M,2\",\"\",-32768,5,,,,\r\n";
  std::string quelle = Datei("defs.csv", csv);
  ASSERT_EQ(Lauf({"import", db, quelle}), 0) << err.str();
  EXPECT_EQ(out.str(), "3 definitions imported into " + db + " (0 replaced)\n");
  // SQLite renders the limits as floating-point text here, so the CSV's 0 reads as "0.0" and 1e+20
  // as "1.0e+20". Export has its own number format and gives 0 and 1e+20 back.
  EXPECT_EQ(Zeilen(), (std::vector<std::string>{
                          "M1|Ch1.M1_T_kx<.mM1_kx_schalter1>|0|3|0.0|1.0|0.0|1.0",
                          "M1|Ch1.M1_T_kx<.mM1_kx_input1>|5|NULL|-100.5|1.0e+20|0.1|100.0",
                          "M,2||-32768|5|NULL|NULL|NULL|NULL",
                      }));
  EXPECT_EQ(Zeilen("SELECT typeof(var_name) FROM PRESET_DEFS WHERE rowid = 3"),
            std::vector<std::string>{"text"})
      << "a quoted empty field is the empty text, not NULL";

  ASSERT_EQ(Lauf({"export", db}), 0) << err.str();
  std::string exportiert = out.str();
  EXPECT_EQ(exportiert, std::string(kKopf) +
                            "M1,Ch1.M1_T_kx<.mM1_kx_schalter1>,0,3,0,1,0,1\r\n"
                            "M1,Ch1.M1_T_kx<.mM1_kx_input1>,5,,-100.5,1e+20,0.1,100\r\n"
                            "\"M,2\",\"\",-32768,5,,,,\r\n");
  // Export to a file, import it into a second database: the same rows.
  std::string datei = dir + "/out.csv";
  ASSERT_EQ(Lauf({"export", db, datei}), 0) << err.str();
  EXPECT_EQ(Lies(datei), exportiert);
  // Taken while db still names the first database; after the next line Zeilen reads the second
  // one.
  auto vorher = Zeilen();
  db = dir + "/zweite.mdb";
  ASSERT_EQ(Lauf({"create", db}), 0);
  ASSERT_EQ(Lauf({"import", db, datei}), 0) << err.str();
  EXPECT_EQ(Zeilen(), vorher);
}

// The control's loads read a machine type's rows through this index: a new database has it, and an
// import gives it to a database made before it existed.
TEST_F(PresetToolTest, CreateAndImportGiveTheMachineTypeIndex) {
  const std::string frage = "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'PRESET_DEFS'";
  // Compared with the statement text SQLite keeps in sqlite_master, so renaming the index or
  // changing its column fails this test.
  const std::vector<std::string> index{"CREATE INDEX PRESET_DEFS_machine_type ON PRESET_DEFS (machine_type)"};
  ASSERT_EQ(Lauf({"create", db}), 0) << err.str();
  EXPECT_EQ(Zeilen(frage), index);

  db = dir + "/alt.mdb";
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  // The schema constant alone creates the table without the index, which the empty result below
  // confirms. This stands for a database from before the index, and the import that follows has to
  // add it.
  ASSERT_EQ(sqlite3_exec(h, kPresetDefsSchema, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
  EXPECT_TRUE(Zeilen(frage).empty());
  ASSERT_EQ(Lauf({"import", "--append", db, Datei("a.csv", std::string(kKopf) + "M1,a,1,1,0,9,0,9\r\n")}), 0)
      << err.str();
  EXPECT_EQ(Zeilen(frage), index);
}

// Follows the row count through three imports: two rows, then one appended, then a plain import
// that replaces all three and says so. The "replaced" part of the message is absent with --append.
// Header names match in any letter case, columns that are left out become NULL, and lines may end
// in "\n" alone.
TEST_F(PresetToolTest, ImportReplacesOrAppendsAndTakesColumnsInAnyOrder) {
  ASSERT_EQ(Lauf({"create", db}), 0);
  ASSERT_EQ(
      Lauf({"import", db, Datei("a.csv", std::string(kKopf) + "M1,a,1,1,0,9,0,9\r\nM1,b,2,1,0,9,0,9\r\n")}),
      0);
  // The header puts var_name first, so the record "c,M2" must be stored as machine type M2 with
  // name c, not the other way round.
  ASSERT_EQ(Lauf({"import", "--append", db, Datei("b.csv", "VAR_NAME,Machine_Type\r\nc,M2\r\n")}), 0)
      << err.str();
  EXPECT_EQ(out.str(), "1 definitions imported into " + db + "\n");
  EXPECT_EQ(Zeilen("SELECT machine_type, var_name, Pass FROM PRESET_DEFS ORDER BY rowid"),
            (std::vector<std::string>{"M1|a|1", "M1|b|1", "M2|c|NULL"}));
  ASSERT_EQ(Lauf({"import", db, Datei("c.csv", "machine_type,var_name\nM3,d\n")}), 0) << err.str();
  EXPECT_EQ(out.str(), "1 definitions imported into " + db + " (3 replaced)\n");
  EXPECT_EQ(Zeilen("SELECT machine_type, var_name FROM PRESET_DEFS"), std::vector<std::string>{"M3|d"});
}

TEST_F(PresetToolTest, BadCsvIsRefusedWithLineAndFieldAndChangesNothing) {
  ASSERT_EQ(Lauf({"create", db}), 0);
  // Gives the table one row, so that a refused import which had already deleted the old rows would
  // be noticed.
  ASSERT_EQ(Lauf({"import", db, Datei("ok.csv", std::string(kKopf) + "M1,a,1,1,0,9,0,9\r\n")}), 0);
  struct Fall {
    const char* name;
    std::string csv;
    std::string meldung;
  } faelle[] = {
      {"unknown column", "machine_type,var_name,colour\r\nM1,x,red\r\n",
       "line 1, field 3: unknown column 'colour'"},
      {"column twice", "machine_type,var_name,Var_Name\r\n", "line 1, field 3: column var_name named twice"},
      {"no var_name", "machine_type,Pass\r\nM1,1\r\n", "line 1, field 1: the header has no column var_name"},
      {"no header", "", "line 1, field 1: no header row"},
      {"too few fields", std::string(kKopf) + "M1,x,1,1,0,9,0,9\r\nM1,y,2\r\n",
       "line 3, field 4: 3 fields, but the header names 8 columns"},
      {"text in an integer column", std::string(kKopf) + "M1,x,one,1,0,9,0,9\r\n",
       "line 2, field 3: column offset_or_bitno: 'one' is no whole number"},
      {"fraction in an integer column", std::string(kKopf) + "M1,x,1.5,1,0,9,0,9\r\n",
       "line 2, field 3: column offset_or_bitno: '1.5' is no whole number"},
      {"16-bit range", std::string(kKopf) + "M1,x,40000,1,0,9,0,9\r\n",
       "line 2, field 3: column offset_or_bitno: 40000 is outside -32768..32767"},
      {"Pass range", std::string(kKopf) + "M1,x,1,-32769,0,9,0,9\r\n",
       "line 2, field 4: column Pass: -32769 is outside"},
      {"decimal comma", std::string(kKopf) + "M1,x,1,1,\"0,5\",9,0,9\r\n",
       "line 2, field 5: column abs_min: '0,5' is no number"},
      {"infinity", std::string(kKopf) + "M1,x,1,1,0,inf,0,9\r\n",
       "line 2, field 6: column abs_max: 'inf' is no number"},
      {"broken quoting", std::string(kKopf) + "M1,x\"y,1,1,0,9,0,9\r\n",
       "line 2, field 2: quote inside an unquoted field"},
      {"access level above 5", std::string(kKopf) + "M1,x,1,6,0,9,0,9\r\n",
       "line 2, field 4: column Pass: 6 is no access level (0 to 5)"},
      {"negative access level", std::string(kKopf) + "M1,x,1,-1,0,9,0,9\r\n",
       "line 2, field 4: column Pass: -1 is no access level (0 to 5)"},
      {"Min above Max", std::string(kKopf) + "M1,x,1,1,0,9,5,4\r\n",
       "line 2, field 8: column Max: 4 is below Min 5; a definition needs abs_min <= Min <= Max <= abs_max"},
      {"Min below abs_min", std::string(kKopf) + "M1,x,1,1,0,9,-1,9\r\n",
       "line 2, field 7: column Min: -1 is below abs_min 0"},
      {"Max above abs_max, Min empty", std::string(kKopf) + "M1,x,1,1,0,9,,10\r\n",
       "line 2, field 6: column abs_max: 9 is below Max 10"},
      {"limits in another column order", "Max,abs_max,machine_type,var_name\r\n10,9,M1,x\r\n",
       "line 2, field 2: column abs_max: 9 is below Max 10"},
      {"semicolons", "machine_type;var_name;offset_or_bitno\r\nM1;x;1\r\n",
       "line 1, field 1: unknown column 'machine_type;var_name;offset_or_bitno' (PRESET_DEFS has "
       "machine_type, "
       "var_name, offset_or_bitno, Pass, abs_min, abs_max, Min, Max); is the file ';'-separated? Fields are "
       "separated by ','"},
      {"quoted line break counts", std::string(kKopf) + "M1,\"x\ny\",1,1,0,9,0,9\r\nM1,z,1,1,0,9,0,Max\r\n",
       "line 4, field 8: column Max: 'Max' is no number"},
  };
  // Read once for all cases, because none of them may change the table.
  auto vorher = Zeilen();
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    std::string pfad = Datei("bad.csv", f.csv);
    EXPECT_EQ(Lauf({"import", db, pfad}), 1);
    EXPECT_NE(err.str().find(pfad + ", " + f.meldung), std::string::npos) << err.str();
    // The position alone is not enough: the message must also tell the user that the database was
    // left as it was.
    EXPECT_NE(err.str().find("nothing imported"), std::string::npos) << err.str();
    EXPECT_EQ(Zeilen(), vorher);
  }
}

TEST_F(PresetToolTest, CsvTextIsUtf8AndWindows1252IsConvertedOnlyWhenAsked) {
  ASSERT_EQ(Lauf({"create", db}), 0);
  ASSERT_EQ(Lauf({"import", db, Datei("ok.csv", std::string(kKopf) + "M1,a,1,1,0,9,0,9\r\n")}), 0);
  const std::string kopf = "machine_type,var_name,Min\r\n";
  // UTF-8 byte sequences spelled out, so the expected text does not depend on the encoding in
  // which the compiler reads this source.
  const std::string duese = "D\xC3\xBCse", waerme = "W\xC3\xA4rme \xE2\x82\xAC";  // "Düse", "Wärme €"
  // The refusals include bytes that look like UTF-8 but are not valid: C0 AF is a two-byte form of
  // U+002F, which fits in one byte, and ED A0 80 would be the surrogate U+D800. In the accepted
  // Windows-1252 case the single byte 0x80 must become the three bytes of the euro sign.
  struct Fall {
    const char* was;
    std::vector<std::string> optionen;
    std::string csv;
    std::string gespeichert;  // machine_type,var_name as stored (and exported); empty: refused
    std::string meldung;
  } faelle[] = {
      {"UTF-8", {}, kopf + duese + "," + waerme + ",1\r\n", duese + "," + waerme, ""},
      {"UTF-8 with byte order mark", {}, "\xEF\xBB\xBF" + kopf + duese + ",x,1\r\n", duese + ",x", ""},
      {"UTF-8 named", {"--encoding", "UTF-8"}, kopf + duese + ",x,1\r\n", duese + ",x", ""},
      {"Windows-1252 converted",
       {"--encoding", "windows-1252"},
       kopf + "D\xFCse,W\xE4rme \x80,1\r\n",
       duese + "," + waerme,
       ""},
      {"Windows-1252 without the option",
       {},
       kopf + "M1,ok,1\r\nD\xFCse,x,1\r\n",
       "",
       "line 3, field 1: not valid UTF-8"},
      {"broken UTF-8 in a later field",
       {},
       kopf + "M1,\"a\xC3\",1\r\n",
       "",
       "line 2, field 2: not valid UTF-8"},
      {"overlong UTF-8", {}, kopf + "M1,\xC0\xAF,1\r\n", "", "line 2, field 2: not valid UTF-8"},
      {"surrogate in UTF-8", {}, kopf + "M1,\xED\xA0\x80,1\r\n", "", "line 2, field 2: not valid UTF-8"},
      {"byte that Windows-1252 leaves undefined",
       {"--encoding", "windows-1252"},
       kopf + "M1,a\x81,1\r\n",
       "",
       "line 2, field 2: byte 0x81 is no Windows-1252 character"},
      {"UTF-8 file declared as Windows-1252",
       {"--encoding", "windows-1252"},
       "\xEF\xBB\xBF" + kopf + duese + ",x,1\r\n",
       "",
       "line 1, field 1: the file starts with a UTF-8 byte order mark"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    // Read again for every case, since an accepted case replaces the table and a later refusal has
    // to leave those newer rows in place.
    auto vorher = Zeilen();
    std::string pfad = Datei("text.csv", f.csv);
    std::vector<std::string> args = {"import"};
    // Options go between the command and the two paths.
    args.insert(args.end(), f.optionen.begin(), f.optionen.end());
    args.insert(args.end(), {db, pfad});
    int ergebnis = Lauf(args);
    if (f.gespeichert.empty()) {
      EXPECT_EQ(ergebnis, 1);
      EXPECT_NE(err.str().find(pfad + ", " + f.meldung), std::string::npos) << err.str();
      EXPECT_NE(err.str().find("nothing imported"), std::string::npos) << err.str();
      EXPECT_EQ(Zeilen(), vorher);
      continue;
    }
    EXPECT_EQ(ergebnis, 0) << err.str();
    // Comparing with exactly one row also shows that the plain import removed the row of the case
    // before.
    EXPECT_EQ(Zeilen("SELECT machine_type || ',' || var_name FROM PRESET_DEFS"),
              std::vector<std::string>{f.gespeichert});
    // Export writes the same UTF-8 text, without a byte order mark.
    ASSERT_EQ(Lauf({"export", db}), 0) << err.str();
    // The import named only machine_type, var_name and Min, so the other five columns are NULL and
    // come out as empty fields: four before the 1 and one after it.
    EXPECT_EQ(out.str(), "machine_type,var_name,offset_or_bitno,Pass,abs_min,abs_max,Min,Max\r\n" +
                             f.gespeichert + ",,,,,1,\r\n");
  }
  // An unknown encoding name counts as a wrong command line, hence 2 and the usage text, unlike
  // the 1 for a file whose bytes do not fit the declared encoding.
  EXPECT_EQ(Lauf({"import", "--encoding", "latin-9", db, Datei("x.csv", kopf)}), 2);
  EXPECT_NE(err.str().find("usage:"), std::string::npos);
}

// Files as spreadsheets save them (tools/testdata): a German locale writes ';' between fields, decimal
// commas and, as "CSV" without more, Windows-1252. They are read as declared on the command line; a file
// refused under another declaration is told, in its one refusal, every option it needs; the header is
// checked before any row; a refusal changes nothing.
TEST_F(PresetToolTest, SpreadsheetFilesAreReadAsDeclaredAndARefusalNamesTheOptionsTheyNeed) {
  ASSERT_EQ(Lauf({"create", db}), 0);
  ASSERT_EQ(Lauf({"import", db, Datei("ok.csv", std::string(kKopf) + "M1,a,1,1,0,9,0,9\r\n")}), 0);
  const std::string kGerman = "spreadsheet-de-windows-1252.csv";
  // Rows as export writes them, with ',' between fields and '.' in numbers, so the ';' inside the
  // second name needs no quotes. The last literal is split after \x9C because the following "be"
  // would otherwise be read as further hex digits of the escape.
  const std::vector<std::string> kGermanRows = {"D\xC3\x9CSE,Zone 1 Soll,0,2,0,400,0.5,250.5",
                                                "D\xC3\x9CSE,\xC3\x96ltemperatur; vorn,1,3,-10,150.25,-5,120",
                                                "D\xC3\x9CSE,\xC3\x9C"
                                                "berlastschutz,3,,,,,"};
  const std::vector<std::string> kDe = {"--separator", ";", "--decimal-comma", "--encoding", "windows-1252"};
  // An empty gespeichert marks a case that must be refused. Some cases run the same file with the
  // same options twice, to check two separate parts of one message.
  struct Fall {
    const char* was;
    std::string datei;
    std::vector<std::string> optionen;
    std::vector<std::string> gespeichert;  // exported rows after the import; empty: refused
    std::string meldung;                   // the refusal (or a part of it)
    // Used, for example, to check that the hint does not name --separator again once it was given,
    // and that a header error is not mixed with errors from later rows. Empty means nothing is
    // checked.
    std::string ohne;                      // not in the refusal
  } faelle[] = {
      {"German spreadsheet, declared", kGerman, kDe, kGermanRows, "", ""},
      {"the same saved as UTF-8 with a byte order mark",
       "spreadsheet-de-utf-8.csv",
       {"--separator", ";", "--decimal-comma"},
       kGermanRows,
       "",
       ""},
      {"German spreadsheet, nothing declared: one refusal names every option",
       kGerman,
       {},
       {},
       "line 1, field 1: unknown column 'machine_type;var_name;offset_or_bitno;Pass;abs_min;abs_max;Min;Max'",
       ""},
      {"the same refusal's hint",
       kGerman,
       {},
       {},
       "import it with --separator ';' --decimal-comma --encoding windows-1252; nothing imported",
       ""},
      {"separator declared: the encoding and the decimal comma are named",
       kGerman,
       {"--separator", ";"},
       {},
       "line 2, field 1: not valid UTF-8",
       "--separator"},
      {"separator declared: the options still needed",
       kGerman,
       {"--separator", ";"},
       {},
       "; the file looks written with decimal commas, Windows-1252 text: import it with --decimal-comma "
       "--encoding windows-1252",
       ""},
      {"decimal comma not declared",
       kGerman,
       {"--separator", ";", "--encoding", "windows-1252"},
       {},
       "line 2, field 7: column Min: '0,5' is no number (write it like 12.5 or -3); the file looks written "
       "with decimal commas: import it with --decimal-comma",
       ""},
      {"a '.' in a decimal-comma number may be a thousands separator",
       "spreadsheet-de-thousands.csv",
       {"--separator", ";", "--decimal-comma"},
       {},
       "line 2, field 8: column Max: '1.250,5' holds a '.', but the file's decimal mark is ','",
       "looks written"},
      {"the header is checked before any row",
       "spreadsheet-de-german-header.csv",
       kDe,
       {},
       "line 1, field 1: unknown column 'Maschinentyp' (PRESET_DEFS has",
       "line 3"},
      {"tab-separated, declared",
       "tab-separated.csv",
       {"--separator", "tab"},
       {"PRS40,\"Kraft, oben\",,,,,0.5,12.25"},
       "",
       ""},
      {"tab-separated, not declared",
       "tab-separated.csv",
       {},
       {},
       "is the file '\\t'-separated? Fields are separated by ','; the file looks written with tab between "
       "fields: import it with --separator tab",
       ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    auto vorher = Zeilen();
    // These files are read from the test data directory, which the macro must supply as a string;
    // they are not copied into dir.
    std::string pfad = std::string(TOLVARIC_TOOLS_TESTDATA) + "/" + f.datei;
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), f.optionen.begin(), f.optionen.end());
    args.insert(args.end(), {db, pfad});
    int ergebnis = Lauf(args);
    if (f.gespeichert.empty()) {
      EXPECT_EQ(ergebnis, 1);
      // Path and message are looked up separately, because meldung may come from the middle or the
      // end of the refusal rather than right after the path.
      EXPECT_NE(err.str().find(pfad + ", "), std::string::npos) << err.str();
      EXPECT_NE(err.str().find(f.meldung), std::string::npos) << err.str();
      // The guard is needed: searching for an empty string finds it at position 0, so the check
      // below would fail for every case without a forbidden text.
      if (!f.ohne.empty()) {
        EXPECT_EQ(err.str().find(f.ohne), std::string::npos) << err.str();
      }
      EXPECT_NE(err.str().find("nothing imported"), std::string::npos) << err.str();
      EXPECT_EQ(Zeilen(), vorher);
      continue;
    }
    ASSERT_EQ(ergebnis, 0) << err.str();
    ASSERT_EQ(Lauf({"export", db}), 0) << err.str();
    // The exported header is always the full one, even for an input file that names fewer columns.
    std::string erwartet = kKopf;
    for (const std::string& zeile : f.gespeichert) erwartet += zeile + "\r\n";
    EXPECT_EQ(out.str(), erwartet);
  }
  // A decimal comma between ',' separators is a quoted field.
  ASSERT_EQ(Lauf({"import", "--decimal-comma", db,
                  Datei("komma.csv", "machine_type,var_name,Min,Max\r\nM1,x,\"0,5\",\"7,25\"\r\n")}),
            0)
      << err.str();
  EXPECT_EQ(Zeilen("SELECT Min || ' ' || Max FROM PRESET_DEFS"), std::vector<std::string>{"0.5 7.25"});
  // A letter, two characters and an empty value are all rejected. x.csv does not exist in this
  // test, and a missing CSV file gives 1, so the 2 shows that the option is judged before the file
  // is opened.
  for (const char* falsch : {"x", ";;", ""}) {
    EXPECT_EQ(Lauf({"import", "--separator", falsch, db, dir + "/x.csv"}), 2) << falsch;
    EXPECT_NE(err.str().find("unknown separator"), std::string::npos) << err.str();
  }
}

TEST_F(PresetToolTest, ExportRefusesTextThatIsNotUtf8) {
  // A table written by another program with Windows-1252 bytes in it.
  ASSERT_EQ(Lauf({"create", db}), 0);
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  // The bytes 44 FC 73 65 are "Düse" in Windows-1252. Casting a blob to TEXT stores them without
  // any check, which puts invalid UTF-8 into a text column without going through the tool's
  // import.
  ASSERT_EQ(sqlite3_exec(h,
                         "INSERT INTO PRESET_DEFS (machine_type, var_name) VALUES ('M1', 'a'), "
                         "(CAST(x'44FC7365' AS TEXT), 'b')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  EXPECT_EQ(Lauf({"export", db}), 1);
  EXPECT_NE(err.str().find("row 2, column machine_type"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("not valid UTF-8"), std::string::npos) << err.str();
  // Row 1 is valid, so an export that wrote rows as it went would have left the header and that
  // row here. The refusal has to come before any output.
  EXPECT_EQ(out.str(), "");
}

// The imported rows get rowids 1 to 3, and the second has type "m1". The list for "M1" must
// therefore show rowids 1 and 3, which proves that the comparison respects letter case.
TEST_F(PresetToolTest, ListShowsOneMachineTypeExactly) {
  ASSERT_EQ(Lauf({"create", db}), 0);
  ASSERT_EQ(
      Lauf({"import", db,
            Datei("a.csv", std::string(kKopf) + "M1,Ch1.M1_T_kx<.mM1_kx_schalter1>,0,3,0,1,0,1\r\n"
                                                "m1,other,1,1,0,1,0,1\r\n"
                                                "M1,Ch1.M1_T_kx<.mM1_kx_input1>,5,,-5,100,0.5,10\r\n")}),
      0);
  ASSERT_EQ(Lauf({"list", db, "M1"}), 0) << err.str();
  // Each column is padded to its widest cell or heading plus two spaces: the longest name has 30
  // characters, so the next column starts 32 after var_name. The last column gets no padding, and
  // NULL is written out to differ from empty text.
  EXPECT_EQ(out.str(),
            "rowid  var_name                        offset_or_bitno  Pass  abs_min  abs_max  Min  Max\n"
            "1      Ch1.M1_T_kx<.mM1_kx_schalter1>  0                3     0        1        0    1\n"
            "3      Ch1.M1_T_kx<.mM1_kx_input1>     5                NULL  -5       100      0.5  10\n");

  // A type with no row is an error, not an empty table; one in another letter case is named.
  ASSERT_EQ(Lauf({"import", "--append", db,
                  Datei("b.csv", std::string(kKopf) +
                                     "PRS40,Ch1.PRS40_T_kx<.mPRS40_kx_input1>,5,,-5,100,0.5,10\r\n")}),
            0)
      << err.str();
  struct Case {
    const char* type;
    const char* says;
  };
  // "M" is a prefix of the existing "M1" and must still count as unknown, while "prs40" differs
  // from a stored type in letter case only and gets a hint with the right spelling.
  for (const Case& c : {Case{"M2", "there is no machine type 'M2'"},
                        Case{"prs40", "it exists as 'PRS40' (letter case counts)"},
                        Case{"M", "there is no machine type 'M'"}}) {
    out.str("");
    err.str("");
    EXPECT_EQ(Lauf({"list", db, c.type}), 1) << c.type;
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "") << c.type;
  }
  err.str("");
  EXPECT_EQ(Lauf({"list", db, "M"}), 1);
  // The spelling hint belongs to letter-case differences only; a mere prefix must not trigger it.
  EXPECT_EQ(err.str().find("exists as"), std::string::npos) << err.str();
}

TEST_F(PresetToolTest, WrongFilesAndCommandLines) {
  // The length is passed because the text starts with a zero byte, where a plain C string would
  // end at once. It counts 4 bytes, the 15 characters of "Standard Jet DB" and 4 more, which makes
  // 23.
  std::string jet = Datei("jet.mdb", std::string("\0\1\0\0Standard Jet DB\0\0\0\0", 23));
  std::string garbage = Datei("garbage.mdb", "hello, world");
  EXPECT_EQ(Lauf({"list", jet, "M1"}), 1);
  EXPECT_NE(err.str().find("is an Access (Jet) database, not an SQLite definition database"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(Lauf({"export", garbage}), 1);
  EXPECT_NE(err.str().find("is no SQLite database (unknown format)"), std::string::npos) << err.str();
  EXPECT_EQ(Lauf({"import", garbage, Datei("x.csv", kKopf)}), 1);
  // A failed import must leave a file that is not a database byte for byte as it was.
  EXPECT_EQ(Lies(garbage), "hello, world");
  EXPECT_EQ(Lauf({"export", dir + "/missing.mdb"}), 1);
  EXPECT_NE(err.str().find("does not exist"), std::string::npos) << err.str();
  EXPECT_FALSE(fs::exists(dir + "/missing.mdb")) << "a reader must not create the database";

  ASSERT_EQ(Lauf({"create", db}), 0);
  // Running create a second time on the same path must fail rather than reset an existing
  // database.
  EXPECT_EQ(Lauf({"create", db}), 1);
  EXPECT_NE(err.str().find("already exists"), std::string::npos);

  // No command, an unknown command and missing arguments all give 2.
  EXPECT_EQ(Lauf({}), 2);
  EXPECT_EQ(Lauf({"frobnicate", db}), 2);
  EXPECT_NE(err.str().find("usage:"), std::string::npos);
  EXPECT_EQ(Lauf({"import", db}), 2);
  EXPECT_EQ(Lauf({"list", db}), 2);
  // This command line is complete and only the CSV file is missing, so the result is 1, not 2.
  EXPECT_EQ(Lauf({"import", db, dir + "/none.csv"}), 1);
}

}  // namespace
}  // namespace tolvaric::tools
