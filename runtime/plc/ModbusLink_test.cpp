// The link against the fault-injecting Modbus server (plc/tests/modbus_test_server.cpp) as a process of
// its own: what the link refuses while a cut block write is not put back.
#include "runtime/plc/ModbusLink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace tolvaric::runtime {
namespace {

using namespace std::chrono_literals;

// The test server, driven by its command lines on standard input.
class TestServer {
 public:
  TestServer() {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    char* argv[] = {const_cast<char*>(TOLVARIC_MODBUS_TEST_SERVER), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
    std::string first = Line();
    if (first.rfind("port ", 0) == 0) port_ = std::stoi(first.substr(5));
  }
  ~TestServer() {
    if (in_) {
      std::fputs("quit\n", in_);
      std::fclose(in_);
    }
    if (out_) std::fclose(out_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }
  // One command and its one line of answer.
  std::string Command(const std::string& command) {
    std::fputs((command + "\n").c_str(), in_);
    std::fflush(in_);
    return Line();
  }

 private:
  std::string Line() {
    std::string line;
    for (int c; out_ && (c = std::fgetc(out_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    return line;
  }

  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  int port_ = 0;
};

std::string Joined(const std::vector<uint16_t>& registers) {
  std::string out;
  for (uint16_t r : registers) out += " " + std::to_string(r);
  return out;
}

Variant Block(double first) {
  std::vector<Variant> elements;
  for (int i = 0; i < 64; ++i) elements.emplace_back(first + i);
  return Variant(std::move(elements));
}

// A float block of 128 registers goes out as two requests (122 + 6), so a write can be cut between them.
TEST(ModbusLinkTest, WhileACutWriteIsNotPutBackTheFlagAndOtherValuesOfTheBlockAreRefusedUnsent) {
  TestServer plc;
  ASSERT_GT(plc.Port(), 0) << "the test server did not start";
  ModbusMachine machine;
  machine.host = "127.0.0.1";
  machine.port = plc.Port();
  machine.connect_timeout_ms = machine.request_timeout_ms = 5000;
  machine.cycle_ms = 3600 * 1000;  // one read cycle at the start; no put-back of the link's own after it
  machine.inputs[0] = {true, RegisterTable::Holding, 1000, RegisterType::Float32, WordOrder::HighFirst, 64};
  machine.flag = {true, RegisterTable::Holding, 99, RegisterType::Int16, WordOrder::HighFirst, 1};
  const std::vector<uint16_t> own = EncodeArea(machine.inputs[0], Block(0));
  ASSERT_EQ(own.size(), 128u);
  ASSERT_EQ(plc.Command("set holding 1000" + Joined(own)).substr(0, 2), "ok");

  ModbusLink link("EX1", machine, VarTyp::Double);
  std::string input, flag;
  for (const auto& v : link.Variables()) {
    if (v.key == "input") input = v.name;
    if (v.key == "aender") flag = v.name;
  }
  link.Start();
  ASSERT_TRUE(link.AwaitFirstCycle(30s)) << "no first cycle";
  ASSERT_NO_THROW(link.Read(input));
  plc.Command("log");  // from here on only what the test sends

  // The block's second request is refused by the PLC: the link stays connected, the block is cut.
  ASSERT_EQ(plc.Command("fault refuse after-writes 1").substr(0, 2), "ok");
  EXPECT_THROW(link.Write(input, Block(500)), CutWrite);
  // Whatever the link tries meanwhile is refused by the PLC too.
  ASSERT_EQ(plc.Command("exception 4").substr(0, 2), "ok");
  const std::string after_cut = plc.Command("log");
  EXPECT_NE(after_cut.find("\"address\":1122"), std::string::npos) << after_cut;

  struct Refused {
    const char* what;
    std::string name;
    Variant value;
    std::string because;
  };
  const Refused refused[] = {
      {"the change flag", flag, Variant(int16_t{1}), "change flag is not raised while block"},
      {"the block with another value", input, Block(700), "not put back yet"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    try {
      link.Write(r.name, r.value);
      ADD_FAILURE() << "written";
    } catch (const CutWrite& e) {
      ADD_FAILURE() << "sent: " << e.what();
    } catch (const Fehler& e) {
      EXPECT_NE(std::string(e.what()).find("refused, nothing sent"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(r.because), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(link.Read(input), Fehler) << "the block is unknown while in doubt";
  // Nothing of either write went out: the server saw no request since the cut.
  EXPECT_EQ(plc.Command("log"), "ok []");
  EXPECT_EQ(plc.Command("get holding 99 1"), "ok 0");

  // The block put back as it was, the flag goes through.
  ASSERT_EQ(plc.Command("exception 0").substr(0, 2), "ok");
  ASSERT_NO_THROW(link.Write(input, Block(0)));
  EXPECT_EQ(plc.Command("get holding 1000 128"), "ok" + Joined(own));
  ASSERT_NO_THROW(link.Write(flag, Variant(int16_t{1})));
  EXPECT_EQ(plc.Command("get holding 99 1"), "ok 1");
}

}  // namespace
}  // namespace tolvaric::runtime
