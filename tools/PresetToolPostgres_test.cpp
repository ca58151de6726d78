/*
 * Tests the parsing of connection URIs, and the preset commands from the command line down to a
 * PostgreSQL test server. The fixture writes CSV text to a temporary file, calls RunPresetTool and
 * keeps exit code, output and messages for the checks. Steps within a server test build on each
 * other: later expectations depend on the rows that earlier imports left behind.
 */
#include "tools/PresetToolPostgres.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/memory/MemoryHost.h"
#include "presets/Datenbank.h"
#include "presets/PostgresDefinitionen.h"
#include "support/Modul.h"
#include "tests/support/PostgresServer.h"

namespace tolvaric::tools {
namespace {

TEST(PostgresUriTest, NamesServerUserDatabaseAndTls) {
  struct Fall {
    std::string uri;
    std::optional<std::string> name;  // PostgresZugang::Name(); nullopt: no URI
    std::optional<std::string> passwort = std::nullopt;
    std::string sslmode = "prefer";
  };
  const Fall faelle[] = {
      {"postgresql://panel@db.plant:6543/plant", "postgresql://panel@db.plant:6543/plant"},
      {"postgres://db/plant", "postgresql://db:5432/plant"},
      {"postgresql://p%40l:s%3Acret@db/pl%2Fant?sslmode=verify-full", "postgresql://p@l@db:5432/pl/ant",
       "s:cret", "verify-full"},
      {"postgresql:///plant?host=/run/postgresql", "postgresql://[/run/postgresql]:5432/plant"},
      {"postgresql://db", std::nullopt},
      {"postgresql://db:x/plant", std::nullopt},
      {"postgresql://db/plant?options=-c%20x", std::nullopt},
      {"postgresql://db/pl%zzant", std::nullopt},
      {"Tolvaric/Tolvaric.mdb", std::nullopt},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.uri);
    auto z = PostgresUri(f.uri);
    ASSERT_EQ(z.has_value(), f.name.has_value());
    if (!z) continue;
    EXPECT_EQ(z->Name(), *f.name);
    EXPECT_EQ(z->passwort, f.passwort);
    EXPECT_EQ(z->sslmode, f.sslmode);
  }
}

class PresetToolPostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a machine without PostgreSQL reports
    // a skip instead of a failure.
    if (!server.Fehlt().empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.Fehlt();
    uri = "postgresql://tolvaric@127.0.0.1:" + server.Zugang().port + "/plant";
    // The process id keeps test processes running at the same time from overwriting each other's
    // CSV.
    csv_pfad = std::filesystem::temp_directory_path().string() + "/presettool-pg-" +
               std::to_string(getpid()) + ".csv";
  }
  // Also runs after a skip, when csv_pfad is still empty; remove then just finds nothing to
  // delete.
  void TearDown() override { std::filesystem::remove(csv_pfad); }
  int Lauf(std::vector<std::string> args) {
    // Emptied before each run, so the checks see the text of the latest command alone.
    out.str("");
    err.str("");
    return RunPresetTool(args, out, err);
  }
  int Import(const std::string& csv, std::vector<std::string> optionen = {}) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool reads it. Binary mode keeps the CRLF line breaks as given.
    std::ofstream(csv_pfad, std::ios::binary | std::ios::trunc) << csv;
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), optionen.begin(), optionen.end());
    args.push_back(uri);
    args.push_back(csv_pfad);
    return Lauf(args);
  }

  testing::PostgresServer server;
  std::string uri, csv_pfad;
  std::ostringstream out, err;
};

// Same column order, spelling and line break as the export writes, so exported text can be
// compared whole with what was imported.
const char* kPgKopf = "machine_type,var_name,offset_or_bitno,Pass,abs_min,abs_max,Min,Max\r\n";

