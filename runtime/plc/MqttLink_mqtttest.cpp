// The machine link through a broker, against Debian's mosquitto and a simulated machine on MQTT.js.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "pages/VorgabeNamen.h"
#include "runtime/Settings.h"
#include "runtime/plc/MqttLink.h"
#include "support/Umwandlung.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempOrdner.h"

namespace tolvaric::runtime {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using testing::MosquittoBroker;
using testing::MosquittoSetup;

constexpr milliseconds kLinkPatience{20000};
const std::string kT = "Press2";

// The simulated machine: node with plc/tests/mqtt_machine.js, spoken to in JSON lines.
class SimulatedMachine {
 public:
  SimulatedMachine(const MosquittoBroker& broker, const Json& config, const std::string& user = "",
                   const std::string& password = "") {
    if (::access(TOLVARIC_NODE, X_OK) != 0) {
      fehlt_ = "no node (package nodejs)";
      return;
    }
    std::string file = broker.Schreibe("machine.json", config.dump());
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      fehlt_ = "pipe failed";
      return;
    }
    std::vector<std::string> args = {TOLVARIC_NODE, TOLVARIC_MQTT_MACHINE, "--url", broker.Uri(), "--config",
                                     file};
    if (!user.empty()) args.insert(args.end(), {"--user", user, "--password", password});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string node_path = std::string("NODE_PATH=") + TOLVARIC_NODE_MODULES;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::putenv(node_path.data());
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    reader_ = std::thread([this] { ReadLines(); });
    if (!Await(Is("ready"))) fehlt_ = "the simulated machine did not come up: " + Seen();
  }
  ~SimulatedMachine() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0) ::close(to_);
    if (reader_.joinable()) reader_.join();
    if (from_ >= 0) ::close(from_);
  }

  const std::string& Fehlt() const { return fehlt_; }

  void Send(const Json& command) {
    std::string line = command.dump() + "\n";
    ASSERT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Sends a command and waits for its event.
  void Do(const Json& command, const std::string& event) {
    Send(command);
    ASSERT_TRUE(Await(Is(event))) << command.dump() << ": " << Seen();
  }
  // Everything the machine did before this call is in Events() after it.
  void RoundTrip() { Do({{"cmd", "ping"}, {"id", ++pings_}}, "pong"); }

  static std::function<bool(const Json&)> Is(const std::string& event) {
    return [event](const Json& e) { return e.value("ev", "") == event; };
  }
  // Waits for an event not looked at yet that satisfies `want`; all events stay in Events().
  std::optional<Json> Await(const std::function<bool(const Json&)>& want) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + kLinkPatience;
    for (;;) {
      for (; looked_ < events_.size(); ++looked_)
        if (want(events_[looked_])) return events_[looked_++];
      if (ended_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
        for (; looked_ < events_.size(); ++looked_)
          if (want(events_[looked_])) return events_[looked_++];
        return std::nullopt;
      }
    }
  }
  // The writes the machine took, in order.
  std::vector<Json> Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Json> w;
    for (const Json& e : events_)
      if (e.value("ev", "") == "write") w.push_back(e);
    return w;
  }
  void ForgetWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    looked_ = 0;
  }
  std::string Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s;
    for (const Json& e : events_) s += e.dump() + "\n";
    return s;
  }

 private:
  void ReadLines() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        Json e = Json::parse(buffer.substr(0, nl), nullptr, false);
        buffer.erase(0, nl + 1);
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e.is_discarded() ? Json{{"ev", "garbage"}} : e);
        cv_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }

  std::string fehlt_;
  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Json> events_;
  size_t looked_ = 0;
  bool ended_ = false;
  int pings_ = 0;
};

