// The plant's namespace against a real broker (tests/support/MosquittoBroker.h), read by a client and a
// Sparkplug B decoder that are not ours (tests/plant_watch.js: the npm packages mqtt and sparkplug-payload).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "runtime/core/Runtime.h"
#include "runtime/plant/MqttSession.h"
#include "runtime/plant/PlantPublisher.h"
#include "support/Umwandlung.h"
#include "tests/support/MosquittoBroker.h"

// Passed to posix_spawn below, so the child processes run with this process's environment.
extern char** environ;

namespace tolvaric::runtime::plant {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Child = Runtime::ControlInstance::Child;
using testing::MosquittoBroker;
using testing::MosquittoSetup;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // generous: the machine may be loaded
// The variable behind the "input/<n>" presets: Element(n) reads its element n, so input/2 is
// Element(2).
const char* kInput = "Ch1.EX1_T_kx<.mEX1_kx_input>";

// A macro because GTEST_SKIP returns from the function it stands in; it has to expand in the test
// body itself to end the test.
#define NEED_BROKER(b) \
  if (!(b).Fehlt().empty()) GTEST_SKIP() << (b).Fehlt()

// A child process whose standard output is read line by line by a thread of its own, and whose standard
// input takes lines; killed with the object.
class Process {
 public:
  // Takes argv by value because the char* list for posix_spawn points into these strings; they
  // must stay unmoved until the spawn is done. argv[0] is a path: posix_spawn does not search
  // PATH.
  explicit Process(std::vector<std::string> argv) {
    int in[2], out[2];
    // O_CLOEXEC keeps the pipe ends out of other children spawned later. A stranger holding the
    // write end of `out` would keep the reader from seeing the end of the output. The two copies
    // made by adddup2 lose the flag and survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // posix_spawn returns its error and may leave pid_ unspecified, so 0 is set to make Started()
    // false and Kill() do nothing.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
    // The child's ends are closed here once it has its copies. While this process still held
    // out[1], read() would never report the end and the join in the destructor would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    reader_ = std::thread([this] {
      std::string buffer;
      char chunk[4096];
      // Chunks do not respect line ends: a piece without its newline stays in `buffer` until the
      // rest comes, and one chunk may yield several lines. The loop ends when the child's output
      // closes.
      for (;;) {
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
          std::lock_guard<std::mutex> l(mutex_);
          lines_.push_back(buffer.substr(0, nl));
          buffer.erase(0, nl + 1);
          changed_.notify_all();
        }
      }
    });
  }
  // The order matters: killing the child closes its output, which ends the reader's loop, so the
  // join returns. out_ is closed after the join because the reader uses it until then.
  ~Process() {
    Kill(SIGKILL);
    if (in_ >= 0) ::close(in_);
    if (reader_.joinable()) reader_.join();
    ::close(out_);
  }
  bool Started() const { return pid_ > 0; }
  // Blocks until the child has ended, so use a signal that ends it. pid_ becomes 0 after the wait,
  // so a second call, such as the destructor's after a test's own Kill, cannot hit a process that
  // was given the same number since.
  void Kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  void Send(const std::string& line) {
    std::string l = line + "\n";
    if (::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) ADD_FAILURE() << "write failed";
  }
  // Waits until `done` holds for the lines read so far; false after kPatience.
  template <class Pred>
  bool WaitFor(Pred done) {
    // `done` runs with mutex_ held, at the start and after each new line. It must not call
    // Lines(), which takes the same non-recursive mutex.
    std::unique_lock<std::mutex> l(mutex_);
    return changed_.wait_for(l, kPatience, [&] { return done(lines_); });
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(mutex_);
    return lines_;
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

// The independent watcher: every message of `filters`, decoded, as JSON.
class Watcher {
 public:
  Watcher(const MosquittoBroker& broker, std::vector<std::string> filters,
          std::vector<std::string> more = {}) {
    // Builds one --topic pair per filter, then the caller's extra options. The constructor returns
    // when the script has printed its "ready" line or kPatience has passed, so a test asserts
    // Ready() before relying on what it sees.
    std::vector<std::string> argv = {TOLVARIC_NODE,
                                     std::string(TOLVARIC_SOURCE_DIR) + "/runtime/plant/tests/plant_watch.js",
                                     "--url", broker.Uri()};
    for (const auto& f : filters) argv.insert(argv.end(), {"--topic", f});
    argv.insert(argv.end(), more.begin(), more.end());
    process_ = std::make_unique<Process>(argv);
    ready_ = process_->WaitFor([](const std::vector<std::string>& lines) {
      for (const auto& l : lines)
        if (l.find("\"ready\"") != std::string::npos) return true;
      return false;
    });
  }
  bool Ready() const { return ready_; }
  // The messages on topics for which `take` holds.
  std::vector<Json> Messages(const std::function<bool(const std::string&)>& take) {
    std::vector<Json> out;
    for (const auto& l : process_->Lines()) {
      // Parses without exceptions: a line that is no JSON becomes a discarded value and is
      // skipped, as is an object without a topic, so status lines do not disturb the tests.
      Json j = Json::parse(l, nullptr, false);
      if (j.is_object() && j.contains("topic") && take(j["topic"])) out.push_back(j);
    }
    return out;
  }
  std::vector<Json> On(const std::string& topic) {
    return Messages([&](const std::string& t) { return t == topic; });
  }
  // Polls every 20 ms instead of waiting inside Process::WaitFor, because `done` usually calls
  // On() or Messages(), which lock the mutex that Process::WaitFor holds. The first call returns
  // at once, since its predicate is always true. `done` runs repeatedly and must bear that.
  bool WaitFor(const std::function<bool(Watcher&)>& done) {
    return process_->WaitFor([&](const std::vector<std::string>&) { return true; }) && [&] {
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (std::chrono::steady_clock::now() < deadline) {
        if (done(*this)) return true;
        std::this_thread::sleep_for(20ms);
      }
      return false;
    }();
  }
  void Publish(const Json& message) { process_->Send(message.dump()); }

 private:
  std::unique_ptr<Process> process_;
  bool ready_ = false;
};

// The result points into `payload`, which must outlive it; the tests therefore keep the payload in
// a variable before they hold on to a metric. nullptr means the message does not carry the metric,
// which the tests use to check what a DDATA leaves out.
const Json* MetricOf(const Json& payload, const std::string& name) {
  for (const Json& m : payload["metrics"])
    if (m["name"] == name) return &m;
  return nullptr;
}

// A copy of the sample project whose Runtime.ini has a [Plant] section for `broker`.
class PlantBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvaric-plant-broker-XXXXXX";
    folder_ = mkdtemp(pattern);
    fs::copy(TOLVARIC_SAMPLE_PROJECT, folder_ / "line", fs::copy_options::recursive);
  }
  void TearDown() override {
    // The runtime goes first, since its project and state lie in the folder removed next.
    rt_.reset();
    fs::remove_all(folder_);
  }
  void Configure(const MosquittoBroker& broker, const std::string& extra = "") {
    std::ofstream ini(folder_ / "line" / "Runtime.ini", std::ios::app);
    // The leading newline keeps [Plant] on a line of its own even if the file's last line has no
    // end. `extra` lands in the same section, as nothing follows it. Call before the runtime is
    // started.
    ini << "\n[Plant]\nBroker=" << broker.Uri()
        << "\nGroup=hall1\nNode=line3\nPrefix=plant/line3\nRetryMin=50\nRetryMax=400\nAckTimeout=5000\n"
        << extra;
  }
  void Start() {
    RuntimeOptions o;
    o.project = (folder_ / "line").string();
    o.state = (folder_ / "state").string();
    rt_ = std::make_unique<Runtime>(o);
    rt_->CreateInstance("screen", nullptr, "");
    control_ = rt_->Hosted("screen");
    control_.Show();
  }
  // Asks the runtime through its command interface for the state of the plant link; the tests read
  // "published" and "online" from the reply. Loops that wait for the host's command to take effect
  // call it on every turn, because nothing else in the test's thread enters the runtime meanwhile.
  Json Plant(int wait_ms = 20000) {
    bool quit = false;
    return Json::parse(rt_->Handle(Json{{"cmd", "plant"}, {"wait", wait_ms}}.dump(), &quit));
  }
  // An operator's entry into zone `box` of page 1 and OK.
  void EnterAndConfirm(int box, const std::string& value) {
    // On page 1, box 21 is element 0, so box 23 writes element 2 and box 25 element 4. A failed
    // ASSERT here leaves this helper but not the calling test, which goes on to its own checks.
    ASSERT_TRUE(control_.Press(Child::Wert, box));
    std::string why;
    ASSERT_TRUE(control_.EnterValue(Variant(value), &why)) << why;
    ASSERT_TRUE(control_.FinishEntry());
    ASSERT_TRUE(control_.Key(10));
    rt_->Cycle();  // the simulated controller takes the change flag and resets it
  }
  double Element(int e) { return CDbl(rt_->Variables().Find(kInput)->Feld()[static_cast<size_t>(e)]); }

  fs::path folder_;
  std::unique_ptr<Runtime> rt_;
  Runtime::ControlInstance control_;
};

