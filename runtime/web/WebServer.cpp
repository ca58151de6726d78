#include "runtime/web/WebServer.h"

#include <sodium.h>

// clang-format off
#include <utility>  // before Asio: its coroutine header uses std::exchange
// clang-format on
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "runtime/web/HttpRules.h"
#include "runtime/web/Users.h"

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

namespace {

std::string_view Sv(beast::string_view s) {
  return {s.data(), s.size()};
}

constexpr size_t kMaxQueuedMessages = 256;
constexpr size_t kMaxQueuedBytes = 4 << 20;
constexpr int kMaxConnections = 64;
constexpr double kMessagesPerSecond = 40;
constexpr double kMessageBurst = 80;
constexpr auto kSessionLifetime = std::chrono::hours(12);
constexpr auto kOneTimeLifetime = std::chrono::hours(24);
constexpr const char* kCookie = "tolvaric_session";

std::string RandomToken() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool ReadFile(const std::string& path, std::string* out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

std::string HtmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string LoginPage(const std::string& problem) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Login</title>"
         "<meta name=\"viewport\" content=\"width=device-width\">"
         "<style>body{font:18px sans-serif;background:#2b3340;color:#eee;display:flex;justify-content:center;"
         "align-items:center;height:100vh;margin:0}form{background:#3a4556;padding:2em;border-radius:6px}"
         "input{display:block;font-size:20px;margin:.4em 0 1em;padding:.4em;width:16em}"
         "button{font-size:20px;padding:.5em 2em}.p{color:#ffb0a0}</style></head><body>"
         "<form method=\"post\" action=\"/login\"><h2>Operator login</h2>" +
         (problem.empty() ? "" : "<p class=\"p\">" + HtmlEscape(problem) + "</p>") +
         "<label>User<input name=\"user\" autocomplete=\"username\" autofocus></label>"
         "<label>Password<input name=\"password\" type=\"password\" "
         "autocomplete=\"current-password\"></label>"
         "<button>Log in</button></form></body></html>";
}

// A token bucket: `rate` messages a second, at most `burst` at once.
class RateLimit {
 public:
  bool Take() {
    auto now = Clock::now();
    tokens_ = std::min(kMessageBurst,
                       tokens_ + std::chrono::duration<double>(now - last_).count() * kMessagesPerSecond);
    last_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  double tokens_ = kMessageBurst;
  Clock::time_point last_ = Clock::now();
};

}  // namespace

// One open screen's socket, seen from the server (both the plain and the TLS kind).
struct ScreenSocket {
  virtual ~ScreenSocket() = default;
  virtual void Queue(std::shared_ptr<const std::string> text) = 0;
  virtual void Shut() = 0;
};

constexpr const char* kSetupUser = "setup";  // the one-time link's session, no user of the file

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
    std::string token;  // the session cookie it was opened with ("" without one)
  };
  std::map<uint64_t, ScreenEntry> screens;
  uint64_t next_screen = 0;
  int connections = 0;
  struct Failures {
    int count = 0;
    Clock::time_point last;
  };
  std::map<std::string, Failures> failures;  // by peer address
  int logins_running = 0;

  // Any thread.
  std::mutex one_time_mutex;
  std::map<std::string, Clock::time_point> one_time;  // token -> valid until
  std::atomic<size_t> open_screens{0};

  Impl(ServerOptions o, Inbox& i, ServerCallbacks c)
      : options(std::move(o)), inbox(i), callbacks(std::move(c)) {}

  void Accept();
  template <class Stream>
  void Serve(Stream stream, std::string peer);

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
  std::string NewSession(const std::string& user, int level) {
    // Expired sessions go when a new one comes.
    for (auto it = sessions.begin(); it != sessions.end();)
      it = Clock::now() > it->second.expires ? sessions.erase(it) : std::next(it);
    std::string token = RandomToken();
    sessions[token] = Session{user, level, Clock::now() + kSessionLifetime};
    return token;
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

// --- WebSocket sessions ----------------------------------------------------------------------------

template <class Stream>
class WsSession : public ScreenSocket, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(WebServer::Impl& server, Stream stream, uint64_t id, Visitor visitor)
      : server_(server), ws_(std::move(stream)), id_(id), visitor_(std::move(visitor)) {}

  void Start(Request req) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t;
    t.handshake_timeout = std::chrono::seconds(30);
    t.idle_timeout = std::chrono::seconds(60);  // a ping after 30 s without traffic
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(4096);
    ws_.auto_fragment(false);  // one frame per message
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tolvaric-runtime"); }));
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) { self->Accepted(ec); });
  }

  void Queue(std::shared_ptr<const std::string> text) override {
    if (closed_ || closing_) return;
    if (queue_.size() >= kMaxQueuedMessages || queued_bytes_ + text->size() > kMaxQueuedBytes) {
      // The screen does not keep up: end it rather than let the queue grow.
      queue_.clear();
      queued_bytes_ = 0;
      Shut();
      return;
    }
    queued_bytes_ += text->size();
    queue_.push_back(std::move(text));
    if (!writing_) Write();
  }

  void Shut() override {
    if (closed_ || closing_) return;
    closing_ = true;
    if (writing_) return;  // closed after the write in flight
    ws_.async_close(websocket::close_code::going_away,
                    [self = this->shared_from_this()](beast::error_code) { self->Ended(); });
  }

 private:
  void Accepted(beast::error_code ec) {
    if (ec) {
      --server_.open_screens;
      server_.screens.erase(id_);
      closed_ = true;
      return;
    }
    server_.screens[id_].socket = this->weak_from_this();
    InboxItem open = InboxItem::Make(InboxItem::Kind::Open, id_);
    open.visitor = visitor_;
    server_.inbox.Push(std::move(open));
    opened_ = true;
    Read();
  }
  void Read() {
    ws_.async_read(buffer_,
                   [self = this->shared_from_this()](beast::error_code ec, size_t) { self->Got(ec); });
  }
  void Got(beast::error_code ec) {
    if (ec) {
      Ended();
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (!ws_.got_text()) {
      Queue(std::make_shared<const std::string>(R"({"t":"error","error":"text frames only","ref":null})"));
    } else if (!rate_.Take()) {
      Queue(std::make_shared<const std::string>(R"({"t":"error","error":"too many messages","ref":null})"));
    } else {
      server_.inbox.Push(InboxItem::Make(InboxItem::Kind::Text, id_, std::move(text)));
    }
    if (!closed_) Read();
  }
  void Write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, size_t) { self->Written(ec); });
  }
  void Written(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      Ended();
      return;
    }
    if (!queue_.empty()) {
      queued_bytes_ -= queue_.front()->size();
      queue_.pop_front();
    }
    if (closing_) {
      closing_ = false;
      Shut();
      return;
    }
    if (!queue_.empty() && !closed_) Write();
  }
  void Ended() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    if (!opened_) return;
    server_.screens.erase(id_);
    --server_.open_screens;
    server_.inbox.Push(InboxItem::Make(InboxItem::Kind::Closed, id_));
  }

  WebServer::Impl& server_;
  websocket::stream<Stream> ws_;
  uint64_t id_;
  Visitor visitor_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queued_bytes_ = 0;
  bool writing_ = false, closing_ = false, closed_ = false, opened_ = false;
  RateLimit rate_;
};

