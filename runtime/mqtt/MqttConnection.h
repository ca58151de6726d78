#pragma once
// One client connection to an MQTT broker (MQTT 5, over the Eclipse Paho C++ client), kept up by a thread
// of its own, with a Last Will, the subscriptions of its owner, publishes that wait for the broker's
// acknowledgement, and what arrives handed over in one queue.
//
// Threads: the keeper thread alone connects: it makes a new client for every attempt (so nothing of a
// lost connection is sent again on the next one), subscribes the owner's topic filters, and after a failed
// attempt or a lost connection waits RetryMin, doubled after every further failure up to RetryMax, before
// it tries again. Paho's own thread hands over messages and the loss of the connection. They and the
// owner's threads meet in two places only: the inbox (Inbox::mutex: the queue of events Take returns) and
// the connection state (State::mutex: the current client, whether it is up, its generation). Publish
// runs on the caller's thread and waits there for the acknowledgement.
//
// Events come in order: Up once a connection and its subscriptions stand, then its messages, then Down
// when it is lost; a failed connect attempt is a Down too (with its attempt number), so the owner can tell
// each change of state once. A message of an older connection is never delivered after that
// connection's Down.
//
// A publish counts as done when the broker acknowledged it (QoS 1: PUBACK, QoS 2: PUBCOMP; QoS 0: when it
// was handed to the socket). It fails (MqttPublishError) while there is no connection, when the broker
// refuses it (an MQTT 5 reason code, such as "not authorized" for a topic outside the client's ACL), when
// the connection is lost before the acknowledgement, and when none came within AckTimeout. A failed
// publish may still have reached the broker (the acknowledgement can be lost on the way back): the owner
// treats it as in doubt, never as not sent. It is never sent again by this class.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/mqtt/BrokerSettings.h"

namespace tolvaric::runtime {

struct MqttMessage {
  std::string topic, payload;
  bool retained = false;  // the broker kept it from before this connection's subscription
  std::chrono::steady_clock::time_point received;
};

struct MqttEvent {
  enum class Kind { Up, Down, Message };
  Kind kind = Kind::Message;
  std::string reason;     // Down: why ("connect failed: ...", "connection lost: ...")
  int attempt = 0;        // Down: failed attempts in a row, 1 for the first
  MqttMessage message;    // Message
  uint64_t sequence = 0;  // 1, 2, 3 ... in the order the events were queued
};

struct MqttOutgoing {
  std::string topic, payload;
};

struct MqttLastWill {
  std::string topic, payload;
  bool retained = true;
};

class MqttPublishError : public std::runtime_error {
 public:
  MqttPublishError(const std::string& what, bool in_doubt) : std::runtime_error(what), in_doubt(in_doubt) {}
  // The publish was handed to the connection: the broker may have it although it did not acknowledge it.
  // False: nothing was sent (no connection).
  bool in_doubt;
};

class MqttConnection {
 public:
  // No connection is made here. `password` comes from ReadBrokerPassword; it is kept in memory only.
  // `project` is the folder relative key and certificate files are taken from.
  MqttConnection(BrokerSettings settings, std::string password, std::string project = "",
                 std::optional<MqttLastWill> will = std::nullopt);
  // Stops the keeper thread and closes the connection (the Last Will is not published).
  ~MqttConnection();
  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  // Topic filters subscribed on every connection. Only before Start.
  void Subscribe(std::vector<std::string> filters);
  // Starts the keeper thread.
  void Start();
  // Closes the connection without the Last Will and ends the keeper thread; Take returns nothing after.
  void Stop();

  bool Up() const;
  // Waits until a connection is up, at most `limit`.
  bool AwaitUp(std::chrono::milliseconds limit) const;

  // Publishes and waits for the acknowledgement; qos -1 is the settings' QoS. Throws MqttPublishError.
  // Returns the sequence number of the last event queued before the acknowledgement came: an owner that
  // keeps an image of what it reads can tell the messages that were on their way before its publish
  // went through (up to that number) from those that came after it. The number is taken on the client's
  // thread as the acknowledgement arrives, the thread that queues the messages too, so a message that
  // came after the acknowledgement always has a higher one, however late the publishing thread wakes.
  uint64_t Publish(const std::string& topic, const std::string& payload, bool retained, int qos = -1);

  // Publishes `messages` in their order, several at a time (a window of 16 before their
  // acknowledgements are awaited, in order); `acknowledged` counts those that came before a failure. A
  // failure leaves the message it names and the others handed over with it in doubt (in_doubt), unless
  // nothing of them was sent. Returns the last acknowledgement's sequence number (as Publish); `marks`,
  // where given, gets each acknowledged message's own.
  uint64_t PublishAll(const std::vector<MqttOutgoing>& messages, bool retained, size_t& acknowledged,
                      int qos = -1, std::vector<uint64_t>* marks = nullptr);

  // For the fault tests: called on the publishing thread before each message is handed to the client.
  // Set while no publish runs.
  void SetBeforePublish(std::function<void(const std::string& topic)> hook) {
    before_publish_ = std::move(hook);
  }
  // For the fault tests: called on the publishing thread when a message's acknowledgement came, before
  // the publish takes it as done (a publishing thread that wakes late). Set while no publish runs.
  void SetAfterAcknowledgement(std::function<void(const std::string& topic)> hook) {
    after_acknowledgement_ = std::move(hook);
  }

  // The next event, waiting at most `limit`; nothing on a timeout, after Stop or after Wake.
  std::optional<MqttEvent> Take(std::chrono::milliseconds limit);
  // Makes a waiting Take return at once (for an owner that has other work for its thread).
  void Wake();

  const BrokerSettings& Settings() const { return settings_; }

 private:
  struct Shared;
  void Keep();
  bool Attempt(std::string& failure);

  BrokerSettings settings_;
  std::string password_, project_;
  std::optional<MqttLastWill> will_;
  std::vector<std::string> filters_;
  std::function<void(const std::string&)> before_publish_, after_acknowledgement_;
  std::shared_ptr<Shared> shared_;
  std::thread keeper_;
};

// "mqtt://h:p" to the form the Paho client takes ("tcp://h:p", "ssl://h:p").
std::string PahoUri(const BrokerSettings& settings);

}  // namespace tolvaric::runtime