// Follows one Sparkplug session from births through an entry and its OK to a rebirth, checking the
// sequence numbers on the way.
TEST_F(PlantBrokerTest, SparkplugBirthsAndDataReadByAnIndependentDecoder) {
  MosquittoBroker broker;
  NEED_BROKER(broker);
  Watcher watch(broker, {"spBv1.0/#"});
  ASSERT_TRUE(watch.Ready());
  Configure(broker);
  Start();
  ASSERT_TRUE(Plant()["published"]);
  // Online() sends the births in the order of the views, so once WI1's is there, the NBIRTH and
  // EX1's DBIRTH, which went out earlier, are there too.
  ASSERT_TRUE(watch.WaitFor([](Watcher& w) { return w.On("spBv1.0/hall1/DBIRTH/line3/WI1").size() == 1; }));

  auto nbirth = watch.On("spBv1.0/hall1/NBIRTH/line3");
  ASSERT_EQ(nbirth.size(), 1u);
  const Json& nb = nbirth[0]["payload"];
  EXPECT_EQ(nb["seq"], 0);
  ASSERT_NE(MetricOf(nb, "bdSeq"), nullptr);
  EXPECT_EQ((*MetricOf(nb, "bdSeq"))["type"], "UInt64");
  // 0 because the first Will() of a new namespace starts the count there; the NBIRTH repeats the
  // number of its connection's will.
  EXPECT_EQ((*MetricOf(nb, "bdSeq"))["value"], 0);
  EXPECT_EQ((*MetricOf(nb, "Node Control/Rebirth"))["value"], false);
  EXPECT_EQ(nbirth[0]["qos"], 0);
  EXPECT_EQ(nbirth[0]["retain"], false);

  const Json db = watch.On("spBv1.0/hall1/DBIRTH/line3/EX1").at(0)["payload"];
  EXPECT_EQ(db["seq"], 1);
  const Json* zone1 = MetricOf(db, "Presets/input/0");
  ASSERT_NE(zone1, nullptr) << db.dump();
  EXPECT_EQ((*zone1)["type"], "Double");
  // The JSON library compares numbers by value, so 185 matches whether the decoder wrote an
  // integer or a floating-point number.
  EXPECT_EQ((*zone1)["value"], 185);
  const Json& p = (*zone1)["properties"];
  EXPECT_EQ(p["engUnit"]["value"], "°C");
  EXPECT_EQ(p["engUnit"]["type"], "String");
  EXPECT_EQ(p["min"]["value"], 20);
  // The operator's limit, 300, lies inside the absolute one, 350; the command test below uses 301
  // to step just over it.
  EXPECT_EQ(p["max"]["value"], 300);
  EXPECT_EQ(p["absMax"]["value"], 350);
  EXPECT_EQ(p["level"]["type"], "Int32");
  EXPECT_EQ(p["level"]["value"], 2);
  EXPECT_EQ((*MetricOf(db, "Presets/schalter1/8"))["type"], "Boolean");
  EXPECT_EQ((*MetricOf(db, "Presets/schalter1/8"))["value"], true);
  EXPECT_EQ((*MetricOf(db, "Pending/Count"))["value"], 0);

  // An entry: pending (who, since) in a DDATA, then the value once OK wrote it.
  ASSERT_TRUE(control_.Press(Child::Wert, 21));
  std::string why;
  ASSERT_TRUE(control_.EnterValue(Variant(std::string("123.5")), &why)) << why;
  ASSERT_TRUE(control_.FinishEntry());
  ASSERT_TRUE(Plant()["published"]);
  ASSERT_TRUE(control_.Key(10));
  ASSERT_TRUE(Plant()["published"]);
  ASSERT_TRUE(watch.WaitFor([](Watcher& w) { return w.On("spBv1.0/hall1/DDATA/line3/EX1").size() >= 2; }));
  auto data = watch.On("spBv1.0/hall1/DDATA/line3/EX1");
  const Json& pending = data[0]["payload"];
  EXPECT_EQ((*MetricOf(pending, "Pending/Count"))["value"], 1);
  EXPECT_EQ((*MetricOf(pending, "Pending/User"))["value"], "operator");
  EXPECT_EQ((*MetricOf(pending, "Pending/Since"))["type"], "DateTime");
  // A DDATA carries changed values only, and a pending entry has not changed the preset yet.
  EXPECT_EQ(MetricOf(pending, "Presets/input/0"), nullptr);
  const Json& written = data.back()["payload"];
  ASSERT_NE(MetricOf(written, "Presets/input/0"), nullptr) << written.dump();
  EXPECT_EQ((*MetricOf(written, "Presets/input/0"))["value"], 123.5);

  // Every message of the session took the next seq.
  auto session = watch.Messages([](const std::string& t) { return t.find("/NDEATH/") == std::string::npos; });
  for (size_t i = 0; i < session.size(); ++i) EXPECT_EQ(session[i]["payload"]["seq"], i) << session[i].dump();

  // A rebirth asked by the host: NBIRTH again from seq 0 with the same bdSeq, and every DBIRTH.
  watch.Publish(
      Json{{"topic", "spBv1.0/hall1/NCMD/line3"},
           {"sparkplug",
            {{"timestamp", 1},
             {"metrics", {{{"name", "Node Control/Rebirth"}, {"type", "Boolean"}, {"value", true}}}}}}});
  ASSERT_TRUE(watch.WaitFor([&](Watcher& w) {
    Plant(200);
    return w.On("spBv1.0/hall1/DBIRTH/line3/WI1").size() == 2;
  }));
  auto again = watch.On("spBv1.0/hall1/NBIRTH/line3");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1]["payload"]["seq"], 0);
  // The connection is the same, and the number moves only when a new will is made.
  EXPECT_EQ((*MetricOf(again[1]["payload"], "bdSeq"))["value"], 0);
}

