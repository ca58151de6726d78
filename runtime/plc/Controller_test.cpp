#include "runtime/plc/Controller.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "pages/VorgabeNamen.h"
#include "runtime/StateFiles.h"
#include "runtime/StateJournal.h"
#include "runtime/VariantJson.h"

namespace tolvaric::runtime {
namespace {
namespace fs = std::filesystem;

// The controller keeps references to settings_ and to the variables, so both must outlive it;
// members are destroyed in reverse order, which takes controller_ down before variables_, and
// variables_ before events_. Change settings_ before Start.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/tolvaric-controller-XXXXXX";
    folder_ = mkdtemp(pattern);
    // M1 has first values for one switch word, one input and one output block; M2 has no section,
    // so it shows what a machine without first values gets.
    settings_ = ParseSettings(
        "[Runtime]\nLanguages=de\nLanguage=de\nBlockElementType=double\nMachines=M1,M2\n"
        "[Initial.M1]\nschalter21=9\ninput=1,2,3\noutput2=5\n",
        "Runtime.ini");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A controller over fresh variables, as after a start of the runtime.
  void Start() {
    // The old controller has to go before the variables it refers to are replaced. SaveAll is
    // deliberately absent: actual values moved since the last snapshot are lost here, as in a
    // kill.
    controller_.reset();
    variables_ = std::make_unique<ProcessVariables>(events_);
    controller_ = std::make_unique<Controller>(*variables_, settings_, folder_,
                                               [this](const std::string& t) { reports_.push_back(t); });
    controller_->Start();
  }
  // The name must be one that Start has defined, since the result of Find is dereferenced
  // unchecked.
  Variant Get(const std::string& name) { return *variables_->Find(name); }
  double Element(const std::string& name, int e) { return Get(name).Element(e).RohDouble(); }
  // Gives a full block of 64 doubles, the head first and zeros after it, to match
  // BlockElementType=double and the length the controller demands. The head may have at most 64
  // values.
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
  // The key output2 belongs to the second page group, which the name functions reach with page 3;
  // likewise schalter21 is switch word 3. The elements the settings leave out are 0.
  EXPECT_EQ(Get(AusgabeblockName("M1", 3)), Variant(Block({5})));
  EXPECT_EQ(Get(flag_), Variant(int16_t{0}));
  EXPECT_EQ(Get(EingabeblockName("M2", 3)), Variant(Block({})));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ControllerTest, TakesThePresetsOverOnlyWhenTheChangeFlagIsOne) {
  Start();
  variables_->Write(in1_, Variant(Block({40})));
  for (int i = 0; i < 300; ++i) controller_->Cycle();
  // The comparison is exact, so the lag has to land on its setpoint: 300 cycles are 30 time
  // constants, after which a pure exponential from 0 to 1 would still be about 1e-13 short.
  EXPECT_EQ(Element(out1_, 0), 1) << "the output follows the setpoints active before the write";

  variables_->Write(flag_, Variant(int16_t{1}));
  controller_->Cycle();
  EXPECT_EQ(Get(flag_), Variant(int16_t{0}));
  // The share of the remaining distance covered per cycle, 1 - e^-0.1 or about 0.095. The
  // take-over and the first step happen in the same cycle, so the output goes from 1 to about 1 +
  // 39 * 0.095 = 4.71 at once.
  double alpha = 1 - std::exp(-Controller::kCycleSeconds / Controller::kTimeConstantSeconds);
  EXPECT_NEAR(Element(out1_, 0), 1 + 39 * alpha, 1e-12);
  for (int i = 0; i < 9; ++i) controller_->Cycle();
  // Ten cycles are one time constant, so 1/e of the distance is left: 40 - 39 * 0.368, about
  // 25.65.
  EXPECT_NEAR(Element(out1_, 0), 40 - 39 * std::pow(1 - alpha, 10), 1e-9);
  for (int i = 0; i < 500; ++i) controller_->Cycle();
  EXPECT_EQ(Element(out1_, 0), 40);
  EXPECT_EQ(Element(out1_, 1), 0) << "element 1 has the setpoint 0 now";
}

TEST_F(ControllerTest, WithAnActualOffsetEachOutputFollowsTheInputBeforeIt) {
  settings_.actual_offset = 1;
  Start();
  // The 9 differs from the setpoints and from the first value 0, so an element 0 that was moved by
  // mistake would show.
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
  // Without first values both blocks start at 0, so the distances to cover are exactly 7 and -300.
  settings_.initial.clear();
  Start();
  std::vector<Variant> block(64, Variant(int16_t{0}));
  block[3] = Variant(int16_t{7});
  block[4] = Variant(int16_t{-300});
  variables_->Write(in1_, Variant(block));
  variables_->Write(flag_, Variant(int16_t{1}));
  int cycles = 0;
  // Below a distance of about 5 the lag asks for less than half a step, which rounding would turn
  // into none; the minimum step closes that gap. From -300 this takes some 45 cycles, and the
  // limit of 200 keeps a stuck output from hanging the test.
  while (!(Get(out1_).Element(3) == Variant(int16_t{7}) && Get(out1_).Element(4) == Variant(int16_t{-300})) &&
         cycles < 200)
    controller_->Cycle(), ++cycles;
  EXPECT_LT(cycles, 200) << "a small difference still moves one step per cycle";
  EXPECT_EQ(Get(out1_).Element(3).Typ(), VarTyp::Integer);
}

TEST_F(ControllerTest, WritesAreConvertedToTheDeclaredTypes) {
  Start();
  // A number is rounded to the declared 32-bit integer, 2.6 to 3, while a text that is no number
  // is refused.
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
  // The refused block must not have been taken in part.
  EXPECT_EQ(Get(in1_), Variant(Block({1, 2, 3})));
}

TEST_F(ControllerTest, EveryWriteIsRetainedAcrossARestart) {
  Start();
  variables_->Write(SchalterwortName("M2", 4), Variant(int32_t{-1}));
  variables_->Write(in1_, Variant(Block({7.25})));
  variables_->Write(flag_, Variant(int16_t{1}));
  // This cycle takes the setpoints over and resets the flag, and both belong to one journal
  // record. Were they retained apart, a crash between them could repeat or lose the take-over.
  controller_->Cycle();
  // Snapshots are written under a temporary name first; none may be left behind once the write has
  // returned.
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

// A write that cannot be retained fails, and the value and the files stay as they were: when the first
// write of a machine cannot make its snapshot, and when a later one cannot grow the journal (a full disk,
// here the file size limit of the process).
TEST_F(ControllerTest, AWriteThatCannotBeSavedFailsAndLeavesValueAndFilesAsTheyWere) {
  struct Case {
    const char* name;
    bool first_write;
  } cases[] = {{"the snapshot cannot be made", true}, {"the journal cannot grow", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_ + "/controller");
    Start();
    std::string file = controller_->StateFile("M1"), journal = controller_->JournalFile("M1");
    // This write gives the machine its snapshot and journal, so that the write under test has to
    // append a record instead of making a snapshot.
    if (!c.first_write) variables_->Write(flag_, Variant(int16_t{1}));
    std::string before = fs::exists(file) ? ReadWholeFile(file) : "", journal_before;
    if (!c.first_write) journal_before = ReadWholeFile(journal);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // With the signal ignored, a write beyond the size limit fails with an error that the
    // controller can handle; by default it would kill the test process.
    auto old_signal = signal(SIGXFSZ, SIG_IGN);
    if (c.first_write) {
      // A directory already sitting under the temporary name makes creating that file fail. The
      // name must match the one the snapshot writer builds, process id included.
      fs::create_directory(file + ".tmp-" + std::to_string(getpid()));  // the temporary file cannot be made
    } else {
      rlimit limit = old_limit;
      // The first ten bytes of the record still fit, so the journal really grows before the
      // failure and has to be cut back to its old length.
      limit.rlim_cur = fs::file_size(journal) + 10;  // the record is cut after ten bytes
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    try {
      variables_->Write(in1_, Variant(Block({5, 6})));
      ADD_FAILURE() << "the write succeeded";
    } catch (const Fehler& f) {
      // The writer sees the storage failure as a Fehler with number 75, not as the system_error
      // that Save throws.
      EXPECT_EQ(f.Nummer, 75);
    }
    // The limit holds for the whole process, so it is lifted before the next write, which must
    // succeed.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_signal);
    fs::remove_all(file + ".tmp-" + std::to_string(getpid()));
    EXPECT_EQ(Get(in1_), Variant(Block({1, 2, 3})));
    // In the first case there was no snapshot before, and a missing file counts as empty on both
    // sides.
    EXPECT_EQ(fs::exists(file) ? ReadWholeFile(file) : "", before);
    if (!c.first_write) {
      // Left-over bytes would stand in front of the next record and turn a harmless torn end into
      // damage with more after it.
      EXPECT_EQ(ReadWholeFile(journal), journal_before) << "no part of the record is left";
    }
    variables_->Write(SchalterwortName("M1", 2), Variant(int32_t{3}));
    Start();
    EXPECT_EQ(Get(in1_), Variant(Block({1, 2, 3})));
    EXPECT_EQ(Get(SchalterwortName("M1", 2)), Variant(int32_t{3})) << "the next write is retained";
    EXPECT_TRUE(reports_.empty());
  }
}

// The controller of this release reads the state folder of the earlier one (a snapshot without journal,
// written after every write), and the earlier one reads the snapshots of this one.
TEST_F(ControllerTest, AStateFolderOfTheEarlierReleaseIsReadAndWrittenOn) {
  fs::create_directories(folder_ + "/controller");
  // The output blocks are left out, and the snapshot must load without a report all the same.
  Json vars = Json::object();
  vars[SchalterwortName("M1", 1)] = Encode(Variant(int32_t{-7}));
  vars[in1_] = Encode(Variant(Block({4.5, 1e300})));
  vars[flag_] = Encode(Variant(int16_t{0}));
  // There is no "journal" member, so this snapshot counts as generation 0. The active setpoints
  // differ from the input block in element 1, as after a write that was not taken over.
  Json earlier{
      {"format", "tolvaric-controller"},
      {"version", 1},
      {"machine", "M1"},
      {"variables", vars},
      {"active", {{"input", Encode(Variant(Block({4.5})))}, {"input2", Encode(Variant(Block({})))}}}};
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // Start reads it.
  std::ofstream(folder_ + "/controller/M1.json") << earlier.dump(1) << "\n";
  Start();
  EXPECT_EQ(Get(SchalterwortName("M1", 1)), Variant(int32_t{-7}));
  EXPECT_EQ(Get(in1_), Variant(Block({4.5, 1e300})));
  variables_->Write(SchalterwortName("M1", 2), Variant(int32_t{12}));
  Start();  // no shutdown: the write is in the journal only
  EXPECT_EQ(Get(SchalterwortName("M1", 1)), Variant(int32_t{-7}));
  EXPECT_EQ(Get(SchalterwortName("M1", 2)), Variant(int32_t{12}));
  controller_->Cycle();
  EXPECT_GT(Element(out1_, 0), 0) << "the setpoints active before";
  Json now = Json::parse(ReadWholeFile(controller_->StateFile("M1")));
  EXPECT_EQ(now["format"], "tolvaric-controller");
  EXPECT_EQ(now["version"], 1);
  EXPECT_EQ(Decode(now["variables"][SchalterwortName("M1", 2)]), Variant(int32_t{12}))
      << "the snapshot after the start holds the journal's writes, for a reader without journal";
  EXPECT_TRUE(reports_.empty());
}

// Writes reach the journal as they return; a record cut short by a crash (no line end) is dropped, a
// damaged one (also a complete last one) is reported and set aside, keeping the records before it.
TEST_F(ControllerTest, TheJournalKeepsTheWritesBeforeATornOrDamagedRecord) {
  struct Case {
    const char* name;
    std::string tail;  // appended to the journal after the writes
    bool damaged;
  } cases[] = {
      {"clean", "", false},
      {"record cut short", "schalter2=l9", false},
      {"record without line end", "schalter2=l9 00000000", false},
      {"complete last record with a wrong checksum", "schalter2=l9 00000000\n", true},
      {"wrong checksum before more", "schalter2=l9 00000000\n" + StateJournal::RecordLine("schalter2=l8"),
       true},
      {"record of an unknown key", StateJournal::RecordLine("nix=l8"), true},
      {"record that does not fit", StateJournal::RecordLine("aender=d1.5e9"), true},
      {"record of a text for a block", StateJournal::RecordLine("input=j{\"type\":\"text\",\"value\":\"x\"}"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_ + "/controller");
    reports_.clear();
    Start();
    variables_->Write(SchalterwortName("M1", 1), Variant(int32_t{1}));  // the first write: a snapshot
    variables_->Write(in1_, Variant(Block({7, -0.5})));
    variables_->Write(SchalterwortName("M1", 4), Variant(int32_t{-2}));
    variables_->Write(flag_, Variant(int16_t{1}));
    controller_->Cycle();  // the take-over
    variables_->Write(in1_, Variant(Block({8})));
    std::ofstream(controller_->JournalFile("M1"), std::ios::app | std::ios::binary) << c.tail;
    Start();
    EXPECT_EQ(Get(SchalterwortName("M1", 1)), Variant(int32_t{1}));
    EXPECT_EQ(Get(SchalterwortName("M1", 4)), Variant(int32_t{-2}));
    EXPECT_EQ(Get(in1_), Variant(Block({8})));
    EXPECT_EQ(Get(flag_), Variant(int16_t{0}));
    EXPECT_EQ(Get(SchalterwortName("M1", 2)), Variant(int32_t{0})) << "nothing of the tail is taken";
    controller_->Cycle();
    EXPECT_NEAR(Element(out1_, 0),
                7 * (1 - std::exp(-Controller::kCycleSeconds / Controller::kTimeConstantSeconds)), 1e-9)
        << "the actual value moves from the snapshot's 0 towards the setpoint 7 taken over, not to 8";
    ASSERT_EQ(reports_.size(), c.damaged ? 1u : 0u);
    if (c.damaged) {
      EXPECT_NE(reports_[0].find("journal"), std::string::npos) << reports_[0];
    }
    variables_->Write(SchalterwortName("M1", 3), Variant(int32_t{33}));
    Start();
    EXPECT_EQ(Get(SchalterwortName("M1", 3)), Variant(int32_t{33})) << "the journal goes on after the start";
    EXPECT_EQ(Get(in1_), Variant(Block({8})));
  }
}

// A forked writer is killed in the middle of a write, at a byte that moves through its first snapshot and
// its journal: the file size limit cuts the write that crosses it short, and the next write() of the
// process kills it (SIGXFSZ). After a restart the input block holds the last write that returned, or the
// one in flight, and nothing is reported: a record cut short is no damage.
TEST_F(ControllerTest, AWriterKilledMidwayLosesNoWriteThatReturned) {
  auto block_of = [](int i) {
    // The divisions by 7 give long decimal fractions and so large records, and each i gives a
    // block that differs from the others, so the block read back tells which write it came from.
    std::vector<Variant> b(64, Variant(0.0));
    for (int e = 0; e < 64; ++e) b[static_cast<size_t>(e)] = Variant(i + e / 7.0);  // records of some 1.3 kB
    return Variant(b);
  };
  constexpr int kWrites = 24;
  int killed_in_snapshot = 0, killed_in_journal = 0;
  // The limit runs from 700 to 39700 bytes in steps of about one record. The small ones fall into
  // the first snapshot, the middle ones into the journal, and the largest are not reached by 24
  // writes, so those children end normally.
  for (rlim_t cut = 700; cut < 40000; cut += 1300) {
    SCOPED_TRACE("files cut at byte " + std::to_string(cut));
    fs::remove_all(folder_ + "/controller");
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      close(acks[0]);
      // The default action is needed here: the signal must kill the child in mid-write, with no
      // chance to clean up.
      signal(SIGXFSZ, SIG_DFL);
      rlimit limit{cut, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
      Start();
      for (unsigned char i = 1; i <= kWrites; ++i) {
        try {
          variables_->Write(in1_, block_of(i));
        } catch (...) {
          // The child leaves with _exit throughout, so neither the test framework nor TearDown
          // runs in it; TearDown would delete the folder the parent is about to examine.
          _exit(3);
        }
        // Sent after Write has returned, so the parent counts no write that was still in flight.
        // The size limit does not apply to a pipe.
        if (write(acks[1], &i, 1) != 1) _exit(4);
      }
      _exit(0);
    }
    // The parent must close its own writing end, or the read loop would never see the end of the
    // pipe after the child has died.
    close(acks[1]);
    int acknowledged = 0;
    unsigned char i = 0;
    while (read(acks[0], &i, 1) == 1) acknowledged = i;
    close(acks[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      ASSERT_EQ(WTERMSIG(status), SIGXFSZ);
      // The first write makes the snapshot, so a child killed before its first acknowledgement
      // died there, and a later one in the journal.
      ++(acknowledged == 0 ? killed_in_snapshot : killed_in_journal);
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed instead";
      ASSERT_EQ(acknowledged, kWrites);
    }
    reports_.clear();
    Start();
    Variant now = Get(in1_);
    if (acknowledged == 0) {
      EXPECT_TRUE(now == Variant(Block({1, 2, 3})) || now == block_of(1))
          << "the first values or the first write";
    } else {
      // The write in flight may or may not have become complete on disk, and both are right; an
      // older block would mean that a returned write was lost.
      EXPECT_TRUE(now == block_of(acknowledged) || now == block_of(acknowledged + 1))
          << acknowledged << " writes returned";
    }
    EXPECT_TRUE(reports_.empty()) << reports_.front();
  }
  // These floors prove that the sweep hit both stages. Without them the test would also pass if no
  // child were ever killed.
  EXPECT_GE(killed_in_snapshot, 3);
  EXPECT_GE(killed_in_journal, 10);
}

TEST_F(ControllerTest, ADamagedStateFileIsSetAsideAndReported) {
  Start();
  // 77 differs from the first value 0, so a damaged file that was taken in part would show; M2
  // gets its own value to prove that the damage stays with M1.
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
  // Far deeper than the depth limit; a reader that recursed without one would run out of stack
  // here.
  for (int i = 0; i < 100000; ++i) deep.append(R"({"type":"array","value":[)");
  deep.append(R"({"type":"int16","value":1})");
  for (int i = 0; i < 100000; ++i) deep.append("]}");
  deep = with_input(deep);
  std::string array_in_array =
      with_input(R"({"type":"array","value":[{"type":"array","value":[{"type":"double","value":1}]}]})");
  // Apart from the truncated and the empty file, the cases try the checks on content: a value
  // outside its type (99999 as int16, 2^64 - 1 as int32), a block of 1 element instead of 64, a
  // file naming another machine, a version that is no usable whole number, and values of the wrong
  // shape.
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
      {"version far beyond any whole number",
       R"({"format":"tolvaric-controller","version":1e66,"machine":"M1","variables":{}})"},
      {"version as text", R"({"format":"tolvaric-controller","version":"1","machine":"M1","variables":{}})"},
      {"switch word beyond 64 bits",
       R"({"format":"tolvaric-controller","version":1,"machine":"M1","variables":{")" +
           SchalterwortName("M1", 1) + R"(":{"type":"int32","value":18446744073709551615}}})"},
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
    // This has to stop the test, because searching the report for an empty name would succeed
    // every time.
    ASSERT_FALSE(aside.empty());
    EXPECT_NE(reports_[0].find(aside), std::string::npos);
    EXPECT_EQ(ReadWholeFile(aside), c.content);
    EXPECT_FALSE(fs::exists(file)) << "nothing is written before the next write";
    // Otherwise the search in the next case could pick up this file instead of its own.
    fs::remove(aside);
  }
}

// One changed byte anywhere in a machine's snapshot or journal: the start never takes a value that was not
// written, and a start that lost an acknowledged write reports it and sets the damaged file aside. The
// one loss without a report is a last record without its line end (a write cut short never returned).
TEST_F(ControllerTest, ASingleChangedByteOfTheStateNeverGivesAValueNobodyWrote) {
  settings_ = ParseSettings(
      "[Runtime]\nLanguages=de\nLanguage=de\nBlockElementType=int16\nMachines=M1,M2\n"
      "[Initial.M1]\nschalter1=3\ninput=1,2\n",
      "Runtime.ini");
  std::vector<std::string> names;
  for (int p = 1; p <= 4; ++p) names.push_back(SchalterwortName("M1", p));
  for (int p : {1, 3}) names.push_back(EingabeblockName("M1", p)), names.push_back(AusgabeblockName("M1", p));
  names.push_back(flag_);
  std::map<std::string, std::vector<Variant>> held;  // every value each variable had
  auto remember = [&] {
    for (const std::string& n : names) {
      auto& seen = held[n];
      if (std::find(seen.begin(), seen.end(), Get(n)) == seen.end()) seen.push_back(Get(n));
    }
  };
  auto state = [&] {
    std::vector<Variant> now;
    for (const std::string& n : names) now.push_back(Get(n));
    return now;
  };
  auto block = [](std::initializer_list<int> head) {
    std::vector<Variant> b(64, Variant(int16_t{0}));
    size_t i = 0;
    for (int v : head) b[i++] = Variant(static_cast<int16_t>(v));
    return Variant(b);
  };
  Start();
  remember();
  // Into the snapshot: writes, a take-over and one step of the actual values.
  variables_->Write(SchalterwortName("M1", 1), Variant(int32_t{51}));
  variables_->Write(in1_, block({12, 345}));
  variables_->Write(flag_, Variant(int16_t{1}));
  remember();
  controller_->Cycle();
  remember();
  controller_->SaveAll();
  // Into the journal, one record each.
  variables_->Write(SchalterwortName("M1", 2), Variant(int32_t{-7}));
  remember();
  variables_->Write(in1_, block({13, 346}));
  remember();
  variables_->Write(SchalterwortName("M1", 4), Variant(int32_t{1 << 20}));
  remember();
  const std::vector<Variant> before_last = state();
  variables_->Write(EingabeblockName("M1", 3), block({9, 8, 7}));
  remember();
  const std::vector<Variant> written = state();
  controller_.reset();  // a kill: nothing is saved at the end

  const std::string snapshot_path = folder_ + "/controller/M1.json",
                    journal_path = folder_ + "/controller/M1.journal";
  const std::string snapshot = ReadWholeFile(snapshot_path), journal = ReadWholeFile(journal_path);
  ASSERT_NE(snapshot.find("\"check\""), std::string::npos);
  ASSERT_EQ(journal.rfind("tolvaric-journal 2 ", 0), 0u);
  const size_t header_end = journal.find('\n') + 1;
  const size_t last_start = journal.rfind('\n', journal.size() - 2) + 1;

  struct Change {
    std::string where;
    bool in_journal;
    size_t at;
    char byte;
  };
  std::vector<Change> changes;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (size_t i = 0; i < header_end; ++i)
    changes.push_back({"journal header", true, i, static_cast<char>(journal[i] ^ 0x01)});
  for (size_t i = last_start; i < journal.size(); ++i)
    changes.push_back({"journal's last record", true, i, static_cast<char>(journal[i] ^ 0x01)});
  for (size_t i = header_end; i < last_start; ++i)
    if (is_digit(journal[i]))
      changes.push_back({"journal digit", true, i, static_cast<char>('0' + (journal[i] - '0' + 1) % 10)});
    else if (is_letter(journal[i]))
      changes.push_back({"journal letter", true, i, static_cast<char>(journal[i] ^ 0x20)});
  for (size_t i = 0; i < snapshot.size(); ++i) {
    if (is_digit(snapshot[i]) && (snapshot[i] != '0' || i % 7 == 0))  // some of the many zeros
      changes.push_back({"snapshot digit", false, i, static_cast<char>('0' + (snapshot[i] - '0' + 1) % 10)});
  }
  for (const std::string& n : names)
    for (size_t at = snapshot.find("\"" + n + "\""); at != std::string::npos;
         at = snapshot.find("\"" + n + "\"", at + 1))
      for (size_t i = at + 1; i <= at + n.size(); ++i)
        if (is_letter(snapshot[i]))
          changes.push_back({"snapshot name", false, i, static_cast<char>(snapshot[i] ^ 0x20)});
  for (size_t i = 0; i < snapshot.find("\"variables\""); ++i)
    if (is_letter(snapshot[i]))
      changes.push_back({"snapshot header", false, i, static_cast<char>(snapshot[i] ^ 0x20)});

  std::map<std::string, int> reported;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.where + " at byte " + std::to_string(c.at));
    fs::remove_all(folder_ + "/controller");
    fs::create_directories(folder_ + "/controller");
    std::string damaged = c.in_journal ? journal : snapshot;
    damaged[c.at] = c.byte;
    std::ofstream(snapshot_path, std::ios::binary) << (c.in_journal ? snapshot : damaged);
    std::ofstream(journal_path, std::ios::binary) << (c.in_journal ? damaged : journal);
    reports_.clear();
    Start();
    for (const std::string& n : names) {
      const auto& seen = held[n];
      EXPECT_NE(std::find(seen.begin(), seen.end(), Get(n)), seen.end())
          << n << " holds a value never written";
    }
    const bool torn = c.in_journal && c.at + 1 == journal.size();
    if (reports_.empty()) {
      EXPECT_TRUE(state() == written || (torn && state() == before_last))
          << "a write was lost without a report";
    } else {
      ++reported[c.where];
      std::string aside;
      for (const auto& entry : fs::directory_iterator(folder_ + "/controller"))
        if (entry.path().filename().string().rfind(c.in_journal ? "M1.journal.damaged-" : "M1.json.damaged-",
                                                   0) == 0)
          aside = entry.path().string();
      ASSERT_FALSE(aside.empty()) << "the damaged file is kept aside: " << reports_[0];
      EXPECT_EQ(ReadWholeFile(aside), damaged);
    }
    if (torn) {
      EXPECT_TRUE(reports_.empty()) << "a torn last line is no damage: " << reports_[0];
    }
  }
  for (const char* where : {"journal header", "journal's last record", "journal digit", "journal letter",
                            "snapshot digit", "snapshot name", "snapshot header"})
    EXPECT_GT(reported[where], 0) << where;
}

