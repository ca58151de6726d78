#pragma once
// The connection's byte stream, plain TCP or TLS over TCP as the server is configured: one type for both,
// so that Beast's HTTP and WebSocket operations, templates over the stream, are compiled once and not
// once for each kind. Only the two operations underneath (read some, write some) and the end of a
// WebSocket (its teardown) are compiled per kind, in AnyStream.cpp, behind a virtual call.
//
// Like the streams it holds it belongs to one thread at a time (the server's network thread).
// clang-format off
#include <utility>  // before Asio: its coroutine header uses std::exchange
// clang-format on
#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace tolvaric::runtime::web {

// A completion handler of any type behind one move-only type. It keeps the executor the handler is
// associated with, so the stream below completes it where the handler's own operation would have.
template <class Signature>
class AnyHandler;

template <class... Args>
class AnyHandler<void(Args...)> {
 public:
  using executor_type = boost::asio::any_io_executor;

  template <class Handler>
  AnyHandler(Handler&& handler, const executor_type& fallback)
      : executor_(boost::asio::get_associated_executor(handler, fallback)),
        call_(std::make_unique<Call<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

  executor_type get_executor() const noexcept { return executor_; }

  // Once: the handler is gone afterwards.
  void operator()(Args... args) {
    std::unique_ptr<CallBase> call = std::move(call_);
    call->Invoke(std::move(args)...);
  }

 private:
  struct CallBase {
    virtual ~CallBase() = default;
    virtual void Invoke(Args... args) = 0;
  };
  template <class Handler>
  struct Call final : CallBase {
    explicit Call(Handler&& h) : handler(std::move(h)) {}
    explicit Call(const Handler& h) : handler(h) {}
    void Invoke(Args... args) override { std::move(handler)(std::move(args)...); }
    Handler handler;
  };

  executor_type executor_;
  std::unique_ptr<CallBase> call_;
};

using IoHandler = AnyHandler<void(boost::beast::error_code, std::size_t)>;
using EndHandler = AnyHandler<void(boost::beast::error_code)>;

// At most this many buffers of a sequence are handed to one read or write: a "some" operation may
// transfer less than it was given, and the callers go on with the rest.
inline constexpr std::size_t kMaxBuffersAtOnce = 16;

template <class Buffer>
struct BufferList {
  std::array<Buffer, kMaxBuffersAtOnce> buffers;
  std::size_t count = 0;
  const Buffer* begin() const { return buffers.data(); }
  const Buffer* end() const { return buffers.data() + count; }

  template <class Sequence>
  static BufferList Of(const Sequence& sequence) {
    BufferList list;
    for (auto it = boost::asio::buffer_sequence_begin(sequence),
              end = boost::asio::buffer_sequence_end(sequence);
         it != end && list.count < kMaxBuffersAtOnce; ++it)
      list.buffers[list.count++] = Buffer(*it);
    return list;
  }
};
using ReadBuffers = BufferList<boost::asio::mutable_buffer>;
using WriteBuffers = BufferList<boost::asio::const_buffer>;

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

  explicit AnyStream(boost::beast::tcp_stream plain);
  explicit AnyStream(TlsStream tls);
  AnyStream(AnyStream&&) noexcept;
  AnyStream& operator=(AnyStream&&) noexcept;
  ~AnyStream();

  bool tls() const;
  executor_type get_executor() noexcept;

  // The TCP stream underneath: its timer, its socket.
  boost::beast::tcp_stream& tcp();
  void expires_after(std::chrono::steady_clock::duration d) { tcp().expires_after(d); }
  void expires_never() { tcp().expires_never(); }
  void close() { tcp().close(); }
  boost::asio::ip::tcp::socket& socket() { return tcp().socket(); }

  // The server's side of the TLS handshake; a plain stream has none and completes at once (posted).
  void AsyncServerHandshake(std::function<void(boost::beast::error_code)> done);

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return boost::asio::async_initiate<ReadHandler, void(boost::beast::error_code, std::size_t)>(
        [this](auto&& h, const MutableBufferSequence& b) {
          ReadSome(ReadBuffers::Of(b), IoHandler(std::move(h), get_executor()));
        },
        handler, buffers);
  }
  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return boost::asio::async_initiate<WriteHandler, void(boost::beast::error_code, std::size_t)>(
        [this](auto&& h, const ConstBufferSequence& b) {
          WriteSome(WriteBuffers::Of(b), IoHandler(std::move(h), get_executor()));
        },
        handler, buffers);
  }

  // The end of a WebSocket connection over this stream (Beast finds these by argument-dependent lookup).
  friend void teardown(boost::beast::role_type role, AnyStream& stream, boost::beast::error_code& ec) {
    stream.Teardown(role, ec);
  }
  template <class TeardownHandler>
  friend void async_teardown(boost::beast::role_type role, AnyStream& stream, TeardownHandler&& handler) {
    stream.AsyncTeardown(role, EndHandler(std::forward<TeardownHandler>(handler), stream.get_executor()));
  }

  // Closes the socket at once (Beast's WebSocket timeouts).
  friend void beast_close_socket(AnyStream& stream) {
    boost::beast::error_code ignored;
    stream.socket().close(ignored);
  }

  struct Kind;  // the plain or the TLS stream (AnyStream.cpp)

 private:
  void ReadSome(const ReadBuffers& buffers, IoHandler handler);
  void WriteSome(const WriteBuffers& buffers, IoHandler handler);
  void Teardown(boost::beast::role_type role, boost::beast::error_code& ec);
  void AsyncTeardown(boost::beast::role_type role, EndHandler handler);

  std::unique_ptr<Kind> kind_;
};

}  // namespace tolvaric::runtime::web