// The machine's layout, in every payload form: plain topics, fields of one JSON state object, a block
// with a topic per element and a block as one JSON array.
Json MachineConfig() {
  std::vector<double> input(64), output(64);
  for (int i = 0; i < 64; ++i) {
    input[static_cast<size_t>(i)] = 0.1 * i + (i % 7 == 0 ? 1000.5 : 0);
    output[static_cast<size_t>(i)] = -i * 1.25;
  }
  return {
      {"status", "m/status"},
      {"resetDelayMs", 20},
      {"variables",
       {{"schalter1", {{"read", {"m/state/schalter1", ""}}, {"write", {"m/set/schalter1", ""}}}},
        {"schalter2", {{"read", {"m/state", "/sw2"}}, {"write", {"m/set/sw2", "/value"}}}},
        {"input", {{"read", {"m/state/input/{i}", ""}}, {"write", {"m/set/input/{i}", ""}}, {"block", true}}},
        {"output", {{"read", {"m/state", "/output"}}, {"block", true}}},
        {"aender", {{"read", {"m/state", "/aender"}}, {"write", {"m/set/aender", ""}}}}}},
      // The high half of a switch word set, so that a 16-bit mix-up shows.
      {"values",
       {{"schalter1", 0x40010003}, {"schalter2", -2}, {"input", input}, {"output", output}, {"aender", 0}}}};
}

MqttMachine LinkConfig(const MosquittoBroker& broker,
                       std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::string text = "[Runtime]\nLanguages=en\nLanguage=en\nBlockElementType=double\nMachines=" + kT +
                     "\n[MQTT." + kT + "]\nBroker=" + broker.Uri() +
                     "\nRetryMin=50\nRetryMax=400\nAckTimeout=5000\nStatus=m/status\n"
                     "schalter1.Read=m/state/schalter1\nschalter1.Write=m/set/schalter1\n"
                     "schalter2.Read=m/state /sw2\nschalter2.Write=m/set/sw2 /value\n"
                     "input.Read=m/state/input/{i}\ninput.Write=m/set/input/{i}\n"
                     "output.Read=m/state /output\n"
                     "aender.Read=m/state /aender\naender.Write=m/set/aender\n";
  for (const auto& [k, v] : extra) text += k + "=" + v + "\n";
  Settings s = ParseSettings(text, "Runtime.ini");
  return s.mqtt.at(kT);
}

std::vector<double> Numbers(const Variant& block) {
  std::vector<double> n;
  for (const Variant& e : block.Feld()) n.push_back(e.RohDouble());
  return n;
}

// Reads until `done` holds for the outcome (the value, or the failure's text), at most kLinkPatience.
bool ReadUntil(MqttLink& link, const std::string& name,
               const std::function<bool(const Variant*, const std::string&)>& done) {
  auto deadline = std::chrono::steady_clock::now() + kLinkPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      Variant v = link.Read(name);
      if (done(&v, "")) return true;
    } catch (const Fehler& f) {
      if (done(nullptr, f.Beschreibung)) return true;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}
bool ReadFailsWith(MqttLink& link, const std::string& name, const std::string& text) {
  return ReadUntil(link, name, [&](const Variant* v, const std::string& f) {
    return !v && f.find(text) != std::string::npos;
  });
}
bool ReadGives(MqttLink& link, const std::string& name, double value) {
  return ReadUntil(link, name, [&](const Variant* v, const std::string&) { return v && CDbl(*v) == value; });
}

std::vector<Variant> Block(double base) {
  std::vector<Variant> b;
  for (int i = 0; i < 64; ++i) b.emplace_back(base + i);
  return b;
}

struct Fixture {
  Fixture() {
    if (!broker.Fehlt().empty()) return;
    machine = std::make_unique<SimulatedMachine>(broker, MachineConfig());
  }
  std::string Fehlt() const { return !broker.Fehlt().empty() ? broker.Fehlt() : machine->Fehlt(); }
  MosquittoBroker broker;
  std::unique_ptr<SimulatedMachine> machine;
};

#define NEED(f) \
  if (!(f).Fehlt().empty()) GTEST_SKIP() << (f).Fehlt()

