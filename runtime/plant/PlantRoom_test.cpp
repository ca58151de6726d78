// The runtime's side of the plant's namespace over a copy of the sample project and a broker in memory:
// the views it hands over, and the plant's proposals taken as entries that only an OK writes.
#include "runtime/plant/PlantRoom.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "runtime/core/Runtime.h"
#include "runtime/plant/Sparkplug.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime::plant {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Child = Runtime::ControlInstance::Child;
using namespace std::chrono_literals;
// The controller's array behind EX1's first input block: preset "input/2" is its element 2.
// Element() reads it directly, so a test can tell a written value from one that is only pending.
const char* kInput = "Ch1.EX1_T_kx<.mEX1_kx_input>";
constexpr auto kRoomLong = 20s;

// Gives each test its own runtime, one screen and a room that talks to a broker in memory. Start
// must be called first in a test, because SetUp creates only the runtime. The room gets no wake
// function, so tests call Refresh or Views themselves.
class PlantRoomTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tolvaric-plant-room-XXXXXX";
    folder_ = mkdtemp(pattern);
    // Works on a copy, because an OK in a test writes values and must not alter the sample
    // project.
    fs::copy(TOLVARIC_SAMPLE_PROJECT, folder_ / "line", fs::copy_options::recursive);
    RuntimeOptions o;
    o.project = (folder_ / "line").string();
    o.state = (folder_ / "state").string();
    rt_ = std::make_unique<Runtime>(o);
  }
  // The screen of an operator of `level`, and the plant's side with commands on.
  void Start(int level) {
    rt_->Variables().Set("Ch-1.intern<.passwort>", Variant(static_cast<int16_t>(level)), std::nullopt);
    rt_->CreateInstance("screen", nullptr, "");
    control_ = rt_->Hosted("screen");
    control_.Show();
    PlantSettings s;
    s.line = 1;
    s.names = NamespaceNames{Form::Sparkplug, "plant/line3", "hall1", "line3"};
    s.commands = true;
    auto broker = std::make_unique<MemoryBroker>();
    // The raw pointer is taken before ownership moves into the room. It is valid only as long as
    // room_ lives.
    broker_ = broker.get();
    room_ = std::make_unique<PlantRoom>(*rt_, s, std::move(broker), nullptr);
  }
  void TearDown() override {
    // The room holds a reference to the runtime and goes first; the folder is removed only when
    // neither uses its files any more.
    room_.reset();
    rt_.reset();
    fs::remove_all(folder_);
  }
  double Element(int e) { return CDbl(rt_->Variables().Find(kInput)->Feld()[static_cast<size_t>(e)]); }
  const PresetPoint* Point(const MachineView& v, const std::string& id) {
    for (const PresetPoint& p : v.presets)
      if (p.id == id) return &p;
    return nullptr;
  }
  // Delivers a DCMD to EX1 and returns the answer the room published.
  Json Propose(const std::vector<Metric>& metrics) {
    broker_->Deliver({"spBv1.0/hall1/DCMD/line3/EX1", Encode(Payload{1, 0, metrics})});
    EXPECT_TRUE(room_->Publisher().WaitPublished(kRoomLong));
    room_->Refresh();
    EXPECT_TRUE(room_->Publisher().WaitPublished(kRoomLong));
    Json last;
    for (const Message& m : broker_->Published())
      if (m.topic == "spBv1.0/hall1/DDATA/line3/EX1")
        for (const Metric& metric : Decode(m.payload).metrics)
          if (metric.name == "Command/Answer") last = Json::parse(std::get<std::string>(metric.value));
    EXPECT_FALSE(last.is_null()) << "no answer";
    return last;
  }

  fs::path folder_;
  std::unique_ptr<Runtime> rt_;
  Runtime::ControlInstance control_;
  MemoryBroker* broker_ = nullptr;
  std::unique_ptr<PlantRoom> room_;
};

