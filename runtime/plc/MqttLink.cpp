#include "runtime/plc/MqttLink.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "pages/VorgabeNamen.h"
#include "runtime/Settings.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime {
namespace {

constexpr const char* kSource = "MqttLink";
constexpr const char* kNoLink = "No link to the machine for '";
constexpr const char* kNoValue = "No value from the machine for '";

bool IsPowerOfTwo(uint64_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

// The filter a read topic is subscribed with: a topic with {i} as a whole level of its own takes all 64
// elements with one "+" filter (what else arrives there is no element and is left aside); any other
// topic is subscribed as it is.
std::string SubscriptionOf(const MqttEndpoint& read, const std::string& topic) {
  const std::string& t = read.topic;
  size_t at = t.find("{i}");
  if (at == std::string::npos) return topic;
  const bool level_start = at == 0 || t[at - 1] == '/';
  const bool level_end = at + 3 == t.size() || t[at + 3] == '/';
  if (!level_start || !level_end) return topic;
  return t.substr(0, at) + "+" + t.substr(at + 3);
}

}  // namespace

// What the link thread and the user-interface thread share, all of it guarded by `mutex` (the link's
// lock) but for the counters, which are atomic, and the hook, which has a lock of its own.
struct MqttLink::Shared {
  // Set before the thread starts, read-only after.
  std::string where, status_topic;
  int max_age_ms = 0, max_payload = 0;
  std::string names[9];
  bool mapped[9] = {};
  MqttValueType types[9] = {};
  // Where each message topic goes: the slots it fills, with the JSON pointer of each.
  struct Target {
    int variable;
    int slot;
    std::string pointer;
    bool whole_block;
  };
  std::map<std::string, std::vector<Target>> targets;
  MqttConnection* connection = nullptr;

  // Guarded by hook_mutex alone, which is never held with `mutex`: the destructor clears it, so that no
  // call reaches the runtime once the link is gone.
  std::mutex hook_mutex;
  std::function<void()> news_hook;

  mutable std::mutex mutex;
  std::condition_variable settled_cv;  // AwaitFirstCycle: the first values are in, or an attempt failed
  bool stop = false;
  bool started = false;

  // Link state.
  bool broker_up = false;
  bool ever_failed = false;
  std::string last_error;
  uint64_t failed_attempts = 0;
  std::string status;  // the machine's last status payload, "" before one came
  bool online() const { return status_topic.empty() || status == "online"; }
  bool up() const { return broker_up && online(); }
  uint64_t settled = 0;  // failures plus the first time all values were known: what AwaitFirstCycle waits for
  bool first_values = false;

  // The image: per variable its slots (one, or a block's 64 elements on topics of their own).
  struct Slot {
    std::vector<double> numbers;  // one, or a whole block's 64
    bool known = false;
    Clock::time_point heard{};  // for MaxAge
    bool age_unknown = false;   // a retained message handed over on subscription, with MaxAge
    uint64_t sequence = 0;      // of the event (or write acknowledgement) it came from
    std::string problem;        // why it is unknown although a message came ("" = none came)
  };
  std::vector<Slot> image[9];
  std::string told[9];  // the problem last told per variable ("" = none)
  // After a cut write of a block: its values from before, to be put back first on the next connection.
  std::optional<std::vector<double>> put_back[9];
  bool put_back_failure_told[9] = {};
  bool put_back_due = false;
  // The change flag was raised by a write and the machine has not shown it raised yet: a 0 it publishes
  // now may have left it before it got the flag, so it is no reset (no confirmation) yet.
  bool flag_raise_unseen =
      false;  // the link came up: the put-backs are tried once it is (machine online too)

  // News not yet taken.
  std::vector<std::string> reports;
  bool values_changed = false;
  bool news_pending = false;

  std::atomic<uint64_t> messages{0}, publishes{0};

