// A session's end reaches every screen of it by itself: at its expiry the screens go back to the level
// without login, with nobody asking.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "runtime/web/WebServer.h"

namespace tolvaric::runtime::web {
namespace {

namespace fs = std::filesystem;

// Runs a real WebServer on a loopback port and talks to it over raw sockets, to see what a
// session's expiry does to the screens opened with it. Start comes first, because Connect and Host
// use the port it stores. LogIn then trades a one-time link for a session cookie, and OpenScreen
// opens a WebSocket with it. The visitor_changed callback appends to changes_ while the test
// thread waits in ChangesAfter, so mutex_ guards that list and changed_ signals its growth.
// Sockets stay open in fds_ until TearDown, so that no screen ends early from the client's side.
class SessionExpiryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/tolvaric-sessions-XXXXXX";
    folder_ = mkdtemp(pattern);
    fs::create_directory(folder_ / "assets");
    std::ofstream(folder_ / "assets" / "index.html") << "<!doctype html><title>screen</title>";
  }
  void TearDown() override {
    // Stop joins the network thread while mutex_ and changes_ still exist: they are declared after
    // server_ and so are destroyed before it.
    if (server_) server_->Stop();
    for (int fd : fds_) close(fd);
    fs::remove_all(folder_);
  }
  void Start(std::chrono::milliseconds lifetime) {
    ServerOptions options;
    options.port = 0;
    options.assets = (folder_ / "assets").string();
    options.users_file = (folder_ / "users").string();
    // Differs from the one-time link's level 5 and from the option's default 0, so a 1 in a change
    // can only be this setting.
    options.default_level = 1;
    options.session_lifetime = lifetime;
    ServerCallbacks callbacks;
    callbacks.visitor_changed = [this](uint64_t screen, const Visitor& visitor) {
      std::lock_guard<std::mutex> lock(mutex_);
      changes_.emplace_back(screen, visitor);
      changed_.notify_all();
    };
    server_ = std::make_unique<WebServer>(options, inbox_, callbacks);
    server_->Start();
    port_ = static_cast<uint16_t>(std::stoi(server_->BaseUrl().substr(server_->BaseUrl().rfind(':') + 1)));
  }
  int Connect() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    fds_.push_back(fd);
    // A silent server makes recv fail after 20 s, so the test fails on the answer instead of
    // hanging.
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
  }
  // Sends `request` and reads until the end of the answer's headers.
  std::string Ask(int fd, const std::string& request) {
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[4096];
    // The headers may arrive in several pieces. On a timeout or a closed connection the partial
    // answer is returned, for the caller to judge.
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  // The session cookie of the one-time link.
  std::string LogIn() {
    std::string link = server_->OneTimeLink();
    std::string answer = Ask(Connect(), "GET " + link.substr(link.find("/login")) +
                                            " HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n");
    size_t at = answer.find("tolvaric_session=");
    EXPECT_NE(at, std::string::npos) << answer;
    // Keeps name and value only, ready for a Cookie header: the attributes after the first ';' are
    // cut off.
    return answer.substr(at, answer.find(';', at) - at);
  }
  void OpenScreen(const std::string& cookie) {
    std::string answer = Ask(Connect(), "GET /ws HTTP/1.1\r\nHost: " + Host() + "\r\nOrigin: http://" +
                                            Host() + "\r\nCookie: " + cookie +
                                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                            "Sec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
  }
  std::vector<std::pair<uint64_t, Visitor>> ChangesAfter(size_t count, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // When the limit passes first, the shorter list is returned, so callers check its size.
    changed_.wait_for(lock, limit, [&] { return changes_.size() >= count; });
    return changes_;
  }

  fs::path folder_;
  Inbox inbox_;
  std::unique_ptr<WebServer> server_;
  uint16_t port_ = 0;
  std::vector<int> fds_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<uint64_t, Visitor>> changes_;
};

TEST_F(SessionExpiryTest, AnExpiredSessionTakesEveryScreenOfItBackToTheLevelWithoutLogin) {
  // The 800 ms run from the login, and both screens of the session must be open before they are
  // over.
  Start(std::chrono::milliseconds(800));
  std::string session = LogIn();
  OpenScreen(session);
  OpenScreen(session);
  OpenScreen("");  // no session: the expiry is none of its business
  auto changes = ChangesAfter(2, std::chrono::seconds(20));
  // Has to be fatal, since changes[1] is read below.
  ASSERT_EQ(changes.size(), 2u);
  for (const auto& [screen, visitor] : changes) {
    // Screens are numbered from 1 in the order they open: 1 and 2 have the session, 3 has none,
    // and the one opened after the expiry is 4.
    EXPECT_TRUE(screen == 1 || screen == 2) << screen;
    EXPECT_EQ(visitor.user, "");
    EXPECT_EQ(visitor.level, 1);
  }
  // Two changes of the same screen would pass the loop above.
  EXPECT_NE(changes[0].first, changes[1].first);
  // The cookie of the expired session opens no session's screen any more: the new screen has none.
  OpenScreen(session);
  std::optional<InboxItem> open;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < until;) {
    // The items of the earlier screens come out first and are dropped until screen 4's Open
    // appears.
    auto item = inbox_.Pop(until);
    if (item && item->kind == InboxItem::Kind::Open && item->screen == 4) {
      open = std::move(item);
      break;
    }
  }
  ASSERT_TRUE(open);
  EXPECT_EQ(open->visitor.user, "");
  EXPECT_EQ(ChangesAfter(3, std::chrono::seconds(0)).size(), 2u);
}

}  // namespace
}  // namespace tolvaric::runtime::web
