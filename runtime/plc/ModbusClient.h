#pragma once
// One Modbus TCP connection of the link's client side: one request at a time, every answer checked.
//
// An answer is taken only when everything in it belongs to the request just sent: its transaction id,
// protocol id 0, the unit id of the request, the function code (or that code with bit 7 set and an
// exception code), a length field that says exactly what the function's answer holds (read: a byte count
// of two per register asked; write multiple: the address and quantity of the request echoed). Anything
// else, a stream that ends early, bytes waiting before a request is sent, or no whole answer within the
// request's timeout leaves the stream in doubt: the connection is closed (a late answer must never be
// taken for the answer of a later request), and the failure says so. An exception answer is the PLC's own
// refusal and keeps the connection.
//
// Sockets are non-blocking with TCP_NODELAY (a request is one write; it must not wait for the PLC's
// acknowledgement of an earlier one). The name look-up of Connect uses the system's resolver and is not
// bounded by its timeout: call it where a wait does no harm.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tolvaric::runtime {

class ModbusFailure : public std::runtime_error {
 public:
  enum class Kind {
    Connect,    // no connection could be made
    InDoubt,    // timeout, broken or foreign answer, stream closed: the connection was closed
    Exception,  // the PLC answered with an exception: the connection is kept
  };
  ModbusFailure(Kind kind, const std::string& text, int exception_code = 0)
      : std::runtime_error(text), kind(kind), exception_code(exception_code) {}
  Kind kind;
  int exception_code;
};

class ModbusClient {
 public:
  static constexpr int kMaxReadRegisters = 125;   // function 3 and 4
  static constexpr int kMaxWriteRegisters = 123;  // function 16

  ModbusClient(int unit) : unit_(unit) {}
  ~ModbusClient() { Close(); }
  ModbusClient(const ModbusClient&) = delete;
  ModbusClient& operator=(const ModbusClient&) = delete;

  // Throws ModbusFailure (Connect).
  void Connect(const std::string& host, const std::string& service, int timeout_ms);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // `input`: function 4 (input registers), else 3 (holding registers). 1..125 registers.
  void ReadRegisters(bool input, int address, int count, uint16_t* out, int timeout_ms);
  // Function 16, 1..123 registers.
  void WriteRegisters(int address, int count, const uint16_t* values, int timeout_ms);

 private:
  // Sends one request PDU and returns the answer's PDU (function code first). Throws ModbusFailure.
  std::string Exchange(const std::string& pdu, size_t expected_pdu_length, int timeout_ms);
  [[noreturn]] void InDoubt(const std::string& text);

  int unit_;
  int fd_ = -1;
  uint16_t transaction_ = 0;
};

}  // namespace tolvaric::runtime