  // REQUIRES: `mutex` held. Returns whether the hook is to be called (outside the lock).
  bool Tell(std::string report) {
    if (!report.empty()) reports.push_back(std::move(report));
    if (news_pending) return false;
    news_pending = true;
    return true;
  }

  // REQUIRES: `mutex` held. Every value unknown: not heard since the link went down.
  void Forget() {
    for (auto& slots : image)
      for (Slot& s : slots) {
        if (s.known) values_changed = true;
        s.known = false;
        s.problem.clear();
      }
    for (std::string& t : told) t.clear();
    flag_raise_unseen = false;
  }

  bool AllKnown() const {
    for (int v = 0; v < 9; ++v)
      for (const Slot& s : image[v])
        if (!s.known) return false;
    return true;
  }

  // REQUIRES: `mutex` held. Why the value of variable `v` is not known now ("" = it is).
  std::string WhyUnknown(int v, Clock::time_point now) const {
    for (size_t i = 0; i < image[v].size(); ++i) {
      const Slot& s = image[v][i];
      std::string element = image[v].size() > 1 ? "element " + std::to_string(i) + ": " : "";
      if (!s.known) return element + (s.problem.empty() ? "not heard since the link came up" : s.problem);
      if (max_age_ms > 0 && s.age_unknown)
        return element +
               "the broker's retained value is of unknown age and the machine has not published it again";
      if (max_age_ms > 0 && now - s.heard > std::chrono::milliseconds(max_age_ms))
        return element + "not heard for more than MaxAge (" + std::to_string(max_age_ms) + " ms)";
    }
    return "";
  }

  // REQUIRES: `mutex` held. Why a value of variable `v` that came is no value now ("" = none such).
  std::string Problem(int v, Clock::time_point now) const {
    for (size_t i = 0; i < image[v].size(); ++i) {
      const Slot& s = image[v][i];
      if (!s.known && !s.problem.empty())
        return (image[v].size() > 1 ? "element " + std::to_string(i) + ": " : "") + s.problem;
    }
    if (max_age_ms > 0)
      for (const Slot& s : image[v])
        if (s.known && (s.age_unknown || now - s.heard > std::chrono::milliseconds(max_age_ms)))
          return WhyUnknown(v, now);
    return "";
  }

  // REQUIRES: `mutex` held. Tells a variable's change of state (a problem, or a value again) once.
  bool TellState(int v, Clock::time_point now) {
    std::string why = Problem(v, now);
    if (why == told[v]) return false;
    std::string report = why.empty() ? "Machine " + where + ": '" + names[v] + "' has a value again"
                                     : "Machine " + where + ": '" + names[v] + "' has no value: " + why;
    told[v] = why;
    return Tell(std::move(report));
  }

  bool BrokerDown(const std::string& reason) {
    const bool was_up = broker_up, new_reason = reason != last_error;
    broker_up = false;
    status.clear();  // not heard since the link went down
    ever_failed = true;
    last_error = reason;
    ++failed_attempts;
    ++settled;
    settled_cv.notify_all();
    Forget();
    std::string report;
    if (was_up || failed_attempts == 1)
      report = "MQTT link of " + where + " is down: " + reason + "; it connects again after a pause";
    else if (new_reason || IsPowerOfTwo(failed_attempts))
      report = "MQTT link of " + where + " still down after " + std::to_string(failed_attempts) +
               " attempts: " + reason;
    return Tell(std::move(report));
  }

  bool BrokerUp() {
    broker_up = true;
    put_back_due = true;
    std::string report;
    if (ever_failed)
      report = "MQTT link of " + where + " is back after " + std::to_string(failed_attempts) +
               " failed attempt" + (failed_attempts == 1 ? "" : "s");
    failed_attempts = 0;
    last_error.clear();
    return Tell(std::move(report));
  }

  bool Status(const std::string& payload) {
    const bool was = online();
    status = payload;
    if (was == online()) return false;
    if (online()) put_back_due = true;
    if (!online()) {
      Forget();
      return Tell("Machine " + where + " is offline (" + status_topic + ": '" + payload +
                  "'); its values are unknown until it is back");
    }
    return Tell("Machine " + where + " is online again");
  }