// Runs the runtime as a separate process so that SIGKILL gives it no chance to sign off; the
// NDEATH can then come only from the will left with the broker.
TEST_F(PlantBrokerTest, AKilledRuntimesNodeDeathIsPublishedByTheBroker) {
  MosquittoBroker broker;
  NEED_BROKER(broker);
  Watcher watch(broker, {"spBv1.0/#"});
  ASSERT_TRUE(watch.Ready());
  Configure(broker);
  Process runtime({TOLVARIC_RUNTIME, "script", "--project", (folder_ / "line").string(), "--state",
                   (folder_ / "state").string()});
  ASSERT_TRUE(runtime.Started());
  ASSERT_TRUE(watch.WaitFor([](Watcher& w) { return !w.On("spBv1.0/hall1/NBIRTH/line3").empty(); }));
  // Shows that no death was there before the kill, so the one awaited below is its result.
  EXPECT_TRUE(watch.On("spBv1.0/hall1/NDEATH/line3").empty());
  runtime.Kill(SIGKILL);
  // The broker notices the lost connection after its keep-alive at the latest (30 s by default; the
  // socket's end here at once).
  ASSERT_TRUE(watch.WaitFor([](Watcher& w) { return !w.On("spBv1.0/hall1/NDEATH/line3").empty(); }));
  const Json death = watch.On("spBv1.0/hall1/NDEATH/line3")[0]["payload"];
  const Json birth = watch.On("spBv1.0/hall1/NBIRTH/line3")[0]["payload"];
  EXPECT_FALSE(death.contains("seq"));
  // Equal numbers let a host match the death to the birth of the same session.
  EXPECT_EQ((*MetricOf(death, "bdSeq"))["value"], (*MetricOf(birth, "bdSeq"))["value"]);
}

