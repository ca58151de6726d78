// The typed handle of a hosted control instance over a copy of the sample project: its events do what
// the automation interface's commands do, and a handle whose instance is gone does nothing at all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/audit/AuditJson.h"
#include "runtime/core/Runtime.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime {
namespace {

namespace fs = std::filesystem;
using Child = Runtime::ControlInstance::Child;
const char* kInput = "Ch1.EX1_T_kx<.mEX1_kx_input>";

class ControlInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvaric-control-instance-XXXXXX";
    folder_ = mkdtemp(pattern);
    fs::copy(TOLVARIC_SAMPLE_PROJECT, folder_ / "line", fs::copy_options::recursive);
    RuntimeOptions o;
    o.project = (folder_ / "line").string();
    o.state = (folder_ / "state").string();
    rt_ = std::make_unique<Runtime>(o);
    rt_->CreateInstance("screen", nullptr, "");
    control_ = rt_->Hosted("screen");
    control_.Show();
  }
  void TearDown() override {
    rt_.reset();
    fs::remove_all(folder_);
  }
  double Element0() { return CDbl(rt_->Variables().Find(kInput)->Feld()[0]); }

  fs::path folder_;
  std::unique_ptr<Runtime> rt_;
  Runtime::ControlInstance control_;
};

TEST_F(ControlInstanceTest, AnEntryThroughTheHandleIsCheckedRecordedAndWrittenWithOk) {
  ASSERT_TRUE(control_.Alive());
  EXPECT_EQ(control_.Machine(), "EX1");
  EXPECT_FALSE(control_.Pending());
  EXPECT_TRUE(control_.IsSetpoint(21));
  EXPECT_FALSE(control_.IsSetpoint(22));  // the actual value of zone 1
  ASSERT_TRUE(control_.Press(Child::Wert, 21));
  EXPECT_TRUE(control_.Pending());  // the input mask is open
  std::string why;
  EXPECT_FALSE(control_.EnterValue(Variant(std::string("301")), &why));
  EXPECT_NE(why.find("300"), std::string::npos) << why;
  EXPECT_TRUE(control_.EnterValue(Variant(std::string("123.5")), &why)) << why;
  EXPECT_TRUE(control_.FinishEntry());
  EXPECT_FALSE(control_.FinishEntry());  // no mask open any more
  EXPECT_TRUE(control_.Pending());       // changed, not written
  EXPECT_EQ(Element0(), 185);
  ASSERT_TRUE(control_.KeyEnabled(10));
  EXPECT_TRUE(control_.Key(10));  // OK
  EXPECT_FALSE(control_.Pending());
  EXPECT_EQ(Element0(), 123.5);
  EXPECT_FALSE(control_.Key(5));  // page back on page 1: not enabled, nothing delivered
  EXPECT_EQ(control_.Page(), 1);

  auto rows = rt_->Audit().Query(audit::FilterFrom({})).rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kind, "write");
  EXPECT_EQ(rows[1].kind, "refused");
}

// The host builds the page anew while the screen's mask is open on a refused entry: the mask closes with
// the page's unsaved work, and the operator's next entry is the one OK writes.
TEST_F(ControlInstanceTest, APageBuiltByTheHostWhileTheMaskIsOpenLeavesTheNextEntryToBeWritten) {
  ASSERT_TRUE(control_.Press(Child::Wert, 21));
  std::string why;
  EXPECT_FALSE(control_.EnterValue(Variant(std::string("301")), &why));
  rt_->Handle(R"({"cmd":"call","instance":"screen","method":"SeiteWechseln"})", nullptr);
  EXPECT_FALSE(control_.Pending());  // no mask open any more

  ASSERT_TRUE(control_.Press(Child::Wert, 21));
  EXPECT_TRUE(control_.EnterValue(Variant(std::string("250")), &why)) << why;
  EXPECT_TRUE(control_.FinishEntry());
  ASSERT_TRUE(control_.Key(10));
  EXPECT_FALSE(control_.Pending());
  EXPECT_EQ(Element0(), 250);
  auto rows = rt_->Audit().Query(audit::FilterFrom({})).rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kind, "write");
  EXPECT_EQ(rows[0].after, "250");
}