  bool Message(const MqttEvent& e) {
    ++messages;
    if (!status_topic.empty() && e.message.topic == status_topic) return Status(e.message.payload);
    auto it = targets.find(e.message.topic);
    if (it == targets.end()) return false;
    const std::string& payload = e.message.payload;
    std::optional<nlohmann::json> doc;
    std::set<int> touched;
    for (const Target& t : it->second) {
      Slot& s = image[t.variable][static_cast<size_t>(t.slot)];
      if (e.sequence <= s.sequence) continue;  // an own write acknowledged later says more
      touched.insert(t.variable);
      std::string problem;
      std::optional<MqttDecoded> decoded;
      if (payload.size() > static_cast<size_t>(max_payload)) {
        problem = "the payload on " + e.message.topic + " has " + std::to_string(payload.size()) +
                  " bytes, more than MaxPayload (" + std::to_string(max_payload) + ")";
      } else {
        decoded = DecodePayload(payload, t.pointer, t.whole_block, types[t.variable], problem);
        if (!decoded) problem = e.message.topic + ": " + problem;
      }
      s.sequence = e.sequence;
      if (!decoded) {
        if (s.known) values_changed = true;
        s.known = false;
        s.problem = problem;
        continue;
      }
      if (t.variable == kMqttFlag && flag_raise_unseen) {
        if (decoded->numbers[0] == 0) continue;  // the machine's state from before it got the flag
        flag_raise_unseen = false;
      }
      if (!s.known || s.numbers != decoded->numbers) values_changed = true;
      s.known = true;
      s.problem.clear();
      s.numbers = std::move(decoded->numbers);
      s.heard = e.message.received;
      s.age_unknown = e.message.retained && max_age_ms > 0;
    }
    bool call = false;
    for (int v : touched) call = TellState(v, e.message.received) || call;
    if (values_changed) call = Tell("") || call;
    return call;
  }

  // The link thread: MaxAge passes for values heard too long ago.
  bool Ages(Clock::time_point now) {
    if (max_age_ms <= 0) return false;
    bool call = false;
    for (int v = 0; v < 9; ++v) {
      if (!mapped[v]) continue;
      const bool before = told[v].empty();
      call = TellState(v, now) || call;
      if (before != told[v].empty()) values_changed = true;
    }
    if (values_changed) call = Tell("") || call;
    return call;
  }

  // The next moment a known value passes MaxAge.
  Clock::time_point NextAge() const {
    Clock::time_point next = Clock::time_point::max();
    if (max_age_ms <= 0) return next;
    for (int v = 0; v < 9; ++v)
      for (const Slot& s : image[v])
        if (s.known && !s.age_unknown && s.heard + std::chrono::milliseconds(max_age_ms) >= Clock::now())
          next =
              std::min(next, s.heard + std::chrono::milliseconds(max_age_ms) + std::chrono::milliseconds(1));
    return next;
  }

