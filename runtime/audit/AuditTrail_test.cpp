/*
 * Drives an AuditTrail the way a control does: writes go through the decorated variable service,
 * the change flag closes a step, and Poll decides it against a clock the test moves by hand.
 * Process variables stand in for the controller, and a value stored in them directly plays the
 * machine's answer. Entries travel to a real SQLite store on the store's thread, so results are
 * read with Query, or checked after Flush, which both wait for what was recorded before. The
 * second group tests DefinitionWatch alone: Before takes the state of a definition file, SQL
 * changes it, and After returns the rows that differ.
 */
#include "runtime/audit/AuditTrail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "pages/VorgabeNamen.h"
#include "runtime/audit/CsvExport.h"
#include "runtime/audit/DefinitionWatch.h"

namespace tolvaric::runtime::audit {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own folder, variables and running trail, with machine M2 as the one written
// to. Start can be called again within a test to act as a restart of the runtime on the same
// store.
class AuditTrailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvaric-audit-XXXXXX";
    folder_ = mkdtemp(pattern);
    // The last element starts at a value other than 0, so a test can tell that the end of the
    // block is compared too, and that the value before is really read and not assumed to be 0.
    std::vector<Variant> block(64, Variant(0.0));
    block[63] = Variant(-1.5);
    variables_.Define(EingabeblockName("M2", 3), Variant(block), Declared{VarTyp::Array, VarTyp::Double, 64});
    // Bits 0 and 16 are set, one in each half of the word, so that a bit can be switched off while
    // another one stays.
    variables_.Define(SchalterwortName("M2", 3), Variant(int32_t{0x00010001}), Declared{VarTyp::Long});
    variables_.Define(AenderungsflagName("M2"), Variant(int16_t{0}), Declared{VarTyp::Integer});
    variables_.Define("Ch-1.intern<.ocxname>", Variant(""), Declared{VarTyp::String});
    Start();
  }
  void TearDown() override {
    // The trail goes before the folder: its destructor still records open steps into the store
    // that lies there.
    trail_.reset();
    fs::remove_all(folder_);
  }

  // With no path given the store in the fixture's folder is used again. The old trail is destroyed
  // first, so its open steps are decided and written before the new one opens the same file.
  void Start(std::string store_path = "") {
    view_.reset();
    trail_.reset();
    AuditTrail::Options o;
    o.store_path = store_path.empty() ? AuditStore::PathIn(folder_) : store_path;
    o.local_operator = "Schicht 2";
    o.confirm_timeout = 2000ms;
    o.machines = {"M1", "M2"};
    // The trail reads the test's clock, which stands still until a test adds to now_. A step
    // raised at 0 ms therefore has its deadline at exactly 2000 ms, however slowly the test runs.
    o.now = [this] { return now_; };
    trail_ = std::make_unique<AuditTrail>(std::move(o), variables_, events_,
                                          [this](const std::string& t) { reports_.push_back(t); });
    view_ = trail_->VariablesOf("screen-1", variables_, [] { return 2; });
  }

  // What the control does on OK: the words and the block written back, then the change flag raised.
  void Ok(int32_t word, std::vector<Variant> block) {
    view_->Write(SchalterwortName("M2", 3), Variant(word));
    view_->Write(EingabeblockName("M2", 3), Variant(std::move(block)));
    // The flag must come last: it closes the step that the writes before it belong to. A value
    // written after it would open the next step.
    view_->Write(AenderungsflagName("M2"), Variant(int16_t{1}));
  }
  // Reads past the decorated service, so it gives what the controller holds, as a copy that a test
  // can change and write back.
  std::vector<Variant> Block() { return variables_.Find(EingabeblockName("M2", 3))->Feld(); }
  // Query runs after the entries recorded before it, so no Flush is needed first. The tests rely
  // on the newest entry being at index 0.
  std::vector<AuditEntry> Rows() { return trail_->Query(AuditFilter{"", "", "", "", "", 1, 1000}).rows; }
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    for (const AuditEntry& e : Rows()) out.push_back(e.status);
    return out;
  }

  // The order of declaration matters, since members are destroyed in reverse: the service goes
  // before the trail, and the trail before the reports, variables and events it refers to.
  std::string folder_;
  Events events_;
  ProcessVariables variables_{events_};
  AuditTrail::Clock::time_point now_{};
  std::vector<std::string> reports_;
  std::unique_ptr<AuditTrail> trail_;
  std::unique_ptr<host::VariableService> view_;
};

