#include "runtime/web/AnyStream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/web/TestCertificate.h"

namespace tolvaric::runtime::web {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;

// Two connected AnyStreams over loopback, the plain or the TLS kind (the parameter), each end as the
// server makes it: the server's end accepted, the client's connected (and both through the TLS handshake).
class AnyStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvaric-anystream-XXXXXX";
    folder_ = mkdtemp(pattern);
    if (Tls()) {
      WriteTestCertificate(folder_);
      server_tls_.use_certificate_chain_file((folder_ / "cert.pem").string());
      server_tls_.use_private_key_file((folder_ / "key.pem").string(), net::ssl::context::pem);
      client_tls_.set_verify_mode(net::ssl::verify_none);  // the certificate is not the point here
    }
    tcp::acceptor acceptor(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    tcp::socket accepted(ioc_);
    acceptor.async_accept(accepted, [&](beast::error_code ec) { ASSERT_FALSE(ec) << ec.message(); });
    beast::tcp_stream connecting(ioc_);
    connecting.async_connect(acceptor.local_endpoint(),
                             [&](beast::error_code ec) { ASSERT_FALSE(ec) << ec.message(); });
    Run();
    if (!Tls()) {
      server_.emplace(beast::tcp_stream(std::move(accepted)));
      client_.emplace(std::move(connecting));
      return;
    }
    server_.emplace(AnyStream::TlsStream(beast::tcp_stream(std::move(accepted)), server_tls_));
    AnyStream::TlsStream client(std::move(connecting), client_tls_);
    bool server_done = false, client_done = false;
    server_->AsyncServerHandshake([&](beast::error_code ec) {
      EXPECT_FALSE(ec) << ec.message();
      server_done = true;
    });
    client.async_handshake(net::ssl::stream_base::client, [&](beast::error_code ec) {
      EXPECT_FALSE(ec) << ec.message();
      client_done = true;
    });
    Run();
    ASSERT_TRUE(server_done && client_done);
    client_.emplace(std::move(client));
  }
  void TearDown() override { fs::remove_all(folder_); }

  static bool Tls() { return GetParam(); }
  // Runs what was started until it is done (a generous bound against a hang).
  void Run() {
    ioc_.restart();
    ioc_.run_for(std::chrono::seconds(60));
    ASSERT_TRUE(ioc_.stopped()) << "still running after 60 s";
  }

  fs::path folder_;
  net::io_context ioc_;
  net::ssl::context server_tls_{net::ssl::context::tls_server};
  net::ssl::context client_tls_{net::ssl::context::tls_client};
  std::optional<AnyStream> server_, client_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, AnyStreamTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tls" : "Plain";
                         });

TEST_P(AnyStreamTest, ReportsItsKindAndTheSocketUnderIt) {
  EXPECT_EQ(server_->tls(), Tls());
  EXPECT_TRUE(server_->socket().is_open());
  EXPECT_EQ(server_->socket().remote_endpoint().port(), client_->socket().local_endpoint().port());
}

// Sequences longer than one operation takes (and made of uneven pieces) arrive whole and in order: each
// side hands the stream part of them at a time and goes on with the rest.
TEST_P(AnyStreamTest, ManyBuffersAreWrittenAndReadWholeAndInOrder) {
  std::vector<std::string> pieces;
  std::vector<net::const_buffer> out;
  std::string sent;
  for (size_t i = 0; i < 3 * kMaxBuffersAtOnce + 5; ++i) {
    pieces.push_back(std::string(1 + i * 37 % 101, static_cast<char>('a' + i % 26)));
    sent += pieces.back();
  }
  for (const std::string& p : pieces) out.push_back(net::buffer(p));
  std::string received(sent.size(), '\0');
  std::vector<net::mutable_buffer> in;
  for (size_t at = 0, i = 0; at < received.size(); ++i) {
    size_t n = std::min<size_t>(received.size() - at, 1 + i % 13);
    in.push_back(net::buffer(received.data() + at, n));
    at += n;
  }
  ASSERT_GT(in.size(), kMaxBuffersAtOnce);
  size_t written = 0, read = 0;
  net::async_write(*server_, out, [&](beast::error_code ec, size_t n) {
    EXPECT_FALSE(ec) << ec.message();
    written = n;
  });
  net::async_read(*client_, in, [&](beast::error_code ec, size_t n) {
    EXPECT_FALSE(ec) << ec.message();
    read = n;
  });
  Run();
  EXPECT_EQ(written, sent.size());
  EXPECT_EQ(read, sent.size());
  EXPECT_EQ(received, sent);
}