  void Hook(bool call) {
    if (!call) return;
    std::lock_guard<std::mutex> hook_lock(hook_mutex);
    if (news_hook) news_hook();
  }
};

MqttLink::MqttLink(std::string designation, MqttMachine config, VarTyp element_type, std::string password,
                   std::string project)
    : designation_(std::move(designation)), config_(std::move(config)), element_type_(element_type) {
  const std::string& t = designation_;
  const std::string names[9] = {SchalterwortName(t, 1), SchalterwortName(t, 2), SchalterwortName(t, 3),
                                SchalterwortName(t, 4), EingabeblockName(t, 1), EingabeblockName(t, 3),
                                AusgabeblockName(t, 1), AusgabeblockName(t, 3), AenderungsflagName(t)};
  shared_ = std::make_shared<Shared>();
  Shared& s = *shared_;
  s.where = designation_ + " (broker " + config_.broker.uri + ")";
  s.status_topic = config_.status_topic;
  s.max_age_ms = config_.max_age_ms;
  s.max_payload = config_.max_payload;
  std::set<std::string> topics;
  if (!s.status_topic.empty()) topics.insert(s.status_topic);
  for (int v = 0; v < 9; ++v) {
    variables_.push_back({names[v], kMqttKeys[v], v});
    s.names[v] = names[v];
    const MqttEndpoint& read = config_.variables[v].read;
    s.mapped[v] = read.given();
    s.types[v] = v == kMqttFlag   ? MqttValueType::Int16
                 : IsMqttBlock(v) ? ElementValueType(element_type_)
                                  : MqttValueType::Int32;
    if (!read.given()) continue;
    const bool per_element = read.per_element();
    const int slots = per_element ? kBlockLength : 1;
    s.image[v].resize(static_cast<size_t>(slots));
    for (int i = 0; i < slots; ++i) {
      std::string topic = per_element ? read.TopicOf(i) : read.topic;
      std::string pointer = per_element ? read.PointerOf(i) : read.pointer;
      s.targets[topic].push_back({v, i, pointer, IsMqttBlock(v) && !per_element});
      topics.insert(SubscriptionOf(read, topic));
    }
  }
  connection_ = std::make_unique<MqttConnection>(config_.broker, std::move(password), std::move(project));
  connection_->Subscribe(std::vector<std::string>(topics.begin(), topics.end()));
  s.connection = connection_.get();
}

MqttLink::~MqttLink() {
  {
    std::lock_guard<std::mutex> hook_lock(shared_->hook_mutex);
    shared_->news_hook = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  connection_->Wake();
  if (thread_.joinable()) thread_.join();
  connection_->Stop();
}

void MqttLink::Define(ProcessVariables& variables) {
  for (const Variable& v : variables_) {
    Declared declared{VarTyp::Long};
    if (v.index == kMqttFlag) declared = Declared{VarTyp::Integer};
    if (IsMqttBlock(v.index))
      declared = Declared{VarTyp::Array, element_type_, static_cast<size_t>(kBlockLength)};
    variables.Define(v.name, Variant(), declared, this);
  }
}

void MqttLink::Start(std::function<void()> news) {
  {
    std::lock_guard<std::mutex> hook_lock(shared_->hook_mutex);
    shared_->news_hook = std::move(news);
  }
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->started) return;
  try {
    connection_->Start();
    std::shared_ptr<Shared> shared = shared_;
    MqttConnection* connection = connection_.get();
    thread_ = std::thread([shared, connection, this] {
      for (;;) {
        Clock::time_point wake;
        {
          std::lock_guard<std::mutex> lock(shared->mutex);
          if (shared->stop) return;
          wake = std::min(shared->NextAge(), Clock::now() + std::chrono::seconds(1));
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
        std::optional<MqttEvent> e = connection->Take(std::max(wait, std::chrono::milliseconds(0)));
        bool call = false, put_back = false;
        {
          std::lock_guard<std::mutex> lock(shared->mutex);
          if (shared->stop) return;
          if (e && e->kind == MqttEvent::Kind::Up) {
            call = shared->BrokerUp();
          } else if (e && e->kind == MqttEvent::Kind::Down) {
            call = shared->BrokerDown(e->reason);
          } else if (e) {
            call = shared->Message(*e);
          }
          if (!shared->first_values && shared->up() && shared->AllKnown()) {
            shared->first_values = true;
            ++shared->settled;
            shared->settled_cv.notify_all();
          }
          call = shared->Ages(Clock::now()) || call;
          if (shared->put_back_due && shared->up()) {
            shared->put_back_due = false;
            for (auto& p : shared->put_back) put_back = put_back || p.has_value();
          }
        }
        shared->Hook(call);
        if (put_back) PutBack();
      }
    });
  } catch (const std::system_error& e) {
    throw Fehler(fehlernummer::UngueltigerAufruf,
                 "The thread of the MQTT link of " + shared_->where + " cannot be started: " + e.what(),
                 kSource);
  }
  shared_->started = true;
}

bool MqttLink::AwaitFirstCycle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->settled_cv.wait_for(lock, limit, [&] { return shared_->settled > 0; });
  return shared_->up() && shared_->AllKnown();
}

MqttLink::News MqttLink::TakeNews() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  News n;
  n.reports = std::move(shared_->reports);
  shared_->reports.clear();
  n.values = shared_->values_changed;
  shared_->values_changed = false;
  shared_->news_pending = false;
  return n;
}