// A state folder of the release before the checked snapshot and journal header: taken as it is, and both
// files are written anew with their checks at that start. A journal that continues neither its snapshot nor
// the one before it is reported and kept aside; its records are not taken.
TEST_F(ControllerTest, AnEarlierJournalIsTakenAndWrittenAnewWithItsChecks) {
  struct Case {
    const char* name;
    int journal_generation;  // the snapshot's is 3
    bool taken, reported;
  } cases[] = {{"continues the snapshot", 3, true, false},
               {"the one before, held by the snapshot", 2, false, false},
               {"a later one", 4, false, true},
               {"an older one", 1, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_ + "/controller");
    fs::create_directories(folder_ + "/controller");
    Json vars = Json::object();
    vars[SchalterwortName("M1", 1)] = Encode(Variant(int32_t{-7}));
    Json earlier{{"format", "tolvaric-controller"},
                 {"version", 1},
                 {"machine", "M1"},
                 {"journal", 3},
                 {"variables", vars}};
    std::ofstream(folder_ + "/controller/M1.json") << earlier.dump() << "\n";
    std::ofstream(folder_ + "/controller/M1.journal")
        << "tolvaric-journal 1 " << c.journal_generation << " M1\n"
        << StateJournal::RecordLine("schalter2=l12");
    reports_.clear();
    Start();
    EXPECT_EQ(Get(SchalterwortName("M1", 1)), Variant(int32_t{-7}));
    EXPECT_EQ(Get(SchalterwortName("M1", 2)), Variant(int32_t{c.taken ? 12 : 0}));
    EXPECT_EQ(reports_.size(), c.reported ? 1u : 0u);
    std::string snapshot = ReadWholeFile(controller_->StateFile("M1"));
    EXPECT_NE(snapshot.find("\"check\""), std::string::npos) << snapshot;
    EXPECT_EQ(ReadWholeFile(controller_->JournalFile("M1")).rfind("tolvaric-journal 2 ", 0), 0u);
    Start();
    EXPECT_EQ(Get(SchalterwortName("M1", 2)), Variant(int32_t{c.taken ? 12 : 0}));
    EXPECT_EQ(reports_.size(), c.reported ? 1u : 0u) << "the files written anew are sound";
  }
}

}  // namespace
}  // namespace tolvaric::runtime
