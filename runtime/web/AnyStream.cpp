// The two kinds of connection stream behind AnyStream: each operation compiled once per kind.
#include "runtime/web/AnyStream.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tolvaric::runtime::web {

namespace net = boost::asio;
namespace beast = boost::beast;

// A virtual function cannot be a template, so what crosses this boundary is already erased: buffer
// lists of a fixed type, and handlers that carry their executor. AnyStream owns its Kind through
// this base, hence the virtual destructor.
struct AnyStream::Kind {
  virtual ~Kind() = default;
  virtual bool tls() const = 0;
  // Refers into the stream held by the Kind, so it stays valid when the AnyStream is moved and
  // ends with the Kind.
  virtual beast::tcp_stream& tcp() = 0;
  virtual executor_type Executor() = 0;
  virtual void ReadSome(const ReadBuffers& buffers, IoHandler handler) = 0;
  virtual void WriteSome(const WriteBuffers& buffers, IoHandler handler) = 0;
  virtual void Handshake(std::function<void(beast::error_code)> done) = 0;
  virtual void Teardown(beast::role_type role, beast::error_code& ec) = 0;
  virtual void AsyncTeardown(beast::role_type role, EndHandler handler) = 0;
};

namespace {

struct PlainKind final : AnyStream::Kind {
  explicit PlainKind(beast::tcp_stream s) : stream(std::move(s)) {}
  bool tls() const override { return false; }
  beast::tcp_stream& tcp() override { return stream; }
  AnyStream::executor_type Executor() override { return stream.get_executor(); }
  // The list itself may be a temporary, since Asio copies a buffer sequence as it needs; the
  // memory it points to must last until the handler runs.
  void ReadSome(const ReadBuffers& buffers, IoHandler handler) override {
    stream.async_read_some(buffers, std::move(handler));
  }
  void WriteSome(const WriteBuffers& buffers, IoHandler handler) override {
    stream.async_write_some(buffers, std::move(handler));
  }
  void Handshake(std::function<void(beast::error_code)> done) override {
    // Posted, so that done never runs inside this call and callers see the same order as with TLS.
    // The empty error code means success.
    net::post(stream.get_executor(), [done = std::move(done)] { done({}); });
  }
  void Teardown(beast::role_type role, beast::error_code& ec) override {
    using beast::websocket::teardown;
    // Unqualified on purpose: argument-dependent lookup adds the overloads that belong to the
    // stream's own type to those the using declaration brings in.
    teardown(role, stream, ec);
  }
  void AsyncTeardown(beast::role_type role, EndHandler handler) override {
    using beast::websocket::async_teardown;
    async_teardown(role, stream, std::move(handler));
  }
  beast::tcp_stream stream;
};

struct TlsKind final : AnyStream::Kind {
  explicit TlsKind(AnyStream::TlsStream s) : stream(std::move(s)) {}
  bool tls() const override { return true; }
  // Steps past the TLS layer, so timers and close act on the TCP stream directly.
  beast::tcp_stream& tcp() override { return beast::get_lowest_layer(stream); }
  AnyStream::executor_type Executor() override { return stream.get_executor(); }
  void ReadSome(const ReadBuffers& buffers, IoHandler handler) override {
    stream.async_read_some(buffers, std::move(handler));
  }
  void WriteSome(const WriteBuffers& buffers, IoHandler handler) override {
    stream.async_write_some(buffers, std::move(handler));
  }
  void Handshake(std::function<void(beast::error_code)> done) override {
    // Must complete before data is read or written. The role is fixed, so the client's end has to
    // shake hands before it is wrapped in an AnyStream.
    stream.async_handshake(net::ssl::stream_base::server, std::move(done));
  }
  void Teardown(beast::role_type role, beast::error_code& ec) override {
    using beast::websocket::teardown;
    teardown(role, stream, ec);
  }
  void AsyncTeardown(beast::role_type role, EndHandler handler) override {
    using beast::websocket::async_teardown;
    async_teardown(role, stream, std::move(handler));
  }
  AnyStream::TlsStream stream;
};

}  // namespace

// The stream moves to the heap and stays at that address; moving the AnyStream later hands over
// only the pointer.
AnyStream::AnyStream(beast::tcp_stream plain) : kind_(std::make_unique<PlainKind>(std::move(plain))) {}
AnyStream::AnyStream(TlsStream tls) : kind_(std::make_unique<TlsKind>(std::move(tls))) {}
// The moves and the destructor are defaulted here, not in the header, because deleting a Kind
// needs its complete type.
AnyStream::AnyStream(AnyStream&&) noexcept = default;
AnyStream& AnyStream::operator=(AnyStream&&) noexcept = default;
AnyStream::~AnyStream() = default;

bool AnyStream::tls() const {
  // Like the other forwarding calls, this needs a stream that has not been moved from: a move
  // leaves kind_ null.
  return kind_->tls();
}
AnyStream::executor_type AnyStream::get_executor() noexcept {
  return kind_->Executor();
}
beast::tcp_stream& AnyStream::tcp() {
  return kind_->tcp();
}
void AnyStream::AsyncServerHandshake(std::function<void(beast::error_code)> done) {
  kind_->Handshake(std::move(done));
}
void AnyStream::ReadSome(const ReadBuffers& buffers, IoHandler handler) {
  kind_->ReadSome(buffers, std::move(handler));
}
void AnyStream::WriteSome(const WriteBuffers& buffers, IoHandler handler) {
  kind_->WriteSome(buffers, std::move(handler));
}
void AnyStream::Teardown(beast::role_type role, beast::error_code& ec) {
  kind_->Teardown(role, ec);
}
void AnyStream::AsyncTeardown(beast::role_type role, EndHandler handler) {
  kind_->AsyncTeardown(role, std::move(handler));
}

}  // namespace tolvaric::runtime::web
