#pragma once
// The screen server's inside, shared by its parts (listener, HTTP connections and routes, login, screens'
// WebSocket connections, TLS). Only the server's own files include it; everything here runs on the
// network thread unless a member says otherwise.
#include <sodium.h>

// clang-format off
#include <utility>  // before Asio: its coroutine header uses std::exchange
// clang-format on
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <map>
#include <mutex>
#include <optional>

#include "runtime/ScreenTexts.h"
#include "runtime/web/AnyStream.h"
#include "runtime/web/ConnectionTable.h"
#include "runtime/web/HttpRules.h"
#include "runtime/web/LoginFailures.h"
#include "runtime/web/WebServer.h"

namespace tolvaric::runtime::web {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using TlsStream = AnyStream::TlsStream;

inline std::string_view Sv(beast::string_view s) {
  return {s.data(), s.size()};
}

inline constexpr size_t kMaxConnections = 64;  // HTTP connections (open screens not counted)
inline constexpr size_t kMaxConnectionsPerAddress = 16;
inline constexpr auto kOneTimeLifetime = std::chrono::hours(24);
inline constexpr const char* kCookie = "tolvaric_session";
inline constexpr size_t kMaxSessions = 1024;        // the one expiring first ends for a new one
inline constexpr size_t kMaxLoginAddresses = 1024;  // addresses whose failed logins are remembered
inline constexpr int kMaxLoginsChecked = 4;
// Names the browser whatever its session: set with the screen's page, so that a screen opened without a
// login joins a session only when that session is logged in from its own browser.
inline constexpr const char* kBrowserCookie = "tolvaric_browser";

// 48 hexadecimal digits from the system's random source (session cookies, one-time links).
std::string RandomToken();
// The login form in `language`, with a problem shown above it: the name of a screen text ("" for none).
std::string LoginPage(const Texts& texts, const std::string& language, std::string_view problem = {});
// The policy of every answer: the screen's page runs only its own scripts, styles and pictures (and the
// login form's one inline style), talks only to its own server and is framed by no one.
const std::string& ContentSecurityPolicy();

// An HTTP connection, seen from the listener: one that gives way to a new one is dropped.
struct HttpConnection {
  virtual ~HttpConnection() = default;
  virtual void Drop() = 0;
};

// One open screen's socket, seen from the server.
struct ScreenSocket {
  virtual ~ScreenSocket() = default;
  virtual void Queue(std::shared_ptr<const std::string> text) = 0;
  virtual void Shut() = 0;
};

struct Session {
  std::string user;
  int level = 0;
  Clock::time_point expires;
};

struct WebServer::Impl {
  ServerOptions options;
  Inbox& inbox;
  ServerCallbacks callbacks;
  bool tls_on = false;
  // Network thread only. Before the io_context: a connection's destructor, run when the io_context drops
  // the handlers left at its end, takes the connection out of these.
  ConnectionTable connection_table{kMaxConnections, kMaxConnectionsPerAddress};
  std::map<uint64_t, std::weak_ptr<HttpConnection>> connections;  // by the table's id
  uint64_t next_connection = 0;
  net::io_context ioc{1};
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  unsigned short port = 0;
  net::thread_pool login_pool{1};

  // Network thread only.
  std::map<std::string, Session> sessions;  // by cookie token
  struct ScreenEntry {
    std::weak_ptr<ScreenSocket> socket;
    std::string token;    // its browser session ("" without one)
    std::string browser;  // the browser cookie it was opened with ("" without one)
  };
  std::map<uint64_t, ScreenEntry> screens;
  uint64_t next_screen = 0;
  LoginFailures failures{kMaxLoginAddresses};
  int logins_running = 0;  // passwords being checked (not those waiting to answer)

  // Any thread.
  std::mutex one_time_mutex;
  std::map<std::string, Clock::time_point> one_time;  // token -> valid until
  std::atomic<size_t> open_screens{0};

  Impl(ServerOptions o, Inbox& i, ServerCallbacks c)
      : options(std::move(o)), inbox(i), callbacks(std::move(c)) {}

  void Listen();  // binds the listen address (in the constructor)
  void Accept();