TEST_F(ControlInstanceTest, AHandleOfAnInstanceCreatedAnewOrDestroyedIsDeadAndDoesNothing) {
  Runtime::ControlInstance before = control_;
  EXPECT_FALSE(rt_->Hosted("nobody").Alive());
  // Created anew under its name through the automation interface: the screen's old handle is dead.
  rt_->Handle(R"({"cmd":"terminate","instance":"screen"})", nullptr);
  rt_->Handle(R"({"cmd":"create","instance":"screen"})", nullptr);
  EXPECT_TRUE(rt_->Hosted("screen").Alive());
  for (Runtime::ControlInstance* dead : {&before, &control_}) {
    EXPECT_FALSE(dead->Alive());
    std::string why;
    EXPECT_FALSE(dead->Press(Child::Wert, 21));
    EXPECT_FALSE(dead->Key(10));
    EXPECT_FALSE(dead->EnterValue(Variant(1.0), &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(dead->FinishEntry());
    EXPECT_FALSE(dead->TakeDefinition(0, 1, 1, &why));
    EXPECT_FALSE(dead->Pending());
    EXPECT_EQ(dead->Machine(), "");
    EXPECT_EQ(dead->Page(), 0);
    dead->Show();
  }
  Runtime::ControlInstance fresh = rt_->Hosted("screen");
  rt_->DestroyInstance("screen");
  EXPECT_FALSE(fresh.Alive());
  EXPECT_FALSE(fresh.Press(Child::Schalter, 9));
}

// Timers of several screens that fall due close together tick in one delivery, so that many screens
// wake the loop once; a timer whose tick is further off keeps its exact pace, and nothing ticks early
// while no tick is due.
TEST_F(ControlInstanceTest, TimersDueCloseTogetherShareATickAndALoneTimerKeepsItsPace) {
  using namespace std::chrono_literals;
  for (const char* name : {"b", "c", "d"}) {
    rt_->CreateInstance(name, nullptr, "");
    rt_->Hosted(name).Show();
  }
  auto enable = [&](const char* name, bool on) { rt_->HostOf(name)->timer->props.Put("Enabled", on); };
  std::vector<std::string> ticked;
  rt_->on_tick = [&](const std::string& name) { ticked.push_back(name); };
  auto deliver = [&](Runtime::Clock::time_point at) {
    ticked.clear();
    auto next = rt_->DeliverTicks(at);
    std::sort(ticked.begin(), ticked.end());
    return next;
  };

  const auto t0 = Runtime::Clock::now();
  enable("c", false);
  enable("d", false);
  EXPECT_EQ(deliver(t0), t0 + 500ms);  // "screen" and "b" armed
  enable("c", true);
  EXPECT_EQ(deliver(t0 + 10ms), t0 + 500ms);  // "c" armed for t0 + 510 ms
  EXPECT_TRUE(ticked.empty());
  EXPECT_EQ(deliver(t0 + 499ms), t0 + 500ms);
  EXPECT_TRUE(ticked.empty()) << "no tick before the first one is due";

  EXPECT_EQ(deliver(t0 + 500ms), t0 + 1000ms);
  EXPECT_EQ(ticked, (std::vector<std::string>{"b", "c", "screen"})) << "c, 10 ms off, ticks with them";

  enable("d", true);
  EXPECT_EQ(deliver(t0 + 600ms), t0 + 1000ms);  // "d" armed for t0 + 1100 ms
  EXPECT_EQ(deliver(t0 + 1000ms), t0 + 1100ms);
  EXPECT_EQ(ticked, (std::vector<std::string>{"b", "c", "screen"})) << "d is 100 ms off";
  EXPECT_EQ(deliver(t0 + 1090ms), t0 + 1100ms);
  EXPECT_TRUE(ticked.empty()) << "d is 10 ms off, but nothing is due";
  EXPECT_EQ(deliver(t0 + 1100ms), t0 + 1500ms);
  EXPECT_EQ(ticked, std::vector<std::string>{"d"});
}

}  // namespace
}  // namespace tolvaric::runtime
