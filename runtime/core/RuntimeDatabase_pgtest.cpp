// A runtime whose project names a PostgreSQL server ([Database]): its control loads the definitions from
// the server (the project holds no definition file), and its audit trail reaches the server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "presets/PostgresDefinitionen.h"
#include "runtime/core/Runtime.h"
#include "tests/support/PostgresServer.h"
#include "tools/PresetTool.h"

namespace tolvaric::runtime {
namespace {

namespace fs = std::filesystem;
using Child = Runtime::ControlInstance::Child;

TEST(RuntimeDatabaseTest, DefinitionsComeFromTheServerAndTheAuditTrailGoesThere) {
  testing::PostgresServer server;
  if (!server.Fehlt().empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.Fehlt();
  PgVerbindung sql(server.Zugang());
  PostgresSchemaAnlegen(sql);
  const std::string uri = "postgresql://tolvaric@127.0.0.1:" + server.Zugang().port + "/plant";
  tools::ImportCsv(uri, tools::ExportCsv(std::string(TOLVARIC_SAMPLE_PROJECT) + "/Tolvaric/Tolvaric.mdb"),
                   tools::ImportMode::Replace);

  char pattern[] = "/tmp/tolvaric-runtime-db-XXXXXX";
  fs::path folder = mkdtemp(pattern);
  fs::copy(TOLVARIC_SAMPLE_PROJECT, folder / "line", fs::copy_options::recursive);
  fs::remove(folder / "line/Tolvaric/Tolvaric.mdb");
  std::ofstream(folder / "line/Runtime.ini", std::ios::app)
      << "\n[Database]\nHost=127.0.0.1\nPort=" << server.Zugang().port << "\nDatabase=plant\nUser=tolvaric\n";
  {
    RuntimeOptions o;
    o.project = (folder / "line").string();
    o.state = (folder / "state").string();
    Runtime rt(o);
    rt.CreateInstance("screen", nullptr, "");
    Runtime::ControlInstance control = rt.Hosted("screen");
    control.Show();
    std::string why;
    ASSERT_TRUE(control.Press(Child::Wert, 21));
    EXPECT_FALSE(control.EnterValue(Variant(std::string("301")), &why));
    EXPECT_NE(why.find("300"), std::string::npos) << why;

    // Another panel's change of the limit reaches this one's next page build.
    sql.Ausfuehren(
        "UPDATE preset_defs SET max = 400 WHERE machine_type = 'EX1' AND var_name = $1 AND "
        "offset_or_bitno = 0",
        {"Ch1.EX1_T_kx<.mEX1_kx_input1>"});
    rt.Handle(R"({"cmd":"call","instance":"screen","method":"SeiteWechseln"})", nullptr);
    ASSERT_TRUE(control.Press(Child::Wert, 21));
    EXPECT_TRUE(control.EnterValue(Variant(std::string("301")), &why)) << why;
    EXPECT_TRUE(control.FinishEntry());
    EXPECT_TRUE(control.Key(10));

    // What the local store recorded (the refused entry at least) reaches the server.
    auto lokal = rt.Audit().Query({}).rows;
    std::string lokale_arten;
    for (auto it = lokal.rbegin(); it != lokal.rend(); ++it)
      lokale_arten += (lokale_arten.empty() ? "" : ",") + it->kind;
    auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string arten;
    while (std::chrono::steady_clock::now() < bis) {
      PgErgebnis r =
          sql.Ausfuehren("SELECT coalesce(string_agg(kind, ',' ORDER BY local_id), '') FROM audit_entries");
      arten = PQgetvalue(r.get(), 0, 0);
      if (arten == lokale_arten) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(arten, lokale_arten);
    EXPECT_NE(lokale_arten.find("refused"), std::string::npos) << lokale_arten;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tolvaric::runtime