TEST_F(AuditTrailTest, AWriteLeavesOneEntryPerChangedElementAndBitAgainstTheControllersValueBeforeIt) {
  // The controller moved element 2 since the control read the block: that is the value before.
  std::vector<Variant> read = Block();
  std::vector<Variant> meanwhile = read;
  meanwhile[2] = Variant(7.0);
  // Store bypasses the decorated service, so this change leaves no entry itself. Compared with
  // what the control had read, element 2 would show 0 -> 8.25; compared with the controller's
  // value it shows 7 -> 8.25.
  variables_.Store(EingabeblockName("M2", 3), Variant(meanwhile));
  std::vector<Variant> written = read;
  written[2] = Variant(8.25);
  written[63] = Variant(100.0);
  trail_->SetUser("screen-1", "anna");
  // Bit 31 is the sign bit of the word, hence the cast from unsigned. From 0x00010001 to
  // 0x80010000 two bits differ, which gives two entries, and the block adds two more.
  Ok(static_cast<int32_t>(0x80010000u), written);  // bit 0 off, bit 31 on, bit 16 stays

  std::vector<AuditEntry> rows = Rows();
  ASSERT_EQ(rows.size(), 5u);  // the login and four changes
  struct Expected {
    std::string variable;
    std::optional<int> element, bit;
    std::string before, after;
  };
  // Newest first turns the order of recording round: the word was written before the block, and
  // within one write the lower element or bit was recorded first.
  const Expected expected[] = {{EingabeblockName("M2", 3), 63, {}, "-1.5", "100"},
                               {EingabeblockName("M2", 3), 2, {}, "7", "8.25"},
                               {SchalterwortName("M2", 3), {}, 31, "0", "1"},
                               {SchalterwortName("M2", 3), {}, 0, "1", "0"}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const AuditEntry& e = rows[i];
    EXPECT_EQ(e.kind, "write");
    EXPECT_EQ(e.user, "anna");
    EXPECT_EQ(e.instance, "screen-1");
    EXPECT_EQ(e.machine, 2);
    EXPECT_EQ(e.designation, "M2");
    EXPECT_EQ(e.variable, expected[i].variable);
    EXPECT_EQ(e.element, expected[i].element);
    EXPECT_EQ(e.bit, expected[i].bit);
    EXPECT_EQ(e.before, expected[i].before);
    EXPECT_EQ(e.after, expected[i].after);
    // One flag closes both writes, so the word and the block share a step number.
    EXPECT_EQ(e.step, rows[0].step);
    EXPECT_EQ(e.status, "pending");
  }
  EXPECT_EQ(rows[4].kind, "login");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(AuditTrailTest, TheControllerResettingTheFlagInTimeAcceptsTheStep) {
  std::vector<Variant> b = Block();
  b[0] = Variant(1.0);
  // The word equals the one the controller holds and leaves no entry. The step consists of element
  // 0 alone (0 -> 1), which is why a single status is expected below.
  Ok(0x00010001, b);
  // One millisecond before the deadline a flag still at 1 decides nothing yet; the reset that
  // follows is seen by the next Poll at the same time.
  now_ += 1999ms;
  trail_->Poll(now_);
  EXPECT_EQ(Statuses(), std::vector<std::string>{"pending"});
  variables_.Store(AenderungsflagName("M2"), Variant(int16_t{0}));
  trail_->Poll(now_);
  EXPECT_EQ(Statuses(), std::vector<std::string>{"accepted"});
  EXPECT_FALSE(trail_->Warning("screen-1"));
}

TEST_F(AuditTrailTest, AFlagNotResetInTimeIsNotConfirmedAndWarnsUntilAcknowledged) {
  std::vector<Variant> b = Block();
  b[0] = Variant(1.0);
  Ok(0x00010001, b);
  // The deadline itself counts as time up: at exactly 2000 ms with the flag still at 1 the step is
  // decided, and the later reset does not change that outcome.
  now_ += 2000ms;
  trail_->Poll(now_);
  variables_.Store(AenderungsflagName("M2"), Variant(int16_t{0}));  // too late
  trail_->Poll(now_);
  EXPECT_EQ(Statuses(), std::vector<std::string>{"not confirmed"});
  auto warning = trail_->Warning("screen-1");
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("M2"), std::string::npos) << *warning;
  EXPECT_FALSE(trail_->Warning("screen-2"));
  trail_->AcknowledgeWarning("screen-1");
  EXPECT_FALSE(trail_->Warning("screen-1"));

  // The next step starts afresh and is decided on its own.
  b[1] = Variant(2.0);
  // The clock stands at 2000 ms, so this step has until 4000 ms. Its reset comes before the next
  // Poll, and the older outcome stays beside the new one.
  Ok(0x00010001, b);
  variables_.Store(AenderungsflagName("M2"), Variant(int16_t{0}));
  trail_->Poll(now_);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"accepted", "not confirmed"}));
}

