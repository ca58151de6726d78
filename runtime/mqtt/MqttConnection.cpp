#include "runtime/mqtt/MqttConnection.h"

#include <mqtt/async_client.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace tolvaric::runtime {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string ReasonText(int code) {
  const char* text = ::MQTTReasonCode_toString(static_cast<MQTTReasonCodes>(code));
  return text ? text : "reason " + std::to_string(static_cast<int>(code));
}

}  // namespace

struct MqttConnection::Shared {
  // The inbox: the events Take returns.
  std::mutex inbox_mutex;
  std::condition_variable inbox_cv;
  std::deque<MqttEvent> inbox;
  bool woken = false;
  uint64_t queued = 0;  // events queued so far

  // The publishes awaited, by the number their token carries as its context: the events queued when the
  // acknowledgement came (empty until it came). Guarded by inbox_mutex; ack_cv tells a new mark.
  std::map<uint64_t, std::optional<uint64_t>> ack_marks;
  uint64_t publishes = 0;
  std::condition_variable ack_cv;
  // Called on the client's thread; declared before the client, so that it outlasts it.
  struct AckListener : ::mqtt::iaction_listener {
    explicit AckListener(Shared& shared) : shared(shared) {}
    void on_success(const ::mqtt::token& t) override {
      {
        std::lock_guard<std::mutex> l(shared.inbox_mutex);
        auto it = shared.ack_marks.find(reinterpret_cast<uintptr_t>(t.get_user_context()));
        if (it == shared.ack_marks.end()) return;  // its publisher gave up on it
        it->second = shared.queued;
      }
      shared.ack_cv.notify_all();
    }
    void on_failure(const ::mqtt::token&) override {}  // the token's waiter sees the failure
    Shared& shared;
  } ack_listener{*this};

  // The connection state; taken before the inbox's lock where both are held.
  mutable std::mutex state_mutex;
  mutable std::condition_variable state_cv;
  std::shared_ptr<::mqtt::async_client> client;  // of the current generation, while up
  uint64_t generation = 0;
  bool up = false;
  bool stopping = false;
  uint64_t lost_generation = 0;  // the last generation Paho told lost
  std::string lost_reason;       // and why
  std::vector<MqttEvent> early;  // messages of the current generation that came before it was up
  std::string tls_error;         // the last the TLS layer said

  void Push(MqttEvent e) {
    {
      std::lock_guard<std::mutex> l(inbox_mutex);
      e.sequence = ++queued;
      inbox.push_back(std::move(e));
    }
    inbox_cv.notify_one();
  }

  // Paho's thread: a message of connection `g`.
  void Deliver(uint64_t g, const ::mqtt::const_message_ptr& m) {
    MqttEvent e;
    e.kind = MqttEvent::Kind::Message;
    e.message.topic = m->get_topic();
    e.message.payload = m->get_payload_str();
    e.message.retained = m->is_retained();
    e.message.received = Clock::now();
    std::lock_guard<std::mutex> l(state_mutex);
    if (g != generation || lost_generation == g) return;
    if (up)
      Push(std::move(e));
    else
      early.push_back(std::move(e));
  }

  // Paho's thread: connection `g` is gone.
  void Lost(uint64_t g, const std::string& reason) {
    std::lock_guard<std::mutex> l(state_mutex);
    if (g != generation || lost_generation == g) return;
    lost_generation = g;
    lost_reason = reason;
    if (up) {
      up = false;
      MqttEvent e;
      e.kind = MqttEvent::Kind::Down;
      e.reason = "connection lost: " + reason;
      e.attempt = 1;
      Push(std::move(e));
    }
    state_cv.notify_all();
  }
};

std::string PahoUri(const BrokerSettings& settings) {
  std::string host = settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host;
  return std::string(settings.tls ? "ssl://" : "tcp://") + host + ":" + std::to_string(settings.port);
}

MqttConnection::MqttConnection(BrokerSettings settings, std::string password, std::string project,
                               std::optional<MqttLastWill> will)
    : settings_(std::move(settings)),
      password_(std::move(password)),
      project_(std::move(project)),
      will_(std::move(will)),
      shared_(std::make_shared<Shared>()) {
  if (settings_.client_id.empty()) settings_.client_id = "tolvaric-" + std::to_string(::getpid());
}

MqttConnection::~MqttConnection() {
  Stop();
}

void MqttConnection::Subscribe(std::vector<std::string> filters) {
  filters_ = std::move(filters);
}

