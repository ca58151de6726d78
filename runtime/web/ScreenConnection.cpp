// A screen's WebSocket connection: its messages to the user-interface thread (rate-limited), its send
// queue (bounded: a screen that falls behind is closed) and its end.
#include <deque>

#include "runtime/web/ServerCore.h"

namespace tolvaric::runtime::web {

namespace {

constexpr size_t kMaxQueuedMessages = 256;
constexpr size_t kMaxQueuedBytes = 4 << 20;
constexpr double kMessagesPerSecond = 40;
constexpr double kMessageBurst = 80;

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

class WsSession : public ScreenSocket, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(WebServer::Impl& server, AnyStream stream, uint64_t id, Visitor visitor)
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
      // The screen does not keep up: end it rather than let the queue grow. The message being written is
      // no longer in the queue; its write keeps it alive until it completes.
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
    std::shared_ptr<const std::string> text = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= text->size();
    ws_.text(true);
    ws_.async_write(net::buffer(*text), [self = this->shared_from_this(), text](
                                            beast::error_code ec, size_t) { self->Written(ec); });
  }
  void Written(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      Ended();
      return;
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
  websocket::stream<AnyStream> ws_;
  uint64_t id_;
  Visitor visitor_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;  // waiting to be written, after the one in flight
  size_t queued_bytes_ = 0;
  bool writing_ = false, closing_ = false, closed_ = false, opened_ = false;
  RateLimit rate_;
};

}  // namespace

void OpenScreen(WebServer::Impl& server, AnyStream stream, Request req, uint64_t id, Visitor visitor) {
  std::make_shared<WsSession>(server, std::move(stream), id, std::move(visitor))->Start(std::move(req));
}

}  // namespace tolvaric::runtime::web