TEST_F(AuditTrailTest, AWriteTheMachineRefusesWarnsAndRecordsNothing) {
  variables_.Fail(EingabeblockName("M2", 3), false, true);
  std::vector<Variant> b = Block();
  b[0] = Variant(7.0);
  // The trail warns the instance, yet the exception still reaches the caller, so the control
  // learns of the refusal as it would without the trail.
  EXPECT_THROW(view_->Write(EingabeblockName("M2", 3), Variant(b)), Fehler);
  auto warning = trail_->Warning("screen-1");
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("M2"), std::string::npos) << *warning;
  EXPECT_NE(warning->find("mM2_kx_input2"), std::string::npos) << *warning;
  EXPECT_FALSE(trail_->Warning("screen-2"));
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Block()[0], Variant(0.0));
}

TEST_F(AuditTrailTest, StepsStillOpenAtTheEndAreNotConfirmedAndNumbersGoOnAfterARestart) {
  std::vector<Variant> b = Block();
  b[0] = Variant(1.0);
  Ok(0x00010001, b);  // raised, never reset
  b[1] = Variant(3.0);
  // Element 0 already holds 1, so only element 1 is new. As the flag was raised before, this write
  // opens a second step while the first still waits.
  view_->Write(EingabeblockName("M2", 3), Variant(b));  // written, flag never raised
  // Destroying the old trail ends both steps, the one waiting for its reset and the one whose flag
  // was never raised. The new trail has to continue the step numbers from the store, which the
  // comparison at the end checks.
  Start();
  std::vector<AuditEntry> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status, "not confirmed");
  EXPECT_EQ(rows[1].status, "not confirmed");
  EXPECT_NE(rows[0].step, rows[1].step);
  b[2] = Variant(4.0);
  Ok(0x00010001, b);
  EXPECT_GT(*Rows()[0].step, *rows[0].step);
}

TEST_F(AuditTrailTest, AFailureToRecordIsReportedAndShownButNeverBlocksTheWrite) {
  // The folder in this path does not exist, so the store cannot be created. The trail must come up
  // all the same and report it.
  Start(folder_ + "/missing/audit.db");
  ASSERT_EQ(reports_.size(), 1u);  // the store cannot be opened at the start
  // Clears the warning and, with the Take below, the events of the failed start. What is found
  // further down can then only come from the lost entry.
  trail_->AcknowledgeWarning("screen-1");
  events_.Take();
  std::vector<Variant> b = Block();
  b[5] = Variant(42.0);
  view_->Write(EingabeblockName("M2", 3), Variant(b));
  EXPECT_EQ(Block()[5], Variant(42.0));
  trail_->Flush();  // the store's thread has tried to record it
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_NE(reports_[1].find("element 5: 0 -> 42"), std::string::npos) << reports_[1];
  ASSERT_TRUE(trail_->Warning("screen-1"));
  bool logged = false;
  for (const Json& e : events_.Take()) logged = logged || (e["kind"] == "audit" && e["failed"] == true);
  EXPECT_TRUE(logged);
  // Without a store the history is an error and not an empty page, which would look as if nothing
  // had happened.
  EXPECT_THROW(trail_->Query({}), AuditError);
}

