#pragma once
// The link to the PLC of one machine over Modbus TCP (libmodbus), mapped by its [Modbus.<T>] section.
//
// Requests run on the caller's thread (the user-interface thread) and are bounded by RequestTimeout, each
// for its whole answer. A variable is read with the fewest read requests (at most 125 registers each) and
// written with the fewest write-multiple requests (at most 123 registers each), lowest address first; a
// value that does not fit the registers is refused before anything is sent.
//
// Connection: connecting never runs on the caller's thread. The first read or write starts a connector
// thread of the link, which looks the host up and connects (bounded by ConnectTimeout, the name look-up
// by the system's resolver) and hands the connected libmodbus context over under a mutex; that read or
// write fails at once ("connecting"), and the first one after the hand-over runs on the connection. Only
// one thread uses a context at a time: the connector owns it until the hand-over, the caller after it.
// A connect that fails, a request that times out and an answer that breaks the protocol close the
// connection; the connector tries again after a pause (RetryMin, doubled after every further failure up
// to RetryMax, back to RetryMin once connected), and until then every read and write fails at once with
// the last error, without touching the network. So a dead or slow PLC costs the caller at most one
// request timeout per pause, and a PLC that does not answer a connect costs it nothing. An exception
// answer of the PLC (an address it refuses, a busy server) fails that one request and keeps the
// connection.
//
// Failures are Fehler 5 naming the machine, the variable, the PLC and libmodbus's reason; a block write
// that failed after its first request says which registers were written, because the PLC holds them.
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

#include "runtime/Variables.h"
#include "runtime/plc/MachineLink.h"
#include "runtime/plc/ModbusMap.h"

struct _modbus;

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
    int unit, connect_timeout_ms, request_timeout_ms, retry_min_ms, retry_max_ms;

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;  // the first read or write asked for a connection
    bool stop = false;     // the link is going away
    bool up = false;       // a connection is ready or held by the caller
    bool attempting = false;
    _modbus* ready = nullptr;  // connected, not yet taken by the caller
    std::string last_error;    // of the last failure since the last connect, "" when none
    uint64_t failures = 0;     // connect attempts that failed, ever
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
  [[noreturn]] void RequestFailed(const std::string& what, int error);
  void Disconnect(const std::string& error);
  std::string Where() const;

  std::string designation_;
  ModbusMachine config_;
  VarTyp element_type_;
  std::vector<Variable> variables_;
  std::shared_ptr<Connector> connector_;
  std::thread connector_thread_;
  _modbus* context_ = nullptr;  // the connection, used by the caller's thread only
  uint64_t requests_ = 0;
};

}  // namespace tolvaric::runtime