// --- HTTP sessions ---------------------------------------------------------------------------------

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(WebServer::Impl& server, Stream stream, std::string peer)
      : server_(server), stream_(std::move(stream)), peer_(std::move(peer)) {
    ++server_.connections;
  }
  ~HttpSession() { --server_.connections; }

  void Start() {
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->Read();
                              });
    } else {
      Read();
    }
  }

 private:
  void Read() {
    parser_.emplace();
    parser_->header_limit(8192);
    parser_->body_limit(4096);
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->Got(ec); });
  }
  void Got(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return Finish();
    if (ec) {
      if (ec == http::error::body_limit || ec == http::error::header_limit) {
        Request dummy;
        dummy.version(11);
        dummy.keep_alive(false);
        Send(server_.Text(dummy, http::status::payload_too_large, "request too large"));
      }
      return;
    }
    Request req = parser_->release();
    if (websocket::is_upgrade(req)) return Upgrade(std::move(req));
    std::weak_ptr<HttpSession> weak = this->shared_from_this();
    net::io_context& ioc = server_.ioc;
    server_.Handle(std::move(req), peer_, [weak, &ioc](Response res) {
      // Answers may come from other threads: they are written on the network thread.
      net::post(ioc, [weak, res = std::move(res)]() mutable {
        if (auto self = weak.lock()) self->Send(std::move(res));
      });
    });
    pending_ = this->shared_from_this();  // kept alive until the answer is written
  }
  void Upgrade(Request req) {
    auto refuse = [&](http::status status, const std::string& why) { Send(server_.Text(req, status, why)); };
    std::string_view path = Sv(req.target());
    if (PathSegments(path, "/").value_or(std::vector<std::string>{}) != std::vector<std::string>{"ws"})
      return refuse(http::status::not_found, "no WebSocket here");
    if (!server_.HostAllowed(req)) return refuse(http::status::forbidden, "host not served");
    if (!OriginAllowed(Sv(req[http::field::origin]), Sv(req[http::field::host]), server_.tls_on))
      return refuse(http::status::forbidden, "origin refused");
    const Session* session = server_.SessionOf(req);
    if (server_.options.login_required && !session)
      return refuse(http::status::unauthorized, "login required");
    if (server_.open_screens.load() >= static_cast<size_t>(server_.options.max_screens))
      return refuse(http::status::service_unavailable,
                    "too many screens open (" + std::to_string(server_.options.max_screens) + ")");
    ++server_.open_screens;
    uint64_t id = ++server_.next_screen;
    Visitor visitor =
        session ? Visitor{session->user, session->level} : Visitor{"", server_.options.default_level};
    visitor.keyed_frame = QueryValue(path, "frame") == std::optional<std::string>("keyed");
    server_.screens[id].token = server_.TokenOf(req);
    auto ws = std::make_shared<WsSession<Stream>>(server_, std::move(stream_), id, std::move(visitor));
    ws->Start(std::move(req));
  }
  void Send(Response res) {
    pending_.reset();
    auto shared = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *shared,
                      [self = this->shared_from_this(), shared](beast::error_code ec, size_t) {
                        if (ec || shared->need_eof()) return self->Finish();
                        self->Read();
                      });
  }
  void Finish() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  WebServer::Impl& server_;
  Stream stream_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<HttpSession> pending_;
};