TEST_F(AuditTrailTest, APlcsFlagIsAskedAfterACycleAndAtTheEndOfTheTimeOnly) {
  std::vector<std::string> asked;
  int16_t on_plc = 1;
  AuditTrail::Options o;
  o.store_path = AuditStore::PathIn(folder_);
  o.machines = {"M2"};
  o.now = [this] { return now_; };
  // Takes the place of the process variable as the source of the flag. It notes whether each call
  // was allowed to ask, and without that permission it returns nullopt, which leaves the step
  // waiting.
  o.read_flag = [&](const std::string& designation, const std::string& name,
                    bool ask) -> std::optional<Variant> {
    EXPECT_EQ(designation, "M2");
    EXPECT_EQ(name, AenderungsflagName("M2"));
    asked.push_back(ask ? "ask" : "free");
    if (!ask) return std::nullopt;
    return Variant(on_plc);
  };
  view_.reset();
  trail_ = std::make_unique<AuditTrail>(std::move(o), variables_, events_, nullptr);
  view_ = trail_->VariablesOf("screen-1", variables_, [] { return 2; });
  std::vector<Variant> b = Block();
  b[0] = Variant(1.0);
  Ok(0x00010001, b);
  trail_->Poll(now_);        // between commands
  trail_->Poll(now_, true);  // after a cycle: the PLC has not reset it yet
  EXPECT_EQ(asked, (std::vector<std::string>{"free", "ask"}));
  EXPECT_EQ(Statuses(), std::vector<std::string>{"pending"});
  on_plc = 0;
  now_ += 2000ms;
  // Poll is called without `ask`, but at the deadline the flag is asked regardless. Its answer
  // counts before the time does: the PLC now holds 0, so the step is accepted although 2000 ms
  // have passed.
  trail_->Poll(now_);  // the time is up: asked once more, and the PLC did reset it
  EXPECT_EQ(asked.back(), "ask");
  EXPECT_EQ(Statuses(), std::vector<std::string>{"accepted"});
}

TEST_F(AuditTrailTest, OnlyTheControlsWritesToControllerVariablesAreRecorded) {
  view_->Write("Ch-1.intern<.ocxname>", Variant("Tolvaric"));                  // a runtime variable
  // Text does not fit the flag's Integer type, so the variables refuse the write.
  EXPECT_THROW(view_->Write(AenderungsflagName("M2"), Variant("x")), Fehler);  // a failed write
  std::vector<Variant> b = Block();
  b[0] = Variant(5.0);
  // Set is called on the variables themselves and not through view_, so the trail does not see it,
  // although element 0 does change.
  variables_.Set(EingabeblockName("M2", 3), Variant(b), std::nullopt);  // the automation interface
  EXPECT_TRUE(Rows().empty());
}

