/*
 * Runs the publisher with its real thread against an in-memory broker and a real audit store in a
 * temporary folder. Most tests write entries, show views or deliver messages, wait with
 * WaitPublished for a complete pass, and then look at what the broker took, the cursor file or the
 * refusals. The wait must come before the look, because publishing happens on another thread.
 */
#include "runtime/plant/PlantPublisher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "runtime/audit/AuditStore.h"
#include "runtime/plant/Sparkplug.h"

namespace tolvaric::runtime::plant {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kLong = 20s;  // no timeout is under test here

class PlantPublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's name over the X's, so the pattern has to be a modifiable array.
    char pattern[] = "/tmp/tolvaric-plant-XXXXXX";
    folder_ = mkdtemp(pattern);
    store_path_ = folder_ + "/audit.db";
    cursor_path_ = folder_ + "/plant-audit.cursor";
    store_ = std::make_unique<audit::AuditStore>(store_path_, audit::AuditStore::Mode::Append);
  }
  void TearDown() override {
    // The publisher goes first: its thread reads the store and the cursor file until it is joined.
    publisher_.reset();
    store_.reset();
    fs::remove_all(folder_);
  }
  // The short retry times let a publisher notice quickly that the broker is back, and the fixed
  // clock keeps time stamps the same in every run. A publisher made earlier must be reset before
  // this is called again.
  void Start(bool commands = false) {
    PlantPublisher::Options o;
    o.audit_store = store_path_;
    o.cursor_path = cursor_path_;
    o.commands = commands;
    o.retry_min = 20ms;
    o.retry_max = 100ms;
    o.now_ms = [] { return int64_t{1790000000000}; };
    publisher_ = std::make_unique<PlantPublisher>(
        MakeNamespace(NamespaceNames{Form::Sparkplug, "plant/line3", "hall1", "line3"}), broker_, o);
  }
  void Write(int n, const std::string& designation = "EX1") {
    for (int i = 0; i < n; ++i) {
      audit::AuditEntry e;
      // The number counts on over all calls, so entry `next_` has step `next_` and, in a fresh
      // store, id `next_` + 1. The time has three decimals as long as `next_` stays below 900.
      e.time = "2027-01-04T15:00:00." + std::to_string(100 + next_) + "Z";
      e.kind = "write";
      e.user = "anna";
      e.instance = "1";
      e.machine = 1;
      e.designation = designation;
      e.variable = "Ch1.EX1_T_kx<.mEX1_kx_input>";
      e.element = next_;
      e.before = "1";
      e.after = "2";
      e.step = next_;
      store_->Append({e});
      ++next_;
    }
    if (publisher_) publisher_->Wake();
  }
  // The ids of the audit entries the broker took, in their order.
  std::vector<int64_t> AuditIds() {
    std::vector<int64_t> ids;
    for (const Message& m : broker_.Published())
      if (m.topic.ends_with("/audit")) {
        Json j = Json::parse(m.payload);
        // Outcomes go to the same topic but carry no id, so they are left out here.
        if (j.contains("id")) ids.push_back(j["id"].get<int64_t>());
      }
    return ids;
  }
  static std::vector<int64_t> Ids(int64_t from, int64_t to) {
    std::vector<int64_t> v;
    for (int64_t i = from; i <= to; ++i) v.push_back(i);
    return v;
  }

  std::string folder_, store_path_, cursor_path_;
  std::unique_ptr<audit::AuditStore> store_;
  MemoryBroker broker_;
  std::unique_ptr<PlantPublisher> publisher_;
  int next_ = 0;
};

TEST_F(PlantPublisherTest, EntriesMadeWhileTheBrokerIsAwayArriveOnceAndInOrder) {
  broker_.SetDown(true);
  Start();
  Write(3);
  // The waits between tries are 20, 40, 80 and then 100 ms, so this span covers several failed
  // connections, not just the first.
  EXPECT_FALSE(publisher_->WaitPublished(300ms));
  EXPECT_FALSE(publisher_->Online());
  EXPECT_NE(publisher_->LastError(), "");
  EXPECT_TRUE(AuditIds().empty());

  broker_.SetDown(false);
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  EXPECT_EQ(AuditIds(), Ids(1, 3));
  Write(2);
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  EXPECT_EQ(AuditIds(), Ids(1, 5));
  // QoS 1, not retained, on the machine's audit topic.
  for (const Message& m : broker_.Published())
    if (m.topic.ends_with("/audit")) {
      EXPECT_EQ(m.topic, "plant/line3/EX1/audit");
      EXPECT_EQ(m.qos, 1);
      EXPECT_FALSE(m.retain);
    }
}

