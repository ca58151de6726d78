/*
 * Carries Modbus requests over a single TCP socket and hands back only answers that match them.
 * The register calls build a request PDU and pass it to Exchange, which frames it, sends it, reads
 * the answer and checks it; they then check the fields of their own function. Connect has to
 * succeed before the first exchange, and again after each failure of kind InDoubt, because that
 * closes the socket. Nothing here locks, so the descriptor and the transaction counter need a
 * single user at a time.
 */
#include "runtime/plc/ModbusClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tolvaric::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait without limit". Fractions are cut
// off, so 0.6 ms left already counts as 0.
int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string HexCode(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

const char* ExceptionText(int code) {
  switch (code) {
    case 1:
      return "illegal function";
    case 2:
      return "illegal data address";
    case 3:
      return "illegal data value";
    case 4:
      return "server device failure";
    case 5:
      return "acknowledge (the request takes longer)";
    case 6:
      return "server device busy";
    case 8:
      return "memory parity error";
    case 10:
      return "gateway path unavailable";
    case 11:
      return "gateway target device failed to respond";
  }
  return "unknown exception";
}

// Modbus sends the high byte first: 0x1234 is appended as 0x12, 0x34. Bits above the sixteenth are
// dropped.
void Put16(std::string& out, unsigned value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

// The bytes pass through uint8_t because a signed char of 0x80 or more would be sign-extended and
// spoil the result. The caller makes sure that at + 1 lies inside the string.
unsigned Get16(const std::string& in, size_t at) {
  return static_cast<unsigned>(static_cast<uint8_t>(in[at])) << 8 | static_cast<uint8_t>(in[at + 1]);
}

}  // namespace

// May be called repeatedly: the -1 keeps a second call from closing a descriptor number the system
// has since given to something else.
void ModbusClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Tries the resolved addresses in turn until one connects. On failure the client stays closed, and
// the message carries the error of the last address tried.
void ModbusClient::Connect(const std::string& host, const std::string& service, int timeout_ms) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0)
    throw ModbusFailure(ModbusFailure::Kind::Connect,
                        "connect failed: host '" + host + "' not found (" + gai_strerror(rc) + ")");
  // One deadline serves all addresses: if the first uses up 2000 of 3000 ms, the next has 1000
  // left.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string error = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int c = ::connect(fd, a->ai_addr, a->ai_addrlen);
    // A non-blocking connect usually goes on in the background. POLLOUT tells only that the
    // attempt has ended; SO_ERROR tells whether it succeeded.
    if (c < 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int ready;
      do ready = ::poll(&p, 1, Remaining(deadline));
      while (ready < 0 && errno == EINTR);
      int so_error = 0;
      socklen_t length = sizeof so_error;
      if (ready == 0) {
        so_error = ETIMEDOUT;
      } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length) < 0) {
        so_error = errno;
      }
      c = so_error == 0 ? 0 : -1;
      // Puts the result where an immediate failure of connect leaves it, so the code below reads
      // errno in both cases.
      errno = so_error;
    }
    if (c == 0) {
      ::freeaddrinfo(found);
      // Stored only once connected, so IsOpen is not true for an attempt still under way.
      fd_ = fd;
      return;
    }
    // Taken before the close, which may change errno.
    error = std::strerror(errno);
    ::close(fd);
    if (Remaining(deadline) == 0) break;
  }
  ::freeaddrinfo(found);
  throw ModbusFailure(ModbusFailure::Kind::Connect, "connect failed: " + error);
}

// Closes before it throws, so whoever catches the failure already finds IsOpen false.
void ModbusClient::InDoubt(const std::string& text) {
  Close();
  throw ModbusFailure(ModbusFailure::Kind::InDoubt, text);
}

