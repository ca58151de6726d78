#include "runtime/mqtt/MqttConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "tests/support/MosquittoBroker.h"

// LeakSanitizer: Debian's Paho C client (1.3.12) does not free a publish that was in flight when its
// connection was lost once the client is destroyed (later releases of the library do); the tests that stop
// the broker inside a write meet it. Nothing of ours is hidden: the suppression names the library alone.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpaho-mqtt3as.so\n";
}

namespace tolvaric::runtime {
namespace {

using std::chrono::milliseconds;
using testing::MosquittoBroker;
using testing::MosquittoSetup;

constexpr milliseconds kPatience{20000};  // generous: the machine may be loaded

BrokerSettings BrokerSettingsFor(const MosquittoBroker& broker, const std::string& client,
                                 const std::string& user = "") {
  BrokerSettings s;
  EXPECT_EQ(ReadBrokerEntry(s, "broker", broker.Uri()), "");
  s.client_id = client;
  s.user = user;
  s.retry_min_ms = 50;
  s.retry_max_ms = 400;
  s.ack_timeout_ms = 5000;
  return s;
}

// Takes events until one satisfies `want`, at most kPatience; the events passed over are kept in `seen`.
std::optional<MqttEvent> Await(MqttConnection& c, const std::function<bool(const MqttEvent&)>& want,
                               std::vector<MqttEvent>* seen = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    auto e = c.Take(milliseconds(100));
    if (!e) continue;
    if (want(*e)) return e;
    if (seen) seen->push_back(*e);
  }
  return std::nullopt;
}
bool IsUp(const MqttEvent& e) {
  return e.kind == MqttEvent::Kind::Up;
}
bool IsDown(const MqttEvent& e) {
  return e.kind == MqttEvent::Kind::Down;
}
std::function<bool(const MqttEvent&)> MessageOn(const std::string& topic) {
  return
      [topic](const MqttEvent& e) { return e.kind == MqttEvent::Kind::Message && e.message.topic == topic; };
}

#define NEED_BROKER(b) \
  if (!(b).Fehlt().empty()) GTEST_SKIP() << (b).Fehlt()

TEST(MqttConnectionTest, RetainedStateArrivesAfterUpAndPublishesAreAcknowledgedInOrder) {
  MosquittoBroker broker;
  NEED_BROKER(broker);
  MqttConnection machine(BrokerSettingsFor(broker, "machine"), "");
  machine.Start();
  ASSERT_TRUE(machine.AwaitUp(kPatience));
  machine.Publish("m/state", "41", true);

  MqttConnection hmi(BrokerSettingsFor(broker, "hmi"), "");
  hmi.Subscribe({"m/#"});
  hmi.Start();
  // Up comes first, then the retained state (the broker sends it right after the subscription).
  auto first = hmi.Take(kPatience);
  ASSERT_TRUE(first);
  EXPECT_TRUE(IsUp(*first));
  auto state = Await(hmi, MessageOn("m/state"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->message.payload, "41");
  EXPECT_TRUE(state->message.retained);

  // Several publishes of one thread reach a subscriber in the order they were made.
  for (int i = 0; i < 20; ++i) machine.Publish("m/seq", std::to_string(i), false);
  for (int i = 0; i < 20; ++i) {
    auto e = Await(hmi, MessageOn("m/seq"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message.payload, std::to_string(i));
    EXPECT_FALSE(e->message.retained);
  }
}

TEST(MqttConnectionTest, BrokerGoneIsDownPublishFailsAndTheLinkComesBackWithItsSubscriptions) {
  MosquittoBroker broker;
  NEED_BROKER(broker);
  MqttConnection hmi(BrokerSettingsFor(broker, "hmi"), "");
  hmi.Subscribe({"m/#"});
  hmi.Start();
  ASSERT_TRUE(Await(hmi, IsUp));

  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "stopped");
    kill ? broker.Abbrechen() : broker.Stoppen();
    auto down = Await(hmi, IsDown);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->attempt, 1);
    EXPECT_FALSE(hmi.Up());
    try {
      hmi.Publish("m/x", "1", false);
      ADD_FAILURE() << "a publish without a broker counted as done";
    } catch (const MqttPublishError& e) {
      EXPECT_NE(std::string(e.what()).find("no connection"), std::string::npos) << e.what();
    }
    // While the broker is away the attempts keep failing and are counted.
    auto again = Await(hmi, IsDown);
    ASSERT_TRUE(again);
    EXPECT_GE(again->attempt, 2);
    EXPECT_NE(again->reason.find("connect failed"), std::string::npos) << again->reason;

    ASSERT_TRUE(broker.Starten()) << broker.Log();
    ASSERT_TRUE(Await(hmi, IsUp));
    // The subscription stands again on the new connection.
    MqttConnection machine(BrokerSettingsFor(broker, "machine"), "");
    machine.Start();
    ASSERT_TRUE(machine.AwaitUp(kPatience));
    machine.Publish("m/after", kill ? "k" : "s", false);
    auto e = Await(hmi, MessageOn("m/after"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message.payload, kill ? "k" : "s");
  }
}

TEST(MqttConnectionTest, TheBrokersRefusalsAreFailuresWithTheirReason) {
  MosquittoSetup setup;
  setup.accounts = {{"hmi", "pw-hmi"}, {"machine", "pw-machine"}};
  setup.acl = "user hmi\ntopic read m/#\ntopic readwrite hmi/#\n\nuser machine\ntopic readwrite m/#\n";
  MosquittoBroker broker(setup);
  NEED_BROKER(broker);

  // A wrong password: the connect is refused, again and again, and never comes up.
  {
    MqttConnection wrong(BrokerSettingsFor(broker, "wrong", "hmi"), "not-the-password");
    wrong.Start();
    auto down = Await(wrong, IsDown);
    ASSERT_TRUE(down);
    EXPECT_NE(down->reason.find("connect failed"), std::string::npos) << down->reason;
    EXPECT_FALSE(wrong.Up());
  }

  MqttConnection hmi(BrokerSettingsFor(broker, "hmi", "hmi"), "pw-hmi");
  hmi.Subscribe({"m/#"});
  hmi.Start();
  ASSERT_TRUE(Await(hmi, IsUp));
  MqttConnection machine(BrokerSettingsFor(broker, "machine", "machine"), "pw-machine");
  machine.Subscribe({"m/#"});
  machine.Start();
  ASSERT_TRUE(Await(machine, IsUp));

  // A publish outside the client's ACL is refused by the broker and not delivered.
  try {
    hmi.Publish("m/set", "99", false);
    ADD_FAILURE() << "a publish outside the ACL counted as done";
  } catch (const MqttPublishError& e) {
    EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("m/set"), std::string::npos) << e.what();
  }
  hmi.Publish("hmi/ping", "1", false);  // one inside it goes through
  // Round trip: the machine's own publish after the refused one arrives; the refused one never did.
  machine.Publish("m/mark", "1", false);
  std::vector<MqttEvent> before;
  ASSERT_TRUE(Await(machine, MessageOn("m/mark"), &before));
  for (const MqttEvent& e : before) EXPECT_NE(e.message.topic, "m/set");
}

