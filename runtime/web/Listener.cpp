// The listener: the listen address bound, connections accepted within the limits of the connection table.
#include "runtime/web/ServerCore.h"

namespace tolvaric::runtime::web {

void WebServer::Impl::Listen() {
  boost::system::error_code ec;
  auto address = net::ip::make_address(options.address == "localhost" ? "127.0.0.1" : options.address, ec);
  if (ec) throw std::runtime_error("listen address '" + options.address + "' is no IP address");
  // Off loopback, TLS is a precondition and a login is forced on whatever the options say; both
  // are settled before the socket is opened.
  if (!address.is_loopback() && !tls_on)
    throw std::runtime_error(
        "listening on " + options.address +
        " (not loopback) needs TLS: set Certificate and PrivateKey in [Screen] of Runtime.ini");
  if (!address.is_loopback()) options.login_required = true;
  tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only while ec is clear, so the message below carries the first failure and not
  // that of a later call.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("cannot listen on " + options.address + ":" + std::to_string(options.port) +
                             ": " + ec.message());
  // Read back from the socket, since a configured port of 0 lets the system pick a free one.
  port = acceptor.local_endpoint().port();
}

void WebServer::Impl::Accept() {
  // Each accepted socket gets a strand of its own, so handlers run through its executor do not
  // overlap.
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // A failed accept is tried again while the acceptor is open; once it is closed, the chain
      // ends here.
      if (acceptor.is_open()) Accept();
      return;
    }
    beast::error_code ignored;
    // Answers go out at once, not after the client's acknowledgement of the previous piece.
    socket.set_option(tcp::no_delay(true), ignored);
    beast::error_code peer_ec;
    auto endpoint = socket.remote_endpoint(peer_ec);
    std::string peer = peer_ec ? "?" : endpoint.address().to_string();
    uint64_t id = ++next_connection;
    auto admission = connection_table.Admit(id, peer);
    // The connection that gives way is held weakly and may already have ended; its map entry is
    // erased either way.
    if (admission.gives_way) {
      auto it = connections.find(*admission.gives_way);
      if (it != connections.end()) {
        if (auto connection = it->second.lock()) connection->Drop();
        connections.erase(it);
      }
    }
    if (admission.admitted)
      ServeConnection(*this, id, std::move(socket), std::move(peer));
    else
      socket.close(ignored);
    Accept();
  });
}

}  // namespace tolvaric::runtime::web