void MqttConnection::Start() {
  if (!keeper_.joinable()) keeper_ = std::thread([this] { Keep(); });
}

void MqttConnection::Stop() {
  {
    std::lock_guard<std::mutex> l(shared_->state_mutex);
    shared_->stopping = true;
  }
  shared_->state_cv.notify_all();
  Wake();
  if (keeper_.joinable()) keeper_.join();
  std::shared_ptr<::mqtt::async_client> client;
  {
    std::lock_guard<std::mutex> l(shared_->state_mutex);
    client = std::move(shared_->client);
    shared_->up = false;
    ++shared_->generation;  // whatever Paho still delivers for it is dropped
  }
  if (client) {
    try {
      client->disconnect(milliseconds(500))->wait_for(milliseconds(1000));
    } catch (const ::mqtt::exception&) {
      // Already gone: nothing to close.
    }
  }
}

bool MqttConnection::Up() const {
  std::lock_guard<std::mutex> l(shared_->state_mutex);
  return shared_->up;
}

bool MqttConnection::AwaitUp(milliseconds limit) const {
  std::unique_lock<std::mutex> l(shared_->state_mutex);
  return shared_->state_cv.wait_for(l, limit, [&] { return shared_->up; });
}

std::optional<MqttEvent> MqttConnection::Take(milliseconds limit) {
  std::unique_lock<std::mutex> l(shared_->inbox_mutex);
  shared_->inbox_cv.wait_for(l, limit, [&] { return !shared_->inbox.empty() || shared_->woken; });
  shared_->woken = false;
  if (shared_->inbox.empty()) return std::nullopt;
  MqttEvent e = std::move(shared_->inbox.front());
  shared_->inbox.pop_front();
  return e;
}

void MqttConnection::Wake() {
  {
    std::lock_guard<std::mutex> l(shared_->inbox_mutex);
    shared_->woken = true;
  }
  shared_->inbox_cv.notify_all();
}

uint64_t MqttConnection::Publish(const std::string& topic, const std::string& payload, bool retained,
                                 int qos) {
  size_t acknowledged = 0;
  return PublishAll({{topic, payload}}, retained, acknowledged, qos);
}

