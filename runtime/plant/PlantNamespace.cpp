/*
 * Turns machine views into broker messages and incoming commands into proposals, in one of two
 * forms behind one interface: Sparkplug B payloads or JSON text. For a connection, Will() comes
 * first, then Online() with the full state, then Update(), which compares the views with
 * published_ and returns messages for what changed. Read() only parses a command, and Answer()
 * reports what came of it; neither touches published_. The Sparkplug form also numbers its
 * messages as it builds them, so they must be sent in the order they were made.
 */
#include "runtime/plant/PlantNamespace.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "runtime/plant/Sparkplug.h"

namespace tolvaric::runtime::plant {
namespace {

using Json = nlohmann::json;
// Shared by PresetMetric, which puts it before the id, and PresetIdOf, which takes it off, so that
// "input/0" goes out as "Presets/input/0" and comes back unchanged.
constexpr const char* kPresets = "Presets/";

// Used by both forms, for example [{"preset":"input/0","value":190.0}]; no entries give an empty
// array, not null.
Json EntriesJson(const Pending& p) {
  Json a = Json::array();
  for (const PendingEntry& e : p.entries) a.push_back(Json{{"preset", e.id}, {"value", e.value}});
  return a;
}

// The same object in both forms. The machine is not in it, because the topic names it.
Json AnswerJson(const ProposalAnswer& a) {
  Json refused = Json::array();
  for (const auto& r : a.refused) refused.push_back(Json{{"preset", r.id}, {"reason", r.reason}});
  return Json{
      {"requester", a.requester}, {"taken", a.taken}, {"unchanged", a.unchanged}, {"refused", refused}};
}

// The value of a proposal's row; a refusal reason when it has none that is usable.
std::optional<double> ProposedNumber(const MetricValue& v) {
  auto n = NumberOf(v);
  // A Sparkplug double can be NaN or infinite. NaN compares false with every limit, so it is
  // stopped here, before any range check.
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

// ---------------------------------------------------------------------------------------------------
class SparkplugNamespace : public PlantNamespace {
 public:
  explicit SparkplugNamespace(NamespaceNames names) : PlantNamespace(std::move(names)) {}

  Message Will(int64_t now_ms) override {
    // 0 for the first will, then one more per connection, with 255 followed by 0. started_ tells
    // the first call from the later ones.
    bd_seq_ = started_ ? (bd_seq_ + 1) % 256 : 0;
    started_ = true;
    Payload p;
    // Built without Start(), because a will has no seq and must not use one up.
    p.timestamp = static_cast<uint64_t>(now_ms);
    p.metrics.push_back(Metric{"bdSeq", DataType::UInt64, static_cast<int64_t>(bd_seq_), {}, {}});
    return Message{NodeTopic(names_.group, "NDEATH", names_.node), Encode(p), 1, false};
  }

  // Also serves a rebirth on a living connection: seq starts again while bd_seq_ stays, since only
  // Will() moves it. With two machines the messages carry seq 0, 1 and 2.
  std::vector<Message> Online(const std::vector<MachineView>& views, int64_t now_ms) override {
    seq_ = 0;
    std::vector<Message> out;
    Payload nbirth = Start(now_ms);
    nbirth.metrics.push_back(Metric{"bdSeq", DataType::UInt64, static_cast<int64_t>(bd_seq_), {}, {}});
    nbirth.metrics.push_back(Metric{"Node Control/Rebirth", DataType::Boolean, false, {}, {}});
    out.push_back(Message{NodeTopic(names_.group, "NBIRTH", names_.node), Encode(nbirth), 0, false});
    // Forgets machines that are not in the new views; should one come back, Update() finds no
    // entry and sends its birth before any data.
    published_.clear();
    for (const MachineView& v : views) {
      out.push_back(Birth(v, now_ms));
      published_[v.designation] = v;
    }
    return out;
  }

  std::vector<Message> Update(const std::vector<MachineView>& views, int64_t now_ms) override {
    std::vector<Message> out;
    for (const MachineView& v : views) {
      auto it = published_.find(v.designation);
      if (it == published_.end()) {
        out.push_back(Birth(v, now_ms));
        published_[v.designation] = v;
        continue;
      }
      const MachineView& old = it->second;
      if (old == v) continue;
      // Limits, labels and the set of presets are published in births only, so a change there
      // needs the device to die and be born again. A changed value or pending entry goes out as a
      // DDATA.
      if (!SameDefinitions(old, v)) {
        Payload death = Start(now_ms);
        out.push_back(Message{Device("DDEATH", v.designation), Encode(death), 0, false});
        out.push_back(Birth(v, now_ms));
      } else {
        Payload data = Start(now_ms);
        // Comparing by index is sound because SameDefinitions has just shown equal length and the
        // same preset at each place.
        for (size_t i = 0; i < v.presets.size(); ++i)
          if (old.presets[i].value != v.presets[i].value)
            data.metrics.push_back(PresetMetric(v.presets[i], false));
        if (!(old.pending == v.pending)) AddPending(data, v.pending);
        // Never empty here: the views differ while their definitions agree, so a value or the
        // pending state must have changed.
        out.push_back(Message{Device("DDATA", v.designation), Encode(data), 0, false});
      }
      // Last, because `old` refers to this very entry; assigned earlier, the view would be
      // compared with itself.
      it->second = v;
    }
    return out;
  }

  std::vector<std::string> Subscriptions(bool commands) const override {
    std::vector<std::string> s{NodeTopic(names_.group, "NCMD", names_.node)};
    // "+" matches exactly one topic level, the machine.
    if (commands) s.push_back(NodeTopic(names_.group, "DCMD", names_.node) + "/+");
    return s;
  }

  Request Read(const std::string& topic, const std::string& payload) override {
    Request r;
    Payload p;
    try {
      p = Decode(payload);
    } catch (const PayloadError& e) {
      r.error = topic + ": " + e.what();
      return r;
    }
    if (topic == NodeTopic(names_.group, "NCMD", names_.node)) {
      for (const Metric& m : p.metrics)
        if (m.name == "Node Control/Rebirth" && m.value == MetricValue(true)) r.rebirth = true;
      if (!r.rebirth) r.error = topic + ": no metric this node acts on";
      return r;
    }
    // The closing "/" keeps node "line3" from accepting topics of a node "line33".
    const std::string dcmd = NodeTopic(names_.group, "DCMD", names_.node) + "/";
    if (topic.compare(0, dcmd.size(), dcmd) != 0) {
      r.error = topic + ": not a command to this node";
      return r;
    }
    Proposal prop;
    prop.machine = topic.substr(dcmd.size());
    // Rows are sorted one by one: a bad one goes to `refused` and the others still stand. Limits
    // are not checked here, so 301 for a preset with a maximum of 300 passes as a value.
    for (const Metric& m : p.metrics) {
      if (m.name == "Command/Requester") {
        if (auto s = std::get_if<std::string>(&m.value)) prop.requester = *s;
        continue;
      }
      const std::string id = PresetIdOf(m.name);
      if (id.empty()) {
        prop.refused.push_back({m.name, "no preset of this name (presets are named \"Presets/<id>\")"});
      } else if (auto n = ProposedNumber(m.value)) {
        prop.values.push_back({id, *n});
      } else {
        prop.refused.push_back({id, "the value is no number"});
      }
    }
    r.proposal = std::move(prop);
    return r;
  }

  Message Answer(const ProposalAnswer& answer, int64_t now_ms) override {
    Payload p = Start(now_ms);
    p.metrics.push_back(Metric{"Command/Answer", DataType::String, AnswerJson(answer).dump(), {}, {}});
    return Message{Device("DDATA", answer.machine), Encode(p), 0, false};
  }

 private:
  // Hands out the next seq, 255 being followed by 0. Call it only for a message that will be sent,
  // since a number left out looks like a lost message to the host.
  Payload Start(int64_t now_ms) {
    Payload p;
    p.timestamp = static_cast<uint64_t>(now_ms);
    p.seq = seq_;
    seq_ = (seq_ + 1) % 256;
    return p;
  }
  std::string Device(const char* type, const std::string& machine) const {
    return DeviceTopic(names_.group, type, names_.node, machine);
  }
  static Metric PresetMetric(const PresetPoint& pt, bool with_properties) {
    Metric m;
    m.name = kPresets + pt.id;
    m.type = pt.is_switch ? DataType::Boolean : DataType::Double;
    // An unknown value leaves the metric's value empty, so the host does not take it for 0. For a
    // switch, anything but 0 is true.
    if (pt.value) m.value = pt.is_switch ? MetricValue(*pt.value != 0) : MetricValue(*pt.value);
    if (with_properties) {
      m.properties = {
          {"engUnit", DataType::String, pt.unit},
          {"label", DataType::String, pt.label},
          {"page", DataType::Int32, int64_t{pt.page}},
          {"row", DataType::Int32, int64_t{pt.row}},
          {"absMin", DataType::Double, pt.abs_min},
          {"absMax", DataType::Double, pt.abs_max},
          {"min", DataType::Double, pt.min},
          {"max", DataType::Double, pt.max},
          {"level", DataType::Int32, int64_t{pt.pass}},
      };
    }
    return m;
  }
  // Always adds all five metrics, also when nothing is pending, so that the host's copy is cleared
  // after OK or ESC: count 0 and an empty entry list.
  static void AddPending(Payload& p, const Pending& pending) {
    const bool any = !pending.entries.empty();
    p.metrics.push_back(
        Metric{"Pending/Count", DataType::Int32, static_cast<int64_t>(pending.entries.size()), {}, {}});
    p.metrics.push_back(Metric{"Pending/User", DataType::String, pending.user, {}, {}});
    p.metrics.push_back(Metric{"Pending/Requester", DataType::String, pending.requester, {}, {}});
    // Empty without entries, as a since_ms of 0 would read as a time in 1970.
    p.metrics.push_back(Metric{
        "Pending/Since", DataType::DateTime, any ? MetricValue(pending.since_ms) : MetricValue(), {}, {}});
    p.metrics.push_back(Metric{"Pending/Entries", DataType::String, EntriesJson(pending).dump(), {}, {}});
  }
  Message Birth(const MachineView& v, int64_t now_ms) {
    Payload p = Start(now_ms);
    for (const PresetPoint& pt : v.presets) p.metrics.push_back(PresetMetric(pt, true));
    AddPending(p, v.pending);
    // Sparkplug wants every metric a device will send to appear in its birth, so the answer is
    // announced here without a value.
    p.metrics.push_back(Metric{"Command/Answer", DataType::String, MetricValue(), {}, {}});
    return Message{Device("DBIRTH", v.designation), Encode(p), 0, false};
  }
  // Compares everything but the values, which are blanked in copies. 185 becoming 190 is still the
  // same definition; a maximum going from 300 to 310 is not, nor is a changed order.
  static bool SameDefinitions(const MachineView& a, const MachineView& b) {
    if (a.presets.size() != b.presets.size()) return false;
    for (size_t i = 0; i < a.presets.size(); ++i) {
      PresetPoint x = a.presets[i], y = b.presets[i];
      x.value = y.value = std::nullopt;
      if (!(x == y)) return false;
    }
    return true;
  }

  bool started_ = false;
  uint64_t bd_seq_ = 0, seq_ = 0;
  std::map<std::string, MachineView> published_;
};

// ---------------------------------------------------------------------------------------------------
class JsonNamespace : public PlantNamespace {
 public:
  explicit JsonNamespace(NamespaceNames names) : PlantNamespace(std::move(names)) {}

  // Retained on the topic that Online() sets to "online", so the broker's message replaces it for
  // later subscribers too.
  Message Will(int64_t) override { return Message{names_.prefix + "/status", "offline", 1, true}; }

  std::vector<Message> Online(const std::vector<MachineView>& views, int64_t now_ms) override {
    // With nothing remembered, every machine counts as new and Update() sends its whole state.
    published_.clear();
    std::vector<Message> out{Message{names_.prefix + "/status", "online", 1, true}};
    auto rest = Update(views, now_ms);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }

  std::vector<Message> Update(const std::vector<MachineView>& views, int64_t) override {
    std::vector<Message> out;
    for (const MachineView& v : views) {
      auto it = published_.find(v.designation);
      const bool fresh = it == published_.end();
      // One changed value sends the whole object again: a retained message replaces the one before
      // it, so it has to be complete by itself.
      if (fresh || it->second.presets != v.presets) {
        Json presets = Json::object();
        for (const PresetPoint& pt : v.presets)
          presets[pt.id] = Json{{"value", pt.value ? Json(*pt.value) : Json(nullptr)},
                                {"unit", pt.unit},
                                {"label", pt.label},
                                {"page", pt.page},
                                {"row", pt.row},
                                {"absMin", pt.abs_min},
                                {"absMax", pt.abs_max},
                                {"min", pt.min},
                                {"max", pt.max},
                                {"level", pt.pass}};
        out.push_back(Message{Topic(v.designation, "presets"), presets.dump(), 1, true});
      }
      if (fresh || !(it->second.pending == v.pending)) {
        const Pending& p = v.pending;
        Json j{{"user", p.user},
               {"requester", p.requester},
               {"since", p.entries.empty() ? Json(nullptr) : Json(p.since_ms)},
               {"entries", EntriesJson(p)}};
        out.push_back(Message{Topic(v.designation, "pending"), j.dump(), 1, true});
      }
      // After both comparisons, which still need the old view through `it`.
      published_[v.designation] = v;
    }
    return out;
  }

  std::vector<std::string> Subscriptions(bool commands) const override {
    if (!commands) return {};
    return {names_.prefix + "/+/command"};
  }

  Request Read(const std::string& topic, const std::string& payload) override {
    Request r;
    const std::string head = names_.prefix + "/", tail = "/command";
    // The length test must come first. "plant/line3/command" has 19 characters, while head and
    // tail need 12 + 8; both would match by sharing a slash, and the length taken below would wrap
    // around. "plant/line3/EX1/command" has 23, which leaves 3 for "EX1".
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
      r.error = topic + ": not a command topic of this runtime";
      return r;
    }
    Proposal prop;
    prop.machine = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    Json j = Json::parse(payload, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("presets") || !j["presets"].is_object()) {
      r.error = topic + ": a command is a JSON object {\"requester\":text,\"presets\":{\"<id>\":number}}";
      return r;
    }
    if (j.contains("requester") && j["requester"].is_string())
      prop.requester = j["requester"].get<std::string>();
    for (const auto& [id, value] : j["presets"].items()) {
      // Numbers must be JSON numbers, so the text "250" is refused; true and false become 1 and 0
      // for switches. A bad row does not spoil the others.
      if (value.is_number() && std::isfinite(value.get<double>()))
        prop.values.push_back({id, value.get<double>()});
      else if (value.is_boolean())
        prop.values.push_back({id, value.get<bool>() ? 1.0 : 0.0});
      else
        prop.refused.push_back({id, "the value is no number"});
    }
    r.proposal = std::move(prop);
    return r;
  }

  Message Answer(const ProposalAnswer& answer, int64_t) override {
    // Not retained, so a later subscriber does not mistake an old answer for one to its own
    // command.
    return Message{Topic(answer.machine, "command/answer"), AnswerJson(answer).dump(), 1, false};
  }

 private:
  std::string Topic(const std::string& machine, const std::string& what) const {
    return names_.prefix + "/" + machine + "/" + what;
  }
  std::map<std::string, MachineView> published_;
};

}  // namespace

std::unique_ptr<PlantNamespace> MakeNamespace(const NamespaceNames& names) {
  if (names.form == Form::Json) return std::make_unique<JsonNamespace>(names);
  // Every form other than Json gets Sparkplug.
  return std::make_unique<SparkplugNamespace>(names);
}

std::string PresetIdOf(const std::string& metric_name) {
  const std::string head = kPresets;
  // "" means no preset, and the bare prefix "Presets/" counts as that too, so an id returned is
  // never empty by accident.
  if (metric_name.size() <= head.size() || metric_name.compare(0, head.size(), head) != 0) return "";
  return metric_name.substr(head.size());
}

}  // namespace tolvaric::runtime::plant
