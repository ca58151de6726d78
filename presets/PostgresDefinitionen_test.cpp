#include "presets/PostgresDefinitionen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "control/Tolvaric.h"
#include "presets/Datenbank.h"
#include "presets/DatenbankSchema.h"
#include "support/Modul.h"
#include "tests/support/Fixture.h"
#include "tests/support/PostgresServer.h"

namespace tolvaric {
namespace {

using testing::PostgresServer;

const std::string kPgName = "Tolvaric\\Tolvaric.mdb";

// One panel: its own process state and host, its definitions on the server.
struct Panel {
  explicit Panel(const PostgresZugang& z) { modul.INI_Daten_Speicher = PostgresDefinitionen(z); }
  int16_t Laden(const std::string& maschine = "M1", const std::string& filter = "alle") {
    return INI_Datenbank_Einlesen(kontext, kPgName, maschine, filter);
  }
  void Speichern() { INI_Datenbank_Schreiben(kontext, kPgName, "alle"); }
  Vorgabe& Satz(int i) { return modul.INI_Daten[static_cast<size_t>(i)]; }
  // The reports since the last call, as "number procedure: description".
  std::vector<std::string> Meldungen() {
    std::vector<std::string> m;
    for (size_t i = genommen; i < host.reports.size(); ++i)
      m.push_back(std::to_string(static_cast<int>(host.reports[i].number)) + " " +
                  testing::ProzedurAus(host.reports[i].text) + ": " + host.reports[i].description);
    genommen = host.reports.size();
    return m;
  }
  host::memory::MemoryHost host;
  ModulZustand modul;
  Kontext kontext{modul, host};
  size_t genommen = 0;
};

::testing::AssertionResult Beginnt(const std::vector<std::string>& meldungen,
                                   const std::vector<std::string>& anfaenge) {
  bool gleich = meldungen.size() == anfaenge.size();
  for (size_t i = 0; gleich && i < meldungen.size(); ++i) gleich = meldungen[i].rfind(anfaenge[i], 0) == 0;
  if (gleich) return ::testing::AssertionSuccess();
  auto f = ::testing::AssertionFailure() << "reports:";
  for (const auto& m : meldungen) f << "\n  " << m;
  return f;
}

class PostgresDefinitionenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.Fehlt().empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.Fehlt();
    PostgresSchemaAnlegen(sql);
  }
  // Rows (machine_type, var_name, offset_or_bitno, pass, abs_min, abs_max, min, max) as one SQL text of
  // values; returns nothing, the ids are 1, 2, ... in this order on the fresh server.
  void Sql(const std::string& text, const std::vector<std::optional<std::string>>& parameter = {}) {
    sql.Bereit();
    sql.Ausfuehren(text.c_str(), parameter);
  }
  std::vector<std::string> Tabelle() {
    sql.Bereit();
    PgErgebnis r = sql.Ausfuehren(
        "SELECT concat_ws('|', id, coalesce(machine_type, 'NULL'), coalesce(var_name, 'NULL'), "
        "coalesce(offset_or_bitno::text, 'NULL'), coalesce(pass::text, 'NULL'), coalesce(abs_min::text, "
        "'NULL'), "
        "coalesce(abs_max::text, 'NULL'), coalesce(min::text, 'NULL'), coalesce(max::text, 'NULL')) "
        "FROM preset_defs ORDER BY id");
    std::vector<std::string> zeilen;
    for (int i = 0; i < PQntuples(r.get()); ++i) zeilen.emplace_back(PQgetvalue(r.get(), i, 0));
    return zeilen;
  }
  // Waits until `n` other connections wait for a lock.
  void WarteAufWartende(int n) {
    auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < bis) {
      PgErgebnis r = sql.Ausfuehren("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'");
      if (std::stoi(PQgetvalue(r.get(), 0, 0)) >= n) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no " << n << " waiting saves";
  }

  PostgresServer server;
  PgVerbindung sql{server.Zugang()};
};

constexpr const char* kEinfuegen =
    "INSERT INTO preset_defs (machine_type, var_name, offset_or_bitno, pass, abs_min, abs_max, min, max) "
    "VALUES ";

