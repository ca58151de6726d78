#pragma once
// The link to the PLC of one machine over Modbus TCP (ModbusClient.h), mapped by its [Modbus.<T>] section.
//
// Requests run on the caller's thread (the user-interface thread) and are bounded by RequestTimeout, each
// for its whole answer. A variable is read with the fewest read requests and written with the fewest
// write-multiple requests, lowest address first, each request ending at an element boundary: at most 125
// registers a read and 123 a write, 124 and 122 for 32-bit elements, so that no value is ever split over
// two requests and a write cut between requests leaves no element half new. A value that does not fit
// the registers is refused before anything is sent.
//
// Connection: connecting never runs on the caller's thread. The first read or write starts a connector
// thread of the link, which looks the host up, connects (bounded by ConnectTimeout, the name look-up by
// the system's resolver) and reads the change flag once, and hands the connection over under a mutex
// once the PLC has answered; that read or write fails at once ("connecting"), and the first one after the
// hand-over runs on the connection. So "connected" always means that the last exchange went through: a
// PLC that accepts connections and never answers stays "connecting" or "retrying". Only one thread uses
// a connection at a time: the connector owns it until the hand-over, the caller after it.
// A connect that fails, a request that times out and an answer that does not belong to its request
// (ModbusClient.h) close the connection; the connector tries again after a pause (RetryMin, doubled
// after every further failure up to RetryMax, back to RetryMin once connected), and until then every read
// and write fails at once with the last error, without touching the network. So a dead or slow PLC costs
// the caller at most one request timeout per pause, and a PLC that does not answer a connect costs it
// nothing. An exception answer of the PLC (an address it refuses, a busy server) fails that one request
// and keeps the connection.
//
// Failures are Fehler 5 naming the machine, the variable, the PLC and the reason. A block write that
// failed after its first request throws CutWrite (MachineLink.h) with the registers written; the
// process variable keeps no value of it (it gets its old one back), and the next read takes what the PLC
// holds.
// A value that does not convert (a float that is NaN in an integer block) is a failed read (6).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/Variables.h"
#include "runtime/plc/MachineLink.h"
#include "runtime/plc/ModbusClient.h"
#include "runtime/plc/ModbusMap.h"

namespace tolvaric::runtime {

class ModbusLink : public MachineLink {
 public:
  using Clock = std::chrono::steady_clock;

  // No connection is made here. `element_type` is the block element type of the control's variables.
  ModbusLink(std::string designation, ModbusMachine config, VarTyp element_type);
  // Stops the connector. A connect attempt under way is not waited for: the connector drops its result.
  ~ModbusLink() override;
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  // Defines the machine's preset variables, served by this link; they hold no value (Empty) until read.
  void Define(ProcessVariables& variables);

  const std::string& Designation() const override { return designation_; }
  Variant Read(const std::string& name) override;
  void Write(const std::string& name, const Variant& value) override;
  LinkStatus Status() const override;
  bool Maps(const std::string& name) const override;

  // The machine's variables in the control's order with their areas (unmapped ones included).
  struct Variable {
    std::string name, key;
    const RegisterArea* area;
  };
  const std::vector<Variable>& Variables() const { return variables_; }
  const ModbusMachine& Config() const { return config_; }
  // Requests sent since the start (a connect is none).
  uint64_t Requests() const { return requests_; }

  // Starts connecting if the link is not connected and waits until it is or until the next connect
  // attempt has failed; true when connected. For callers that may wait (the check tool), never for the
  // user-interface thread: a host name that the resolver cannot answer holds it as long as the resolver.
  bool AwaitConnection();

 private:
  // What the connector thread and the caller share, guarded by `mutex`. It outlives the link while a
  // connect attempt under way finishes.
  struct Connector {
    std::string host, service;
    RegisterArea probe;  // read once after each connect: the PLC must answer before the link is up
    int unit, connect_timeout_ms, request_timeout_ms, retry_min_ms, retry_max_ms;

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;  // the first read or write asked for a connection
    bool stop = false;     // the link is going away
    bool up = false;       // a connection is ready or held by the caller
    bool attempting = false;
    std::unique_ptr<ModbusClient> ready;  // connected and answered, not yet taken by the caller
    std::string last_error;               // of the last failure since the last connect, "" when none
    uint64_t failures = 0;                // connect attempts that failed, ever
    int pause_ms = 0;
    Clock::time_point next_attempt{};

    // REQUIRES: `mutex` held. Records a failure and when to try again.
    void Failed(const std::string& error);
    static void Run(std::shared_ptr<Connector> self);
  };

  const Variable& Find(const std::string& name) const;
  // Makes sure the caller holds a connection in `context_`, or throws at once.
  void Acquire(const std::string& name);
  // REQUIRES: `connector_->mutex` held.
  void StartConnector();
  [[noreturn]] void RequestFailed(const std::string& what, const ModbusFailure& failure);
  void Disconnect(const std::string& error);
  std::string Where() const;

  std::string designation_;
  ModbusMachine config_;
  VarTyp element_type_;
  std::vector<Variable> variables_;
  std::shared_ptr<Connector> connector_;
  std::thread connector_thread_;
  std::unique_ptr<ModbusClient> client_;  // the connection, used by the caller's thread only
  uint64_t requests_ = 0;
};

}  // namespace tolvaric::runtime