// An export read slowly: the stream stops after its first kilobytes until the test lets it go on.
class StalledStream : public std::streambuf {
 public:
  // No buffer is set up, so every character written arrives here on its own and written_ counts
  // characters. The writer stops once, at the 4096th; waiting gives up the mutex, so the test can
  // still call the other methods.
  int overflow(int c) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (++written_ == 4096) {
      stalled_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return c;
  }
  void WaitUntilStalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag is checked under the mutex, so a stall that came before this call is not missed.
    changed_.wait(lock, [this] { return stalled_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  size_t Written() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t written_ = 0;
  bool stalled_ = false, released_ = false;
};

// While an export of a large store stands still in the middle, OKs are recorded in full: the export holds
// no lock the appends wait for, and it still ends with every entry it set out to write.
TEST_F(AuditTrailTest, ASlowExportNeitherDelaysNorLosesTheEntriesOfOks) {
  {
    // A connection of its own next to the trail's, closed at the end of the block before the
    // export begins. The 5000 entries are far more than the 4096 characters at which the stream
    // stops.
    AuditStore store(AuditStore::PathIn(folder_), AuditStore::Mode::Append);
    std::vector<AuditEntry> history(5000);
    for (AuditEntry& e : history) {
      e.time = "2026-01-31T10:00:00.000Z";
      e.kind = "login";
      e.user = "anna";
      e.instance = "screen-9";
    }
    store.Append(history);
  }
  StalledStream slow;
  // Between here and the join only EXPECT is used. A failing ASSERT would leave the function with
  // the thread still joinable, and its destructor would end the whole program.
  std::thread exporter([&] {
    AuditStore reader(AuditStore::PathIn(folder_), AuditStore::Mode::Read);
    std::ostream out(&slow);
    WriteCsv(reader, out);
  });
  slow.WaitUntilStalled();
  std::vector<Variant> b = Block();
  for (int i = 0; i < 20; ++i) {
    // Each round changes one element that was 0 (element 3 becomes 3.5) and keeps the earlier
    // ones, so every OK adds exactly one entry: 20 in all.
    b[static_cast<size_t>(i)] = Variant(i + 0.5);
    Ok(0x00010001, b);
    variables_.Store(AenderungsflagName("M2"), Variant(int16_t{0}));
    trail_->Poll(now_);
  }
  trail_->Flush();
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(reports_.empty()) << reports_.front();
  AuditPage writes = trail_->Query(AuditFilter{"M2", "", "", "", "", 1, 100});
  EXPECT_EQ(writes.total, 20);
  for (const AuditEntry& e : writes.rows) EXPECT_EQ(e.status, "accepted");
  slow.Release();
  exporter.join();
  // The values set in one entry have 24 + 5 + 4 + 8 = 41 characters, so a complete export of 5000
  // rows exceeds 200000.
  EXPECT_GT(slow.Written(), 5000u * 40) << "the export went on to its end";
}

// The store's thread cannot commit (another program holds the write lock): an OK still returns at once
// with the change flag raised, and its entries follow once the lock is gone.
TEST_F(AuditTrailTest, AnOkAndItsChangeFlagNeverWaitForTheStore) {
  // What the start wrote must be done first, or the exclusive transaction below could find the
  // database busy.
  trail_->Flush();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(AuditStore::PathIn(folder_).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<Variant> b = Block();
  b[7] = Variant(77.0);
  Ok(0x00010001, b);
  EXPECT_EQ(*variables_.Find(AenderungsflagName("M2")), Variant(int16_t{1})) << "the flag is on the machine";
  EXPECT_TRUE(reports_.empty());
  // The lock has to go before Rows is called: Query waits for the entries ahead of it, and those
  // cannot be committed while the lock is held.
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  std::vector<AuditEntry> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].after, "77");
  EXPECT_TRUE(reports_.empty()) << reports_.front();
}

// A runtime killed while a step waited for its flag: the next start records it as not confirmed, saying
// why, and its numbers go on after it.
TEST_F(AuditTrailTest, AStepLeftOpenByAKillIsDecidedAtTheNextStart) {
  // The trail is closed before the fork, because a child process gets only the calling thread, not
  // the store's thread, and an SQLite connection must not be carried across a fork. Parent and
  // child each open their own.
  view_.reset();
  trail_.reset();
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    Start();
    std::vector<Variant> b = Block();
    b[3] = Variant(3.0);
    Ok(0x00010001, b);  // raised, never reset
    // Makes sure the entry is in the store before the kill. SIGKILL runs no destructor, so nothing
    // decides the step on the way out.
    trail_->Flush();
    raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  Start();
  std::vector<AuditEntry> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "not confirmed");
  sqlite3* db = nullptr;
  sqlite3_open(AuditStore::PathIn(folder_).c_str(), &db);
  sqlite3_stmt* st = nullptr;
  // The reason is read from the table directly; the rows above only show the status.
  sqlite3_prepare_v2(db, "SELECT why FROM outcomes", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), AuditWriter::kLeftOpen);
  sqlite3_finalize(st);
  sqlite3_close(db);
  // The child changed its own copy of the variables, so element 3 is still 0 here and the next OK
  // records element 4 alone.
  std::vector<Variant> b = Block();
  b[4] = Variant(4.0);
  Ok(0x00010001, b);
  rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_GT(*rows[0].step, *rows[1].step);
  EXPECT_EQ(rows[0].status, "pending") << "a step of this run is no step left open";
}

