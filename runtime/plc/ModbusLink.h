#pragma once
// The link to the PLC of one machine over Modbus TCP (libmodbus), mapped by its [Modbus.<T>] section.
//
// Every exchange runs on the caller's thread (the user-interface thread) and is bounded: a connect by
// ConnectTimeout, each request by RequestTimeout for its whole answer. A variable is read with the fewest
// read requests (at most 125 registers each) and written with the fewest write-multiple requests (at most
// 123 registers each), lowest address first; a value that does not fit the registers is refused before
// anything is sent.
//
// Connection: the link connects on its first read or write. A connect that fails, a request that times
// out and an answer that breaks the protocol close the connection; until the pause after the failure has
// passed (RetryMin, doubled after every further failure up to RetryMax) every read and write fails at once,
// without touching the network, so a dead or slow PLC costs the user-interface thread at most one
// connect and one request timeout per pause. An exception answer of the PLC (an address it refuses, a busy
// server) fails that one request and keeps the connection.
//
// Failures are Fehler 5 naming the machine, the variable, the PLC and libmodbus's reason; a block write
// that failed after its first request says which registers were written, because the PLC holds them.
// A value that does not convert (a float that is NaN in an integer block) is a failed read (6).
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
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
  ~ModbusLink() override;
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  // Defines the machine's preset variables, served by this link; they hold no value (Empty) until read.
  void Define(ProcessVariables& variables);

  const std::string& Designation() const override { return designation_; }
  Variant Read(const std::string& name) override;
  void Write(const std::string& name, const Variant& value) override;
  LinkStatus Status() const override;

  // The machine's variables in the control's order with their areas (unmapped ones included).
  struct Variable {
    std::string name, key;
    const RegisterArea* area;
  };
  const std::vector<Variable>& Variables() const { return variables_; }
  const ModbusMachine& Config() const { return config_; }
  // Requests sent since the start (a connect is none).
  uint64_t Requests() const { return requests_; }

 private:
  const Variable& Find(const std::string& name) const;
  void Connect(const std::string& name);
  [[noreturn]] void RequestFailed(const std::string& what, int error);
  void Disconnect(const std::string& error);
  std::string Where() const;

  std::string designation_;
  ModbusMachine config_;
  VarTyp element_type_;
  std::vector<Variable> variables_;
  _modbus* context_ = nullptr;
  bool connected_ = false;
  bool tried_ = false;
  std::string last_error_;
  int pause_ms_ = 0;
  Clock::time_point next_attempt_{};
  uint64_t requests_ = 0;
};

}  // namespace tolvaric::runtime