void WebServer::Impl::Accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (acceptor.is_open()) Accept();
      return;
    }
    if (connections >= kMaxConnections) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      beast::error_code peer_ec;
      auto endpoint = socket.remote_endpoint(peer_ec);
      std::string peer = peer_ec ? "?" : endpoint.address().to_string();
      if (tls_on)
        std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
            *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), tls), peer)
            ->Start();
      else
        std::make_shared<HttpSession<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)), peer)
            ->Start();
    }
    Accept();
  });
}

// --- Routes ----------------------------------------------------------------------------------------

void WebServer::Impl::Handle(Request req, const std::string& peer, Respond respond) {
  if (!HostAllowed(req)) return respond(Text(req, http::status::forbidden, "host not served"));
  std::string target(Sv(req.target()));
  std::string path = target.substr(0, target.find_first_of("?#"));
  const Session* session = SessionOf(req);
  bool allowed = session || !options.login_required;
  bool get = req.method() == http::verb::get || req.method() == http::verb::head;

  if (req.method() == http::verb::post) {
    // A form of another site must not log in or out: the Origin, when sent, is ours.
    std::string_view origin = Sv(req[http::field::origin]);
    if (!origin.empty() && !OriginAllowed(origin, Sv(req[http::field::host]), tls_on))
      return respond(Text(req, http::status::forbidden, "origin refused"));
    if (path == "/login") return Login(std::move(req), peer, std::move(respond));
    if (path == "/logout") return Logout(std::move(req), std::move(respond));
    return respond(Text(req, http::status::method_not_allowed, "method not allowed"));
  }
  if (!get) return respond(Text(req, http::status::method_not_allowed, "method not allowed"));

  if (path == "/login") {
    if (auto token = QueryValue(target, "token")) {
      bool valid = false;
      {
        std::lock_guard<std::mutex> lock(one_time_mutex);
        auto it = one_time.find(*token);
        if (it != one_time.end()) {
          valid = Clock::now() <= it->second;
          one_time.erase(it);  // valid once
        }
      }
      if (!valid)
        return respond(Make(req, http::status::unauthorized, "text/html; charset=utf-8",
                            LoginPage("This login link is not valid (any more).")));
      Response res = Redirect(req, "/");
      res.set(http::field::set_cookie, CookieHeader(NewSession(kSetupUser, 5), false));
      return respond(std::move(res));
    }
    return respond(Make(req, http::status::ok, "text/html; charset=utf-8", LoginPage("")));
  }
  if (path == "/" || path == "/index.html") {
    if (!allowed) return respond(Redirect(req, "/login"));
    std::string body;
    if (!ReadFile(options.assets + "/index.html", &body))
      return respond(Text(req, http::status::not_found, "the screen's assets are missing"));
    return respond(Make(req, http::status::ok, "text/html; charset=utf-8", std::move(body)));
  }
  if (path.rfind("/assets/", 0) == 0) {
    auto segments = PathSegments(target, "/assets/");
    if (!segments) return respond(Text(req, http::status::not_found, "not found"));
    std::string file = options.assets;
    for (const std::string& s : *segments) {
      if (s[0] == '.') return respond(Text(req, http::status::not_found, "not found"));
      file += "/" + s;
    }
    // Only regular files inside the assets folder: a symbolic link out of it is not followed.
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(file, ec);
    auto root = std::filesystem::weakly_canonical(options.assets, ec);
    std::string body;
    if (ec || real.string().rfind(root.string() + "/", 0) != 0 || !ReadFile(real.string(), &body))
      return respond(Text(req, http::status::not_found, "not found"));
    Response res = Make(req, http::status::ok, ContentType(segments->back()), std::move(body));
    res.set(http::field::cache_control, "no-cache");
    return respond(std::move(res));
  }
  if (path == "/vendor/chart.js") {
    std::string body;
    if (options.chart_js.empty() || !ReadFile(options.chart_js, &body))
      return respond(Text(req, http::status::not_found, "the charting library is not installed"));
    Response res = Make(req, http::status::ok, "text/javascript; charset=utf-8", std::move(body));
    res.set(http::field::cache_control, "max-age=86400");
    return respond(std::move(res));
  }
  if (path == "/favicon.ico") return respond(Text(req, http::status::not_found, "not found"));
  if (!allowed) return respond(Text(req, http::status::unauthorized, "login required"));

  if (path.rfind("/pictures/", 0) == 0) {
    auto segments = PathSegments(target, "/pictures/");
    if (!segments) return respond(Text(req, http::status::not_found, "not found"));
    std::string type_hint = segments->back();
    inbox.Push(InboxItem::Work([this, req = std::move(req), segments = *segments, respond]() {
      Reply r = callbacks.picture(segments);
      Response res = Make(req, static_cast<http::status>(r.status), r.content_type, std::move(r.body));
      res.set(http::field::cache_control, "max-age=300");
      respond(std::move(res));
    }));
    return;
  }
  if (path == "/api/trend" || path == "/api/reports" || path.rfind("/api/", 0) == 0) {
    uint64_t screen = 0;
    if (auto s = QueryValue(target, "screen")) {
      try {
        screen = std::stoull(*s);
      } catch (const std::exception&) {
        return respond(Text(req, http::status::bad_request, "screen must be a number"));
      }
      auto it = screens.find(screen);
      // A screen of another browser session stays hidden.
      if (it == screens.end() || it->second.token != TokenOf(req)) screen = 0;
    }
    inbox.Push(InboxItem::Work([this, req = std::move(req), target, screen, respond]() {
      Reply r = callbacks.api(target, screen);
      respond(Make(req, static_cast<http::status>(r.status), r.content_type, std::move(r.body)));
    }));
    return;
  }
  respond(Text(req, http::status::not_found, "not found"));
}