// The seam's fault: the connection is lost while an entry waits for its acknowledgement. That entry is
// published again after the reconnection, and none before it.
TEST_F(PlantPublisherTest, AnEntryWhoseAcknowledgementWasLostIsSentAgainAndNoOtherTwice) {
  // Written before the start, so the first pass finds all six entries and the count of publishes
  // until the failure is fixed.
  Write(6);
  broker_.FailPublish(3);  // the NBIRTH and entries 1 and 2 go through; entry 3 loses its acknowledgement
  Start();
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  std::vector<int64_t> ids = AuditIds();
  // The cursor stood at 2 when the publish failed, so the pass after the reconnection selects ids
  // above 2 and goes on with entry 3.
  EXPECT_EQ(ids, Ids(1, 6));
  EXPECT_GE(broker_.Connections(), 2);
  // The Will of the lost connection was published by the broker; the new one has the next bdSeq.
  int deaths = 0;
  for (const Message& m : broker_.Published())
    if (m.topic == "spBv1.0/hall1/NDEATH/line3") ++deaths;
  EXPECT_EQ(deaths, 1);
}

TEST_F(PlantPublisherTest, TheCursorKeepsWhatWasPublishedAcrossRunsAndANewStoreStartsAgain) {
  Start();
  Write(3);
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  // Joining the thread makes sure that nobody is still writing the cursor file when it is read.
  publisher_.reset();
  EXPECT_EQ(ReadCursor(cursor_path_).entries, 3);

  Write(2);  // made while the runtime was not publishing
  MemoryBroker second;
  {
    PlantPublisher::Options o;
    o.audit_store = store_path_;
    o.cursor_path = cursor_path_;
    // The cursor does not depend on the form of the namespace: this run uses JSON and still
    // continues after id 3.
    PlantPublisher p(MakeNamespace(NamespaceNames{Form::Json, "plant/line3", "", ""}), second, o);
    ASSERT_TRUE(p.WaitPublished(kLong));
  }
  std::vector<int64_t> ids;
  for (const Message& m : second.Published())
    if (m.topic.ends_with("/audit")) ids.push_back(Json::parse(m.payload)["id"].get<int64_t>());
  EXPECT_EQ(ids, Ids(4, 5));

  // The store is made anew: its entries are published from its first.
  store_.reset();
  fs::remove(store_path_);
  store_ = std::make_unique<audit::AuditStore>(store_path_, audit::AuditStore::Mode::Append);
  // The first entry's time is the store's name for the cursor: it now ends in .150Z where the old
  // store's ended in .100Z. With the same time the cursor would stay at entry 5, and the new
  // entry, whose id is 1, would not be selected.
  next_ = 50;  // another first entry's time
  Write(1);
  MemoryBroker third;
  {
    PlantPublisher::Options o;
    o.audit_store = store_path_;
    o.cursor_path = cursor_path_;
    PlantPublisher p(MakeNamespace(NamespaceNames{Form::Json, "plant/line3", "", ""}), third, o);
    ASSERT_TRUE(p.WaitPublished(kLong));
  }
  int published = 0;
  for (const Message& m : third.Published()) published += m.topic.ends_with("/audit");
  EXPECT_EQ(published, 1);
}

TEST_F(PlantPublisherTest, OutcomesArePublishedOnceEachAlsoWhenDecidedOutOfOrder) {
  Start();
  Write(3);  // steps 0, 1, 2
  // Step 1 is decided while 0 is still open, so its outcome has to be remembered in the cursor's
  // set and the bound has to stay at 0.
  store_->Append(audit::AuditOutcome{1, "2027-01-04T15:00:01.000Z", "EX1", "1", "anna", "accepted", ""});
  publisher_->Wake();
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  store_->Append(
      audit::AuditOutcome{0, "2027-01-04T15:00:02.000Z", "EX1", "1", "anna", "not confirmed", "late"});
  store_->Append(audit::AuditOutcome{2, "2027-01-04T15:00:02.000Z", "EX1", "1", "anna", "accepted", ""});
  publisher_->Wake();
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  std::vector<int64_t> steps;
  for (const Message& m : broker_.Published())
    if (m.topic.ends_with("/audit")) {
      Json j = Json::parse(m.payload);
      if (j["kind"] == "outcome") steps.push_back(j["step"].get<int64_t>());
    }
  // Within a pass outcomes go out by step, but step 1 was already published by an earlier one.
  // Steps 0 and 2 keep this order even if a pass falls between the two appends.
  EXPECT_EQ(steps, (std::vector<int64_t>{1, 0, 2}));
  AuditCursor c = ReadCursor(cursor_path_);
  EXPECT_EQ(c.outcomes_from, 3);
  EXPECT_TRUE(c.outcomes.empty());
}

