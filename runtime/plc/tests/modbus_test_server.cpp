// A Modbus TCP server for the link tests, built on libmodbus's server side: holding and input registers
// 0..65535, every request logged, and faults on command. It listens on a free port of 127.0.0.1 and
// prints "port N" once it accepts connections. Commands on standard input, one per line, each answered
// with one line ("ok ..." or "error ..."):
//
//   set holding|input ADDRESS V...    store registers (values 0..65535 or -32768..-1)
//   get holding|input ADDRESS COUNT   "ok V..." (unsigned)
//   log                               "ok [{"fc":3,"address":A,"count":N}, {"fc":16,...,"values":[...]}]"
//                                     the requests since the last "log", in the order they arrived
//   delay MS                          answer every request MS milliseconds late
//   exception CODE                    answer every request with this exception code (0: answer normally)
//   garbage 1|0                       answer every request with a frame whose byte count does not fit
//   fault KIND [after|after-writes N] from the (N+1)-th request (or write request) on every answer is
//                                     spoilt: transaction (id + 1), protocol (id 1), unit (id + 1),
//                                     function (code + 1), length (one register less, header to match),
//                                     truncate (half of it, then silence), silent (no answer), reset
//                                     (the connection is reset instead), drop (the request is not
//                                     carried out and the connection is reset), refuse (that one request is
//                                     refused with exception 4 and not carried out; the fault ends),
//                                     none (answer normally)
//   stop-after-writes N               after N more write requests print "stopped LOG" (as "log" would
//                                     answer) and exit, closing every connection
//   quit
//
// "--port N" listens on that port instead of a free one (a server started again where one stopped).
#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct Server {
  modbus_t* context = nullptr;
  modbus_mapping_t* registers = nullptr;
  int listener = -1;
  std::set<int> clients;
  std::string log;
  int delay_ms = 0;
  int exception = 0;
  bool garbage = false;
  int writes_left = -1;  // -1: no stop planned
  std::string fault = "none";
  long fault_after = 0;              // requests still answered normally before the fault applies
  bool fault_counts_writes = false;  // fault_after counts write requests only
  int capture[2] = {-1, -1};         // libmodbus writes its answer here; it is spoilt and sent on from there

  uint16_t* Table(const std::string& name) {
    if (name == "holding") return registers->tab_registers;
    if (name == "input") return registers->tab_input_registers;
    return nullptr;
  }

  void Log(const uint8_t* query, int header) {
    const uint8_t* pdu = query + header;
    int fc = pdu[0];
    int address = pdu[1] << 8 | pdu[2];
    int count = pdu[3] << 8 | pdu[4];
    std::ostringstream entry;
    entry << "{\"fc\":" << fc << ",\"address\":" << address << ",\"count\":" << count;
    if (fc == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
      entry << ",\"values\":[";
      for (int i = 0; i < count; ++i) entry << (i ? "," : "") << (pdu[6 + 2 * i] << 8 | pdu[7 + 2 * i]);
      entry << "]";
    } else if (fc == MODBUS_FC_WRITE_SINGLE_REGISTER) {
      entry.str("");
      entry << "{\"fc\":6,\"address\":" << address << ",\"count\":1,\"values\":[" << count << "]";
    }
    entry << "}";
    log += (log.empty() ? "" : ",") + entry.str();
  }

  // Returns false when the server is to stop.
  bool Command(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, table;
    in >> cmd;
    if (cmd == "set" || cmd == "get") {
      long address = -1;
      in >> table >> address;
      uint16_t* t = Table(table);
      if (!t || address < 0 || address > 65535) return Reply("error bad table or address");
      if (cmd == "get") {
        long count = 0;
        in >> count;
        if (count < 0 || address + count > 65536) return Reply("error bad count");
        std::string out = "ok";
        for (long i = 0; i < count; ++i) out += " " + std::to_string(t[address + i]);
        return Reply(out);
      }
      long v;
      while (in >> v) {
        if (address > 65535) return Reply("error beyond the last register");
        t[address++] = static_cast<uint16_t>(v);
      }
      return Reply("ok");
    }
    if (cmd == "log") {
      std::string out = "ok [" + log + "]";
      log.clear();
      return Reply(out);
    }
    if (cmd == "delay") {
      in >> delay_ms;
      return Reply("ok");
    }
    if (cmd == "exception") {
      in >> exception;
      return Reply("ok");
    }
    if (cmd == "garbage") {
      in >> garbage;
      return Reply("ok");
    }
    if (cmd == "fault") {
      std::string kind, word;
      long after = 0;
      in >> kind >> word >> after;
      static const std::set<std::string> kinds = {"none",     "transaction", "protocol", "unit",
                                                  "function", "length",      "truncate", "silent",
                                                  "reset",    "refuse",      "drop"};
      if (!kinds.count(kind)) return Reply("error unknown fault '" + kind + "'");
      fault = kind;
      fault_after = word == "after" || word == "after-writes" ? after : 0;
      fault_counts_writes = word == "after-writes";
      return Reply("ok");
    }
    if (cmd == "stop-after-writes") {
      in >> writes_left;
      return Reply("ok");
    }
    if (cmd == "quit") {
      Reply("ok");
      return false;
    }
    return Reply("error unknown command '" + cmd + "'");
  }

  bool Reply(const std::string& text) {
    std::cout << text << std::endl;
    return true;
  }

  // Returns false when the server is to stop.
  bool Serve(int client) {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    modbus_set_socket(context, client);
    int length = modbus_receive(context, query);
    if (length <= 0) {
      if (length < 0) {
        close(client);
        clients.erase(client);
      }
      return true;
    }
    int header = modbus_get_header_length(context);
    Log(query, header);
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (garbage) {
      // Transaction and unit of the query, its function, two data bytes under a byte count of three.
      uint8_t frame[] = {query[0], query[1], 0, 0, 0, 6, query[6], query[7], 3, 0x12, 0x34, 0x56};
      if (send(client, frame, sizeof frame, MSG_NOSIGNAL) < 0) std::cerr << "send failed\n";
    } else {
      const int function = query[header];
      const bool write =
          function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS || function == MODBUS_FC_WRITE_SINGLE_REGISTER;
      std::string kind = fault_after > 0 ? "none" : fault;
      if (fault_after > 0 && (write || !fault_counts_writes)) --fault_after;
      if (kind == "drop") {
        // Lost before the PLC took it: nothing carried out, the connection reset.
        linger hard{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(client);
        clients.erase(client);
        return true;
      }
      // The answer as libmodbus makes it, taken from the capture pair.
      modbus_set_socket(context, capture[1]);
      if (kind == "refuse") {
        // One request refused (server device failure) without being carried out; the next ones are served.
        modbus_reply_exception(context, query, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        fault = "none";
      } else if (exception != 0) {
        modbus_reply_exception(context, query, static_cast<unsigned>(exception));
      } else {
        modbus_reply(context, query, length, registers);
      }
      modbus_set_socket(context, client);
      uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
      ssize_t size = recv(capture[0], answer, sizeof answer, MSG_DONTWAIT);
      if (size < 7) size = 0;
      if (kind == "transaction") answer[1] = static_cast<uint8_t>(answer[1] + 1);
      if (kind == "protocol") answer[3] = 1;
      if (kind == "unit") answer[6] = static_cast<uint8_t>(answer[6] + 1);
      if (kind == "function") answer[7] = static_cast<uint8_t>(answer[7] + 1);
      if (kind == "length" && size > 10 && (answer[7] == 3 || answer[7] == 4)) {
        size -= 2;
        answer[8] = static_cast<uint8_t>(answer[8] - 2);
        answer[5] = static_cast<uint8_t>(answer[5] - 2);
      }
      if (kind == "truncate") size /= 2;
      if (kind == "silent") size = 0;
      if (kind == "reset") {
        linger hard{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(client);
        clients.erase(client);
        return true;
      }
      if (size > 0 && send(client, answer, static_cast<size_t>(size), MSG_NOSIGNAL) < 0)
        std::cerr << "send failed\n";
    }
    int fc = query[header];
    if (writes_left > 0 &&
        (fc == MODBUS_FC_WRITE_MULTIPLE_REGISTERS || fc == MODBUS_FC_WRITE_SINGLE_REGISTER))
      if (--writes_left == 0) {
        Reply("stopped [" + log + "]");
        return false;
      }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  if (argc == 3 && std::string(argv[1]) == "--port") port = std::atoi(argv[2]);
  Server s;
  s.context = modbus_new_tcp("127.0.0.1", port);
  s.registers = modbus_mapping_new(0, 0, 65536, 65536);
  if (!s.context || !s.registers) return 1;
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, s.capture) < 0) return 1;
  s.listener = modbus_tcp_listen(s.context, 4);
  if (s.listener < 0) {
    std::cerr << "listen: " << modbus_strerror(errno) << "\n";
    return 1;
  }
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(s.listener, reinterpret_cast<sockaddr*>(&bound), &size);
  std::cout << "port " << ntohs(bound.sin_port) << std::endl;

  std::string pending;
  bool running = true;
  while (running) {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(0, &fds);
    FD_SET(s.listener, &fds);
    int top = s.listener;
    for (int c : s.clients) {
      FD_SET(c, &fds);
      top = std::max(top, c);
    }
    if (select(top + 1, &fds, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (FD_ISSET(0, &fds)) {
      char buffer[4096];
      ssize_t got = read(0, buffer, sizeof buffer);
      if (got <= 0) break;  // the test ended without "quit"
      pending.append(buffer, static_cast<size_t>(got));
      size_t nl;
      while (running && (nl = pending.find('\n')) != std::string::npos) {
        running = s.Command(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
    if (FD_ISSET(s.listener, &fds)) {
      int client = accept(s.listener, nullptr, nullptr);
      if (client >= 0) s.clients.insert(client);
    }
    std::set<int> ready;
    for (int c : s.clients)
      if (FD_ISSET(c, &fds)) ready.insert(c);
    for (int c : ready)
      if (running) running = s.Serve(c);
  }
  for (int c : s.clients) close(c);
  close(s.listener);
  modbus_mapping_free(s.registers);
  modbus_free(s.context);
  return 0;
}