const MqttLink::Variable& MqttLink::Find(const std::string& name) const {
  for (const Variable& v : variables_)
    if (v.name == name) {
      if (!config_.variables[v.index].read.given())
        throw Fehler(fehlernummer::UngueltigerAufruf,
                     "Variable '" + name + "' has no topic: [MQTT." + designation_ + "] maps no " + v.key,
                     kSource);
      return v;
    }
  throw Fehler(fehlernummer::UngueltigerAufruf, "Variable '" + name + "' is not served by " + shared_->where,
               kSource);
}

bool MqttLink::Maps(const std::string& name) const {
  for (const Variable& v : variables_)
    if (v.name == name) return config_.variables[v.index].read.given();
  return false;
}

Variant MqttLink::Read(const std::string& name) {
  const Variable& v = Find(name);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  if (!s.broker_up)
    throw Fehler(
        fehlernummer::UngueltigerAufruf,
        kNoLink + name + "' (" + s.where + "): " + (s.ever_failed ? s.last_error : "not connected yet"),
        kSource);
  if (!s.online())
    throw Fehler(
        fehlernummer::UngueltigerAufruf,
        kNoLink + name + "' (" + s.where + "): " +
            (s.status.empty() ? "no status from the machine on " + s.status_topic + " yet"
                              : "the machine is offline (" + s.status_topic + ": '" + s.status + "')"),
        kSource);
  std::string why = s.WhyUnknown(v.index, Clock::now());
  if (!why.empty())
    throw Fehler(fehlernummer::UngueltigerAufruf, kNoValue + name + "' (" + s.where + "): " + why, kSource);
  const std::vector<Shared::Slot>& slots = s.image[v.index];
  if (!IsMqttBlock(v.index)) {
    double d = slots[0].numbers.at(0);
    if (v.index == kMqttFlag) return Variant(static_cast<int16_t>(d));
    return Variant(static_cast<int32_t>(d));
  }
  std::vector<double> numbers;
  if (slots.size() == 1)
    numbers = slots[0].numbers;
  else
    for (const Shared::Slot& slot : slots) numbers.push_back(slot.numbers.at(0));
  std::vector<Variant> elements;
  for (double d : numbers) {
    if (element_type_ == VarTyp::Integer)
      elements.emplace_back(static_cast<int16_t>(d));
    else if (element_type_ == VarTyp::Long)
      elements.emplace_back(static_cast<int32_t>(d));
    else
      elements.emplace_back(d);
  }
  return Variant(std::move(elements));
}

