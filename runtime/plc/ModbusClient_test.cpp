#include "runtime/plc/ModbusClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tolvaric::runtime {
namespace {

uint16_t PortOf(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return rc == 0 ? ntohs(address.sin_port) : 0;
}

// The descriptor of this process whose socket runs from local port `local` to peer port `peer`.
std::optional<int> SocketBetween(uint16_t local, uint16_t peer) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (PortOf(fd, false) == local && PortOf(fd, true) == peer) return fd;
  }
  return std::nullopt;
}

// A request must leave at once, not wait for the PLC's acknowledgement of the one before.
TEST(ModbusClientTest, TheLinksSocketSendsWithoutDelay) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  const uint16_t port = PortOf(listener, false);

  ModbusClient client(1);
  client.Connect("127.0.0.1", std::to_string(port), 20000);  // the kernel completes it before any accept
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  const std::optional<int> link_end = SocketBetween(PortOf(accepted, true), port);
  ASSERT_TRUE(link_end.has_value()) << "the link's socket is not among this process's descriptors";
  int on = 0;
  socklen_t length = sizeof on;
  ASSERT_EQ(getsockopt(*link_end, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
  EXPECT_NE(on, 0);
  close(accepted);
  close(listener);
}

}  // namespace
}  // namespace tolvaric::runtime