// Makes a file unwritable even for root (immutable), or writable again. False when that is not possible.
bool SetWritable(const std::string& path, bool writable) {
  // For an ordinary user the permission bits are enough. Root may write regardless of them, so
  // there the file's immutable attribute is needed.
  if (geteuid() != 0) return fs::exists(path) && ::chmod(path.c_str(), writable ? 0644 : 0444) == 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The present attributes are read first so that only one bit changes. If reading fails, nothing
  // is set; a file system without such attributes thus gives false, and the test is skipped.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = writable ? (flags & ~FS_IMMUTABLE_FL) : (flags | FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// A store that cannot be written at the start is reported with each entry it loses, and once it can be
// written again the next entries are in it.
TEST_F(AuditTrailTest, AStoreMadeWritableAgainIsUsedAgain) {
  view_.reset();
  trail_.reset();
  const std::string path = AuditStore::PathIn(folder_);
  { AuditStore made(path, AuditStore::Mode::Append); }
  if (!SetWritable(path, false)) GTEST_SKIP() << "no way to make a file read-only here";
  reports_.clear();
  Start();
  std::vector<Variant> b = Block();
  b[1] = Variant(1.0);
  Ok(0x00010001, b);
  trail_->Flush();
  // Comes before the checks: a failing ASSERT would otherwise leave an immutable file behind that
  // TearDown could not remove.
  SetWritable(path, true);
  ASSERT_GE(reports_.size(), 2u) << "the start and the lost entry";
  EXPECT_NE(reports_.back().find("element 1: 0 -> 1"), std::string::npos) << reports_.back();
  size_t reported = reports_.size();
  // Element 1 kept its value on the controller although its entry was lost, so this OK records
  // element 2 only. The single row expected below also shows that the lost entry is not added
  // later.
  b[2] = Variant(2.0);
  Ok(0x00010001, b);
  std::vector<AuditEntry> rows = Rows();
  trail_->Flush();
  EXPECT_EQ(reports_.size(), reported) << reports_.back();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].element, 2);
}

// Sets up an SQLite file under an .mdb name with three rows, rowid 1 and 2 for M1 and 3 for M2. In
// the inserted values Pass comes before the absolute limits, and Min and Max come last.
class DefinitionWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvaric-definitions-XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = folder_ + "/Tolvaric.mdb";
    Sql("CREATE TABLE PRESET_DEFS (machine_type TEXT, var_name TEXT, offset_or_bitno INTEGER, Pass INTEGER,"
        " abs_min REAL, abs_max REAL, Min REAL, Max REAL);"
        "INSERT INTO PRESET_DEFS VALUES ('M1', 'in1', 0, 1, -100, 500, 0, 250), ('M1', 'in1', 1, 2, -100, "
        "500, -5, 5),"
        " ('M2', 'in1', 0, 1, 0, 10, 0, 10)");
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Opens a connection for each call, so the watch meets changes made and committed by someone
  // else, as with a real save.
  void Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_close(db);
  }
  // The control's save: every loaded row of M1 written back, one of them changed.
  void Save(const std::string& changed) {
    // Every M1 row is updated with its own values, so counting updated rows would report them all;
    // only comparing values finds the real change. The transaction makes the save visible as a
    // whole.
    Sql("BEGIN; UPDATE PRESET_DEFS SET Min = Min + 0.0, Max = Max, Pass = Pass WHERE machine_type = 'M1'; " +
        changed + "; COMMIT");
  }
  std::string folder_, path_;
};