TEST_F(PostgresDefinitionenTest, LoadTakesTheRowsOfTheMachineTypeExactlyInRowOrder) {
  Sql(std::string(kEinfuegen) +
      "('M1', 'a', 0, 2, -999, 1010, 1, 10), ('m1', 'a', 1, 1, 0, 1, 0, 1), ('M1 ', 'a', 2, 1, 0, 1, 0, 1), "
      "(NULL, 'a', 3, 1, 0, 1, 0, 1), ('M2', 'a', 4, 1, 0, 1, 0, 1), ('M1', 'b', 5, 4, -1005.5, 1000.25, "
      "-5.5, 0.25)");
  Panel panel(server.Zugang());
  EXPECT_EQ(panel.Laden(), 2);
  EXPECT_EQ(panel.modul.INI_Daten_Anzahl, 2);
  Vorgabe erster{Lesezeichen{1, "M1", "a", 0, 1010, -999, 10, 1, 0, 2}, "a", 0, -999, 1010, 1, 10, 2};
  Vorgabe zweiter{Lesezeichen{6, "M1", "b", 0, 1000.25, -1005.5, 0.25, -5.5, 5, 4},
                  "b",
                  5,
                  -1005.5,
                  1000.25,
                  -5.5,
                  0.25,
                  4};
  EXPECT_EQ(panel.Satz(0), erster);
  EXPECT_EQ(panel.Satz(1), zweiter);
  EXPECT_EQ(panel.modul.INI_Daten_Maschine, "M1");
  EXPECT_EQ(panel.modul.INI_Daten_Datenbank, kPgName);

  // A filter takes one variable exactly, and marks the load as partial.
  EXPECT_EQ(panel.Laden("M1", "b"), 1);
  EXPECT_EQ(panel.Satz(0), zweiter);
  EXPECT_EQ(panel.modul.INI_Daten_Maschine, "");
  EXPECT_EQ(panel.Laden("M1", "B"), 0);
  EXPECT_EQ(panel.Laden("M9"), 0);
  EXPECT_EQ(panel.modul.INI_Daten_Anzahl, 0);
  EXPECT_TRUE(panel.Meldungen().empty());
}

TEST_F(PostgresDefinitionenTest, ColumnThatCannotBecomeItsFieldIsReportedAndKeepsTheOlderValue) {
  Sql(std::string(kEinfuegen) +
      "('M1', 'a', 0, NULL, 0, 1, NULL, 1), ('M1', 'a', 1, 40000, 0, 1, 0, 'Infinity'), "
      "('M1', NULL, 2, 1, 0, 1, 0, 1)");
  Panel panel(server.Zugang());
  for (int i = 0; i < 3; ++i) {
    panel.Satz(i).var_name = "alt";
    panel.Satz(i).Pass = 9;
    panel.Satz(i).Min = -3;
    panel.Satz(i).Max = -4;
  }
  EXPECT_EQ(panel.Laden(), 3);
  EXPECT_TRUE(Beginnt(panel.Meldungen(),
                      {"94 INI_Datenbank_Einlesen: Invalid use of Null (column min of row 1)",
                       "94 INI_Datenbank_Einlesen: Invalid use of Null (column pass of row 1)",
                       "6 INI_Datenbank_Einlesen: Overflow (column max of row 2)",
                       "6 INI_Datenbank_Einlesen: Overflow (column pass of row 2)",
                       "94 INI_Datenbank_Einlesen: Invalid use of Null (column var_name of row 3)"}));
  EXPECT_EQ(panel.Satz(0).Pass, 9);
  EXPECT_EQ(panel.Satz(0).Min, -3);
  EXPECT_EQ(panel.Satz(0).Max, 1);
  EXPECT_EQ(panel.Satz(0).bookmark->unlesbar, spalte::Pass | spalte::Min);
  EXPECT_EQ(panel.Satz(1).Max, -4);
  EXPECT_EQ(panel.Satz(1).Pass, 9);
  EXPECT_EQ(panel.Satz(2).var_name, "alt");
  // A record whose name could not be read is never found.
  EXPECT_EQ(INI_Daten_Lesen(panel.kontext, "alt", 2), -1);

  // Saved with the unreadable columns unchanged: they keep what the server holds.
  panel.Satz(0).Max = 7;
  panel.Speichern();
  EXPECT_TRUE(panel.Meldungen().empty());
  EXPECT_EQ(Tabelle()[0], "1|M1|a|0|NULL|0|1|NULL|7");
}

