// One HTTP connection (plain or TLS): requests read within their limits, answered in order, and the
// handshake of a screen handed on to its WebSocket connection.
#include "runtime/web/ServerCore.h"

namespace tolvaric::runtime::web {

namespace {

// Each handshake, read and write in flight holds a shared_ptr to the session, and `pending_` holds
// it while an answer is being prepared. Control goes from Read to Got, Handle and Send and back to
// Read, so one request is answered before the next is read. A successful Upgrade leaves this cycle
// by giving the stream away.
class HttpSession : public HttpConnection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(WebServer::Impl& server, uint64_t id, AnyStream stream, std::string peer)
      : server_(server), id_(id), stream_(std::move(stream)), peer_(std::move(peer)) {}
  // Cleaning both tables here, by id, means that no path that ends the connection has to do it
  // itself.
  ~HttpSession() {
    server_.connection_table.Remove(id_);
    server_.connections.erase(id_);
  }

  // Only while it waits for a request: the read in flight ends, and with it the connection.
  void Drop() override { beast::get_lowest_layer(stream_).close(); }

  void Start() {
    if (stream_.tls()) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
      stream_.AsyncServerHandshake([self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->Read();
      });
    } else {
      Read();
    }
  }

 private:
  void Read() {
    // A Beast parser takes one message, so each request gets a new one. `buffer_` stays, since it
    // may already hold the first bytes of the next request.
    parser_.emplace();
    parser_->header_limit(8192);
    parser_->body_limit(4096);
    // The 30 seconds include the wait for the first byte, so a kept-alive connection that stays
    // silent ends too.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    server_.connection_table.SetWaiting(id_, true);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->Got(ec); });
  }
  void Got(beast::error_code ec) {
    server_.connection_table.SetWaiting(id_, false);
    if (ec == http::error::end_of_stream) return Finish();
    if (ec) {
      if (ec == http::error::body_limit || ec == http::error::header_limit) {
        // No whole request was read, so an empty HTTP/1.1 one serves to build the answer.
        // Keep-alive is off because the unread rest of the oversized request would otherwise be
        // parsed as the next one.
        Request dummy;
        dummy.version(11);
        dummy.keep_alive(false);
        // May still be set from the request before.
        head_ = false;
        Send(ec == http::error::header_limit
                 ? server_.Text(dummy, http::status::request_header_fields_too_large,
                                "request headers too large")
                 : server_.Text(dummy, http::status::payload_too_large, "request too large"));
      }
      return;
    }
    Request req = parser_->release();
    // Noted now, because `req` is moved away below and Send needs it.
    head_ = req.method() == http::verb::head;
    if (websocket::is_upgrade(req)) return Upgrade(std::move(req));
    std::weak_ptr<HttpSession> weak = this->shared_from_this();
    net::io_context& ioc = server_.ioc;
    server_.Handle(std::move(req), peer_, [weak, &ioc](Response res) {
      // Answers may come from other threads: they are written on the network thread.
      net::post(ioc, [weak, res = std::move(res)]() mutable {
        if (auto self = weak.lock()) self->Send(std::move(res));
      });
    });
    // Set after Handle even if that answered at once: Send is posted and runs later. Were it
    // called inside Handle, its reset would come before this line and the session would keep
    // itself alive.
    pending_ = this->shared_from_this();  // kept alive until the answer is written
  }
  void Upgrade(Request req) {
    // Holds `req` by reference, so it can be used only until `req` is moved into OpenScreen.
    auto refuse = [&](http::status status, const std::string& why) { Send(server_.Text(req, status, why)); };
    std::string_view path = Sv(req.target());
    // Only "/ws" passes, with or without a query. "/ws/" has an empty last segment, so
    // PathSegments gives nullopt, which becomes an empty list and does not match.
    if (PathSegments(path, "/").value_or(std::vector<std::string>{}) != std::vector<std::string>{"ws"})
      return refuse(http::status::not_found, "no WebSocket here");
    if (!server_.HostAllowed(req)) return refuse(http::status::forbidden, "host not served");
    if (!OriginAllowed(Sv(req[http::field::origin]), Sv(req[http::field::host]), server_.tls_on))
      return refuse(http::status::forbidden, "origin refused");
    const Session* session = server_.SessionOf(req);
    if (server_.options.login_required && !session)
      return refuse(http::status::unauthorized, "login required");
    // Compared before counting: with a maximum of 4, the fourth screen still sees 3 and opens, the
    // fifth sees 4 and is refused.
    if (server_.open_screens.load() >= static_cast<size_t>(server_.options.max_screens))
      return refuse(http::status::service_unavailable,
                    "too many screens open (" + std::to_string(server_.options.max_screens) + ")");
    ++server_.open_screens;
    uint64_t id = ++server_.next_screen;
    Visitor visitor =
        session ? Visitor{session->user, session->level} : Visitor{"", server_.options.default_level};
    visitor.keyed_frame = QueryValue(path, "frame") == std::optional<std::string>("keyed");
    // Filled before `req` is moved on; the API routes find the screen in this map and check its
    // caller.
    auto& entry = server_.screens[id];
    entry.token = server_.TokenOf(req);
    entry.browser = server_.BrowserOf(req);
    OpenScreen(server_, std::move(stream_), std::move(req), id, std::move(visitor));
  }
  void Send(Response res) {
    // Does not end the session here: the caller still holds a reference, and the write below takes
    // its own.
    pending_.reset();
    if (head_) {
      // The answer to HEAD is that of GET without its body: the length stays, the bytes do not go.
      auto length = res.body().size();
      res.body().clear();
      res.content_length(length);
    }
    // The write refers to the message until it completes, so the handler shares its ownership.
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
  uint64_t id_;
  AnyStream stream_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<HttpSession> pending_;
  bool head_ = false;  // the request being answered is a HEAD
};

}  // namespace

void ServeConnection(WebServer::Impl& server, uint64_t id, tcp::socket socket, std::string peer) {
  AnyStream stream = server.tls_on ? AnyStream(TlsStream(beast::tcp_stream(std::move(socket)), server.tls))
                                   : AnyStream(beast::tcp_stream(std::move(socket)));
  auto session = std::make_shared<HttpSession>(server, id, std::move(stream), std::move(peer));
  session->Start();
  server.connections[id] = session;
}

}  // namespace tolvaric::runtime::web