// The PDU must hold at least its function code, and the expected length counts that byte too.
// Sending and receiving share one deadline.
std::string ModbusClient::Exchange(const std::string& pdu, size_t expected_pdu_length, int timeout_ms) {
  if (fd_ < 0) InDoubt("not connected");
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Bytes waiting before the request are an answer nobody asked for, or the end of the stream.
  {
    pollfd p{fd_, POLLIN, 0};
    // A timeout of 0 only looks and does not wait. The peeked byte tells the end of the stream (0
    // bytes) from stray data.
    if (::poll(&p, 1, 0) > 0) {
      char byte;
      ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK);
      InDoubt(got == 0 ? "the PLC closed the connection"
                       : "the PLC sent bytes that answer no request; the connection is closed");
    }
  }
  // Starts at 1 and wraps from 65535 to 0, which does no harm with only one request in flight.
  const uint16_t transaction = ++transaction_;
  std::string frame;
  Put16(frame, transaction);
  Put16(frame, 0);
  // The length field counts the unit byte as well: a read PDU of 5 bytes gives 6, and a frame of
  // 12 bytes in all.
  Put16(frame, static_cast<unsigned>(pdu.size() + 1));
  frame += static_cast<char>(unit_);
  frame += pdu;
  for (size_t sent = 0; sent < frame.size();) {
    // May take only part of the frame, hence the loop. MSG_NOSIGNAL turns a connection closed by
    // the peer into an error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, Remaining(deadline)) == 0)
        InDoubt("the request timed out: it could not be sent within " + std::to_string(timeout_ms) + " ms");
      continue;
    }
    InDoubt(std::string("the request could not be sent: ") + std::strerror(errno));
  }
  // The header (7 bytes) tells how much follows; read exactly that.
  std::string answer;
  size_t want = 7;
  while (answer.size() < want) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, Remaining(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0)
      InDoubt("the request timed out: no " + std::string(answer.empty() ? "" : "complete ") +
              "answer within " + std::to_string(timeout_ms) + " ms");
    char buffer[260];
    // Never asks for more than the current answer lacks, so surplus bytes stay in the socket and
    // are noticed before the next request.
    ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, want - answer.size()), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) InDoubt(std::string("the answer could not be read: ") + std::strerror(errno));
    if (got == 0)
      InDoubt(answer.empty() ? "the PLC closed the connection without an answer"
                             : "the PLC closed the connection inside an answer (" +
                                   std::to_string(answer.size()) + " bytes)");
    answer.append(buffer, static_cast<size_t>(got));
    // Runs once per answer, since the accepted lengths raise the target to at least 9 bytes.
    if (want == 7 && answer.size() == 7) {
      if (Get16(answer, 0) != transaction)
        InDoubt("the answer carries transaction " + std::to_string(Get16(answer, 0)) + ", not " +
                std::to_string(transaction) + " of the request");
      if (Get16(answer, 2) != 0)
        InDoubt("the answer carries protocol id " + std::to_string(Get16(answer, 2)) + ", not 0 (Modbus)");
      if (static_cast<uint8_t>(answer[6]) != unit_)
        InDoubt("the answer comes from unit " + std::to_string(static_cast<uint8_t>(answer[6])) +
                ", not from unit " + std::to_string(unit_) + " asked");
      unsigned length = Get16(answer, 4);
      // The lower bound guarantees a function code and one more byte after the unit, so reply[0]
      // and reply[1] exist below.
      if (length < 3 || length > 254)
        InDoubt("the answer's length field " + std::to_string(length) + " is no Modbus frame");
      // The length includes the unit byte, already read as the seventh: two registers answer with
      // length 7, so 13 bytes are wanted.
      want = 6 + length;
    }
  }
  std::string reply = answer.substr(7);
  const uint8_t function = static_cast<uint8_t>(pdu[0]), got = static_cast<uint8_t>(reply[0]);
  // Function 0x03 is refused as 0x83. The answer has been read whole, so the stream is still in
  // step and stays open.
  if (got == (function | 0x80)) {
    if (reply.size() != 2)
      InDoubt("the exception answer has " + std::to_string(reply.size()) + " bytes, not 2");
    int code = static_cast<uint8_t>(reply[1]);
    throw ModbusFailure(
        ModbusFailure::Kind::Exception,
        "the PLC refused the request: exception " + std::to_string(code) + ", " + ExceptionText(code), code);
  }
  if (got != function)
    InDoubt("the answer carries function " + HexCode(got) + ", not " + HexCode(function) + " of the request");
  // The callers index into the reply relying on this check.
  if (reply.size() != expected_pdu_length)
    InDoubt("the answer of function " + HexCode(function) + " has " + std::to_string(reply.size()) +
            " bytes, not " + std::to_string(expected_pdu_length));
  return reply;
}

// Writes to `out` only after the whole answer has passed, so a failed read leaves the buffer
// untouched. It needs room for `count` values.
void ModbusClient::ReadRegisters(bool input, int address, int count, uint16_t* out, int timeout_ms) {
  std::string pdu;
  pdu += static_cast<char>(input ? 0x04 : 0x03);
  Put16(pdu, static_cast<unsigned>(address));
  Put16(pdu, static_cast<unsigned>(count));
  // Function code and byte count come before the data: 2 registers make 6 bytes.
  std::string reply = Exchange(pdu, 2 + 2 * static_cast<size_t>(count), timeout_ms);
  if (static_cast<uint8_t>(reply[1]) != 2 * count)
    InDoubt("the answer's byte count " + std::to_string(static_cast<uint8_t>(reply[1])) + " does not fit " +
            std::to_string(count) + " registers");
  for (int i = 0; i < count; ++i)
    out[i] = static_cast<uint16_t>(Get16(reply, 2 + 2 * static_cast<size_t>(i)));
}

void ModbusClient::WriteRegisters(int address, int count, const uint16_t* values, int timeout_ms) {
  std::string pdu;
  pdu += static_cast<char>(0x10);
  Put16(pdu, static_cast<unsigned>(address));
  Put16(pdu, static_cast<unsigned>(count));
  // The byte count is a single byte; the largest write, 123 registers, gives 246.
  pdu += static_cast<char>(2 * count);
  for (int i = 0; i < count; ++i) Put16(pdu, values[i]);
  std::string reply = Exchange(pdu, 5, timeout_ms);
  // The reply holds the function code, then address and quantity, hence the offsets 1 and 3.
  if (Get16(reply, 1) != static_cast<unsigned>(address) || Get16(reply, 3) != static_cast<unsigned>(count))
    InDoubt("the answer confirms registers " + std::to_string(Get16(reply, 1)) + " (" +
            std::to_string(Get16(reply, 3)) + "), not " + std::to_string(address) + " (" +
            std::to_string(count) + ") of the request");
}

}  // namespace tolvaric::runtime