TEST_F(PostgresDefinitionenTest, MoreThanATableOfRowsLoadsTheFirstThousandWithOneReport) {
  Sql("INSERT INTO preset_defs (machine_type, var_name, offset_or_bitno, pass, abs_min, abs_max, min, max) "
      "SELECT 'M1', 'v', g % 100, 1, 0, 1, 0, g FROM generate_series(1, 1003) g");
  Panel panel(server.Zugang());
  EXPECT_EQ(panel.Laden(), 1000);
  EXPECT_EQ(panel.Satz(999).Max, 1000);
  EXPECT_TRUE(
      Beginnt(panel.Meldungen(), {"9 INI_Datenbank_Einlesen: Subscript out of range (the table holds 1000 "
                                  "definitions; 3 further rows"}));
}

TEST_F(PostgresDefinitionenTest, TwoPanelsShareTheDefinitionsOfOneMachineType) {
  Sql(std::string(kEinfuegen) +
      "('M1', 'a', 0, 1, 0, 100, 10, 20), ('M1', 'a', 1, 1, 0, 100, 30, 40), "
      "('M2', 'a', 0, 1, 0, 100, 50, 60)");
  Panel eins(server.Zugang()), zwei(server.Zugang());
  ASSERT_EQ(eins.Laden(), 2);
  ASSERT_EQ(zwei.Laden(), 2);

  eins.Satz(1).Min = 31;
  eins.Speichern();
  EXPECT_TRUE(eins.Meldungen().empty());
  ASSERT_EQ(zwei.Laden(), 2);
  EXPECT_EQ(zwei.Satz(1).Min, 31);

  // A change by hand (or by the presets tool) reaches the next load as well.
  Sql("UPDATE preset_defs SET max = 41 WHERE id = 2");
  ASSERT_EQ(zwei.Laden(), 2);
  EXPECT_EQ(zwei.Satz(1).Max, 41);
  EXPECT_EQ(zwei.Satz(1).Min, 31);

  // Unchanged definitions are handed over again from the last load: with the table renamed (no change of
  // its rows) the load still gives them, without reading a row.
  Sql("ALTER TABLE preset_defs RENAME TO preset_defs_away");
  ASSERT_EQ(zwei.Laden(), 2);
  EXPECT_EQ(zwei.Satz(1).Max, 41);
  // Another machine type is read afresh, and finds no table.
  eins.Satz(0).var_name = "kept";
  EXPECT_EQ(eins.Laden("M2"), 0);
  EXPECT_TRUE(Beginnt(eins.Meldungen(), {"3078 INI_Datenbank_Einlesen"}));
  EXPECT_EQ(eins.Satz(0).var_name, "kept");
  EXPECT_EQ(eins.modul.INI_Daten_Anzahl, 2);
  Sql("ALTER TABLE preset_defs_away RENAME TO preset_defs");
  EXPECT_EQ(eins.Laden("M2"), 1);
  EXPECT_TRUE(zwei.Meldungen().empty());
}

// A control on a panel of its own (its own process state), machine type M1, page 1.
struct Bedienfeld {
  explicit Bedienfeld(const PostgresZugang& z) {
    modul.INI_Daten_Speicher = PostgresDefinitionen(z);
    auto& v = host.variables.values;
    v["Ch-1.intern<.ocxname>"] = "";
    v["Ch-1.intern<.aktuelle_maschine>"] = int16_t{1};
    v["parameter<.maschinenbez_1>"] = "M1";
    v["Ch-1.intern<.passwort>"] = int16_t{3};
    v["parameter<.aufloesung>"] = int16_t{1280};
    v["Ch-1.param_client<.arabisch>"] = false;
    v["parameter<.maschinenanzahl>"] = int16_t{1};
    host.file_names.root = "/project";
    control = std::make_unique<Tolvaric>(host, modul);
    host.reports.clear();
    control->OcxName = "Tolvaric";
    control->MaschinenName = "M1";
    control->Seite = 1;
  }
  host::memory::MemoryHost host;
  ModulZustand modul;
  std::unique_ptr<Tolvaric> control;
};