const std::string kSw1 = SchalterwortName(kT, 1), kSw2 = SchalterwortName(kT, 2),
                  kInput = EingabeblockName(kT, 1), kOutput = AusgabeblockName(kT, 1),
                  kFlag = AenderungsflagName(kT);

TEST(MqttLinkTest, ReadsEveryPayloadFormAndWritesInOrderWithTheFlagLastAndItsResetAsConfirmation) {
  Fixture f;
  NEED(f);
  MqttLink link(kT, LinkConfig(f.broker), VarTyp::Double);
  link.Start();
  ASSERT_TRUE(link.AwaitFirstCycle(kLinkPatience));
  EXPECT_EQ(link.Status().state, LinkStatus::State::Connected);

  EXPECT_EQ(link.Read(kSw1).RohGanz(), 0x40010003);
  EXPECT_EQ(link.Read(kSw2).RohGanz(), -2);
  std::vector<double> input = Numbers(link.Read(kInput));
  ASSERT_EQ(input.size(), 64u);
  EXPECT_EQ(input[0], 1000.5);
  EXPECT_EQ(input[49], 0.1 * 49 + 1000.5);
  EXPECT_EQ(input[62], 0.1 * 62);
  std::vector<double> output = Numbers(link.Read(kOutput));
  EXPECT_EQ(output[63], -63 * 1.25);
  EXPECT_EQ(link.Read(kFlag).Typ(), VarTyp::Integer);
  EXPECT_EQ(link.Read(kFlag).RohGanz(), 0);
  EXPECT_FALSE(link.Maps(SchalterwortName(kT, 3)));

  // An OK: switch words, the block, then the flag, each acknowledged before the next is sent.
  f.machine->Do({{"cmd", "noreset"}, {"on", true}}, "noreset");
  link.Write(kSw1, Variant(int32_t{-2147483647}));
  link.Write(kSw2, Variant(int32_t{0x00020001}));
  link.Write(kInput, Variant(Block(0.5)));
  link.Write(kFlag, Variant(int16_t{1}));
  // The flag reads raised until the machine resets it: an early reset would confirm what it never took.
  EXPECT_EQ(link.Read(kFlag).RohGanz(), 1);
  ASSERT_TRUE(f.machine->Await([](const Json& e) { return e.value("key", "") == "aender"; }));
  f.machine->RoundTrip();
  EXPECT_EQ(link.Read(kFlag).RohGanz(), 1);

  std::vector<Json> writes = f.machine->Writes();
  ASSERT_EQ(writes.size(), 2u + 64u + 1u) << f.machine->Seen();
  EXPECT_EQ(writes[0]["key"], "schalter1");
  EXPECT_EQ(writes[0]["value"], -2147483647);
  EXPECT_EQ(writes[1]["key"], "schalter2");
  EXPECT_EQ(writes[1]["value"], 0x00020001);
  for (int i = 0; i < 64; ++i) {
    const Json& w = writes[static_cast<size_t>(2 + i)];
    EXPECT_EQ(w["key"], "input");
    EXPECT_EQ(w["element"], i);
    EXPECT_EQ(w["value"], 0.5 + i);
  }
  EXPECT_EQ(writes.back()["key"], "aender");
  EXPECT_EQ(writes.back()["value"], 1);
  // What was written reads back.
  EXPECT_EQ(link.Read(kSw1).RohGanz(), -2147483647);
  EXPECT_EQ(Numbers(link.Read(kInput))[17], 17.5);

  // The machine takes the values over and resets the flag: that is what the link reads.
  f.machine->Do({{"cmd", "set"}, {"key", "aender"}, {"value", 0}}, "set");
  EXPECT_TRUE(ReadGives(link, kFlag, 0));
  // A change on the machine side reaches the image.
  f.machine->Do({{"cmd", "set"}, {"key", "input"}, {"element", 40}, {"value", -3.25}}, "set");
  EXPECT_TRUE(ReadUntil(link, kInput, [](const Variant* v, const std::string&) {
    return v && v->Feld()[40].RohDouble() == -3.25;
  }));
  auto counters = link.Counters();
  EXPECT_EQ(counters[1].first, "publishes");
  EXPECT_EQ(counters[1].second, 2u + 64u + 1u);
}