TEST_F(DefinitionWatchTest, ASaveThatRewritesEveryRowReportsOnlyTheRowsItChanged) {
  DefinitionWatch watch;
  watch.Before(path_);
  Save("UPDATE PRESET_DEFS SET Max = 300 WHERE offset_or_bitno = 1 AND machine_type = 'M1'");
  std::vector<DefinitionChange> changes = watch.After();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].machine_type, "M1");
  EXPECT_EQ(changes[0].var_name, "in1");
  EXPECT_EQ(changes[0].number, 1);
  EXPECT_EQ(changes[0].what, "Max");
  EXPECT_EQ(changes[0].before, "Max=5");
  EXPECT_EQ(changes[0].after, "Max=300");

  // Another program's change between two uses is not the next save's; a save without change is nothing.
  Sql("UPDATE PRESET_DEFS SET Pass = 4 WHERE machine_type = 'M2'");
  // Before takes the state anew, with Pass already at 4 in the M2 row, so that change belongs to
  // neither save.
  watch.Before(path_);
  Save("SELECT 1");
  EXPECT_TRUE(watch.After().empty());

  watch.Before(path_);
  Save("UPDATE PRESET_DEFS SET Min = -1, Pass = 5 WHERE offset_or_bitno = 0 AND machine_type = 'M1'");
  changes = watch.After();
  // Two changed columns of one row make one change, with the columns joined in `what`, `before`
  // and `after`.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].what, "Min, Pass");
  EXPECT_EQ(changes[0].before, "Min=0; Pass=1");
  EXPECT_EQ(changes[0].after, "Min=-1; Pass=5");

  // Without a use by the control nothing is reported.
  Sql("UPDATE PRESET_DEFS SET Max = 1");
  // After has used up the last Before, so it returns nothing here even though the update changed
  // Max in the rows.
  EXPECT_TRUE(watch.After().empty());
}

TEST_F(DefinitionWatchTest, RowsRemovedOrAddedMeanwhileLeaveTheOthersMatched) {
  DefinitionWatch watch;
  watch.Before(path_);
  // The first row goes, a new one comes after the last; the rows between are still compared row by row.
  Sql("DELETE FROM PRESET_DEFS WHERE rowid = 1; INSERT INTO PRESET_DEFS VALUES ('M1', 'in2', 0, 1, 0, 9, 0, "
      "9)");
  // The new row gets rowid 4, so rows 2 and 3 keep their numbers. Matched by position, row 2 would
  // be compared with the deleted row 1 (Max 250 instead of 5). The deleted and the added row are
  // not reported.
  Save("UPDATE PRESET_DEFS SET Max = 7 WHERE rowid = 2; UPDATE PRESET_DEFS SET Min = 1 WHERE rowid = 3");
  std::vector<DefinitionChange> changes = watch.After();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].number, 1);
  EXPECT_EQ(changes[0].before, "Max=5");
  EXPECT_EQ(changes[0].after, "Max=7");
  EXPECT_EQ(changes[1].machine_type, "M2");
  EXPECT_EQ(changes[1].before, "Min=0");
  EXPECT_EQ(changes[1].after, "Min=1");
}

TEST_F(DefinitionWatchTest, AFileThatIsNoDefinitionDatabaseIsNotWatched) {
  // An empty file, one with another format's text, and one that only begins like SQLite: its
  // header has 16 bytes with a closing zero byte, while << writes just the 15 visible characters.
  for (const char* content : {"", "Standard Jet DB", "SQLite format 3"}) {
    SCOPED_TRACE(content);
    std::string other = folder_ + "/other.mdb";
    {
      std::ofstream out(other, std::ios::binary | std::ios::trunc);
      out << content;
    }
    DefinitionWatch watch;
    watch.Before(other);
    EXPECT_TRUE(watch.After().empty());
  }
  DefinitionWatch watch;
  watch.Before(folder_ + "/missing.mdb");
  EXPECT_TRUE(watch.After().empty());
  // SQLite creates a missing file when it is opened with its default flags; looking at a path must
  // not leave an empty database there.
  EXPECT_FALSE(fs::exists(folder_ + "/missing.mdb"));
}

}  // namespace
}  // namespace tolvaric::runtime::audit
