// The listener: the listen address bound, connections accepted up to the server's limit.
#include "runtime/web/ServerCore.h"

namespace tolvaric::runtime::web {

void WebServer::Impl::Listen() {
  boost::system::error_code ec;
  auto address = net::ip::make_address(options.address == "localhost" ? "127.0.0.1" : options.address, ec);
  if (ec) throw std::runtime_error("listen address '" + options.address + "' is no IP address");
  if (!address.is_loopback() && !tls_on)
    throw std::runtime_error(
        "listening on " + options.address +
        " (not loopback) needs TLS: set Certificate and PrivateKey in [Screen] of Runtime.ini");
  if (!address.is_loopback()) options.login_required = true;
  tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("cannot listen on " + options.address + ":" + std::to_string(options.port) +
                             ": " + ec.message());
  port = acceptor.local_endpoint().port();
}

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
      ServeConnection(*this, std::move(socket), std::move(peer));
    }
    Accept();
  });
}

}  // namespace tolvaric::runtime::web
