/*
 * Checks the forwarder end to end: rows go into a local store in a temporary folder, a forwarder
 * copies them, and the server's tables are read back over the fixture's own connection. A
 * successful WaitForwarded precedes each of these reads, so that a full pass has run. The tests
 * differ in what happens between passes: the server goes away, the forwarder or the local store is
 * replaced, or a step stays undecided.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "presets/PostgresDefinitionen.h"
#include "runtime/audit/AuditForwarder.h"
#include "runtime/audit/AuditStore.h"
#include "tests/support/PostgresServer.h"

namespace tolvaric::runtime::audit {
namespace {

using namespace std::chrono_literals;

AuditEntry Eintrag(const std::string& zeit, const std::string& why,
                   std::optional<int64_t> step = std::nullopt) {
  AuditEntry e;
  e.time = zeit;
  e.kind = step ? "write" : "refused";
  // The quotes and the backslash must survive the quoted array text in which the forwarder sends
  // its columns.
  e.user = "anna \"the\" operator\\";
  e.instance = "screen-1";
  e.machine = 1;
  e.designation = "M1";
  e.variable = "Ch1.M1_T_kx<.mM1_kx_input1>";
  e.element = 3;
  e.before = "1";
  e.after = "2";
  e.step = step;
  e.what = "value entry";
  e.why = why;
  return e;
}

class AuditForwarderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.Fehlt().empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.Fehlt();
    PostgresSchemaAnlegen(sql);
    // The process id keeps test processes running at once apart; tests within one process share
    // the path, so TearDown must empty it.
    ordner = ::testing::TempDir() + "forwarder-" + std::to_string(getpid());
    std::filesystem::create_directories(ordner);
    pfad = AuditStore::PathIn(ordner);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(ordner, ec);
  }
  // The server's entries as "local_id why", in local id order, and how many there are.
  std::vector<std::string> AufDemServer(const std::string& tabelle = "audit_entries") {
    sql.Bereit();
    // Any name but audit_entries reads the outcomes, as "step outcome".
    PgErgebnis r = sql.Ausfuehren(tabelle == "audit_entries"
                                      ? "SELECT local_id || ' ' || why || ' ' || \"user\" FROM audit_entries "
                                        "ORDER BY store, local_id"
                                      : "SELECT step || ' ' || outcome FROM audit_outcomes ORDER BY step");
    std::vector<std::string> zeilen;
    for (int i = 0; i < PQntuples(r.get()); ++i) zeilen.emplace_back(PQgetvalue(r.get(), i, 0));
    return zeilen;
  }

  testing::PostgresServer server;
  // Declared after `server`, from which it is initialised; destruction in reverse order ends this
  // connection first.
  PgVerbindung sql{server.Zugang()};
  std::string ordner, pfad;
};

TEST_F(AuditForwarderTest, EntriesMadeWhileTheServerWasAwayArriveOnceInOrderWhenItIsBack) {
  sql.Trennen();
  server.Stoppen();
  AuditStore lokal(pfad, AuditStore::Mode::Append);
  // The store comes first because the forwarder opens the file read-only, which does not create
  // it. It also means the forwarder is destroyed, with its last pass, while the store is still
  // open.
  AuditForwarder weiter(pfad, "panel-7:/var/lib/tolvaric/l1", server.Zugang(), 100ms);
  lokal.Append({Eintrag("2027-01-04T10:00:00.000Z", "a", 1), Eintrag("2027-01-04T10:00:00.001Z", "b")});
  lokal.Append(AuditOutcome{1, "2027-01-04T10:00:00.100Z", "M1", "screen-1", "anna", "accepted", ""});
  lokal.Append({Eintrag("2027-01-04T10:00:01.000Z", "c", 2)});
  // The local appends never waited for the server; the forwarder keeps trying.
  EXPECT_FALSE(weiter.WaitForwarded(300ms));
  EXPECT_NE(weiter.LastError().find("ODBC--connection to"), std::string::npos) << weiter.LastError();

  ASSERT_TRUE(server.Starten());
  // The failed passes cleared what the forwarder knew as sent, so it asks the server, gets 0 as
  // the highest id and sends 1 to 3. The 60 s are an upper limit; the wait ends with the pass.
  ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  const std::string user = "anna \"the\" operator\\";
  EXPECT_EQ(AufDemServer(), (std::vector<std::string>{"1 a " + user, "2 b " + user, "3 c " + user}));
  EXPECT_EQ(AufDemServer("audit_outcomes"), (std::vector<std::string>{"1 accepted"}));
  EXPECT_EQ(weiter.StoreName(), "panel-7:/var/lib/tolvaric/l1@2027-01-04T10:00:00.000Z");

  // Later entries and a step decided after a later one follow; nothing arrives twice.
  lokal.Append({Eintrag("2027-01-04T10:00:02.000Z", "d", 3)});
  lokal.Append(
      AuditOutcome{3, "2027-01-04T10:00:02.100Z", "M1", "screen-1", "anna", "not confirmed", "late"});
  ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  // By now the forwarder's bound is step 3 with step 2 noted as a gap, so its query is "step > 3
  // OR step IN (2)". Without the gap list this late outcome would be passed over.
  lokal.Append(AuditOutcome{2, "2027-01-04T10:00:02.200Z", "M1", "screen-1", "anna", "accepted", ""});
  ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  EXPECT_EQ(AufDemServer(),
            (std::vector<std::string>{"1 a " + user, "2 b " + user, "3 c " + user, "4 d " + user}));
  EXPECT_EQ(AufDemServer("audit_outcomes"),
            (std::vector<std::string>{"1 accepted", "2 accepted", "3 not confirmed"}));
}

TEST_F(AuditForwarderTest, ANewForwarderSendsOnlyWhatTheServerLacksAndTheServerRefusesRewrites) {
  AuditStore lokal(pfad, AuditStore::Mode::Append);
  lokal.Append({Eintrag("2027-01-04T10:00:00.000Z", "a"), Eintrag("2027-01-04T10:00:00.001Z", "b")});
  {
    AuditForwarder weiter(pfad, "panel-7", server.Zugang(), 100ms);
    // Only a pass begun after the call counts, so rows appended before it are covered even if a
    // pass was already running.
    ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  }
  lokal.Append({Eintrag("2027-01-04T10:00:01.000Z", "c")});
  lokal.Append(AuditOutcome{1, "2027-01-04T10:00:01.100Z", "M1", "screen-1", "anna", "accepted", ""});
  {
    // This forwarder starts without memory of the first: it learns from the server that id 2 is
    // the highest there and sends only id 3.
    AuditForwarder weiter(pfad, "panel-7", server.Zugang(), 100ms);
    ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  }
  const std::string user = " anna \"the\" operator\\";
  EXPECT_EQ(AufDemServer(), (std::vector<std::string>{"1 a" + user, "2 b" + user, "3 c" + user}));
  for (const char* umschreiben : {"UPDATE audit_entries SET why = 'x'", "DELETE FROM audit_entries",
                                  "TRUNCATE audit_entries", "DELETE FROM audit_outcomes"}) {
    SCOPED_TRACE(umschreiben);
    EXPECT_THROW(sql.Ausfuehren(umschreiben), Fehler);
    sql.Bereit();
  }
  EXPECT_EQ(AufDemServer().size(), 3u);
  EXPECT_EQ(AufDemServer("audit_outcomes"), (std::vector<std::string>{"1 accepted"}));
}

TEST_F(AuditForwarderTest, ALocalStoreMadeAnewIsNamedAnewAndAllOfItArrives) {
  {
    AuditStore lokal(pfad, AuditStore::Mode::Append);
    lokal.Append(
        {Eintrag("2027-01-04T10:00:00.000Z", "old-1"), Eintrag("2027-01-04T10:00:00.001Z", "old-2")});
    AuditForwarder weiter(pfad, "panel-7", server.Zugang(), 100ms);
    ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  }
  // Store and forwarder have left their scope, so neither holds the old file open when it is
  // removed.
  std::filesystem::remove_all(ordner);
  std::filesystem::create_directories(ordner);
  AuditStore lokal(pfad, AuditStore::Mode::Append);
  // Ids start at 1 again. Under the old store name the server would report 2 as the highest id,
  // and this entry would count as already sent.
  lokal.Append({Eintrag("2027-01-05T08:00:00.000Z", "new-1")});
  AuditForwarder weiter(pfad, "panel-7", server.Zugang(), 100ms);
  ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  PgErgebnis r =
      sql.Ausfuehren("SELECT store || ' ' || local_id || ' ' || why FROM audit_entries ORDER BY why");
  ASSERT_EQ(PQntuples(r.get()), 3);
  EXPECT_EQ(std::string(PQgetvalue(r.get(), 0, 0)), "panel-7@2027-01-05T08:00:00.000Z 1 new-1");
  EXPECT_EQ(std::string(PQgetvalue(r.get(), 1, 0)), "panel-7@2027-01-04T10:00:00.000Z 1 old-1");
}

// A step whose outcome never comes (the runtime ended abruptly while it was open) does not make the
// forwarder send the later outcomes again on every pass: each reaches the server once, and the open step's
// own, when it comes after all, still arrives.
TEST_F(AuditForwarderTest, AStepLeftOpenForeverDoesNotMakeLaterOutcomesBeSentAgainAndAgain) {
  // Every outcome the forwarder offers the server, kept or not.
  sql.Skript(
      "CREATE TABLE offered (step bigint); "
      "CREATE FUNCTION count_offered() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "INSERT INTO offered VALUES (NEW.step); RETURN NEW; END $$; "
      "CREATE TRIGGER count_offered BEFORE INSERT ON audit_outcomes FOR EACH ROW EXECUTE FUNCTION "
      "count_offered()");
  AuditStore lokal(pfad, AuditStore::Mode::Append);
  lokal.Append({Eintrag("2027-01-04T10:00:00.000Z", "a", 1)});  // step 1: never decided
  lokal.Append({Eintrag("2027-01-04T10:00:01.000Z", "b", 2), Eintrag("2027-01-04T10:00:01.001Z", "c", 3)});
  // The first pass that sends this outcome sets the bound to 2 and keeps step 1 as a gap, the
  // lowest recorded step being 1.
  lokal.Append(AuditOutcome{2, "2027-01-04T10:00:01.100Z", "M1", "screen-1", "anna", "accepted", ""});
  AuditForwarder weiter(pfad, "panel-7", server.Zugang(), 100ms);
  ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  // Several passes with nothing new.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  lokal.Append(AuditOutcome{3, "2027-01-04T10:00:02.000Z", "M1", "screen-1", "anna", "accepted", ""});
  ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  // Each call forces a pass of its own, so four calls give a repeated send four chances to show.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  EXPECT_EQ(AufDemServer("audit_outcomes"), (std::vector<std::string>{"2 accepted", "3 accepted"}));
  // The open step decided after all: it arrives, once, and nothing else again.
  lokal.Append(
      AuditOutcome{1, "2027-01-04T10:00:03.000Z", "M1", "screen-1", "anna", "not confirmed", "late"});
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(weiter.WaitForwarded(60s)) << weiter.LastError();
  EXPECT_EQ(AufDemServer("audit_outcomes"),
            (std::vector<std::string>{"1 not confirmed", "2 accepted", "3 accepted"}));
  // A BEFORE INSERT row trigger fires even when ON CONFLICT DO NOTHING then drops the row. A
  // second send of step 2 would give "1,2,2,3" here, while audit_outcomes would look unchanged.
  PgErgebnis r = sql.Ausfuehren("SELECT string_agg(step::text, ',' ORDER BY step) FROM offered");
  EXPECT_EQ(std::string(PQgetvalue(r.get(), 0, 0)), "1,2,3");
}

}  // namespace
}  // namespace tolvaric::runtime::audit