// Checks the path from definition row to view: the label and its unit, page and row, the limits in
// their order, and the value read from the controller.
TEST_F(PlantRoomTest, AMachinesViewHoldsItsDefinedPresetsWithLabelsUnitsLimitsAndLiveValues) {
  Start(5);
  std::vector<MachineView> views = room_->Views();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].designation, "EX1");
  const PresetPoint* zone1 = Point(views[0], "input/0");
  ASSERT_NE(zone1, nullptr);
  EXPECT_EQ(zone1->label, "Zone 1 Soll [°C]");
  EXPECT_EQ(zone1->unit, "°C");
  EXPECT_EQ(zone1->page, 1);
  // Slot 1 of a page is row 21, as the inputs follow at 20 plus the slot.
  EXPECT_EQ(zone1->row, 21);
  EXPECT_EQ(zone1->value, 185);
  EXPECT_EQ(std::tie(zone1->abs_min, zone1->abs_max, zone1->min, zone1->max, zone1->pass),
            std::make_tuple(0.0, 350.0, 20.0, 300.0, 2));
  EXPECT_EQ(Point(views[0], "input/1"), nullptr);  // zone 1's actual value has no definition
  // Page 2's rows are keyed by their element of the first block.
  ASSERT_NE(Point(views[0], "input/32"), nullptr);
  EXPECT_EQ(Point(views[0], "input/32")->page, 2);
  // Switch word 34560 = bits 8, 9, 10 and 15; bit 11 is off.
  for (auto [id, on] : {std::pair{"schalter1/8", 1.0}, {"schalter1/11", 0.0}, {"schalter1/15", 1.0}}) {
    const PresetPoint* p = Point(views[0], id);
    ASSERT_NE(p, nullptr) << id;
    EXPECT_TRUE(p->is_switch);
    EXPECT_EQ(p->value, on) << id;
  }
  EXPECT_EQ(Point(views[0], "schalter1/8")->label, "Heizung Ein");
  EXPECT_TRUE(views[0].pending.entries.empty());
}

TEST_F(PlantRoomTest, AnOperatorsEntryIsPendingWithWhoAndSinceUntilOk) {
  Start(5);
  // Row 21 on page 1 is element 0 of the block, hence the "input/0" expected below.
  ASSERT_TRUE(control_.Press(Child::Wert, 21));
  std::string why;
  ASSERT_TRUE(control_.EnterValue(Variant(std::string("123.5")), &why)) << why;
  ASSERT_TRUE(control_.FinishEntry());
  MachineView v = room_->Views()[0];
  ASSERT_EQ(v.pending.entries, (std::vector<PendingEntry>{{"input/0", 123.5}}));
  EXPECT_EQ(v.pending.user, "operator");
  EXPECT_EQ(v.pending.requester, "");
  // The bound is in milliseconds; a time given in seconds would be about a thousand times smaller
  // and fail here.
  EXPECT_GT(v.pending.since_ms, 1700000000000);
  EXPECT_EQ(room_->Views()[0].pending.since_ms, v.pending.since_ms);  // since the first sight, not now
  // Key 10 is the OK: it writes the entry, so the pending list empties and the live value becomes
  // 123.5.
  ASSERT_TRUE(control_.Key(10));
  EXPECT_TRUE(room_->Views()[0].pending.entries.empty());
  EXPECT_EQ(Point(room_->Views()[0], "input/0")->value, 123.5);
}