  const Session* SessionOf(const Request& req) {
    std::string token = CookieValue(Sv(req[http::field::cookie]), kCookie);
    if (token.empty()) return nullptr;
    auto it = sessions.find(token);
    if (it == sessions.end()) return nullptr;
    if (Clock::now() > it->second.expires) {
      sessions.erase(it);
      return nullptr;
    }
    return &it->second;
  }
  std::string TokenOf(const Request& req) {
    std::string token = CookieValue(Sv(req[http::field::cookie]), kCookie);
    return SessionOf(req) ? token : "";
  }
  // The browser cookie of a request ("" without a well-formed one).
  std::string BrowserOf(const Request& req) const {
    std::string browser = CookieValue(Sv(req[http::field::cookie]), kBrowserCookie);
    bool well_formed =
        browser.size() == 48 && browser.find_first_not_of("0123456789abcdef") == std::string::npos;
    return well_formed ? browser : "";
  }
  // The screen belongs to the request's browser: its session when it has one, else its browser cookie.
  bool Owns(const Request& req, const ScreenEntry& screen) {
    if (!screen.token.empty()) return TokenOf(req) == screen.token;
    return !screen.browser.empty() && BrowserOf(req) == screen.browser;
  }
  // The language of the login page: `asked` (a `lang` parameter) when there are texts in it, else the
  // language a new screen starts in.
  std::string LoginLanguage(const std::string& asked) const {
    if (!asked.empty() && asked != options.language) {
      if (HasBuiltInLanguage(asked)) return asked;
      for (const std::string& l : options.texts.Languages())
        if (l == asked) return asked;
    }
    return options.language;
  }
  // The login page in `language` with a problem (a screen text's name) as an answer. Its referrer policy
  // lets the form's own post name its origin: under "no-referrer" a browser sends "Origin: null" with a
  // form's post, which the origin check refuses, and the form could never log in.
  Response LoginAnswer(const Request& req, http::status status, const std::string& language,
                       std::string_view problem = {}) {
    Response res = Make(req, status, "text/html; charset=utf-8", LoginPage(options.texts, language, problem));
    res.set("Referrer-Policy", "same-origin");
    return res;
  }
  // A new session; it ends by itself at its expiry (EndSession).
  std::string NewSession(const std::string& user, int level);
  // Ends a session (logout, expiry): each of its screens goes back to the level without login, or is
  // closed when a login is required.
  void EndSession(const std::string& token);
  std::string BrowserCookieHeader(const std::string& browser) const {
    std::string c = std::string(kBrowserCookie) + "=" + browser + "; Path=/; HttpOnly; SameSite=Strict";
    if (tls_on) c += "; Secure";
    return c;
  }
  std::string CookieHeader(const std::string& token, bool clear) const {
    std::string c = std::string(kCookie) + "=" + (clear ? "" : token) + "; Path=/; HttpOnly; SameSite=Strict";
    if (tls_on) c += "; Secure";
    if (clear) c += "; Max-Age=0";
    return c;
  }
  // The request may be served at all: a loopback server answers only loopback Host names.
  bool HostAllowed(const Request& req) const {
    if (tls_on) return true;
    return LoopbackHostAllowed(Sv(req[http::field::host]), port);
  }
  Response Make(const Request& req, http::status status, const std::string& type, std::string body) const {
    Response res{status, req.version()};
    res.set(http::field::server, "tolvaric-runtime");
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
    res.set("Content-Security-Policy", ContentSecurityPolicy());
    if (tls_on) res.set("Strict-Transport-Security", "max-age=63072000");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }
  Response Text(const Request& req, http::status status, const std::string& text) const {
    return Make(req, status, "text/plain; charset=utf-8", text + "\n");
  }
  Response Redirect(const Request& req, const std::string& to) const {
    Response res = Make(req, http::status::see_other, "text/plain; charset=utf-8", "");
    res.set(http::field::location, to);
    return res;
  }
  bool WantsJson(const Request& req) const {
    return std::string(Sv(req[http::field::accept])).find("application/json") != std::string::npos;
  }

  using Respond = std::function<void(Response)>;
  void Handle(Request req, const std::string& peer, Respond respond);
  void Login(Request req, const std::string& peer, Respond respond);
  void Logout(Request req, Respond respond);
};

// A new HTTP connection (plain or TLS as the server is) is served from its first byte on.
void ServeConnection(WebServer::Impl& server, uint64_t id, tcp::socket socket, std::string peer);
// An accepted WebSocket handshake request becomes screen `id`'s connection.
void OpenScreen(WebServer::Impl& server, AnyStream stream, Request req, uint64_t id, Visitor visitor);
// The TLS context of the listener from the certificate and private key files; throws std::runtime_error.
void ConfigureTls(ssl::context& tls, const ServerOptions& options);

}  // namespace tolvaric::runtime::web
