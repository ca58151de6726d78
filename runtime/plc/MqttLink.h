#pragma once
// The link to one machine through an MQTT broker (MqttConnection.h), mapped by its [MQTT.<T>] section
// (MqttMap.h).
//
// Threads: the connection's keeper thread holds the connection to the broker; the link thread alone
// keeps the link's image of the machine's values: it takes what the connection hands over (the broker's
// coming and going, the machine's messages) and checks the ages of the values. The user-interface thread
// never waits for the machine: Read takes the value from the image; Write publishes on the caller's
// thread and waits for the broker's acknowledgement of each message (within AckTimeout). The threads meet
// in the connection's inbox and in the link's lock (Shared::mutex: the image, the link state, the news).
//
// What is known: a value is known from a message that parsed, heard while the broker connection stood and
// (with a Status topic) while the machine said "online". The broker connection going down, and the
// machine's status turning to anything but "online" (its Last Will "offline"), make every value unknown;
// only a new message makes a value known again. With MaxAge, a value not heard for longer is unknown; a
// retained message that the broker hands over on subscription has no age the link could know, so with
// MaxAge it is unknown until the machine publishes the value again. A read of an unknown value fails ("No
// link to the machine for ..." while the broker or the machine is away, "No value from the machine for
// ..." otherwise): a value not heard since is never shown as the machine's.
//
// A payload that does not parse, is larger than MaxPayload, or holds a number the variable's type cannot
// hold, makes the variable unknown with the reason; it is told once per change of state (the variable
// has no value: why; it has a value again).
//
// Writes: a variable is published on its write topic, a block with {i} as one message per element,
// element 0 first. Each waits for the broker's acknowledgement before the next is sent, so the machine
// gets them in order and the control's order (switch words and blocks, the change flag last) holds on
// the wire. A write goes through when every message was acknowledged; the image then holds the written
// value (so the flag reads 1 until the machine publishes its reset, which is the confirmation the audit
// trail waits for), unless a message of the machine that came after the acknowledgement says otherwise.
// A reset is taken only after the machine has shown the raised flag (published 1): a 0 that comes before
// may be a state message the machine sent before it got the flag, and taking it would confirm a write
// the machine never saw. A machine that takes the flag without ever publishing it raised leaves the
// step not confirmed, never falsely confirmed.
// A write fails at once, with nothing sent, while the broker or the machine is away. A message the broker
// refused (a topic outside the client's ACL) fails the write; one it did not acknowledge (the broker went
// away) leaves the write in doubt and fails it too: never is a write shown as done that the broker did not
// take. A block of per-element messages that stopped after some went through throws CutWrite with the
// elements acknowledged; like the Modbus link, the link keeps the block's values from before that write
// (when known) and puts them back first on the next connection; until then that block takes no other value
// and the change flag is not written, so no later OK hands the machine its mixed values.
//
// Failures are Fehler 5 naming the machine, the variable, the broker and the reason.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/Variables.h"
#include "runtime/mqtt/MqttConnection.h"
#include "runtime/plc/MachineLink.h"
#include "runtime/plc/MqttMap.h"

namespace tolvaric::runtime {

class MqttLink : public LiveLink {
 public:
  using Clock = std::chrono::steady_clock;

  // No connection is made here. `password` is the broker password (ReadBrokerPassword); `project` the
  // folder relative certificate files are taken from.
  MqttLink(std::string designation, MqttMachine config, VarTyp element_type, std::string password = "",
           std::string project = "");
  // Stops the link thread and closes the connection.
  ~MqttLink() override;
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  void Define(ProcessVariables& variables) override;
  void Start(std::function<void()> news = nullptr) override;
  // Waits until the broker connection stands and every mapped variable is known, or an attempt failed.
  bool AwaitFirstCycle(std::chrono::milliseconds limit) override;
  News TakeNews() override;

  const std::string& Designation() const override { return designation_; }
  Variant Read(const std::string& name) override;
  void Write(const std::string& name, const Variant& value) override;
  LinkStatus Status() const override;
  bool Maps(const std::string& name) const override;
  bool ToldByNews(const std::string& description) const override;
  std::vector<std::pair<std::string, uint64_t>> Counters() const override;

  // For the fault tests: called on the writing thread before each message of a write is published.
  void SetBeforePublish(std::function<void(const std::string& topic)> hook) {
    connection_->SetBeforePublish(std::move(hook));
  }
  struct Variable {
    std::string name, key;
    int index;
  };
  const std::vector<Variable>& Variables() const { return variables_; }

 private:
  struct Shared;
  const Variable& Find(const std::string& name) const;
  void PutBack();

  std::string designation_;
  MqttMachine config_;
  VarTyp element_type_;
  std::vector<Variable> variables_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<MqttConnection> connection_;
  std::thread thread_;
};

}  // namespace tolvaric::runtime