void WebServer::Impl::Login(Request req, const std::string& peer, Respond respond) {
  auto fields = FormFields(req.body());
  std::string user, password;
  uint64_t screen = 0;
  if (fields)
    for (auto& [key, value] : *fields) {
      if (key == "user") user = value;
      if (key == "password") password = std::move(value);
      if (key == "screen") {
        try {
          screen = std::stoull(value);
        } catch (const std::exception&) {
        }
      }
    }
  bool json = WantsJson(req);
  if (!fields || user.empty() || password.empty()) {
    return respond(json ? Make(req, http::status::bad_request, "application/json",
                               R"({"ok":false,"error":"user and password are needed"})")
                        : Make(req, http::status::bad_request, "text/html; charset=utf-8",
                               LoginPage("User and password are needed.")));
  }
  if (logins_running >= 4)
    return respond(Text(req, http::status::service_unavailable, "too many logins at once; try again"));
  // Failed logins from one address wait longer and longer: 1 s, 2 s, 4 s ... at most 30 s.
  auto& f = failures[peer];
  if (Clock::now() - f.last > std::chrono::minutes(15)) f.count = 0;
  auto delay = f.count == 0 ? std::chrono::milliseconds(0)
                            : std::chrono::milliseconds(std::min(30000, 1000 << std::min(f.count - 1, 5)));
  std::string old_token = TokenOf(req);
  ++logins_running;
  std::string users_file = options.users_file;
  net::post(login_pool, [this, req = std::move(req), peer, user, password = std::move(password), delay, json,
                         screen, old_token, users_file, respond]() mutable {
    std::optional<User> found;
    std::string problem;
    bool known = false;
    try {
      UsersFile users(users_file);
      for (const User& u : users.Load()) known = known || u.name == user;
      found = users.Verify(user, password);
    } catch (const UsersError& e) {
      problem = e.what();
    }
    sodium_memzero(password.data(), password.size());
    // The answer waits on a timer of the network thread, so that a stop never waits for it.
    auto timer = std::make_shared<net::steady_timer>(ioc, delay);
    timer->async_wait([this, timer, req = std::move(req), peer, user, found, problem, known, json, screen,
                       old_token, respond](beast::error_code) mutable {
      net::post(ioc, [this, req = std::move(req), peer, user, found, problem, known, json, screen, old_token,
                      respond]() {
        --logins_running;
        if (!found) {
          auto& f = failures[peer];
          ++f.count;
          f.last = Clock::now();
          if (!problem.empty()) std::cerr << "tolvaric-runtime: users file: " << problem << "\n";
          // A name that is no user may be a password typed into the wrong field: it is not logged.
          if (known)
            std::cerr << "tolvaric-runtime: failed login for user '" << user << "' from " << peer << "\n";
          else
            std::cerr << "tolvaric-runtime: failed login for an unknown user name from " << peer << "\n";
          if (callbacks.login_refused)
            callbacks.login_refused(screen, known ? user : std::string("(unknown user)"));
          return respond(json ? Make(req, http::status::unauthorized, "application/json",
                                     R"({"ok":false,"error":"user or password wrong"})")
                              : Make(req, http::status::unauthorized, "text/html; charset=utf-8",
                                     LoginPage("User or password wrong.")));
        }
        failures.erase(peer);
        if (!old_token.empty()) sessions.erase(old_token);  // a new token at each login
        std::string token = NewSession(found->name, found->level);
        for (auto& [id, entry] : screens)
          if (!old_token.empty() && entry.token == old_token) entry.token = token;
        auto it = screens.find(screen);
        if (it != screens.end() && it->second.token == token)
          callbacks.visitor_changed(screen, Visitor{found->name, found->level});
        else if (it != screens.end() && old_token.empty() && it->second.token.empty()) {
          it->second.token = token;
          callbacks.visitor_changed(screen, Visitor{found->name, found->level});
        }
        std::cerr << "tolvaric-runtime: user '" << found->name << "' logged in from " << peer << "\n";
        Response res = json ? Make(req, http::status::ok, "application/json",
                                   "{\"ok\":true,\"user\":\"" + found->name +
                                       "\",\"level\":" + std::to_string(found->level) + "}")
                            : Redirect(req, "/");
        res.set(http::field::set_cookie, CookieHeader(token, false));
        respond(std::move(res));
      });
    });
  });
}