TEST(MqttConnectionTest,
     AMessageThatCameAfterTheAcknowledgementIsNumberedAfterItHoweverLateThePublisherWakes) {
  MosquittoBroker broker;
  NEED_BROKER(broker);
  MqttConnection hmi(BrokerSettingsFor(broker, "hmi"), "");
  hmi.Subscribe({"m/#"});
  hmi.Start();
  ASSERT_TRUE(Await(hmi, IsUp));
  MqttConnection machine(BrokerSettingsFor(broker, "machine"), "");
  machine.Start();
  ASSERT_TRUE(machine.AwaitUp(kPatience));

  // The machine answers once the broker acknowledged the write, and its answer is queued before the
  // publishing thread gets on: the answer still counts as after the write.
  std::optional<MqttEvent> answer;
  hmi.SetAfterAcknowledgement([&](const std::string&) {
    machine.Publish("m/answer", "1", false);
    answer = Await(hmi, MessageOn("m/answer"));
  });
  const uint64_t acknowledged_at = hmi.Publish("hmi/set", "1", false);
  hmi.SetAfterAcknowledgement(nullptr);
  ASSERT_TRUE(answer);
  EXPECT_LT(acknowledged_at, answer->sequence);

  // Each message of several gets its own: a later acknowledgement never comes before an earlier one.
  std::vector<uint64_t> marks;
  size_t acknowledged = 0;
  const uint64_t last =
      hmi.PublishAll({{"hmi/a", "1"}, {"hmi/b", "2"}, {"hmi/c", "3"}}, false, acknowledged, -1, &marks);
  EXPECT_EQ(acknowledged, 3u);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end()));
  EXPECT_GE(marks.front(), answer->sequence);
  EXPECT_EQ(last, marks.back());
}

TEST(MqttConnectionTest, LastWillIsPublishedWhenTheClientVanishesButNotOnAnOrderlyStop) {
  MosquittoBroker broker;
  NEED_BROKER(broker);
  MqttConnection watcher(BrokerSettingsFor(broker, "watcher"), "");
  watcher.Subscribe({"m/status", "m/mark"});
  watcher.Start();
  ASSERT_TRUE(Await(watcher, IsUp));

  {
    MqttConnection orderly(BrokerSettingsFor(broker, "orderly"), "", "",
                           MqttLastWill{"m/status", "offline", false});
    orderly.Start();
    ASSERT_TRUE(orderly.AwaitUp(kPatience));
    orderly.Stop();
  }
  // A second client with the same id takes the session over: the broker drops the first one without its
  // goodbye, so the first one's will is published.
  auto first = std::make_unique<MqttConnection>(BrokerSettingsFor(broker, "twin"), "", "",
                                                MqttLastWill{"m/status", "twin-gone", false});
  first->Start();
  ASSERT_TRUE(first->AwaitUp(kPatience));
  MqttConnection mark(BrokerSettingsFor(broker, "mark"), "");
  mark.Start();
  ASSERT_TRUE(mark.AwaitUp(kPatience));
  mark.Publish("m/mark", "1", false);
  std::vector<MqttEvent> before;
  ASSERT_TRUE(Await(watcher, MessageOn("m/mark"), &before));
  for (const MqttEvent& e : before) EXPECT_NE(e.message.payload, "offline") << "will sent on an orderly stop";

  MqttConnection second(BrokerSettingsFor(broker, "twin"), "");
  second.Start();
  auto will = Await(watcher, MessageOn("m/status"));
  ASSERT_TRUE(will);
  EXPECT_EQ(will->message.payload, "twin-gone");
  first.reset();
}

}  // namespace
}  // namespace tolvaric::runtime