TEST_F(PostgresDefinitionenTest, AnEditSavedOnOnePanelReachesTheOthersNextLoad) {
  const std::string eingabe = "Ch1.M1_T_kx<.mM1_kx_input1>";
  Sql(std::string(kEinfuegen) + "('M1', $1, 0, 1, 0, 100, 10, 20), ('M1', $1, 1, 1, 0, 100, 30, 40)",
      {eingabe});
  Bedienfeld eins(server.Zugang()), zwei(server.Zugang());
  eins.control->IniLesen();
  zwei.control->IniLesen();
  ASSERT_EQ(zwei.control->Vorgaben[21].Min, 30);
  EXPECT_EQ(zwei.host.boxes[22]->LowerLimit(), " 30");

  // Definition editing on panel one: the row's limits changed, then saved.
  eins.control->Vorgaben[21].Min = 33;
  eins.control->Vorgaben[21].Pass = 2;
  eins.control->IniSchreiben();
  zwei.control->IniLesen();
  EXPECT_EQ(zwei.control->Vorgaben[21].Min, 33);
  EXPECT_EQ(zwei.control->Vorgaben[21].Pass, 2);
  EXPECT_EQ(zwei.host.boxes[22]->LowerLimit(), " 33");
  EXPECT_EQ(zwei.control->Vorgaben[20].Min, 10);
  EXPECT_TRUE(eins.host.reports.empty());
  EXPECT_TRUE(zwei.host.reports.empty());
}

TEST_F(PostgresDefinitionenTest, SaveWritesOnlyTheChangedColumnsOfRowsThatKeptTheirKey) {
  Sql(std::string(kEinfuegen) +
      "('M1', 'a', 0, 1, 0, 100, 10, 20), ('M1', 'a', 1, 1, 0, 100, 30, 40), "
      "('M1', 'a', 2, 1, 0, 100, 50, 60), ('M1', 'a', 3, 1, 0, 100, 70, 80)");
  Panel panel(server.Zugang());
  ASSERT_EQ(panel.Laden(), 4);
  for (int i = 0; i < 4; ++i) panel.Satz(i).Pass = 5;
  // Meanwhile: row 2 has another key, row 3 is gone, row 4's Max was changed by another user.
  Sql("UPDATE preset_defs SET offset_or_bitno = 9 WHERE id = 2");
  Sql("DELETE FROM preset_defs WHERE id = 3");
  Sql("UPDATE preset_defs SET max = 81 WHERE id = 4");
  panel.Speichern();
  EXPECT_TRUE(
      Beginnt(panel.Meldungen(),
              {"3197 INI_Datenbank_Schreiben: The row of 'a' number 1, row 2 was replaced by another user",
               "3167 INI_Datenbank_Schreiben: Record is deleted. ('a' number 2, row 3",
               "3197 INI_Datenbank_Schreiben: The row of 'a' number 3, row 4 was changed by another user "
               "since the load (Max)"}));
  EXPECT_EQ(Tabelle(), (std::vector<std::string>{"1|M1|a|0|5|0|100|10|20", "2|M1|a|9|1|0|100|30|40",
                                                 "4|M1|a|3|5|0|100|70|81"}));
  // The saved values are the loaded ones now: saving again writes nothing and reports nothing new.
  EXPECT_EQ(panel.Satz(0).bookmark->Pass, 5);
  Sql("UPDATE preset_defs SET pass = 6 WHERE id = 1");
  panel.Speichern();
  EXPECT_TRUE(Beginnt(panel.Meldungen(), {"3197", "3167",
                                          "3197 INI_Datenbank_Schreiben: The row of 'a' number 0, row 1 was "
                                          "changed by another user since the load (Pass)",
                                          "3197"}));
  EXPECT_EQ(Tabelle()[0], "1|M1|a|0|6|0|100|10|20");
}