// A completion bound to a strand runs on that strand, not merely on the stream's executor.
TEST_P(AnyStreamTest, CompletionsRunWhereTheirHandlerIsBound) {
  auto strand = net::make_strand(ioc_);
  char byte = 0;
  std::optional<bool> read_on_strand, written_on_strand;
  client_->async_read_some(net::buffer(&byte, 1),
                           net::bind_executor(strand, [&](beast::error_code ec, size_t) {
                             EXPECT_FALSE(ec) << ec.message();
                             read_on_strand = strand.running_in_this_thread();
                           }));
  server_->async_write_some(net::buffer("x", 1),
                            net::bind_executor(strand, [&](beast::error_code ec, size_t) {
                              EXPECT_FALSE(ec) << ec.message();
                              written_on_strand = strand.running_in_this_thread();
                            }));
  Run();
  EXPECT_EQ(read_on_strand, std::optional<bool>(true));
  EXPECT_EQ(written_on_strand, std::optional<bool>(true));
  EXPECT_EQ(byte, 'x');
}

// A WebSocket over the stream: a message each way, then the server's close, answered by the client, ends
// both (the teardown of each role).
TEST_P(AnyStreamTest, AWebSocketCarriesMessagesAndItsCloseEndsBothSides) {
  websocket::stream<AnyStream> server(std::move(*server_)), client(std::move(*client_));
  beast::flat_buffer server_in, client_in;
  std::string host = "127.0.0.1";
  std::optional<beast::error_code> client_end, server_close;
  std::string got_by_server, got_by_client;
  server.async_accept([&](beast::error_code ec) {
    ASSERT_FALSE(ec) << ec.message();
    server.async_read(server_in, [&](beast::error_code ec, size_t) {
      ASSERT_FALSE(ec) << ec.message();
      got_by_server = beast::buffers_to_string(server_in.data());
      server.async_write(net::buffer(std::string_view("world")), [&](beast::error_code ec, size_t) {
        ASSERT_FALSE(ec) << ec.message();
        server.async_close(websocket::close_code::going_away,
                           [&](beast::error_code ec) { server_close = ec; });
      });
    });
  });
  client.async_handshake(host, "/ws", [&](beast::error_code ec) {
    ASSERT_FALSE(ec) << ec.message();
    client.async_write(net::buffer(std::string_view("hello")), [&](beast::error_code ec, size_t) {
      ASSERT_FALSE(ec) << ec.message();
      client.async_read(client_in, [&](beast::error_code ec, size_t) {
        ASSERT_FALSE(ec) << ec.message();
        got_by_client = beast::buffers_to_string(client_in.data());
        client_in.consume(client_in.size());
        client.async_read(client_in, [&](beast::error_code ec, size_t) { client_end = ec; });
      });
    });
  });
  Run();
  EXPECT_EQ(got_by_server, "hello");
  EXPECT_EQ(got_by_client, "world");
  ASSERT_TRUE(server_close);
  EXPECT_FALSE(*server_close) << server_close->message();
  ASSERT_TRUE(client_end);
  EXPECT_EQ(*client_end, websocket::error::closed) << client_end->message();
  EXPECT_EQ(client.reason().code, websocket::close_code::going_away);
  // The plain teardown closes the socket; the TLS one ends the TLS session and leaves the socket to its
  // owner, as with Beast's own TLS stream.
  EXPECT_EQ(beast::get_lowest_layer(server).socket().is_open(), Tls());
}

// A peer gone without a word (no close frame, no TLS close) ends the read waiting for it with an error.
TEST_P(AnyStreamTest, APeerThatVanishesEndsTheWaitingReadWithAnError) {
  websocket::stream<AnyStream> server(std::move(*server_)), client(std::move(*client_));
  beast::flat_buffer server_in;
  std::optional<beast::error_code> server_read;
  server.async_accept([&](beast::error_code ec) {
    ASSERT_FALSE(ec) << ec.message();
    server.async_read(server_in, [&](beast::error_code ec, size_t) { server_read = ec; });
  });
  client.async_handshake("127.0.0.1", "/ws", [&](beast::error_code ec) {
    ASSERT_FALSE(ec) << ec.message();
    beast::get_lowest_layer(client).socket().close();
  });
  Run();
  ASSERT_TRUE(server_read) << "the read did not end";
  EXPECT_TRUE(*server_read);
}

// A WebSocket timeout closes the socket under the stream: a silent peer does not hold its connection.
TEST_P(AnyStreamTest, AWebSocketHandshakeTimeoutClosesTheSocket) {
  websocket::stream<AnyStream> server(std::move(*server_));
  websocket::stream_base::timeout t;
  t.handshake_timeout = std::chrono::milliseconds(200);
  t.idle_timeout = websocket::stream_base::none();
  server.set_option(t);
  std::optional<beast::error_code> accepted;
  server.async_accept([&](beast::error_code ec) { accepted = ec; });
  Run();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted, beast::error::timeout) << accepted->message();
  EXPECT_FALSE(beast::get_lowest_layer(server).socket().is_open());
}

}  // namespace
}  // namespace tolvaric::runtime::web