uint64_t MqttConnection::PublishAll(const std::vector<MqttOutgoing>& messages, bool retained,
                                    size_t& acknowledged, int qos, std::vector<uint64_t>* marks) {
  acknowledged = 0;
  if (marks) marks->clear();
  uint64_t last_mark = 0;
  // The numbers of this call's publishes, forgotten when it returns (a late acknowledgement finds none).
  std::vector<uint64_t> ids;
  struct Forget {
    Shared& shared;
    std::vector<uint64_t>& ids;
    ~Forget() {
      std::lock_guard<std::mutex> l(shared.inbox_mutex);
      for (uint64_t id : ids) shared.ack_marks.erase(id);
    }
  } forget{*shared_, ids};
  if (qos < 0) qos = settings_.qos;
  std::shared_ptr<::mqtt::async_client> client;
  uint64_t g;
  {
    std::lock_guard<std::mutex> l(shared_->state_mutex);
    if (!shared_->up) throw MqttPublishError("no connection to the broker " + settings_.uri, false);
    client = shared_->client;
    g = shared_->generation;
  }
  // Handed to the client a window at a time, each window's acknowledgements awaited in order: the
  // connection keeps the order, and a window stays within what a broker lets a client have in flight
  // (mosquitto: 20 by default; beyond it the client holds messages back, up to a second at a time).
  constexpr size_t kWindow = 16;
  std::optional<MqttPublishError> not_sent;
  for (size_t first = 0; first < messages.size() && !not_sent; first += kWindow) {
    std::vector<::mqtt::delivery_token_ptr> tokens;
    const size_t end = std::min(messages.size(), first + kWindow);
    for (size_t i = first; i < end; ++i) {
      const MqttOutgoing& m = messages[i];
      if (before_publish_) before_publish_(m.topic);
      uint64_t id;
      {
        std::lock_guard<std::mutex> l(shared_->inbox_mutex);
        id = ++shared_->publishes;
        shared_->ack_marks[id];
        ids.push_back(id);
      }
      try {
        tokens.push_back(client->publish(::mqtt::make_message(m.topic, m.payload, qos, retained),
                                         reinterpret_cast<void*>(static_cast<uintptr_t>(id)),
                                         shared_->ack_listener));
      } catch (const ::mqtt::exception& e) {
        not_sent.emplace(std::string("the publish to ") + m.topic + " was not sent: " + e.what(),
                         i > acknowledged);
        break;
      }
    }
    for (size_t k = 0; k < tokens.size(); ++k) {
      const size_t i = first + k;
      const std::string& topic = messages[i].topic;
      auto deadline = Clock::now() + milliseconds(settings_.ack_timeout_ms);
      std::optional<uint64_t> mark;
      bool mark_awaited = false;
      for (;;) {
        try {
          if (tokens[k]->wait_for(milliseconds(20))) {
            if (after_acknowledgement_ && !mark_awaited) after_acknowledgement_(topic);
            mark_awaited = true;
            // The token may tell its completion a moment before its listener took the mark.
            std::unique_lock<std::mutex> l(shared_->inbox_mutex);
            std::optional<uint64_t>& taken = shared_->ack_marks[ids[i]];
            if (shared_->ack_cv.wait_for(l, milliseconds(20), [&] { return taken.has_value(); })) {
              mark = taken;
              break;
            }
            if (Clock::now() >= deadline) {
              mark = shared_->queued;  // no listener call: what was queued by now is the best it knows
              break;
            }
            continue;
          }
        } catch (const ::mqtt::exception& e) {
          // A reason code is the broker's answer: it did not take the message. Anything else (the
          // connection went while the publish was on its way) leaves it in doubt.
          if (e.get_reason_code() >= 0x80)
            throw MqttPublishError(
                "the broker refused the publish to " + topic + ": " + ReasonText(e.get_reason_code()),
                k + 1 < tokens.size());
          throw MqttPublishError(
              "the publish to " + topic + " failed before the broker acknowledged it: " + e.what(), true);
        }
        {
          std::lock_guard<std::mutex> l(shared_->state_mutex);
          if (shared_->generation != g || shared_->lost_generation == g)
            throw MqttPublishError(
                "the connection to the broker was lost before it acknowledged the publish to " + topic, true);
        }
        if (Clock::now() >= deadline)
          throw MqttPublishError("the broker did not acknowledge the publish to " + topic + " within " +
                                     std::to_string(settings_.ack_timeout_ms) + " ms",
                                 true);
      }
      acknowledged = i + 1;
      last_mark = *mark;
      if (marks) marks->push_back(*mark);
    }
  }
  if (not_sent) throw *not_sent;
  return last_mark;
}

void MqttConnection::Keep() {
  int failures = 0;
  for (;;) {
    std::string failure;
    if (Attempt(failure)) {
      failures = 0;
      std::shared_ptr<::mqtt::async_client> gone;
      {
        std::unique_lock<std::mutex> l(shared_->state_mutex);
        shared_->state_cv.wait(l, [&] { return shared_->stopping || !shared_->up; });
        if (shared_->stopping) return;  // Stop closes the connection
        gone = std::move(shared_->client);
      }
      failures = 1;  // the Down was told by Lost
    } else {
      std::lock_guard<std::mutex> l(shared_->state_mutex);
      if (shared_->stopping) return;
      MqttEvent e;
      e.kind = MqttEvent::Kind::Down;
      e.reason = "connect failed: " + failure;
      e.attempt = ++failures;
      shared_->Push(std::move(e));
    }
    long long pause = settings_.retry_min_ms;
    for (int i = 1; i < failures && pause < settings_.retry_max_ms; ++i) pause *= 2;
    pause = std::min<long long>(pause, settings_.retry_max_ms);
    std::unique_lock<std::mutex> l(shared_->state_mutex);
    if (shared_->state_cv.wait_for(l, milliseconds(pause), [&] { return shared_->stopping; })) return;
  }
}