TEST_F(PostgresDefinitionenTest, TwoSavesAtOnceBothLandAndTheLaterReportsTheOthersChange) {
  Sql(std::string(kEinfuegen) + "('M1', 'a', 0, 1, 0, 100, 10, 20)");
  Panel eins(server.Zugang()), zwei(server.Zugang());
  ASSERT_EQ(eins.Laden(), 1);
  ASSERT_EQ(zwei.Laden(), 1);
  eins.Satz(0).Min = 11;
  zwei.Satz(0).Max = 21;
  // A third user holds the row, so that both saves are under way at once when it lets go.
  PgVerbindung halter(server.Zugang());
  halter.Bereit();
  halter.Ausfuehren("BEGIN");
  halter.Ausfuehren("SELECT 1 FROM preset_defs WHERE id = 1 FOR UPDATE");
  auto a = std::async(std::launch::async, [&] { eins.Speichern(); });
  auto b = std::async(std::launch::async, [&] { zwei.Speichern(); });
  sql.Bereit();
  WarteAufWartende(2);
  halter.Ausfuehren("COMMIT");
  a.get();
  b.get();
  EXPECT_EQ(Tabelle(), (std::vector<std::string>{"1|M1|a|0|1|0|100|11|21"}));
  auto m1 = eins.Meldungen(), m2 = zwei.Meldungen();
  EXPECT_EQ(m1.size() + m2.size(), 1u) << ::testing::PrintToString(m1) << ::testing::PrintToString(m2);
  if (m1.size() == 1) {
    EXPECT_TRUE(Beginnt(m1, {"3197 INI_Datenbank_Schreiben: The row of 'a' number 0, row 1 was changed by "
                             "another user since the load (Max)"}));
  }
  if (m2.size() == 1) {
    EXPECT_TRUE(Beginnt(m2, {"3197 INI_Datenbank_Schreiben: The row of 'a' number 0, row 1 was changed by "
                             "another user since the load (Min)"}));
  }
}

TEST_F(PostgresDefinitionenTest, ServerStoppedDuringASaveLeavesTheDatabaseAsItWasAndTheEditPending) {
  Sql(std::string(kEinfuegen) + "('M1', 'a', 0, 1, 0, 100, 10, 20), ('M1', 'a', 1, 1, 0, 100, 30, 40)");
  Panel panel(server.Zugang());
  ASSERT_EQ(panel.Laden(), 2);
  panel.Satz(0).Min = 12;
  panel.Satz(1).Min = 32;
  // What the saves tell of the rows they wrote, as "number Min before>after".
  std::vector<std::string> gemeldet;
  panel.modul.INI_Daten_Speicher->nach_speichern = [&](const std::vector<GespeicherteDefinition>& zeilen) {
    for (const GespeicherteDefinition& z : zeilen)
      gemeldet.push_back(z.machine_type + " " + z.var_name + " " +
                         std::to_string(z.offset_or_bitno.value_or(-1)) + " Min " +
                         std::to_string(static_cast<int>(z.vorher[0].value_or(-1))) + ">" +
                         std::to_string(static_cast<int>(z.nachher[0].value_or(-1))) + " Max " +
                         std::to_string(static_cast<int>(z.vorher[1].value_or(-1))) + ">" +
                         std::to_string(static_cast<int>(z.nachher[1].value_or(-1))));
  };
  PgVerbindung halter(server.Zugang());
  halter.Bereit();
  halter.Ausfuehren("BEGIN");
  halter.Ausfuehren("SELECT 1 FROM preset_defs WHERE id = 2 FOR UPDATE");
  // The lock is held by a prepared transaction: the server ends its connections one by one, and a lock
  // that ended with the holder's connection could let the save through before its own connection ends.
  halter.Ausfuehren("PREPARE TRANSACTION 'halter'");
  auto speichern = std::async(std::launch::async, [&] { panel.Speichern(); });
  sql.Bereit();
  WarteAufWartende(1);
  sql.Trennen();
  server.Stoppen();
  speichern.get();
  EXPECT_TRUE(
      Beginnt(panel.Meldungen(),
              {"3151 INI_Datenbank_Schreiben: ODBC--connection to 'postgresql://tolvaric@127.0.0.1:"}));
  // While the server is away a load fails with its report and leaves the records as they are.
  EXPECT_EQ(panel.Laden(), 0);
  EXPECT_TRUE(Beginnt(panel.Meldungen(), {"3151 INI_Datenbank_Einlesen"}));
  EXPECT_EQ(panel.modul.INI_Daten_Anzahl, 2);
  EXPECT_EQ(panel.Satz(0).Min, 12);
  panel.Speichern();
  EXPECT_TRUE(Beginnt(panel.Meldungen(), {"3151 INI_Datenbank_Schreiben"}));
  EXPECT_TRUE(gemeldet.empty()) << gemeldet.front();  // nothing was written

  ASSERT_TRUE(server.Starten());
  EXPECT_EQ(Tabelle(), (std::vector<std::string>{"1|M1|a|0|1|0|100|10|20", "2|M1|a|1|1|0|100|30|40"}));
  sql.Ausfuehren("ROLLBACK PREPARED 'halter'");
  // Back: the pending edit is saved by the next save, over a new connection.
  panel.Speichern();
  EXPECT_TRUE(panel.Meldungen().empty());
  EXPECT_EQ(Tabelle(), (std::vector<std::string>{"1|M1|a|0|1|0|100|12|20", "2|M1|a|1|1|0|100|32|40"}));
  EXPECT_EQ(gemeldet, (std::vector<std::string>{"M1 a 0 Min 10>12 Max 20>20", "M1 a 1 Min 30>32 Max 40>40"}));
  // A save without a change writes no row and tells nothing.
  gemeldet.clear();
  panel.Speichern();
  EXPECT_TRUE(gemeldet.empty()) << gemeldet.front();
}