void MqttLink::Write(const std::string& name, const Variant& value) {
  const Variable& v = Find(name);
  const MqttEndpoint& w = config_.variables[v.index].write;
  Shared& s = *shared_;
  if (!w.given())
    throw Fehler(fehlernummer::UngueltigerAufruf,
                 "MQTT write of '" + name + "' (" + s.where + "), nothing sent: no write topic", kSource);
  const MqttValueType type = s.types[v.index];
  std::vector<double> numbers;
  try {
    if (IsMqttBlock(v.index)) {
      if (!value.IstFeld() || value.Feld().size() != static_cast<size_t>(kBlockLength))
        throw Fehler(fehlernummer::IndexAusserhalb,
                     "the block needs " + std::to_string(kBlockLength) + " elements", kSource);
      for (const Variant& e : value.Feld()) numbers.push_back(CDbl(e));
    } else {
      numbers.push_back(CDbl(value));
    }
    for (double d : numbers) {
      std::string problem = NumberProblem(d, type);
      if (!problem.empty()) throw Fehler(fehlernummer::Ueberlauf, problem, kSource);
    }
  } catch (const Fehler& f) {
    throw Fehler(f.Nummer, "MQTT write of '" + name + "' (" + s.where + "), nothing sent: " + f.Beschreibung,
                 kSource);
  }
  // The messages, in the order they are sent.
  struct Out {
    std::string topic, payload;
  };
  std::vector<Out> out;
  if (w.per_element())
    for (int i = 0; i < kBlockLength; ++i)
      out.push_back(
          {w.TopicOf(i), EncodePayload({numbers[static_cast<size_t>(i)]}, w.PointerOf(i), false, type)});
  else
    out.push_back({w.topic, EncodePayload(numbers, w.pointer, IsMqttBlock(v.index), type)});

  std::optional<std::vector<double>> before;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string refusal;
    if (!s.broker_up)
      refusal =
          kNoLink + name + "' (" + s.where + "): " + (s.ever_failed ? s.last_error : "not connected yet");
    else if (!s.online())
      refusal =
          kNoLink + name + "' (" + s.where + "): the machine is " +
          (s.status.empty() ? "not online yet" : "offline (" + s.status_topic + ": '" + s.status + "')");
    else if (s.put_back[v.index] && *s.put_back[v.index] != numbers)
      refusal =
          "MQTT write of '" + name + "' (" + s.where +
          ") refused, nothing sent: a write of this block was cut and the values it held before are not "
          "put back yet; it takes no other value until they are";
    else if (v.index == kMqttFlag)
      for (int b = 0; b < 9 && refusal.empty(); ++b)
        if (s.put_back[b])
          refusal = "MQTT write of '" + name + "' (" + s.where +
                    ") refused, nothing sent: the change flag is not raised while block '" + s.names[b] +
                    "' holds a cut write whose put-back did not go through yet";
    if (!refusal.empty()) throw Fehler(fehlernummer::UngueltigerAufruf, refusal, kSource);
    // From the moment the flag may reach the machine, a 0 is no reset until the machine showed the 1.
    if (v.index == kMqttFlag) s.flag_raise_unseen = numbers[0] != 0;
    if (w.per_element() && s.WhyUnknown(v.index, Clock::now()).empty()) {
      before.emplace();
      for (const Shared::Slot& slot : s.image[v.index])
        before->insert(before->end(), slot.numbers.begin(), slot.numbers.end());
    }
  }
  std::vector<MqttOutgoing> messages;
  for (Out& o : out) messages.push_back({std::move(o.topic), std::move(o.payload)});
  // Per message, the last event queued before its acknowledgement: a message heard after it is the
  // machine's answer to the write and says more than the written value.
  std::vector<uint64_t> acknowledged_at;
  size_t acknowledged = 0;
  try {
    connection_->PublishAll(messages, false, acknowledged, -1, &acknowledged_at);
    s.publishes += messages.size();
  } catch (const MqttPublishError& e) {
    s.publishes += acknowledged;
    std::string what = "MQTT write of '" + name + "' (" + s.where + ")";
    if (w.per_element() && (acknowledged > 0 || e.in_doubt)) {
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (before) s.put_back[v.index] = before;
        for (Shared::Slot& slot : s.image[v.index]) slot.known = false;
        s.values_changed = true;
      }
      std::string reached = (acknowledged == 0 ? std::string("no element was acknowledged by the broker")
                                               : "elements 0.." + std::to_string(acknowledged - 1) +
                                                     " were acknowledged by the broker") +
                            (e.in_doubt ? ", the others are in doubt" : ", the others were not sent");
      throw CutWrite(
          Fehler(fehlernummer::UngueltigerAufruf, what + " cut: " + reached + ": " + e.what(), kSource),
          static_cast<int>(acknowledged), 0, static_cast<int>(acknowledged) - 1, reached);
    }
    if (v.index == kMqttFlag && !e.in_doubt) {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.flag_raise_unseen = false;  // it never reached the broker
    }
    throw Fehler(fehlernummer::UngueltigerAufruf,
                 what +
                     (e.in_doubt ? " not confirmed by the broker (it may have reached the machine): "
                                 : " failed, nothing written: ") +
                     e.what(),
                 kSource);
  }
  // Went through: the image holds the written value, unless the machine said otherwise since.
  std::lock_guard<std::mutex> lock(s.mutex);
  s.put_back[v.index].reset();
  s.put_back_failure_told[v.index] = false;
  std::vector<Shared::Slot>& slots = s.image[v.index];
  for (size_t i = 0; i < slots.size(); ++i) {
    Shared::Slot& slot = slots[i];
    // An element's own message where each has one; else the last, after which all of it was written.
    const uint64_t at = acknowledged_at.size() == slots.size() ? acknowledged_at[i] : acknowledged_at.back();
    if (slot.sequence > at) continue;
    std::vector<double> now = slots.size() == 1 ? numbers : std::vector<double>{numbers[i]};
    if (!slot.known || slot.numbers != now) s.values_changed = true;
    slot.numbers = std::move(now);
    slot.known = true;
    slot.problem.clear();
    slot.heard = Clock::now();
    slot.age_unknown = false;
    slot.sequence = at;
  }
}