// One connect of a new client and its subscriptions; false with the reason when it did not come up.
bool MqttConnection::Attempt(std::string& failure) {
  std::shared_ptr<Shared> shared = shared_;
  uint64_t g;
  {
    std::lock_guard<std::mutex> l(shared->state_mutex);
    g = ++shared->generation;
    shared->early.clear();
    shared->tls_error.clear();
  }
  std::shared_ptr<::mqtt::async_client> client;
  // A client that does not come up is closed before it goes (it may be connected, its subscription refused).
  struct Closer {
    std::shared_ptr<::mqtt::async_client>& client;
    ~Closer() {
      if (!client || !client->is_connected()) return;
      try {
        client->disconnect(milliseconds(200))->wait_for(milliseconds(500));
      } catch (const ::mqtt::exception&) {
        // Gone already.
      }
    }
  } closer{client};
  // Waits for a token in short steps, so that Stop is not kept waiting; false on stop or timeout.
  auto await = [&](const ::mqtt::token_ptr& token, int limit_ms, const char* what) {
    auto deadline = Clock::now() + milliseconds(limit_ms);
    while (!token->wait_for(milliseconds(50))) {
      {
        std::lock_guard<std::mutex> l(shared->state_mutex);
        if (shared->stopping) {
          failure = "stopped";
          return false;
        }
        if (shared->lost_generation == g) {
          failure = "connection lost: " + shared->lost_reason;
          return false;
        }
      }
      if (Clock::now() >= deadline) {
        failure = std::string(what) + " timed out after " + std::to_string(limit_ms) + " ms";
        return false;
      }
    }
    return true;
  };
  try {
    client = std::make_shared<::mqtt::async_client>(PahoUri(settings_), settings_.client_id,
                                                    ::mqtt::create_options(MQTTVERSION_5));
    client->set_message_callback([shared, g](::mqtt::const_message_ptr m) { shared->Deliver(g, m); });
    client->set_connection_lost_handler([shared, g](const std::string& cause) {
      shared->Lost(g, cause.empty() ? "the connection was closed" : cause);
    });
    client->set_disconnected_handler([shared, g](const ::mqtt::properties&, ::mqtt::ReasonCode code) {
      shared->Lost(g, "the broker ended the connection (" + ReasonText(static_cast<int>(code)) + ")");
    });
    auto options = ::mqtt::connect_options_builder()
                       .mqtt_version(MQTTVERSION_5)
                       .clean_start(true)
                       .keep_alive_interval(std::chrono::seconds(settings_.keep_alive_s))
                       .connect_timeout(milliseconds(settings_.connect_timeout_ms))
                       .finalize();
    if (!settings_.user.empty()) options.set_user_name(settings_.user);
    if (!password_.empty()) options.set_password(password_);
    if (will_)
      options.set_will(::mqtt::will_options(will_->topic, will_->payload, settings_.qos, will_->retained));
    if (settings_.tls) {
      ::mqtt::ssl_options ssl;
      if (!settings_.ca_file.empty()) ssl.set_trust_store(InProject(settings_.ca_file, project_));
      if (!settings_.certificate_file.empty())
        ssl.set_key_store(InProject(settings_.certificate_file, project_));
      if (!settings_.key_file.empty()) ssl.set_private_key(InProject(settings_.key_file, project_));
      ssl.set_enable_server_cert_auth(settings_.verify_certificate);
      ssl.set_verify(settings_.verify_certificate);
      ssl.set_error_handler([shared](const std::string& message) {
        std::lock_guard<std::mutex> l(shared->state_mutex);
        shared->tls_error = message;
      });
      options.set_ssl(std::move(ssl));
    }
    if (!await(client->connect(options), settings_.connect_timeout_ms + 1000, "the connect")) return false;
    // One filter at a time: a refusal (an MQTT 5 reason code) fails the subscription's token.
    for (const std::string& filter : filters_) {
      try {
        if (!await(client->subscribe(filter, settings_.qos), settings_.ack_timeout_ms, "the subscription"))
          return false;
      } catch (const ::mqtt::exception& e) {
        failure = "the broker refused the subscription to " + filter + " (" +
                  (e.get_reason_code() >= 0x80 ? ReasonText(e.get_reason_code()) : e.what()) + ")";
        return false;
      }
    }
  } catch (const ::mqtt::exception& e) {
    std::lock_guard<std::mutex> l(shared->state_mutex);
    failure = e.get_reason_code() >= 0x80 ? ReasonText(e.get_reason_code()) : e.what();
    if (!shared->tls_error.empty()) failure += " (TLS: " + shared->tls_error + ")";
    return false;
  }
  std::lock_guard<std::mutex> l(shared->state_mutex);
  if (shared->stopping) {
    shared->client = std::move(client);  // Stop closes it
    return false;
  }
  if (shared->lost_generation == g) {
    failure = "connection lost: " + shared->lost_reason;
    return false;
  }
  shared->client = std::move(client);
  shared->up = true;
  MqttEvent up;
  up.kind = MqttEvent::Kind::Up;
  shared->Push(std::move(up));
  for (MqttEvent& e : shared->early) shared->Push(std::move(e));
  shared->early.clear();
  shared->state_cv.notify_all();
  return true;
}

}  // namespace tolvaric::runtime
