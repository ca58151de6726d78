/*
 * Runs the web server inside the test process and checks it from outside, with hand-written HTTP
 * requests over loopback sockets. The fixture makes a temporary folder with assets; each test then
 * calls Start, which must come before any connection because it finds out the port. Requests go
 * out through SendAll and answers come back as raw text through ReadUntil, from which Header and
 * Body cut the parts a test compares. Because client and server share one process, the server's
 * side of a connection can also be found and its socket options read directly.
 */
#include "runtime/web/WebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "runtime/web/TestCertificate.h"

namespace tolvaric::runtime::web {
namespace {

namespace fs = std::filesystem;

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/tolvaric-webserver-XXXXXX";
    folder_ = mkdtemp(pattern);
    fs::create_directory(folder_ / "assets");
    std::ofstream(folder_ / "assets" / "index.html") << "<!doctype html><title>screen</title>";
    std::ofstream(folder_ / "assets" / "app.js") << "console.log('screen');\n";
  }
  void TearDown() override {
    // The server stops first, while its folder still exists. The pointer is null when a test ends
    // before Start has built the server.
    if (server_) server_->Stop();
    for (int fd : fds_) close(fd);
    fs::remove_all(folder_);
  }
  // Builds and starts the server on the fixture's folder. `adjust` runs after the other options
  // are set, so it can override any of them, but before the server is constructed from them.
  void Start(bool tls = false, bool login_required = false,
             const std::function<void(ServerOptions&)>& adjust = {}) {
    ServerOptions options;
    options.login_required = login_required;
    // Port 0 lets the kernel pick a free port, so parallel runs do not collide; the real one is
    // read back from BaseUrl below.
    options.port = 0;
    options.assets = (folder_ / "assets").string();
    options.users_file = (folder_ / "users").string();
    if (tls) {
      WriteTestCertificate(folder_);
      options.certificate = (folder_ / "cert.pem").string();
      options.private_key = (folder_ / "key.pem").string();
    }
    if (adjust) adjust(options);
    server_ = std::make_unique<WebServer>(options, inbox_, ServerCallbacks{});
    server_->Start();
    port_ = static_cast<uint16_t>(std::stoi(server_->BaseUrl().substr(server_->BaseUrl().rfind(':') + 1)));
  }
  // Opens a client connection to the server. The descriptor belongs to the fixture, which closes
  // it in TearDown, so tests must not close it themselves.
  int Connect() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    fds_.push_back(fd);
    // A silent server makes recv fail after 20 seconds; ReadUntil then returns what it has and the
    // test fails instead of hanging.
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
  }
  static void SendAll(int fd, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
      // send may take only part of a large request, hence the loop. MSG_NOSIGNAL turns a write to
      // a closed connection into an error return; without it SIGPIPE would end the whole test
      // process.
      ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close early (a request too large)
      sent += static_cast<size_t>(n);
    }
  }
  // Everything the server sends until `done` holds for it or the connection ends.
  static std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& done) {
    std::string got;
    char buffer[4096];
    // `done` sees all text so far, not just the last piece, so a marker split over two recv calls
    // is still found.
    while (!done(got)) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  // One request on a new connection; the whole answer (the server closes after it).
  std::string Exchange(const std::string& request) {
    int fd = Connect();
    SendAll(fd, request);
    // The condition never holds, so reading ends only when the connection does. A request without
    // "Connection: close" could wait here for the receive timeout.
    return ReadUntil(fd, [](const std::string&) { return false; });
  }
  // `extra` holds complete header lines, each with its own CR LF, because the blank line that ends
  // the headers follows it directly.
  std::string Get(const std::string& method, const std::string& path, const std::string& extra = "") {
    return Exchange(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nConnection: close\r\n" + extra + "\r\n");
  }
  // The server's end of the client socket `fd` (found among this process's descriptors).
  std::optional<int> ServerEnd(int fd) {
    sockaddr_in ours{};
    socklen_t len = sizeof ours;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &len);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // connect can return before the server has accepted the connection, so the search repeats
    // every 10 ms until the descriptor shows up or 20 seconds pass.
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        int candidate = std::atoi(entry.path().filename().c_str());
        struct stat st {};
        // A descriptor may be closed by another thread between the listing and this call; fstat
        // then fails and the entry is skipped.
        if (fstat(candidate, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_in peer{};
        socklen_t peer_len = sizeof peer;
        // A listening socket has no peer, so this drops the server's listener.
        if (getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
        sockaddr_in local{};
        socklen_t local_len = sizeof local;
        getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &local_len);
        // Both ends of the connection are in this process, and the port pair tells them apart.
        // With client port 50000 and server port 40000, the server's end has peer 50000 and local
        // 40000, the client's end the reverse. Ports are compared in network byte order, hence
        // htons.
        if (peer.sin_port == ours.sin_port && local.sin_port == htons(port_)) return candidate;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  static int NoDelay(int fd) {
    // Starts at 0, so a failed getsockopt reads as "option off" and fails the expectation.
    int on = 0;
    socklen_t len = sizeof on;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len);
    return on;
  }

  fs::path folder_;
  Inbox inbox_;
  // Declared after inbox_, so it is destroyed before the inbox it was constructed with.
  std::unique_ptr<WebServer> server_;
  uint16_t port_ = 0;
  std::vector<int> fds_;
};

TEST_F(WebServerTest, EveryAcceptedConnectionSendsWithoutDelay) {
  Start();
  int http = Connect();
  // No "Connection: close" here: the connection has to stay open after the answer so that the
  // server's end can still be inspected.
  SendAll(http, "GET /assets/app.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
  ReadUntil(http, [](const std::string& got) { return got.find("console.log") != std::string::npos; });
  auto end = ServerEnd(http);
  ASSERT_TRUE(end);
  EXPECT_EQ(NoDelay(*end), 1) << "HTTP";

  int ws = Connect();
  std::string host = "127.0.0.1:" + std::to_string(port_);
  SendAll(
      ws,
      "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n");
  std::string handshake =
      ReadUntil(ws, [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
  // rfind with position 0 is a prefix test: it matches only at the very start. Status 101 proves
  // that the connection was switched to WebSocket before its socket is examined.
  ASSERT_EQ(handshake.rfind("HTTP/1.1 101", 0), 0u) << handshake;
  end = ServerEnd(ws);
  ASSERT_TRUE(end);
  EXPECT_EQ(NoDelay(*end), 1) << "WebSocket";
}

TEST_F(WebServerTest, AcceptedTlsConnectionsSendWithoutDelay) {
  Start(/*tls=*/true);
  int tls = Connect();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, tls);
  EXPECT_EQ(SSL_connect(ssl), 1);  // the certificate is not checked: the socket is the point here
  auto end = ServerEnd(tls);
  ASSERT_TRUE(end);
  EXPECT_EQ(NoDelay(*end), 1);
  // SSL_free leaves a descriptor given by SSL_set_fd open; TearDown closes it.
  SSL_free(ssl);
  SSL_CTX_free(context);
}

// Value of the first header with this name in any letter case, or "" when there is none, so a
// missing header and an empty one look alike. The leading CR LF ties the match to the start of a
// line. `name` goes into the pattern as regex text.
std::string Header(const std::string& answer, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(answer, m, std::regex("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase)))
    return "";
  return m[1];
}

// Everything after the first blank line, with the 4 skipped characters being CR LF CR LF. The
// bytes are taken as sent, which lets their count be compared with Content-Length.
std::string Body(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

TEST_F(WebServerTest, HeadAnswersCarryTheLengthOfGetButNoBody) {
  Start();
  for (const char* path : {"/", "/assets/app.js", "/login", "/nothing"}) {
    SCOPED_TRACE(path);
    std::string get = Get("GET", path), head = Get("HEAD", path);
    // The first 12 characters are the version and the status, as in "HTTP/1.1 200".
    EXPECT_EQ(head.substr(0, 12), get.substr(0, 12));
    // With an empty GET body the checks below would hold for a length of 0 and prove little.
    ASSERT_FALSE(Body(get).empty());
    EXPECT_EQ(Header(head, "Content-Length"), std::to_string(Body(get).size()));
    EXPECT_EQ(Body(head), "");
  }
}

TEST_F(WebServerTest, HeadersBeyond8KiBAreRefusedOnEveryRoute) {
  Start();
  // Two ways to pass the limit: one line of 204800 characters, and 2000 lines of under 120 bytes
  // that are too large only in sum, about 230 KB. A check of single lines alone would miss the
  // second.
  std::string one_big = "X-Big: " + std::string(200 * 1024, 'a') + "\r\n";
  std::string many;
  for (int i = 0; i < 2000; ++i)
    many += "X-Header-" + std::to_string(i) + ": " + std::string(100, 'b') + "\r\n";
  std::string host = "127.0.0.1:" + std::to_string(port_);
  std::string ws =
      "Origin: http://" + host +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  for (const char* path : {"/", "/index.html", "/assets/app.js", "/login", "/api/trend"})
    for (const std::string* headers : {&one_big, &many}) {
      SCOPED_TRACE(std::string(path) + (headers == &many ? " many headers" : " one big header"));
      EXPECT_EQ(Get("GET", path, *headers).substr(0, 12), "HTTP/1.1 431");
      EXPECT_EQ(Get("HEAD", path, *headers).substr(0, 12), "HTTP/1.1 431");
    }
  // The upgrade request is tested apart because it needs valid handshake headers, so that the size
  // is what gets it refused.
  EXPECT_EQ(Get("GET", "/ws", ws + many).substr(0, 12), "HTTP/1.1 431");
  // Below the limit the same routes answer.
  EXPECT_EQ(Get("GET", "/", "X-Big: " + std::string(6000, 'a') + "\r\n").substr(0, 12), "HTTP/1.1 200");
}

TEST_F(WebServerTest, EveryAnswerHasAStrictContentSecurityPolicyThatAllowsTheLoginFormsOwnStyle) {
  Start();
  std::string page = Get("GET", "/login");
  std::string policy = Header(page, "Content-Security-Policy");
  for (const char* directive : {"default-src 'none'", "script-src 'self'", "connect-src 'self'",
                                "frame-ancestors 'none'", "base-uri 'none'", "form-action 'self'"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
  EXPECT_EQ(policy.find("unsafe-"), std::string::npos);
  std::smatch style;
  std::string body = Body(page);
  // Expects a style element without attributes. The browser hashes the exact text between the
  // tags, so the capture is neither trimmed nor changed before hashing.
  ASSERT_TRUE(std::regex_search(body, style, std::regex("<style>([^<]*)</style>")));
  std::string css = style[1];
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(css.data()), css.size(), digest);
  // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, so 44
  // characters plus the terminating NUL that EVP_EncodeBlock writes.
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  EXPECT_NE(policy.find("'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'"), std::string::npos)
      << policy;
  for (const char* path : {"/", "/assets/app.js", "/nothing"})
    EXPECT_EQ(Header(Get("GET", path), "Content-Security-Policy"), policy) << path;
  EXPECT_EQ(Header(page, "Strict-Transport-Security"), "");  // loopback without TLS
}

TEST_F(WebServerTest, SessionsAreBoundedAndTheOneExpiringFirstEndsForANewOne) {
  Start(/*tls=*/false, /*login_required=*/true);
  // Logs in through a fresh one-time link, reduced to its path and query, and returns only
  // "name=value" from Set-Cookie. The attributes after the first semicolon do not belong in a
  // Cookie header.
  auto open_session = [&] {
    std::string link = server_->OneTimeLink();
    std::string answer = Get("GET", link.substr(link.find("/login")));
    std::string cookie = Header(answer, "Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  };
  auto page = [&](const std::string& cookie) {
    return Get("GET", "/", "Cookie: " + cookie + "\r\n").substr(0, 12);
  };
  std::vector<std::string> cookies;
  // One login more than the 1024 sessions that remain: the 1025th ends the first, and the second
  // still working shows that no more than one was dropped.
  for (int i = 0; i < 1025; ++i) cookies.push_back(open_session());
  // Makes sure real session cookies were collected; empty strings would make the status checks
  // below meaningless.
  ASSERT_EQ(cookies.front().rfind("tolvaric_session=", 0), 0u);
  EXPECT_EQ(page(cookies[0]), "HTTP/1.1 303");  // ended: back to the login
  EXPECT_EQ(page(cookies[1]), "HTTP/1.1 200");
  EXPECT_EQ(page(cookies.back()), "HTTP/1.1 200");
}

// The server's own login page in the screens' language: the built-in German or English texts, or the
// project's own; a refusal answers in the language of the form that was sent.
TEST_F(WebServerTest, TheLoginPageSpeaksTheLanguageOfTheScreens) {
  // Each language covers a different mix: "de" replaces only the title, "en" has a text that the
  // login page does not use, and "fr" gives only the user label. The rest must come from the
  // built-in texts.
  Start(/*tls=*/false, /*login_required=*/true, [](ServerOptions& o) {
    o.texts.Add("de", "Screen.login_title", "Anmeldung an der Presse");
    o.texts.Add("en", "Texts.unrelated", "x");
    o.texts.Add("fr", "Screen.user", "Utilisateur");
    o.language = "de";
  });
  // One request and what its page must hold: all of `shown`, none of `not_shown`, and `lang` in
  // the html element. The `not_shown` texts catch a page that mixes two languages.
  struct Case {
    std::string request;  // method and target
    std::string form;     // body of a POST ("" for a GET)
    std::string status;
    std::string lang;
    std::vector<std::string> shown, not_shown;
  };
  const std::string english = "<h2>Log in</h2>";
  const std::vector<Case> cases = {
      {"GET /login",
       "",
       "200",
       "de",
       {"<h2>Anmeldung an der Presse</h2>", ">Benutzer<", ">Passwort<", "<button>Anmelden</button>",
        "name=\"lang\" value=\"de\""},
       {"User", "Password", "Log in"}},
      {"GET /login?lang=en",
       "",
       "200",
       "en",
       {english, ">User<", ">Password<", "value=\"en\""},
       {"Benutzer"}},
      // A language the project has: its own texts, English where it gives none.
      {"GET /login?lang=fr", "", "200", "fr", {">Utilisateur<", ">Password<"}, {"Benutzer"}},
      // A language with no texts at all: the screens' own.
      {"GET /login?lang=xx", "", "200", "de", {">Benutzer<"}, {"xx"}},
      {"GET /login?lang=%3Cb%3E", "", "200", "de", {">Benutzer<"}, {"<b>"}},
      {"GET /login?token=nothing",
       "",
       "401",
       "de",
       {"Dieser Anmeldelink ist nicht (mehr) gültig."},
       {"valid"}},
      {"POST /login", "user=a&lang=de", "400", "de", {"Benutzer und Passwort sind nötig."}, {"needed"}},
      {"POST /login",
       "user=a&password=b&lang=de",
       "401",
       "de",
       {"Benutzer oder Passwort falsch."},
       {"wrong"}},
      {"POST /login", "user=a&password=b&lang=en", "401", "en", {"User or password wrong."}, {"Benutzer"}},
  };
  for (const Case& c : cases) {
    std::string host = "127.0.0.1:" + std::to_string(port_);
    std::string request = c.request + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    if (!c.form.empty())
      request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(c.form.size()) + "\r\n";
    // Built by hand because Get cannot send a body. The blank line precedes the form, whose byte
    // count was announced in Content-Length.
    std::string answer = Exchange(request + "\r\n" + c.form);
    std::string what = c.request + " " + c.form;
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << what << "\n" << answer;
    std::string body = Body(answer);
    EXPECT_NE(body.find("<html lang=\"" + c.lang + "\">"), std::string::npos) << what << "\n" << body;
    for (const std::string& text : c.shown)
      EXPECT_NE(body.find(text), std::string::npos) << what << ": " << text;
    for (const std::string& text : c.not_shown)
      EXPECT_EQ(body.find(text), std::string::npos) << what << ": " << text;
  }
}

}  // namespace
}  // namespace tolvaric::runtime::web