TEST(MqttLinkTest, AZeroFromBeforeTheMachineShowedTheRaisedFlagIsNoConfirmation) {
  MosquittoBroker broker;
  if (!broker.Fehlt().empty()) GTEST_SKIP() << broker.Fehlt();
  // A machine that is slow to take writes: the flag's write topic is not one it listens to yet.
  Json config = MachineConfig();
  config["variables"]["aender"].erase("write");
  SimulatedMachine machine(broker, config);
  if (!machine.Fehlt().empty()) GTEST_SKIP() << machine.Fehlt();
  MqttLink link(kT, LinkConfig(broker), VarTyp::Double);
  link.Start();
  ASSERT_TRUE(link.AwaitFirstCycle(kLinkPatience));
  link.Write(kFlag, Variant(int16_t{1}));
  // Its state, published before it got the flag, arrives after the write went through.
  Json state = {{"sw2", -2}, {"output", std::vector<int>(64, 0)}, {"aender", 0}};
  machine.Do({{"cmd", "publish"}, {"topic", "m/state"}, {"payload", state.dump()}, {"retain", true}},
             "published");
  state["sw2"] = 77;
  machine.Do({{"cmd", "publish"}, {"topic", "m/state"}, {"payload", state.dump()}, {"retain", true}},
             "published");
  EXPECT_TRUE(ReadGives(link, kSw2, 77));  // the message was taken, but not its 0 for the flag
  EXPECT_EQ(link.Read(kFlag).RohGanz(), 1);
  // The machine shows the flag raised, then resets it: that reset is the confirmation.
  state["aender"] = 1;
  machine.Do({{"cmd", "publish"}, {"topic", "m/state"}, {"payload", state.dump()}, {"retain", true}},
             "published");
  state["aender"] = 0;
  machine.Do({{"cmd", "publish"}, {"topic", "m/state"}, {"payload", state.dump()}, {"retain", true}},
             "published");
  EXPECT_TRUE(ReadGives(link, kFlag, 0));
}

