#include "runtime/plc/Controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "pages/VorgabeNamen.h"
#include "runtime/StateFiles.h"

namespace tolvaric::runtime {
namespace {
namespace fs = std::filesystem;

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvaric-controller-XXXXXX";
    folder_ = mkdtemp(pattern);
    settings_ = ParseSettings(
        "[Runtime]\nLanguages=de\nLanguage=de\nBlockElementType=double\nMachines=M1,M2\n"
        "[Initial.M1]\nschalter21=9\ninput=1,2,3\noutput2=5\n",
        "Runtime.ini");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A controller over fresh variables, as after a start of the runtime.
  void Start() {
    controller_.reset();
    variables_ = std::make_unique<ProcessVariables>(events_);
    controller_ = std::make_unique<Controller>(*variables_, settings_, folder_,
                                               [this](const std::string& t) { reports_.push_back(t); });
    controller_->Start();
  }
  Variant Get(const std::string& name) { return *variables_->Find(name); }
  double Element(const std::string& name, int e) { return Get(name).Element(e).RohDouble(); }
  std::vector<Variant> Block(std::initializer_list<double> head) {
    std::vector<Variant> b(64, Variant(0.0));
    size_t i = 0;
    for (double d : head) b[i++] = Variant(d);
    return b;
  }

  std::string folder_;
  Settings settings_;
  Events events_;
  std::unique_ptr<ProcessVariables> variables_;
  std::unique_ptr<Controller> controller_;
  std::vector<std::string> reports_;
  const std::string in1_ = EingabeblockName("M1", 1), out1_ = AusgabeblockName("M1", 1);
  const std::string flag_ = AenderungsflagName("M1");
};

TEST_F(ControllerTest, StartsWithTheFirstValuesOfTheSettings) {
  Start();
  EXPECT_EQ(Get(SchalterwortName("M1", 3)), Variant(int32_t{9}));
  EXPECT_EQ(Get(SchalterwortName("M1", 1)), Variant(int32_t{0}));
  EXPECT_EQ(Get(in1_), Variant(Block({1, 2, 3})));
  EXPECT_EQ(Get(AusgabeblockName("M1", 3)), Variant(Block({5})));
  EXPECT_EQ(Get(flag_), Variant(int16_t{0}));
  EXPECT_EQ(Get(EingabeblockName("M2", 3)), Variant(Block({})));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ControllerTest, TakesThePresetsOverOnlyWhenTheChangeFlagIsOne) {
  Start();
  variables_->Write(in1_, Variant(Block({40})));
  for (int i = 0; i < 300; ++i) controller_->Cycle();
  EXPECT_EQ(Element(out1_, 0), 1) << "the output follows the setpoints active before the write";

  variables_->Write(flag_, Variant(int16_t{1}));
  controller_->Cycle();
  EXPECT_EQ(Get(flag_), Variant(int16_t{0}));
  double alpha = 1 - std::exp(-Controller::kCycleSeconds / Controller::kTimeConstantSeconds);
  EXPECT_NEAR(Element(out1_, 0), 1 + 39 * alpha, 1e-12);
  for (int i = 0; i < 9; ++i) controller_->Cycle();
  EXPECT_NEAR(Element(out1_, 0), 40 - 39 * std::pow(1 - alpha, 10), 1e-9);
  for (int i = 0; i < 500; ++i) controller_->Cycle();
  EXPECT_EQ(Element(out1_, 0), 40);
  EXPECT_EQ(Element(out1_, 1), 0) << "element 1 has the setpoint 0 now";
}

TEST_F(ControllerTest, WithAnActualOffsetEachOutputFollowsTheInputBeforeIt) {
  settings_.actual_offset = 1;
  Start();
  variables_->Write(out1_, Variant(Block({9})));
  variables_->Write(in1_, Variant(Block({40, 0, 7})));
  variables_->Write(flag_, Variant(int16_t{1}));
  for (int i = 0; i < 500; ++i) controller_->Cycle();
  EXPECT_EQ(Element(out1_, 1), 40) << "the actual below setpoint 0";
  EXPECT_EQ(Element(out1_, 3), 7);
  EXPECT_EQ(Element(out1_, 0), 9) << "element 0 has no setpoint before it and keeps its value";
}

TEST_F(ControllerTest, IntegerOutputsReachTheirSetpointExactly) {
  settings_.block_element_type = VarTyp::Integer;
  settings_.initial.clear();
  Start();
  std::vector<Variant> block(64, Variant(int16_t{0}));
  block[3] = Variant(int16_t{7});
  block[4] = Variant(int16_t{-300});
  variables_->Write(in1_, Variant(block));
  variables_->Write(flag_, Variant(int16_t{1}));
  int cycles = 0;
  while (!(Get(out1_).Element(3) == Variant(int16_t{7}) && Get(out1_).Element(4) == Variant(int16_t{-300})) &&
         cycles < 200)
    controller_->Cycle(), ++cycles;
  EXPECT_LT(cycles, 200) << "a small difference still moves one step per cycle";
  EXPECT_EQ(Get(out1_).Element(3).Typ(), VarTyp::Integer);
}

TEST_F(ControllerTest, WritesAreConvertedToTheDeclaredTypes) {
  Start();
  variables_->Write(SchalterwortName("M1", 2), Variant(2.6));
  EXPECT_EQ(Get(SchalterwortName("M1", 2)), Variant(int32_t{3}));
  EXPECT_THROW(variables_->Write(flag_, Variant("eins")), Fehler);
  std::vector<Variant> short_block(10, Variant(0.0));
  try {
    variables_->Write(in1_, Variant(short_block));
    FAIL() << "a block of 10 elements was taken";
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Nummer, 9);
  }
  EXPECT_EQ(Get(in1_), Variant(Block({1, 2, 3})));
}

