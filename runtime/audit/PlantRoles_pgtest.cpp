// The panels' rights on the plant's server (docs/plant-roles.sql): a panel's role loads and saves
// definitions, appends to the audit trail and keeps recipes, and every statement beyond that is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/memory/MemoryHost.h"
#include "presets/Datenbank.h"
#include "presets/PostgresDefinitionen.h"
#include "runtime/audit/AuditForwarder.h"
#include "runtime/audit/AuditStore.h"
#include "runtime/recipes/RecipePostgres.h"
#include "support/Modul.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempOrdner.h"

namespace tolvaric::runtime::audit {
namespace {

using namespace std::chrono_literals;

// Gives the first column of the first row as text, so the query has to return a row; the
// aggregates used below do so even over an empty table.
std::string Zahl(PgVerbindung& v, const char* sql) {
  PgErgebnis r = v.Ausfuehren(sql);
  return PQgetvalue(r.get(), 0, 0);
}

// The owner's connection sets up the schema and checks the results, while the work under test runs
// as panel_l1 and later panel_l2. Checking as the owner matters because a panel role does not see
// the rows of another. The steps build on each other: the trail entries and the store name from
// the first half are used again in the second.
TEST(PlantRolesTest, APanelRoleLoadsSavesAndAppendsAndIsRefusedEverythingElse) {
  testing::PostgresServer server;
  if (!server.Fehlt().empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.Fehlt();
  PgVerbindung owner(server.Zugang());
  PostgresSchemaAnlegen(owner);
  owner.Ausfuehren(
      "INSERT INTO preset_defs (machine_type, var_name, offset_or_bitno, pass, abs_min, abs_max, min, max) "
      "VALUES ('M1', 'a', 0, 1, 0, 100, 10, 20), ('M1', 'a', 1, 1, 0, 100, 30, 40)");
  // The group role cannot log in itself; the two panel roles are its members and by default
  // inherit what is granted to it. They exist before the script runs.
  owner.Skript(
      "CREATE ROLE tolvaric_panel NOLOGIN; CREATE ROLE panel_l1 LOGIN IN ROLE tolvaric_panel; "
      "CREATE ROLE panel_l2 LOGIN IN ROLE tolvaric_panel");
  std::ifstream datei(TOLVARIC_PLANT_ROLES_SQL);
  ASSERT_TRUE(datei) << TOLVARIC_PLANT_ROLES_SQL;
  std::stringstream rollen;
  rollen << datei.rdbuf();
  owner.Skript(rollen.str().c_str());
  owner.Skript(rollen.str().c_str());  // again, as after a later `create`: nothing changes
  // Taken after both runs of the script, so a later difference comes from the panel's save.
  const std::string version = Zahl(owner, "SELECT version FROM preset_defs_version");

  // Same server and database as the owner, with only the user changed.
  PostgresZugang panel_zugang = server.Zugang();
  panel_zugang.benutzer = "panel_l1";

  // Load, change, save: as the control does it.
  host::memory::MemoryHost host;
  ModulZustand modul;
  modul.INI_Daten_Speicher = PostgresDefinitionen(panel_zugang);
  Kontext kontext{modul, host};
  // Both rows of M1 are loaded.
  EXPECT_EQ(INI_Datenbank_Einlesen(kontext, "Tolvaric\\Tolvaric.mdb", "M1", "alle"), 2);
  modul.INI_Daten[1].Max = 45;
  modul.INI_Daten[1].Pass = 3;
  INI_Datenbank_Schreiben(kontext, "Tolvaric\\Tolvaric.mdb", "alle");
  for (const auto& r : host.reports) ADD_FAILURE() << r.number << " " << r.description;
  // The first row keeps 10, 20 and 1. In the second, Min stays 30 while Max goes from 40 to 45 and
  // Pass from 1 to 3.
  EXPECT_EQ(
      Zahl(owner, "SELECT string_agg(concat_ws('|', min, max, pass), ',' ORDER BY id) FROM preset_defs"),
      "10|20|1,30|45|3");
  // The trigger raised the version for the panel, which has no right on the row itself.
  EXPECT_NE(Zahl(owner, "SELECT version FROM preset_defs_version"), version);

  // Append to the audit trail, through the forwarder.
  testing::TempOrdner ordner;
  AuditStore lokal(AuditStore::PathIn(ordner.str()), AuditStore::Mode::Append);
  AuditEntry e;
  e.time = "2027-01-04T10:00:00.000Z";
  e.kind = "write";
  e.user = "operator";
  e.instance = "screen";
  e.step = 1;
  // Two identical entries, which must arrive as two rows. The outcome below belongs to the same
  // step 1.
  lokal.Append({e, e});
  lokal.Append(AuditOutcome{1, "2027-01-04T10:00:01.000Z", "M1", "screen", "operator", "accepted", ""});
  std::string store;
  {
    // The inner block ends this forwarder before the trail is checked. The store name is kept
    // outside it, since the other panel's inserts need it later.
    AuditForwarder weiter(AuditStore::PathIn(ordner.str()), "panel-l1", panel_zugang, 100ms);
    ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
    store = weiter.StoreName();
  }
  EXPECT_EQ(Zahl(owner, "SELECT count(*) FROM audit_entries"), "2");
  EXPECT_EQ(Zahl(owner, "SELECT count(*) FROM audit_outcomes"), "1");

  // Save, overwrite and delete a recipe.
  {
    auto rezepte = recipes::PostgresRecipeStore(panel_zugang);
    recipes::Recipe r{"Sommer", "M1", "", "", "", "", {{{"Ch1.M1_T_kx<.mM1_kx_input1>", 3, -1}, 12.5}}};
    rezepte->Save(r, "anna", false);
    r.values.begin()->second = 13;
    // The same name and machine as before, this time with true, so the stored 12.5 has to become
    // 13.
    rezepte->Save(r, "anna", true);
    auto gelesen = rezepte->Get("Sommer", "M1");
    ASSERT_TRUE(gelesen);
    EXPECT_EQ(gelesen->values.begin()->second, 13);
    EXPECT_TRUE(rezepte->Delete("Sommer", "M1"));
    EXPECT_TRUE(rezepte->List("M1").empty());
  }

  PgVerbindung panel(panel_zugang);
  // A statement that runs without an error counts as not refused, even if it touches no row. The
  // updates of machine_type and var_name hit the same table whose Min, Max and Pass the panel has
  // just saved, so the right to update has to be limited by column.
  for (const char* verboten : {
           "UPDATE audit_entries SET why = 'x'",
           "DELETE FROM audit_entries",
           "TRUNCATE audit_entries",
           "UPDATE audit_outcomes SET outcome = 'accepted'",
           "DELETE FROM audit_outcomes",
           "TRUNCATE audit_outcomes",
           "INSERT INTO preset_defs (machine_type, var_name) VALUES ('M1', 'b')",
           "DELETE FROM preset_defs",
           "TRUNCATE preset_defs",
           "UPDATE preset_defs SET machine_type = 'M2'",
           "UPDATE preset_defs SET var_name = 'b'",
           "UPDATE preset_defs_version SET version = 0",
           "CREATE TABLE audit_copy (id integer)",
           "DROP TABLE audit_entries",
           "ALTER TABLE audit_entries DISABLE TRIGGER USER",
           "UPDATE recipe_schema SET version = 9",
       }) {
    SCOPED_TRACE(verboten);
    panel.Bereit();
    try {
      panel.Ausfuehren(verboten);
      ADD_FAILURE() << "not refused";
    } catch (const Fehler& f) {
      // Failing is not enough: an error with another number also fails the test.
      EXPECT_EQ(f.Nummer, 3033) << f.Beschreibung;
    }
  }
  // The refused deletes and truncates left the trail as it was.
  EXPECT_EQ(Zahl(owner, "SELECT count(*) FROM audit_entries"), "2");
  EXPECT_EQ(Zahl(owner, "SELECT count(*) FROM audit_outcomes"), "1");

  // Another panel's role sees none of these rows and cannot append as this panel's role; what it appends
  // under this panel's store name is a row of its own, and this panel's forwarding goes on past it.
  PostgresZugang andere_zugang = server.Zugang();
  andere_zugang.benutzer = "panel_l2";
  PgVerbindung andere(andere_zugang);
  andere.Bereit();
  EXPECT_EQ(Zahl(andere, "SELECT count(*) FROM audit_entries"), "0");
  EXPECT_EQ(Zahl(andere, "SELECT count(*) FROM audit_outcomes"), "0");
  // The column list and the values below are left without their closing parenthesis, so that the
  // first attempt can add appended_by and the second can do without it.
  const std::string falsch =
      "INSERT INTO audit_entries (store, panel, local_id, time, kind, \"user\", instance, designation, "
      "variable, before, after, what, why";
  // Local id 1000 lies far above this panel's own ids. A forwarder that went on after the highest
  // id under the store name, whoever appended it, would leave out the entry appended next.
  const std::string werte = " VALUES ($1, 'panel-l1', 1000, 't', 'write', 'x', 'x', '', '', '', '', '', ''";
  try {
    andere.Ausfuehren((falsch + ", appended_by)" + werte + ", 'panel_l1')").c_str(), {store});
    ADD_FAILURE() << "appended as another role";
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Nummer, 3033) << f.Beschreibung;
  }
  andere.Bereit();
  // Without appended_by the insert is accepted, and the check below finds the row under panel_l2.
  andere.Ausfuehren((falsch + ")" + werte + ")").c_str(), {store});
  // Becomes local id 3, forwarded by a new forwarder on the same store.
  lokal.Append({e});
  {
    AuditForwarder weiter(AuditStore::PathIn(ordner.str()), "panel-l1", panel_zugang, 100ms);
    ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  }
  // Sorted by role and then id: entries 1 to 3 are there once each, so the new forwarder repeated
  // none, and the foreign row stands apart.
  EXPECT_EQ(Zahl(owner,
                 "SELECT string_agg(local_id || ' ' || appended_by, ',' ORDER BY appended_by, local_id) FROM "
                 "audit_entries"),
            "1 panel_l1,2 panel_l1,3 panel_l1,1000 panel_l2");
  // The outcome was not forwarded a second time either.
  EXPECT_EQ(Zahl(owner, "SELECT string_agg(step || ' ' || appended_by, ',') FROM audit_outcomes"),
            "1 panel_l1");

  // Two rows with their old keys show that no refused insert, delete or key update took effect.
  EXPECT_EQ(Zahl(owner,
                 "SELECT string_agg(concat_ws('|', machine_type, var_name), ',' ORDER BY id) FROM "
                 "preset_defs"),
            "M1|a,M1|a");
}

}  // namespace
}  // namespace tolvaric::runtime::audit