TEST(MqttLinkTest, BrokerStoppedInsideAnOkCutsTheBlockSendsNoFlagAndPutsTheBlockBackWhenItReturns) {
  Fixture f;
  NEED(f);
  MqttLink link(kT, LinkConfig(f.broker), VarTyp::Double);
  link.Start();
  ASSERT_TRUE(link.AwaitFirstCycle(kLinkPatience));
  const std::vector<double> before = Numbers(link.Read(kInput));
  link.SetBeforePublish([&](const std::string& topic) {
    if (topic == "m/set/input/5") f.broker.Stoppen();
  });
  link.Write(kSw1, Variant(int32_t{7}));
  try {
    link.Write(kInput, Variant(Block(100)));
    ADD_FAILURE() << "a block write without the broker went through";
  } catch (const CutWrite& cut) {
    // The broker stopped after it was handed elements 0..4: it acknowledged some of them, at most those.
    EXPECT_LE(cut.elements_written, 5);
    EXPECT_NE(cut.reached.find(cut.elements_written == 0
                                   ? "no element was acknowledged"
                                   : "elements 0.." + std::to_string(cut.elements_written - 1)),
              std::string::npos)
        << cut.reached;
    EXPECT_NE(cut.reached.find("the others are in doubt"), std::string::npos) << cut.reached;
  }
  link.SetBeforePublish(nullptr);
  // The control raises no flag after a failed block; were it to, the link would refuse it.
  EXPECT_THROW(link.Write(kFlag, Variant(int16_t{1})), Fehler);
  EXPECT_TRUE(ReadFailsWith(link, kInput, "No link to the machine"));

  ASSERT_TRUE(f.broker.Starten()) << f.broker.Log();
  f.machine->Do({{"cmd", "back"}}, "ready");
  // The machine gets the block's values from before back, element by element, before anything else.
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(f.machine->Await([i](const Json& e) {
      return e.value("ev", "") == "write" && e.value("key", "") == "input" && e.value("element", -1) == i &&
             e["value"] == 0.1 * i + (i % 7 == 0 ? 1000.5 : 0);
    })) << "element "
        << i << "\n"
        << f.machine->Seen();
  // Of the cut block the machine got at most what the broker acknowledged and the one message in doubt
  // (the broker may stop before it forwarded all it took), in order; the flag never.
  int cut_elements = 0;
  for (const Json& w : f.machine->Writes()) {
    EXPECT_NE(w["key"], "aender") << "a flag reached the machine";
    if (w["key"] != "input" || w["value"] != 100 + w["element"].get<int>()) continue;  // the put-back's
    EXPECT_EQ(w["element"], cut_elements);
    ++cut_elements;
  }
  EXPECT_LE(cut_elements, 6);
  EXPECT_TRUE(ReadUntil(link, kInput,
                        [&](const Variant* v, const std::string&) { return v && Numbers(*v) == before; }));
  // With the block put back, an OK goes through again.
  EXPECT_TRUE(ReadUntil(link, kFlag, [&](const Variant* v, const std::string&) {
    if (!v) return false;
    try {
      link.Write(kFlag, Variant(int16_t{1}));
      return true;
    } catch (const Fehler&) {
      return false;
    }
  }));
}

TEST(MqttLinkTest, MachineGoneOfflineMakesItsSwitchesAndValuesUnknownUntilItIsBack) {
  Fixture f;
  NEED(f);
  MqttLink link(kT, LinkConfig(f.broker), VarTyp::Double);
  link.Start();
  ASSERT_TRUE(link.AwaitFirstCycle(kLinkPatience));
  link.TakeNews();
  f.machine->Do({{"cmd", "vanish"}}, "vanished");
  for (const std::string& name : {kSw1, kSw2, kInput, kOutput, kFlag}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ReadFailsWith(link, name, "the machine is offline (m/status: 'offline')"));
  }
  EXPECT_EQ(link.Status().state, LinkStatus::State::Retrying);
  try {
    link.Write(kSw1, Variant(int32_t{1}));
    ADD_FAILURE() << "a write to an offline machine went through";
  } catch (const Fehler& e) {
    EXPECT_NE(e.Beschreibung.find("offline"), std::string::npos) << e.Beschreibung;
  }
  auto news = link.TakeNews();
  ASSERT_EQ(news.reports.size(), 1u);
  EXPECT_NE(news.reports[0].find("is offline"), std::string::npos) << news.reports[0];
  EXPECT_TRUE(link.ToldByNews("No link to the machine for '" + kSw1 + "' (" + kT + " (broker " +
                              f.broker.Uri() + ")): the machine is offline"));

  f.machine->Do({{"cmd", "back"}}, "ready");
  EXPECT_TRUE(ReadGives(link, kSw1, 0x40010003));
  EXPECT_TRUE(ReadGives(link, kFlag, 0));
  EXPECT_EQ(link.Status().state, LinkStatus::State::Connected);
}