TEST_F(PlantRoomTest, AProposalBecomesPendingEntriesCheckedAsAnOperatorsAndOnlyOkWritesThem) {
  // Level 3 is enough for "input/2" but below the 4 that "input/25" asks for, so one proposal
  // covers both outcomes.
  Start(3);
  Json answer = Propose({
      {"Command/Requester", DataType::String, std::string("MES"), {}, {}},
      {"Presets/input/0", DataType::Double, 301.0, {}, {}},   // above Max 300
      {"Presets/input/2", DataType::Double, 190.0, {}, {}},   // zone 2: within its limits
      {"Presets/input/25", DataType::Double, 20.0, {}, {}},   // level 4, the operator has 3
      {"Presets/input/32", DataType::Double, 100.0, {}, {}},  // page 2, not shown
      {"Presets/input/4", DataType::Double, 205.0, {}, {}},   // zone 3 holds 205 already
      {"Presets/input/99", DataType::Double, 1.0, {}, {}},    // no such preset
  });
  EXPECT_EQ(answer["requester"], "MES");
  EXPECT_EQ(answer["taken"], Json::array({"input/2"}));
  EXPECT_EQ(answer["unchanged"], Json::array({"input/4"}));
  std::map<std::string, std::string> refused;
  for (const Json& r : answer["refused"]) refused[r["preset"]] = r["reason"];
  // The four are the value above its limit, the level, the other page and the unknown id. With one
  // row taken and one unchanged, each of the six presets is answered once.
  ASSERT_EQ(refused.size(), 4u) << answer.dump();
  EXPECT_NE(refused["input/0"].find("300"), std::string::npos) << refused["input/0"];
  EXPECT_NE(refused["input/25"].find("needs access level 4"), std::string::npos) << refused["input/25"];
  EXPECT_NE(refused["input/32"].find("page 2"), std::string::npos) << refused["input/32"];
  EXPECT_NE(refused["input/99"].find("no preset"), std::string::npos) << refused["input/99"];

  // Pending on the screen, green as an entry is, with the requester; nothing written.
  EXPECT_TRUE(control_.Pending());
  // The controller still holds 195 while the screen shows 190 as pending.
  EXPECT_EQ(Element(2), 195);
  MachineView v = room_->Views()[0];
  EXPECT_EQ(v.pending.requester, "MES");
  EXPECT_EQ(room_->Requester("screen"), "MES");  // the screen's notice
  // Only the taken row is pending; refused and unchanged rows leave no trace on the screen.
  EXPECT_EQ(v.pending.entries, (std::vector<PendingEntry>{{"input/2", 190}}));

  // A second proposal while entries are pending is refused as a whole.
  Json second = Propose({{"Presets/input/6", DataType::Double, 200.0, {}, {}}});
  // The value of "input/6" is not what is refused: the reason names the entries still pending from
  // the first proposal.
  ASSERT_EQ(second["refused"].size(), 1u);
  EXPECT_NE(second["refused"][0]["reason"].get<std::string>().find("pending"), std::string::npos);

  ASSERT_TRUE(control_.Key(10));
  EXPECT_EQ(Element(2), 190);
  // With the entries written, both ways of asking for the requester must come back empty: the view
  // and the direct query.
  EXPECT_EQ(room_->Views()[0].pending.requester, "");
  EXPECT_EQ(room_->Requester("screen"), "");
}

// Covers the two refusals made before any preset is looked at: WI1 is a configured machine without
// a screen, and XX9 is not configured at all.
TEST_F(PlantRoomTest, AProposalForAMachineNoScreenShowsIsRefusedAsAWhole) {
  Start(5);
  broker_->Deliver({"spBv1.0/hall1/DCMD/line3/WI1",
                    Encode(Payload{1, 0, {{"Presets/input/0", DataType::Double, 100.0, {}, {}}}})});
  broker_->Deliver({"spBv1.0/hall1/DCMD/line3/XX9",
                    Encode(Payload{1, 0, {{"Presets/input/0", DataType::Double, 100.0, {}, {}}}})});
  ASSERT_TRUE(room_->Publisher().WaitPublished(kRoomLong));
  // One Refresh handles both proposals in the order they were delivered, which is why the reasons
  // can be checked by position.
  room_->Refresh();
  ASSERT_TRUE(room_->Publisher().WaitPublished(kRoomLong));
  std::vector<std::string> reasons;
  for (const Message& m : broker_->Published())
    if (m.topic.find("/DDATA/") != std::string::npos)
      for (const Metric& metric : Decode(m.payload).metrics)
        if (metric.name == "Command/Answer")
          reasons.push_back(Json::parse(std::get<std::string>(metric.value))["refused"][0]["reason"]);
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[0], "no screen shows machine WI1");
  EXPECT_EQ(reasons[1], "this runtime has no machine 'XX9'");
}

}  // namespace
}  // namespace tolvaric::runtime::plant