TEST_F(PostgresDefinitionenTest, UnreachableServerFailsTheLoadWithItsReport) {
  PostgresZugang z = server.Zugang();
  z.datenbank = "no_such_database";
  Panel panel(z);
  panel.Satz(0).var_name = "kept";
  panel.modul.INI_Daten_Anzahl = 1;
  EXPECT_EQ(panel.Laden(), 0);
  EXPECT_TRUE(Beginnt(panel.Meldungen(), {"3151 INI_Datenbank_Einlesen: ODBC--connection to "
                                          "'postgresql://tolvaric@127.0.0.1:"}));
  EXPECT_EQ(panel.modul.INI_Daten_Anzahl, 1);
  EXPECT_EQ(panel.Satz(0).var_name, "kept");
}

// TLS as the settings ask for it: "prefer" takes it where the server offers it; "verify-full" connects
// only to a server whose certificate a given CA signed for the name connected to, and otherwise fails
// with libpq's reason in the report.
TEST(PostgresTlsTest, PreferTakesTlsAndVerifyFullChecksTheCaAndTheServersName) {
  PostgresServer server(testing::Tls::An);
  if (!server.Fehlt().empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.Fehlt();
  {
    PgVerbindung v(server.Zugang());
    v.Bereit();
    PostgresSchemaAnlegen(v);
    v.Ausfuehren(std::string(std::string(kEinfuegen) + "('M1', 'a', 0, 1, 0, 100, 10, 20)").c_str());
  }
  struct Fall {
    const char* name;
    std::string host, sslmode, sslrootcert;
    const char* grund;  // nullptr: connects over TLS; otherwise a part of the report
  };
  const Fall faelle[] = {
      {"prefer", "127.0.0.1", "prefer", "", nullptr},
      {"verify-full, its CA, its name", "localhost", "verify-full", server.CaDatei(), nullptr},
      {"verify-full, another CA", "localhost", "verify-full", server.FremdeCaDatei(),
       "certificate verify failed"},
      {"verify-full, another name", "127.0.0.1", "verify-full", server.CaDatei(),
       "does not match host name \"127.0.0.1\""},
      {"verify-full, no CA file", "localhost", "verify-full", server.Ordner() + "/none.crt",
       "root certificate file"},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    PostgresZugang z = server.Zugang();
    z.host = fall.host;
    z.sslmode = fall.sslmode;
    z.sslrootcert = fall.sslrootcert;
    PgVerbindung v(z);
    if (fall.grund == nullptr) {
      ASSERT_NO_THROW(v.Bereit());
      PgErgebnis r = v.Ausfuehren("SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
      EXPECT_EQ(std::string(PQgetvalue(r.get(), 0, 0)), "true");
      EXPECT_EQ(PQsslInUse(v.conn()), 1);
    } else {
      try {
        v.Bereit();
        ADD_FAILURE() << "connected";
      } catch (const Fehler& f) {
        EXPECT_EQ(f.Nummer, 3151);
        EXPECT_NE(f.Beschreibung.find(fall.grund), std::string::npos) << f.Beschreibung;
        EXPECT_EQ(f.Beschreibung.find('\n'), std::string::npos) << f.Beschreibung;
      }
    }
    // A control's load over the same settings: the definitions, or the report of the refusal.
    Panel panel(z);
    EXPECT_EQ(panel.Laden(), fall.grund ? 0 : 1);
    if (fall.grund)
      EXPECT_TRUE(Beginnt(panel.Meldungen(), {"3151 INI_Datenbank_Einlesen: ODBC--connection to "
                                              "'postgresql://tolvaric@" +
                                              fall.host + ":"}));
    else
      EXPECT_TRUE(panel.Meldungen().empty());
  }
}

}  // namespace
}  // namespace tolvaric