TEST(MqttLinkTest, WithMaxAgeARetainedValueOfUnknownAgeAndAValueNotHeardAgainAreUnknown) {
  Fixture f;
  NEED(f);
  MqttLink link(kT, LinkConfig(f.broker, {{"MaxAge", "400"}}), VarTyp::Double);
  link.Start();
  // The machine published its state before the link subscribed: the broker's copies have no age.
  EXPECT_TRUE(ReadFailsWith(link, kSw1, "retained value is of unknown age"));
  f.machine->Do({{"cmd", "heartbeat"}, {"ms", 50}}, "heartbeat");
  EXPECT_TRUE(ReadGives(link, kSw1, 0x40010003));
  EXPECT_TRUE(ReadUntil(link, kInput, [](const Variant* v, const std::string&) { return v != nullptr; }));
  // The machine stops publishing (hung, its connection still up: no Last Will).
  f.machine->Do({{"cmd", "heartbeat"}, {"ms", 0}}, "heartbeat");
  EXPECT_TRUE(ReadFailsWith(link, kSw1, "not heard for more than MaxAge (400 ms)"));
  EXPECT_TRUE(ReadFailsWith(link, kInput, "not heard for more than MaxAge"));
  f.machine->Do({{"cmd", "set"}, {"key", "schalter1"}, {"value", 9}}, "set");
  EXPECT_TRUE(ReadGives(link, kSw1, 9));
}

TEST(MqttLinkTest, MalformedAndOversizedPayloadsLeaveTheValueUnknownWithOneReportPerChange) {
  Fixture f;
  NEED(f);
  MqttLink link(kT, LinkConfig(f.broker, {{"MaxPayload", "2000"}}), VarTyp::Double);
  link.Start();
  ASSERT_TRUE(ReadGives(link, kSw1, 0x40010003));
  struct Row {
    const char* topic;
    std::string payload;
    std::string variable;
    const char* says;
  } rows[] = {
      {"m/state/schalter1", "abc", kSw1, "'abc' is no number"},
      {"m/state/schalter1", "1.5", kSw1, "'1.5' is no whole number"},
      {"m/state/schalter1", "4294967296", kSw1, "outside the 32-bit range"},
      {"m/state/schalter1", "", kSw1, "is no number"},
      {"m/state/schalter1", std::string(2001, '7'), kSw1, "2001 bytes, more than MaxPayload (2000)"},
      {"m/state", "{\"sw2\": 1, \"aender\": 40000, \"output\": []}", kFlag, "outside -32768..32767"},
      {"m/state", "{\"sw2\": \"1\", \"aender\": 0}", kSw2, "holds \"1\", no number"},
      {"m/state", "{\"sw2\": 1, \"aender\": 0, \"output\": [1, 2]}", kOutput, "no array of 64 numbers"},
      {"m/state", "{not json", kSw2, "is no JSON"},
      {"m/state", "{\"aender\": 0}", kSw2, "has no field /sw2"},
      {"m/state/input/3", "nan", kInput, "element 3: m/state/input/3: 'nan' is no finite number"},
      {"m/state/input/3", "1e999", kInput, "element 3: m/state/input/3: '1e999' is outside the range"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.topic) + " " + r.payload.substr(0, 40));
    link.TakeNews();
    for (int twice = 0; twice < 2; ++twice)
      f.machine->Do({{"cmd", "publish"}, {"topic", r.topic}, {"payload", r.payload}, {"retain", true}},
                    "published");
    EXPECT_TRUE(ReadFailsWith(link, r.variable, r.says));
    f.machine->RoundTrip();
    auto news = link.TakeNews();
    size_t told = 0;
    for (const std::string& report : news.reports)
      if (report.find(r.says) != std::string::npos && report.find(r.variable) != std::string::npos) ++told;
    EXPECT_EQ(told, 1u) << ::testing::PrintToString(news.reports);
    // Nothing is written from a value that is unknown.
    EXPECT_THROW(link.Read(r.variable), Fehler);
    // A good value makes it known again, told once.
    f.machine->Do(
        {{"cmd", "publish"},
         {"topic", r.topic},
         {"payload", std::string(r.topic) == "m/state"
                         ? Json{{"sw2", 5}, {"aender", 0}, {"output", std::vector<int>(64, 2)}}.dump()
                         : "12"},
         {"retain", true}},
        "published");
    EXPECT_TRUE(
        ReadUntil(link, r.variable, [](const Variant* v, const std::string&) { return v != nullptr; }));
    news = link.TakeNews();
    ASSERT_FALSE(news.reports.empty());
    EXPECT_NE(news.reports.back().find("has a value again"), std::string::npos) << news.reports.back();
  }
}