// The link thread, on a new connection: the blocks of cut writes get their values from before back
// before anything else is written.
void MqttLink::PutBack() {
  Shared& s = *shared_;
  for (int v = 0; v < 9; ++v) {
    std::vector<double> values;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.put_back[v]) continue;
      values = *s.put_back[v];
    }
    const MqttEndpoint& w = config_.variables[v].write;
    std::vector<MqttOutgoing> messages;
    for (int i = 0; i < kBlockLength; ++i)
      messages.push_back(
          {w.TopicOf(i), EncodePayload({values[static_cast<size_t>(i)]}, w.PointerOf(i), false, s.types[v])});
    std::string failure;
    size_t acknowledged = 0;
    try {
      connection_->PublishAll(messages, false, acknowledged);
    } catch (const MqttPublishError& e) {
      failure = e.what();
    }
    s.publishes += acknowledged;
    bool call;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (failure.empty()) {
        s.put_back[v].reset();
        s.put_back_failure_told[v] = false;
        call = s.Tell("Machine " + s.where + ": block '" + s.names[v] +
                      "' got its values from before the cut write back");
      } else if (!s.put_back_failure_told[v]) {
        s.put_back_failure_told[v] = true;
        call = s.Tell("Machine " + s.where + ": block '" + s.names[v] +
                      "' could not get its values from before the cut write back: " + failure);
      } else {
        call = false;
      }
    }
    s.Hook(call);
  }
}

LinkStatus MqttLink::Status() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const Shared& s = *shared_;
  if (!s.started) return {LinkStatus::State::Idle, ""};
  if (s.broker_up && !s.online())
    return {LinkStatus::State::Retrying, s.status.empty() ? "no status from the machine yet"
                                                          : "the machine is offline ('" + s.status + "')"};
  if (s.broker_up) return {LinkStatus::State::Connected, ""};
  if (!s.ever_failed) return {LinkStatus::State::Connecting, ""};
  return {LinkStatus::State::Retrying, s.last_error};
}

bool MqttLink::ToldByNews(const std::string& description) const {
  if (description.rfind(kNoLink, 0) != 0 && description.rfind(kNoValue, 0) != 0) return false;
  return description.find("(" + shared_->where + ")") != std::string::npos;
}

std::vector<std::pair<std::string, uint64_t>> MqttLink::Counters() const {
  return {{"messages", shared_->messages.load()}, {"publishes", shared_->publishes.load()}};
}

}  // namespace tolvaric::runtime
