// A runtime whose project names a PostgreSQL server ([Database]): its control loads the definitions from
// the server (the project holds no definition file), and its audit trail reaches the server.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "presets/PostgresDefinitionen.h"
#include "runtime/audit/AuditStore.h"
#include "runtime/core/Runtime.h"
#include "runtime/plant/PlantRoom.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempOrdner.h"
#include "tools/PresetTool.h"

namespace tolvaric::runtime {
namespace {

namespace fs = std::filesystem;
using Child = Runtime::ControlInstance::Child;

// An audit row as "kind variable element before after", the empty ones left out.
std::string Zeile(const std::vector<std::string>& teile) {
  std::string z;
  for (const std::string& t : teile)
    if (!t.empty()) z += (z.empty() ? "" : " ") + t;
  return z;
}

// The server's rows of `abfrage`, each made of its columns by Zeile.
std::vector<std::string> AufDemServer(PgVerbindung& sql, const char* abfrage) {
  sql.Bereit();
  PgErgebnis r = sql.Ausfuehren(abfrage);
  std::vector<std::string> zeilen;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    std::vector<std::string> teile;
    for (int c = 0; c < PQnfields(r.get()); ++c) teile.emplace_back(PQgetvalue(r.get(), i, c));
    zeilen.push_back(Zeile(teile));
  }
  return zeilen;
}
constexpr const char* kServerEintraege =
    "SELECT kind, variable, element, before, after FROM audit_entries ORDER BY local_id";
constexpr const char* kServerErgebnisse = "SELECT step, outcome FROM audit_outcomes ORDER BY step";

std::vector<std::string> Lokal(const std::string& state) {
  audit::AuditStore store(audit::AuditStore::PathIn(state), audit::AuditStore::Mode::Read);
  std::vector<std::string> zeilen;
  store.ForEach([&](const audit::AuditEntry& e) {
    zeilen.push_back(
        Zeile({e.kind, e.variable, e.element ? std::to_string(*e.element) : "", e.before, e.after}));
  });
  return zeilen;
}

TEST(RuntimeDatabaseTest, DefinitionsComeFromTheServerAndTheAuditTrailGoesThereUpToTheRuntimesEnd) {
  testing::PostgresServer server;
  if (!server.Fehlt().empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.Fehlt();
  PgVerbindung sql(server.Zugang());
  PostgresSchemaAnlegen(sql);
  const std::string uri = "postgresql://tolvaric@127.0.0.1:" + server.Zugang().port + "/plant";
  tools::ImportCsv(uri, tools::ExportCsv(std::string(TOLVARIC_SAMPLE_PROJECT) + "/Tolvaric/Tolvaric.mdb"),
                   tools::ImportMode::Replace);

  testing::TempOrdner folder;
  fs::copy(TOLVARIC_SAMPLE_PROJECT, folder.pfad() / "line", fs::copy_options::recursive);
  fs::remove(folder.pfad() / "line/Tolvaric/Tolvaric.mdb");
  std::ofstream(folder.pfad() / "line/Runtime.ini", std::ios::app)
      << "\n[Database]\nHost=127.0.0.1\nPort=" << server.Zugang().port << "\nDatabase=plant\nUser=tolvaric\n";
  const std::string state = (folder.pfad() / "state").string();
  {
    RuntimeOptions o;
    o.project = (folder.pfad() / "line").string();
    o.state = state;
    Runtime rt(o);
    rt.CreateInstance("screen", nullptr, "");
    Runtime::ControlInstance control = rt.Hosted("screen");
    control.Show();
    std::string why;
    ASSERT_TRUE(control.Press(Child::Wert, 21));
    EXPECT_FALSE(control.EnterValue(Variant(std::string("301")), &why));
    EXPECT_NE(why.find("300"), std::string::npos) << why;
    // The operator leaves the refused entry. (A page rebuilt while the mask is still open closes it, the
    // entry discarded with the page's other unsaved work.)
    EXPECT_TRUE(control.FinishEntry());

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
    // The runtime ends at once: the step of the OK is still open and is decided by the end.
  }
  const std::vector<std::string> lokal = Lokal(state);
  ASSERT_EQ(lokal.size(), 2u);
  EXPECT_EQ(lokal[0], "refused");
  EXPECT_EQ(lokal[1], "write Ch1.EX1_T_kx<.mEX1_kx_input> 0 185 301");
  // What the runtime recorded up to its end is on the server without a restart.
  EXPECT_EQ(AufDemServer(sql, kServerEintraege), lokal);
  EXPECT_EQ(AufDemServer(sql, kServerErgebnisse), (std::vector<std::string>{"1 not confirmed"}));
}

// A definition edit leaves the same audit entry whether the definitions are in the project's file or on
// the plant's server: who, which row, the columns changed, before and after. Another panel's change of a
// column of the same row since the load is neither written over nor recorded as this panel's.
TEST(RuntimeDatabaseTest, ADefinitionEditSavedToTheServerIsRecordedAsOneSavedToTheFile) {
  testing::PostgresServer server;
  if (!server.Fehlt().empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.Fehlt();
  PgVerbindung sql(server.Zugang());
  PostgresSchemaAnlegen(sql);
  const std::string datei = std::string(TOLVARIC_SAMPLE_PROJECT) + "/Tolvaric/Tolvaric.mdb";
  tools::ImportCsv("postgresql://tolvaric@127.0.0.1:" + server.Zugang().port + "/plant",
                   tools::ExportCsv(datei), tools::ImportMode::Replace);
  const std::string variable = "Ch1.EX1_T_kx<.mEX1_kx_input1>";

  std::vector<std::string> eintraege[2];
  for (bool auf_dem_server : {false, true}) {
    SCOPED_TRACE(auf_dem_server ? "server" : "file");
    testing::TempOrdner folder;
    fs::copy(TOLVARIC_SAMPLE_PROJECT, folder.pfad() / "line", fs::copy_options::recursive);
    const std::string mdb = (folder.pfad() / "line/Tolvaric/Tolvaric.mdb").string();
    if (auf_dem_server) {
      fs::remove(mdb);
      std::ofstream(folder.pfad() / "line/Runtime.ini", std::ios::app)
          << "\n[Database]\nHost=127.0.0.1\nPort=" << server.Zugang().port
          << "\nDatabase=plant\nUser=tolvaric\n";
    }
    // Another panel sets the row's Min after this one loaded it.
    auto andere_aendern = [&] {
      if (auf_dem_server) {
        sql.Ausfuehren(
            "UPDATE preset_defs SET min = 5 WHERE machine_type = 'EX1' AND var_name = $1 AND "
            "offset_or_bitno = 0",
            {variable});
        return;
      }
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(mdb.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db,
                             "UPDATE PRESET_DEFS SET Min = 5 WHERE machine_type = 'EX1' AND "
                             "var_name = 'Ch1.EX1_T_kx<.mEX1_kx_input1>' AND offset_or_bitno = 0",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    };
    const std::string state = (folder.pfad() / "state").string();
    {
      RuntimeOptions o;
      o.project = (folder.pfad() / "line").string();
      o.state = state;
      Runtime rt(o);
      rt.CreateInstance("screen", nullptr, "");
      Runtime::ControlInstance control = rt.Hosted("screen");
      control.Show();
      ASSERT_TRUE(control.Key(4));  // editing mode
      ASSERT_TRUE(control.Press(Child::Wert, 21));
      andere_aendern();
      std::string why;
      ASSERT_TRUE(control.TakeDefinition(std::nullopt, 280, 4, &why)) << why;
      // A second save of the same definition changes nothing and records nothing.
      ASSERT_TRUE(control.Press(Child::Wert, 21));
      ASSERT_TRUE(control.TakeDefinition(std::nullopt, 280, 4, &why)) << why;
      for (const audit::AuditEntry& e : rt.Audit().Query({}).rows)
        if (e.kind == "definition")
          eintraege[auf_dem_server].push_back(
              Zeile({e.user, e.instance, std::to_string(e.machine.value_or(-1)), e.designation, e.variable,
                     e.element ? std::to_string(*e.element) : "", e.what, e.before, e.after}));
    }
    if (auf_dem_server) {
      PgErgebnis r = sql.Ausfuehren(
          "SELECT min, max, pass FROM preset_defs WHERE machine_type = 'EX1' AND var_name = $1 AND "
          "offset_or_bitno = 0",
          {variable});
      ASSERT_EQ(PQntuples(r.get()), 1);
      EXPECT_EQ(Zeile({PQgetvalue(r.get(), 0, 0), PQgetvalue(r.get(), 0, 1), PQgetvalue(r.get(), 0, 2)}),
                "5 280 4");
    }
  }
  EXPECT_EQ(eintraege[0], (std::vector<std::string>{"operator screen 1 EX1 " + variable +
                                                    " 0 Max, Pass Max=300; Pass=2 Max=280; Pass=4"}));
  EXPECT_EQ(eintraege[1], eintraege[0]);
}

// The plant's namespace of a runtime whose definitions are on the server: the presets and their limits
// are the server's rows, a change there reaches the next view, and a server away leaves the last ones.
TEST(RuntimeDatabaseTest, ThePlantNamespaceTakesItsPresetsFromTheServer) {
  testing::PostgresServer server;
  if (!server.Fehlt().empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.Fehlt();
  PgVerbindung sql(server.Zugang());
  PostgresSchemaAnlegen(sql);
  tools::ImportCsv("postgresql://tolvaric@127.0.0.1:" + server.Zugang().port + "/plant",
                   tools::ExportCsv(std::string(TOLVARIC_SAMPLE_PROJECT) + "/Tolvaric/Tolvaric.mdb"),
                   tools::ImportMode::Replace);
  testing::TempOrdner folder;
  fs::copy(TOLVARIC_SAMPLE_PROJECT, folder.pfad() / "line", fs::copy_options::recursive);
  fs::remove(folder.pfad() / "line/Tolvaric/Tolvaric.mdb");
  std::ofstream(folder.pfad() / "line/Runtime.ini", std::ios::app)
      << "\n[Database]\nHost=127.0.0.1\nPort=" << server.Zugang().port << "\nDatabase=plant\nUser=tolvaric\n";
  RuntimeOptions o;
  o.project = (folder.pfad() / "line").string();
  o.state = (folder.pfad() / "state").string();
  Runtime rt(o);
  plant::PlantSettings settings;
  settings.line = 1;
  settings.names = plant::NamespaceNames{plant::Form::Sparkplug, "plant/line3", "hall1", "line3"};
  plant::PlantRoom room(rt, settings, std::make_unique<plant::MemoryBroker>(), nullptr);

  auto zone1_max = [&]() -> std::optional<double> {
    for (const plant::MachineView& v : room.Views())
      if (v.designation == "EX1")
        for (const plant::PresetPoint& p : v.presets)
          if (p.id == "input/0") return p.max;
    return std::nullopt;
  };
  EXPECT_EQ(zone1_max(), 300.0);
  sql.Ausfuehren(
      "UPDATE preset_defs SET max = 280 WHERE machine_type = 'EX1' AND var_name = $1 AND offset_or_bitno = 0",
      {"Ch1.EX1_T_kx<.mEX1_kx_input1>"});
  EXPECT_EQ(zone1_max(), 280.0);
  server.Stoppen();
  EXPECT_EQ(zone1_max(), 280.0);
}

}  // namespace
}  // namespace tolvaric::runtime