TEST_F(ControllerTest, EveryWriteIsRetainedAcrossARestart) {
  Start();
  variables_->Write(SchalterwortName("M2", 4), Variant(int32_t{-1}));
  variables_->Write(in1_, Variant(Block({7.25})));
  variables_->Write(flag_, Variant(int16_t{1}));
  controller_->Cycle();
  for (const auto& entry : fs::directory_iterator(folder_ + "/controller"))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  Start();
  EXPECT_EQ(Get(SchalterwortName("M2", 4)), Variant(int32_t{-1}));
  EXPECT_EQ(Get(in1_), Variant(Block({7.25})));
  EXPECT_EQ(Get(flag_), Variant(int16_t{0}));
  controller_->Cycle();
  EXPECT_GT(Element(out1_, 0), 0) << "the setpoints taken over before the restart are active again";
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ControllerTest, AWriteThatCannotBeSavedFailsAndLeavesValueAndFileAsTheyWere) {
  Start();
  variables_->Write(flag_, Variant(int16_t{1}));
  std::string file = controller_->StateFile("M1");
  std::string before = ReadWholeFile(file);
  fs::create_directory(file + ".tmp-" + std::to_string(getpid()));  // the temporary file cannot be made
  try {
    variables_->Write(SchalterwortName("M1", 1), Variant(int32_t{5}));
    FAIL() << "the write succeeded";
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Nummer, 75);
  }
  EXPECT_EQ(Get(SchalterwortName("M1", 1)), Variant(int32_t{0}));
  EXPECT_EQ(ReadWholeFile(file), before);
}

TEST_F(ControllerTest, ADamagedStateFileIsSetAsideAndReported) {
  Start();
  variables_->Write(SchalterwortName("M1", 1), Variant(int32_t{77}));
  variables_->Write(SchalterwortName("M2", 1), Variant(int32_t{88}));
  std::string file = controller_->StateFile("M1");
  std::string whole = ReadWholeFile(file);
  // The input block as the given typed value.
  auto with_input = [&](const std::string& value) {
    std::string out = R"({"format":"tolvaric-controller","version":1,"machine":"M1","variables":{")";
    out.append(in1_).append(R"(":)").append(value).append("}}");
    return out;
  };
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep.append(R"({"type":"array","value":[)");
  deep.append(R"({"type":"int16","value":1})");
  for (int i = 0; i < 100000; ++i) deep.append("]}");
  deep = with_input(deep);
  std::string array_in_array =
      with_input(R"({"type":"array","value":[{"type":"array","value":[{"type":"double","value":1}]}]})");
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"truncated", whole.substr(0, whole.size() / 2)},
      {"empty", ""},
      {"wrong type", R"({"format":"tolvaric-controller","version":1,"machine":"M1","variables":{")" +
                         SchalterwortName("M1", 1) + R"(":{"type":"int16","value":99999}}})"},
      {"other machine", R"({"format":"tolvaric-controller","version":1,"machine":"M2","variables":{}})"},
      {"short block", R"({"format":"tolvaric-controller","version":1,"machine":"M1","variables":{")" + in1_ +
                          R"(":{"type":"array","value":[{"type":"double","value":1}]}}})"},
      {"text as switch word", R"({"format":"tolvaric-controller","version":1,"machine":"M1","variables":{")" +
                                  SchalterwortName("M1", 1) + R"(":{"type":"text","value":"viel"}}})"},
      {"scalar as setpoints", R"({"format":"tolvaric-controller","version":1,"machine":"M1","variables":{},)"
                              R"("active":{"input":{"type":"double","value":3}}})"},
      {"nested 100000 deep", deep},
      {"array in an array", array_in_array}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    reports_.clear();
    Start();
    EXPECT_EQ(Get(SchalterwortName("M1", 1)), Variant(int32_t{0})) << "first values";
    EXPECT_EQ(Get(in1_), Variant(Block({1, 2, 3}))) << "first values";
    EXPECT_EQ(Get(SchalterwortName("M2", 1)), Variant(int32_t{88})) << "the other machine is untouched";
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("damaged"), std::string::npos);
    std::string aside;
    for (const auto& entry : fs::directory_iterator(folder_ + "/controller"))
      if (entry.path().filename().string().rfind("M1.json.damaged-", 0) == 0) aside = entry.path().string();
    ASSERT_FALSE(aside.empty());
    EXPECT_NE(reports_[0].find(aside), std::string::npos);
    EXPECT_EQ(ReadWholeFile(aside), c.content);
    EXPECT_FALSE(fs::exists(file)) << "nothing is written before the next write";
    fs::remove(aside);
  }
}

}  // namespace
}  // namespace tolvaric::runtime