void WebServer::Impl::Logout(Request req, Respond respond) {
  std::string token = TokenOf(req);
  uint64_t screen = 0;
  if (auto fields = FormFields(req.body()))
    for (auto& [key, value] : *fields)
      if (key == "screen") {
        try {
          screen = std::stoull(value);
        } catch (const std::exception&) {
        }
      }
  if (!token.empty()) {
    sessions.erase(token);
    for (auto& [id, entry] : screens)
      if (entry.token == token) {
        entry.token.clear();
        if (id == screen) {
          if (options.login_required) {
            if (auto s = entry.socket.lock()) s->Shut();
          } else {
            callbacks.visitor_changed(screen, Visitor{"", options.default_level});
          }
        }
      }
  }
  Response res =
      WantsJson(req) ? Make(req, http::status::ok, "application/json", R"({"ok":true})") : Redirect(req, "/");
  res.set(http::field::set_cookie, CookieHeader("", true));
  respond(std::move(res));
}

// --- The server ------------------------------------------------------------------------------------

WebServer::WebServer(ServerOptions options, Inbox& inbox, ServerCallbacks callbacks)
    : impl_(std::make_unique<Impl>(std::move(options), inbox, std::move(callbacks))) {
  if (sodium_init() < 0) throw std::runtime_error("the random number source cannot be initialised");
  Impl& s = *impl_;
  s.tls_on = !s.options.certificate.empty() || !s.options.private_key.empty();
  if (s.tls_on) {
    boost::system::error_code ec;
    s.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    s.tls.use_certificate_chain_file(s.options.certificate, ec);
    if (ec) throw std::runtime_error("TLS certificate '" + s.options.certificate + "': " + ec.message());
    s.tls.use_private_key_file(s.options.private_key, ssl::context::pem, ec);
    if (ec) throw std::runtime_error("TLS private key '" + s.options.private_key + "': " + ec.message());
  }
  boost::system::error_code ec;
  auto address =
      net::ip::make_address(s.options.address == "localhost" ? "127.0.0.1" : s.options.address, ec);
  if (ec) throw std::runtime_error("listen address '" + s.options.address + "' is no IP address");
  if (!address.is_loopback() && !s.tls_on)
    throw std::runtime_error(
        "listening on " + s.options.address +
        " (not loopback) needs TLS: set Certificate and PrivateKey in [Screen] of Runtime.ini");
  if (!address.is_loopback()) s.options.login_required = true;
  tcp::endpoint endpoint(address, s.options.port);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("cannot listen on " + s.options.address + ":" + std::to_string(s.options.port) +
                             ": " + ec.message());
  s.port = s.acceptor.local_endpoint().port();
}