// Makes one entry with the broker up and two with it down, then checks that the watcher has every
// audit id exactly once and in order after the restart.
TEST_F(PlantBrokerTest, AuditEntriesMadeWhileTheBrokerWasAwayArriveOnceAndInOrder) {
  MosquittoSetup setup;
  setup.persistence = true;  // the watcher's session and its waiting messages outlive the broker's stop
  MosquittoBroker broker(setup);
  NEED_BROKER(broker);
  // The fixed client name and --persistent let the watcher return to its own session after the
  // restart, so messages sent before it reconnects are kept for it.
  Watcher watch(broker, {"plant/line3/#"}, {"--client", "audit-watch", "--persistent"});
  ASSERT_TRUE(watch.Ready());
  Configure(broker);
  Start();
  EnterAndConfirm(21, "190");
  ASSERT_TRUE(Plant()["published"]);
  broker.Stoppen();
  // The runtime notices the broker gone.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The body is empty because Plant(50) does the waiting. If the deadline ends the loop, the check
  // below reports it.
  while (Plant(50)["online"] && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_FALSE(Plant(0)["online"]);
  EnterAndConfirm(23, "191");
  EnterAndConfirm(25, "192");
  EXPECT_EQ(Element(0), 190);  // OK wrote without the broker
  EXPECT_EQ(Element(4), 192);
  ASSERT_TRUE(broker.Starten());
  ASSERT_TRUE(Plant()["published"]);

  const int64_t total = rt_->Audit().Query({}).total;
  // What the runtime published: the broker's own second deliveries to the watcher (QoS 1 at least once,
  // marked dup) are not the runtime's.
  auto audit = [](Watcher& w, const std::string& topic_end) {
    // Audit messages are plain JSON text, so the payload arrives as a string and is parsed a
    // second time.
    std::vector<Json> out;
    for (const Json& m : w.Messages([&](const std::string& t) { return t.ends_with(topic_end); }))
      if (!m["dup"].get<bool>()) out.push_back(Json::parse(m["payload"].get<std::string>()));
    return out;
  };
  std::vector<int64_t> ids;
  ASSERT_TRUE(watch.WaitFor([&](Watcher& w) {
    // Each turn reads all messages anew, so the lists are rebuilt from nothing.
    ids.clear();
    int outcomes = 0;
    for (const Json& e : audit(w, "/audit")) {
      if (e.contains("id")) ids.push_back(e["id"]);
      outcomes += e["kind"] == "outcome";
    }
    // ">=" and not "==": a repeated id then ends the wait and fails in the comparison below, where
    // the list shows it, instead of running into the timeout.
    return static_cast<int64_t>(ids.size()) >= total && outcomes >= 3;
  })) << ids.size()
      << " of " << total;
  std::vector<int64_t> expected;
  // Ids start at 1, so a total of 4 expects 1, 2, 3, 4. Comparing whole lists catches a loss, a
  // repeat and a wrong order together.
  for (int64_t i = 1; i <= total; ++i) expected.push_back(i);
  EXPECT_EQ(ids, expected);
  // The writes of the three OKs, each with its step's outcome.
  int writes = 0, accepted = 0;
  for (const Json& e : audit(watch, "plant/line3/EX1/audit")) {
    writes += e["kind"] == "write";
    accepted += e["kind"] == "outcome" && e["outcome"] == "accepted";
  }
  for (const Json& m : watch.On("plant/line3/EX1/audit")) EXPECT_EQ(m["qos"], 1);
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(accepted, 3);
}

TEST_F(PlantBrokerTest, ADcmdAboveARowsLimitIsRefusedOneWithinStaysPendingUntilOk) {
  MosquittoBroker broker;
  NEED_BROKER(broker);
  // Filters on DDATA alone, so the empty Command/Answer in the DBIRTH is not seen and the first
  // one found is a real answer.
  Watcher watch(broker, {"spBv1.0/hall1/DDATA/line3/EX1"});
  ASSERT_TRUE(watch.Ready());
  Configure(broker, "Commands=on\n");
  Start();
  ASSERT_TRUE(Plant()["published"]);
  watch.Publish(Json{{"topic", "spBv1.0/hall1/DCMD/line3/EX1"},
                     {"sparkplug",
                      {{"timestamp", 1},
                       {"metrics",
                        {{{"name", "Command/Requester"}, {"type", "String"}, {"value", "MES"}},
                         {{"name", "Presets/input/0"}, {"type", "Double"}, {"value", 301}},
                         {{"name", "Presets/input/2"}, {"type", "Double"}, {"value", 190}}}}}}});
  Json answer;
  ASSERT_TRUE(watch.WaitFor([&](Watcher& w) {
    Plant(200);
    for (const Json& m : w.On("spBv1.0/hall1/DDATA/line3/EX1"))
      if (const Json* a = MetricOf(m["payload"], "Command/Answer"))
        answer = Json::parse((*a)["value"].get<std::string>());
    return !answer.is_null();
  }));
  EXPECT_EQ(answer["requester"], "MES");
  EXPECT_EQ(answer["taken"], Json::array({"input/2"}));
  ASSERT_EQ(answer["refused"].size(), 1u);
  EXPECT_EQ(answer["refused"][0]["preset"], "input/0");
  EXPECT_NE(answer["refused"][0]["reason"].get<std::string>().find("300"), std::string::npos);

  // Pending with the requester, nothing written; more time changes nothing.
  ASSERT_TRUE(Plant()["published"]);
  EXPECT_TRUE(control_.Pending());
  // 195 is the value from before the command; a taken row waits for the operator.
  EXPECT_EQ(Element(2), 195);
  // The requester is published with the pending entries, which may come after the answer.
  EXPECT_TRUE(watch.WaitFor([&](Watcher& w) {
    Plant(50);
    bool shown = false;
    for (const Json& m : w.On("spBv1.0/hall1/DDATA/line3/EX1"))
      if (const Json* r = MetricOf(m["payload"], "Pending/Requester")) shown = (*r)["value"] == "MES";
    return shown;
  }));
  EXPECT_TRUE(control_.Pending());
  EXPECT_EQ(Element(2), 195);
  // The operator's OK writes the proposed value just as it writes a typed one.
  ASSERT_TRUE(control_.Key(10));
  EXPECT_EQ(Element(2), 190);
}

TEST_F(PlantBrokerTest, TheJsonFormRetainsTheStateAndAnswersARequest) {
  MosquittoBroker broker;
  NEED_BROKER(broker);
  Configure(broker, "Form=json\nCommands=on\n");
  Start();
  ASSERT_TRUE(Plant()["published"]);
  // A watcher that comes later finds the state retained.
  Watcher watch(broker, {"plant/line3/#"});
  ASSERT_TRUE(watch.Ready());
  ASSERT_TRUE(watch.WaitFor([](Watcher& w) { return !w.On("plant/line3/EX1/pending").empty(); }));
  EXPECT_EQ(watch.On("plant/line3/status").at(0)["payload"], "online");
  const Json presets = Json::parse(watch.On("plant/line3/EX1/presets").at(0)["payload"].get<std::string>());
  EXPECT_EQ(presets["input/0"]["value"], 185);
  EXPECT_EQ(presets["input/0"]["unit"], "°C");
  EXPECT_EQ(presets["input/0"]["max"], 300);
  // The broker sets this flag on what it delivers from its store to a new subscription, which
  // proves the state was retained.
  EXPECT_TRUE(watch.On("plant/line3/EX1/presets").at(0)["retain"]);

  // "payload" sends the text as it is, where the Sparkplug tests use "sparkplug" to have it
  // encoded. 250 is below the limit of 300 and is taken.
  watch.Publish(Json{{"topic", "plant/line3/EX1/command"},
                     {"payload", R"({"requester":"MES","presets":{"input/0":250,"input/32":1}})"}});
  Json answer;
  ASSERT_TRUE(watch.WaitFor([&](Watcher& w) {
    Plant(200);
    auto a = w.On("plant/line3/EX1/command/answer");
    if (!a.empty()) answer = Json::parse(a[0]["payload"].get<std::string>());
    return !a.empty();
  }));
  EXPECT_EQ(answer["taken"], Json::array({"input/0"}));
  ASSERT_EQ(answer["refused"].size(), 1u);
  EXPECT_EQ(answer["refused"][0]["preset"], "input/32");
  ASSERT_TRUE(Plant()["published"]);
  ASSERT_TRUE(watch.WaitFor([](Watcher& w) {
    for (const Json& m : w.On("plant/line3/EX1/pending"))
      if (Json::parse(m["payload"].get<std::string>())["requester"] == "MES") return true;
    return false;
  }));
  // Still the old value: the command made an entry, and no OK followed.
  EXPECT_EQ(Element(0), 185);
}

// The example ACL lets a runtime write below its own names only.
TEST_F(PlantBrokerTest, TheExampleAclRefusesARuntimeOutsideItsPrefix) {
  std::ifstream acl_file(std::string(TOLVARIC_SOURCE_DIR) + "/examples/plant/mosquitto.acl");
  std::string acl((std::istreambuf_iterator<char>(acl_file)), std::istreambuf_iterator<char>());
  // Without this, an unreadable file would start the broker with an empty list and the test would
  // no longer be about the example.
  ASSERT_FALSE(acl.empty());
  MosquittoSetup setup;
  setup.accounts = {{"line3", "pw-line3"}, {"mes", "pw-mes"}};
  setup.acl = acl;
  MosquittoBroker broker(setup);
  NEED_BROKER(broker);
  Watcher watch(broker, {"spBv1.0/#", "plant/#"}, {"--user", "mes", "--password", "pw-mes"});
  ASSERT_TRUE(watch.Ready());
  const std::string password_file = broker.Schreibe("line3.pw", "pw-line3\n");

  // Always logs in as line3 while node and prefix vary, so the account and the names can disagree.
  // The Read and Check functions return an error text, "" when all is well.
  auto publisher = [&](const std::string& node, const std::string& prefix) {
    PlantSettings s;
    s.line = 1;
    EXPECT_EQ(ReadPlantEntry(s, "broker", broker.Uri()), "");
    EXPECT_EQ(ReadPlantEntry(s, "user", "line3"), "");
    EXPECT_EQ(ReadPlantEntry(s, "passwordfile", password_file), "");
    EXPECT_EQ(ReadPlantEntry(s, "group", "hall1"), "");
    EXPECT_EQ(ReadPlantEntry(s, "node", node), "");
    EXPECT_EQ(ReadPlantEntry(s, "prefix", prefix), "");
    EXPECT_EQ(ReadPlantEntry(s, "clientid", "runtime-" + node), "");
    EXPECT_EQ(CheckPlantSettings(s), "");
    return s;
  };
  MachineView v;
  v.designation = "EX1";
  PresetPoint pt;
  pt.id = "input/0";
  pt.value = 185;
  v.presets = {pt};

  // As line3 under another runtime's prefix: the broker refuses what it must acknowledge (QoS 1: the
  // JSON form's status), and the publisher says so.
  {
    PlantSettings s = publisher("line4", "plant/line4");
    s.names.form = Form::Json;
    // The session is declared before the publisher that works on it, so it is destroyed after it.
    // Each block ends its connection before the next one opens.
    auto session = MqttSession(s, "");
    PlantPublisher::Options o;
    o.retry_min = 50ms;
    o.retry_max = 200ms;
    PlantPublisher p(MakeNamespace(s.names), *session, o);
    p.Show({v});
    EXPECT_FALSE(p.WaitPublished(1500ms));
    std::string error = p.LastError();
    // Lower-cased so that the check does not depend on capitals. The cast is needed because
    // tolower is undefined for negative char values.
    for (char& c : error) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(error.find("not authorized"), std::string::npos) << p.LastError();
  }
  // Sparkplug's births under another node's names are QoS 0: the broker drops them without a word.
  {
    PlantSettings s = publisher("line4", "plant/line4");
    auto session = MqttSession(s, "");
    PlantPublisher p(MakeNamespace(s.names), *session, {});
    p.Show({v});
    // The result is ignored on purpose: with QoS 0 it says nothing about whether the broker passed
    // the births on. The check is the watcher's, at the end.
    p.WaitPublished(kPatience);
  }
  // Under its own names, through; once its birth has arrived, anything of line4 would have too.
  {
    // The counter-check: it proves that the account can publish and that the watcher can read, so
    // the silence about line4 means refusal.
    PlantSettings s = publisher("line3", "plant/line3");
    auto session = MqttSession(s, "");
    PlantPublisher p(MakeNamespace(s.names), *session, {});
    p.Show({v});
    ASSERT_TRUE(p.WaitPublished(kPatience)) << p.LastError();
    ASSERT_TRUE(watch.WaitFor([](Watcher& w) { return !w.On("spBv1.0/hall1/DBIRTH/line3/EX1").empty(); }));
  }
  EXPECT_TRUE(
      watch.Messages([](const std::string& t) { return t.find("line4") != std::string::npos; }).empty());
}

}  // namespace
}  // namespace tolvaric::runtime::plant