TEST_F(PlantPublisherTest, ADamagedCursorIsReportedNotTakenForAnEmptyOne) {
  Write(1);
  { std::ofstream(cursor_path_) << "entries many\n"; }
  Start();
  // The connection succeeds and the births go out; the audit part then throws in every pass. No
  // pass is complete, so the wait runs out, and since the session stays online no new connection
  // clears the error.
  EXPECT_FALSE(publisher_->WaitPublished(300ms));
  EXPECT_NE(publisher_->LastError().find("damaged"), std::string::npos) << publisher_->LastError();
  EXPECT_TRUE(AuditIds().empty());
}

TEST_F(PlantPublisherTest, ViewsArePublishedAfterEachConnectionAndChangesBetween) {
  Start();
  MachineView v;
  v.designation = "EX1";
  PresetPoint p;
  p.id = "input/0";
  p.value = 185;
  v.presets = {p};
  publisher_->Show({v});
  // Without this wait the second Show could replace the first before a pass had seen it, and 190
  // would go out in a DBIRTH with no DDATA at all.
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  v.presets[0].value = 190;
  publisher_->Show({v});
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  broker_.SetDown(true);
  broker_.SetDown(false);
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  std::vector<std::string> topics;
  for (const Message& m : broker_.Published()) topics.push_back(m.topic);
  // The first connection may have been made before the view was handed over: its DBIRTH then comes as
  // the first Update.
  std::vector<std::string> tail(topics.end() - 3, topics.end());
  // The store is empty in this test, so no audit message follows the births and the DBIRTH is the
  // last one.
  EXPECT_EQ(tail, (std::vector<std::string>{"spBv1.0/hall1/NDEATH/line3", "spBv1.0/hall1/NBIRTH/line3",
                                            "spBv1.0/hall1/DBIRTH/line3/EX1"}));
  EXPECT_NE(std::find(topics.begin(), topics.end(), "spBv1.0/hall1/DDATA/line3/EX1"), topics.end());
  Payload reborn = Decode(broker_.Published().back().payload);
  EXPECT_EQ(reborn.metrics.at(0).value, MetricValue(190.0));
}

TEST_F(PlantPublisherTest, ProposalsWaitForTheUserInterfaceOnlyWhenCommandsAreOn) {
  for (bool commands : {false, true}) {
    SCOPED_TRACE(commands);
    Start(commands);
    ASSERT_TRUE(publisher_->WaitPublished(kLong));
    broker_.Deliver({"spBv1.0/hall1/DCMD/line3/EX1",
                     Encode(Payload{1, 0, {{"Presets/input/0", DataType::Double, 200.0, {}, {}}}})});
    // 70000 bytes are above the default limit of 65536, so this one is refused in both rounds. The
    // proposal before it is refused only when commands are off, which gives two refusals or one.
    broker_.Deliver({"spBv1.0/hall1/DCMD/line3/EX1", std::string(70000, 'x')});
    ASSERT_TRUE(publisher_->WaitPublished(kLong));
    auto proposals = publisher_->TakeProposals();
    auto refusals = publisher_->TakeRefusals();
    EXPECT_EQ(proposals.size(), commands ? 1u : 0u);
    ASSERT_EQ(refusals.size(), commands ? 1u : 2u);
    EXPECT_NE(refusals.back().find("70000 bytes"), std::string::npos);
    if (commands) {
      publisher_->Answer(ProposalAnswer{"EX1", "MES", {"input/0"}, {}, {}});
      ASSERT_TRUE(publisher_->WaitPublished(kLong));
      Payload a = Decode(broker_.Published().back().payload);
      EXPECT_EQ(a.metrics.at(0).name, "Command/Answer");
    }
    // The old publisher has to be gone before the next round makes a new one on the same broker. A
    // plain assignment would build the new one first, and the old one's destructor would then
    // disconnect the session and clear the new hooks.
    publisher_.reset();
  }
}

TEST_F(PlantPublisherTest, AFloodOfBadMessagesKeepsTheNewestRefusalsOnly) {
  Start(true);
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  for (int i = 0; i < 150; ++i) broker_.Deliver({"spBv1.0/hall1/DCMD/line3/M" + std::to_string(i), "\xff"});
  ASSERT_TRUE(publisher_->WaitPublished(kLong));
  auto refusals = publisher_->TakeRefusals();
  ASSERT_EQ(refusals.size(), 100u);
  // Of 150 refusals the oldest 50, M0 to M49, have been dropped, so M50 is now in front.
  EXPECT_NE(refusals.front().find("/M50:"), std::string::npos) << refusals.front();
  EXPECT_NE(refusals.back().find("/M149:"), std::string::npos) << refusals.back();
  EXPECT_TRUE(publisher_->TakeProposals().empty());
}

}  // namespace
}  // namespace tolvaric::runtime::plant
