#include "runtime/plant/MqttSession.h"

#include <atomic>
#include <thread>

#include "runtime/mqtt/MqttConnection.h"

namespace tolvaric::runtime::plant {
namespace {

// Every Connect makes a connection of its own with that Connect's Will; a lost connection is not taken up
// again by it but told (on_lost), so that the plant's thread connects anew with the next Will. The
// events of the current connection are read by the session's reader thread, which alone calls
// on_message and on_lost; Connect and Disconnect (the plant's thread) end it before the connection goes.
class MqttBrokerSession : public BrokerSession {
 public:
  MqttBrokerSession(BrokerSettings settings, std::string password, std::string project)
      : settings_(std::move(settings)), password_(std::move(password)), project_(std::move(project)) {}
  ~MqttBrokerSession() override { Close(); }

  std::string Connect(const Message& will, const std::vector<std::string>& filters) override {
    Close();
    connection_ = std::make_unique<MqttConnection>(settings_, password_, project_,
                                                   MqttLastWill{will.topic, will.payload, will.retain});
    connection_->Subscribe(filters);
    connection_->Start();
    // The first attempt's outcome: Up, or a Down with its reason.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(settings_.connect_timeout_ms + settings_.ack_timeout_ms);
    std::vector<Received> early;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        Close();
        return "no connection to the broker " + settings_.uri + " within " +
               std::to_string(settings_.connect_timeout_ms) + " ms";
      }
      auto e = connection_->Take(left);
      if (!e) continue;
      if (e->kind == MqttEvent::Kind::Up) break;
      if (e->kind == MqttEvent::Kind::Down) {
        Close();
        return e->reason;
      }
    }
    up_ = true;
    reading_ = true;
    reader_ = std::thread([this] { Read(); });
    return "";
  }

  bool Connected() override { return up_; }

  std::string Publish(const Message& m) override {
    if (!connection_ || !up_) return "no connection to the broker " + settings_.uri;
    try {
      connection_->Publish(m.topic, m.payload, m.retain, m.qos == 0 ? 0 : settings_.qos);
      return "";
    } catch (const MqttPublishError& e) {
      return e.what();
    }
  }

  void Disconnect() override { Close(); }

 private:
  void Read() {
    while (reading_) {
      auto e = connection_->Take(std::chrono::milliseconds(200));
      if (!e) continue;
      if (e->kind == MqttEvent::Kind::Message) {
        if (on_message) on_message(Received{e->message.topic, e->message.payload});
      } else if (e->kind == MqttEvent::Kind::Down) {
        up_ = false;
        if (on_lost) on_lost();
        return;  // the plant's thread connects anew
      }
    }
  }

  void Close() {
    reading_ = false;
    if (connection_) connection_->Wake();
    if (reader_.joinable()) reader_.join();
    up_ = false;
    if (connection_) connection_->Stop();
    connection_.reset();
  }

  const BrokerSettings settings_;
  const std::string password_, project_;
  std::unique_ptr<MqttConnection> connection_;  // the plant's thread's; the reader only Takes from it
  std::thread reader_;
  std::atomic<bool> reading_{false}, up_{false};
};

}  // namespace

std::unique_ptr<BrokerSession> MqttSession(const PlantSettings& settings, const std::string& project) {
  return std::make_unique<MqttBrokerSession>(settings.broker, ReadBrokerPassword(settings.broker, project),
                                             project);
}

}  // namespace tolvaric::runtime::plant