TEST(MqttLinkTest, APublishOutsideTheAclIsAFailedWriteAndNeverShownAsDone) {
  MosquittoSetup setup;
  setup.accounts = {{"hmi", "pw-hmi"}, {"machine", "pw-machine"}};
  // The runtime may set the switch words and the block but not raise the flag.
  setup.acl =
      "user hmi\ntopic read m/#\ntopic write m/set/schalter1\ntopic write m/set/sw2\ntopic write "
      "m/set/input/#\n\n"
      "user machine\ntopic readwrite m/#\n";
  MosquittoBroker broker(setup);
  if (!broker.Fehlt().empty()) GTEST_SKIP() << broker.Fehlt();
  SimulatedMachine machine(broker, MachineConfig(), "machine", "pw-machine");
  if (!machine.Fehlt().empty()) GTEST_SKIP() << machine.Fehlt();
  MqttMachine config = LinkConfig(broker, {{"User", "hmi"}});
  MqttLink link(kT, config, VarTyp::Double, "pw-hmi");
  link.Start();
  ASSERT_TRUE(link.AwaitFirstCycle(kLinkPatience));
  link.Write(kSw1, Variant(int32_t{3}));
  try {
    link.Write(kFlag, Variant(int16_t{1}));
    ADD_FAILURE() << "a publish the broker refused counted as done";
  } catch (const Fehler& e) {
    EXPECT_NE(e.Beschreibung.find("refused"), std::string::npos) << e.Beschreibung;
    EXPECT_NE(e.Beschreibung.find("nothing written"), std::string::npos) << e.Beschreibung;
  }
  EXPECT_EQ(link.Read(kFlag).RohGanz(), 0);
  machine.RoundTrip();
  std::vector<Json> writes = machine.Writes();
  ASSERT_EQ(writes.size(), 1u) << machine.Seen();
  EXPECT_EQ(writes[0]["key"], "schalter1");
}

TEST(MqttLinkTest, BrokerAwayMakesEveryValueUnknownAndItsReturnIsTold) {
  Fixture f;
  NEED(f);
  MqttLink link(kT, LinkConfig(f.broker), VarTyp::Double);
  link.Start();
  ASSERT_TRUE(link.AwaitFirstCycle(kLinkPatience));
  link.TakeNews();
  f.broker.Abbrechen();
  EXPECT_TRUE(ReadFailsWith(link, kOutput, "No link to the machine"));
  EXPECT_THROW(link.Write(kSw1, Variant(int32_t{1})), Fehler);
  ASSERT_TRUE(f.broker.Starten()) << f.broker.Log();
  // A broker that comes back without its retained messages (no persistence): nothing is known until the
  // machine is back and publishes again; the old values are never shown.
  EXPECT_TRUE(ReadFailsWith(link, kOutput, "no status from the machine on m/status yet"));
  EXPECT_EQ(link.Status().state, LinkStatus::State::Retrying);
  f.machine->Do({{"cmd", "back"}}, "ready");
  EXPECT_TRUE(ReadGives(link, kSw1, 0x40010003));
  auto news = link.TakeNews();
  ASSERT_GE(news.reports.size(), 2u);
  EXPECT_NE(news.reports.front().find("is down"), std::string::npos) << news.reports.front();
  bool back = false;
  for (const std::string& r : news.reports) back = back || r.find("is back") != std::string::npos;
  EXPECT_TRUE(back) << ::testing::PrintToString(news.reports);
}

}  // namespace
}  // namespace tolvaric::runtime