WebServer::~WebServer() {
  Stop();
}

void WebServer::Start() {
  Impl& s = *impl_;
  s.Accept();
  s.thread = std::thread([&s] { s.ioc.run(); });
}

void WebServer::Stop() {
  Impl& s = *impl_;
  if (!s.thread.joinable()) return;
  net::post(s.ioc, [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    for (auto& [id, entry] : s.screens)
      if (auto socket = entry.socket.lock()) socket->Shut();
  });
  // Give the closing handshakes a moment, then stop whatever is left.
  auto until = Clock::now() + std::chrono::milliseconds(500);
  while (s.open_screens.load() > 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  s.ioc.stop();
  s.thread.join();
  s.login_pool.join();
}

std::string WebServer::BaseUrl() const {
  const Impl& s = *impl_;
  std::string host = s.options.address;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(s.tls_on ? "https://" : "http://") + host + ":" + std::to_string(s.port);
}

std::string WebServer::OneTimeLink() {
  Impl& s = *impl_;
  std::string token = RandomToken();
  std::lock_guard<std::mutex> lock(s.one_time_mutex);
  s.one_time[token] = Clock::now() + kOneTimeLifetime;
  return BaseUrl() + "/login?token=" + token;
}

void WebServer::UsersChanged(std::vector<User> users) {
  Impl& s = *impl_;
  net::post(s.ioc, [&s, users = std::move(users)] {
    for (auto it = s.sessions.begin(); it != s.sessions.end();) {
      Session& session = it->second;
      auto user =
          std::find_if(users.begin(), users.end(), [&](const User& u) { return u.name == session.user; });
      bool gone = user == users.end();
      if (session.user == kSetupUser || (!gone && user->level == session.level)) {
        ++it;
        continue;
      }
      if (!gone) session.level = user->level;
      for (auto& [id, entry] : s.screens) {
        if (entry.token != it->first) continue;
        if (!gone) {
          s.callbacks.visitor_changed(id, Visitor{session.user, session.level});
        } else if (s.options.login_required) {
          entry.token.clear();
          if (auto socket = entry.socket.lock()) socket->Shut();
        } else {
          entry.token.clear();
          s.callbacks.visitor_changed(id, Visitor{"", s.options.default_level});
        }
      }
      if (gone)
        std::cerr << "tolvaric-runtime: user '" << session.user << "' is no longer a user: logged out\n";
      it = gone ? s.sessions.erase(it) : std::next(it);
    }
  });
}

void WebServer::Send(uint64_t screen, std::string text) {
  Impl& s = *impl_;
  auto shared = std::make_shared<const std::string>(std::move(text));
  net::post(s.ioc, [&s, screen, shared] {
    auto it = s.screens.find(screen);
    if (it == s.screens.end()) return;
    if (auto socket = it->second.socket.lock()) socket->Queue(shared);
  });
}

void WebServer::Close(uint64_t screen) {
  Impl& s = *impl_;
  net::post(s.ioc, [&s, screen] {
    auto it = s.screens.find(screen);
    if (it == s.screens.end()) return;
    if (auto socket = it->second.socket.lock()) socket->Shut();
  });
}

size_t WebServer::OpenScreens() const {
  return impl_->open_screens.load();
}

}  // namespace tolvaric::runtime::web
