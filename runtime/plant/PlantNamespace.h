#pragma once
// The plant's namespace: which messages the runtime publishes, in one of two forms (a setting).
//
// Sparkplug B 3.0 (Form=sparkplug): the runtime is the edge node `node` of group `group`, each machine
// a device named by its designation.
// - The Will of every connection is the NDEATH carrying the bdSeq of that connection; bdSeq counts the
//   connections 0..255 (wrapping) from the runtime's start, and the NBIRTH after the connection carries the
//   same bdSeq. Births, data and the answers to commands are published with QoS 0, not retained; NDEATH with
//   QoS 1.
// - After connecting: NBIRTH (seq 0; metrics "bdSeq" and "Node Control/Rebirth"), then one DBIRTH per
//   machine with every preset as a metric (Boolean for a switch, Double for a setpoint; null when the value
//   is not known) and its properties "engUnit", "label", "page", "row", "absMin", "absMax", "min", "max",
//   "level"; and "Pending/Count", "Pending/User", "Pending/Requester", "Pending/Since", "Pending/Entries"
//   (JSON [{"preset","value"}]) and "Command/Answer" (JSON, see below).
// - Every later message of the session takes the next seq (0..255, wrapping). A value or pending entry
//   that changed goes out in a DDATA of its machine holding the changed metrics only; a change of a
//   preset's definition (limits, level, label) or of the set of presets is a DDEATH and a new DBIRTH of
//   that machine.
// - An NCMD with "Node Control/Rebirth" true publishes NBIRTH (seq 0 again, the same bdSeq) and every
//   DBIRTH anew.
// - A DCMD to a machine proposes preset values: metrics "Presets/<id>" with a number (or a boolean for a
//   switch) and an optional "Command/Requester" text. The answer is a DDATA of "Command/Answer".
//
// Plain JSON (Form=json), below `prefix`:
//   <prefix>/status                 "online" after connecting, "offline" as the Will (QoS 1, retained)
//   <prefix>/<machine>/presets      {"<id>":{"value","unit","label","page","row","absMin","absMax","min",
//                                   "max","level"}}  retained, published whole when anything changed
//   <prefix>/<machine>/pending      {"user","requester","since","entries":[{"preset","value"}]}  retained
//   <prefix>/<machine>/command      a request {"requester":"MES","presets":{"<id>":value}} (read)
//   <prefix>/<machine>/command/answer  {"requester","taken":[id],"unchanged":[id],
//                                   "refused":[{"preset","reason"}]}
//
// In both forms the audit trail goes to "<prefix>/<machine>/audit" ("<prefix>/audit" for entries of no
// machine) as JSON with QoS 1 (AuditPublisher.h): Sparkplug's data messages are QoS 0 and may be lost,
// the audit trail must not be.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/plant/PlantModel.h"

namespace tolvaric::runtime::plant {

struct Message {
  std::string topic, payload;
  int qos = 0;
  bool retain = false;
  bool operator==(const Message&) const = default;
};

enum class Form { Sparkplug, Json };

struct NamespaceNames {
  Form form = Form::Sparkplug;
  std::string prefix;       // JSON topics and the audit trail
  std::string group, node;  // Sparkplug group and edge node ids
};

// What a received message asks for.
struct Request {
  bool rebirth = false;
  std::optional<Proposal> proposal;
  std::string error;  // a message that was understood as none of these: why not
};

class PlantNamespace {
 public:
  virtual ~PlantNamespace() = default;
  // The Will of the next connection (Sparkplug: counts bdSeq on).
  virtual Message Will(int64_t now_ms) = 0;
  // What the runtime publishes right after a connection: the births, with `views` as they are now.
  virtual std::vector<Message> Online(const std::vector<MachineView>& views, int64_t now_ms) = 0;
  // What changed since the last Online or Update.
  virtual std::vector<Message> Update(const std::vector<MachineView>& views, int64_t now_ms) = 0;
  virtual std::vector<std::string> Subscriptions(bool commands) const = 0;
  virtual Request Read(const std::string& topic, const std::string& payload) = 0;
  virtual Message Answer(const ProposalAnswer& answer, int64_t now_ms) = 0;
  // The topic of an audit entry of `designation` ("" for none).
  std::string AuditTopic(const std::string& designation) const {
    return designation.empty() ? names_.prefix + "/audit" : names_.prefix + "/" + designation + "/audit";
  }
  const NamespaceNames& Names() const { return names_; }

 protected:
  explicit PlantNamespace(NamespaceNames names) : names_(std::move(names)) {}
  NamespaceNames names_;
};

std::unique_ptr<PlantNamespace> MakeNamespace(const NamespaceNames& names);

// A preset id of a metric name "Presets/<id>", "" for another name.
std::string PresetIdOf(const std::string& metric_name);

}  // namespace tolvaric::runtime::plant