TEST_F(PresetToolPostgresTest, CreateImportExportListOnTheServer) {
  ASSERT_EQ(Lauf({"create", uri}), 0) << err.str();
  ASSERT_EQ(Lauf({"create", uri}), 0) << "an existing schema is kept: " << err.str();
  // The second row puts a quote, a comma and a backslash into var_name, which the array literal
  // must carry unharmed, and leaves its four limits NULL. The third has a quoted empty var_name,
  // which must come back as empty text and not as NULL.
  const std::string csv = std::string(kPgKopf) +
                          "M1,Ch1.M1_T_kx<.mM1_kx_input1>,0,1,-1000,1000,0.1,100\r\n"
                          "Düse,\"a \"\"quoted\"\", back\\slash\",1,5,,,,\r\n"
                          "M1,\"\",2,0,-1e+300,1e+300,-2.5,3\r\n";
  ASSERT_EQ(Import(csv), 0) << err.str();
  EXPECT_EQ(out.str(), "3 definitions imported into " + uri + " (0 replaced)\n");
  ASSERT_EQ(Lauf({"export", uri}), 0) << err.str();
  EXPECT_EQ(out.str(), csv);
  ASSERT_EQ(Lauf({"list", uri, "M1"}), 0) << err.str();
  // Rows 1 and 3 of the server, by their ids; the row of another machine type is not listed.
  EXPECT_EQ(out.str().rfind("id ", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("\n1  "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\n3    "), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("quoted"), std::string::npos) << out.str();

  // A panel that loaded before a replacing import loads the new rows at its next load.
  host::memory::MemoryHost host;
  ModulZustand modul;
  Kontext kontext{modul, host};
  modul.INI_Daten_Speicher = PostgresDefinitionen(server.Zugang());
  // Two of the three rows belong to M1.
  ASSERT_EQ(INI_Datenbank_Einlesen(kontext, "x", "M1", "alle"), 2);
  ASSERT_EQ(Import(std::string(kPgKopf) + "M1,v,0,1,0,10,1,9\r\n"), 0) << err.str();
  EXPECT_EQ(out.str(), "1 definitions imported into " + uri + " (3 replaced)\n");
  ASSERT_EQ(INI_Datenbank_Einlesen(kontext, "x", "M1", "alle"), 1);
  EXPECT_EQ(modul.INI_Daten[0].Max, 9);
  EXPECT_TRUE(host.reports.empty());

  // A bad file is refused with its line and field, and the server keeps its rows.
  EXPECT_EQ(Import(std::string(kPgKopf) + "M1,w,0,1,0,10,1,9\r\nM1,w,1,7,0,10,1,9\r\n"), 1);
  EXPECT_NE(err.str().find("line 3, field 4"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("nothing imported"), std::string::npos) << err.str();
  // Nr is no column of the table, so the header alone gets this file refused.
  EXPECT_EQ(Import("Nr," + std::string(kPgKopf) + "1,M1,w,0,1,0,10,1,9\r\n"), 1);
  // One export covers both refusals: the single row of the last good import must be all there is.
  ASSERT_EQ(Lauf({"export", uri}), 0);
  EXPECT_EQ(out.str(), std::string(kPgKopf) + "M1,v,0,1,0,10,1,9\r\n");
  // --append adds.
  ASSERT_EQ(Import(std::string(kPgKopf) + "M2,v,0,1,0,10,1,9\r\n", {"--append"}), 0) << err.str();
  ASSERT_EQ(Lauf({"export", uri}), 0);
  EXPECT_EQ(out.str(), std::string(kPgKopf) + "M1,v,0,1,0,10,1,9\r\nM2,v,0,1,0,10,1,9\r\n");
}

TEST_F(PresetToolPostgresTest, ServerAwayOrWithoutTheTableFailsWithItsReason) {
  // No create has run here, so the server answers but lacks the table, and the message must name
  // it.
  ASSERT_EQ(Lauf({"export", uri}), 1);
  EXPECT_NE(err.str().find("preset_defs"), std::string::npos) << err.str();
  server.Stoppen();
  EXPECT_EQ(Lauf({"create", uri}), 1);
  EXPECT_NE(err.str().find("ODBC--connection to '" + uri + "' failed"), std::string::npos) << err.str();
  // This CSV is valid and passes the scratch import, so the failure comes from the stopped server.
  EXPECT_EQ(Import(std::string(kPgKopf) + "M1,v,0,1,0,10,1,9\r\n"), 1);
  EXPECT_NE(err.str().find("failed"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace tolvaric::tools
