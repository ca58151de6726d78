#pragma once
// The plant thread's connection to the broker, as it needs it: connect with a Will, subscribe, publish
// (QoS 1: returns once the broker acknowledged), and the messages received. One implementation speaks
// MQTT (MqttSession.h); MemoryBroker below stands in for a broker in tests, with faults on request.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/plant/PlantNamespace.h"

namespace tolvaric::runtime::plant {

struct Received {
  std::string topic, payload;
};

class BrokerSession {
 public:
  virtual ~BrokerSession() = default;
  // Connects with `will` and subscribes `filters` (a connection held before is closed first); "" when
  // connected and subscribed, else why not.
  virtual std::string Connect(const Message& will, const std::vector<std::string>& filters) = 0;
  virtual bool Connected() = 0;
  // "" once the broker took the message (QoS 1: acknowledged; QoS 0: handed to the connection), else why
  // not; a failed publish leaves the session to be connected anew.
  virtual std::string Publish(const Message& message) = 0;
  // Called on the session's own thread for every message received; set before Connect.
  std::function<void(Received)> on_message;
  // Called when the connection is lost (not after Disconnect).
  std::function<void()> on_lost;
  virtual void Disconnect() = 0;
};

// A broker in memory: what was published (with the Will published when the connection is lost), and the
// faults a test asks for. Every call is guarded by one lock.
class MemoryBroker : public BrokerSession {
 public:
  std::string Connect(const Message& will, const std::vector<std::string>& filters) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (down_) return "connection refused (the broker is down)";
    connected_ = true;
    will_ = will;
    subscriptions_ = filters;
    ++connections_;
    return "";
  }
  bool Connected() override {
    std::lock_guard<std::mutex> l(mutex_);
    return connected_;
  }
  std::string Publish(const Message& m) override {
    std::unique_lock<std::mutex> l(mutex_);
    if (!connected_) return "not connected";
    if (fail_after_ && (*fail_after_)-- == 0) {
      fail_after_.reset();
      LoseLocked();
      return "connection lost before the acknowledgement";
    }
    published_.push_back(m);
    changed_.notify_all();
    return "";
  }
  void Disconnect() override {
    std::lock_guard<std::mutex> l(mutex_);
    connected_ = false;
  }

  // Test controls.
  void SetDown(bool down) {
    std::function<void()> lost;
    {
      std::lock_guard<std::mutex> l(mutex_);
      down_ = down;
      if (down && connected_) {
        LoseLocked();
        lost = on_lost;
      }
    }
    if (lost) lost();
  }
  // The n-th publish from now (0: the next) fails as a connection lost before its acknowledgement.
  void FailPublish(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    fail_after_ = n;
  }
  void Deliver(Received r) {
    if (on_message) on_message(std::move(r));
  }
  std::vector<Message> Published() {
    std::lock_guard<std::mutex> l(mutex_);
    return published_;
  }
  std::vector<std::string> Subscriptions() {
    std::lock_guard<std::mutex> l(mutex_);
    return subscriptions_;
  }
  int Connections() {
    std::lock_guard<std::mutex> l(mutex_);
    return connections_;
  }
  // Waits until `done` holds for what was published; false after `timeout`.
  template <class Pred>
  bool WaitFor(Pred done, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mutex_);
    return changed_.wait_for(l, timeout, [&] { return done(published_); });
  }

 private:
  void LoseLocked() {
    connected_ = false;
    if (will_) published_.push_back(*will_);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false, down_ = false;
  std::optional<Message> will_;
  std::optional<int> fail_after_;
  std::vector<Message> published_;
  std::vector<std::string> subscriptions_;
  int connections_ = 0;
};

}  // namespace tolvaric::runtime::plant
