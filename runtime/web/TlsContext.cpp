// The TLS context of the listener (OpenSSL through Asio).
#include "runtime/web/ServerCore.h"

namespace tolvaric::runtime::web {

void ConfigureTls(ssl::context& tls, const ServerOptions& options) {
  boost::system::error_code ec;
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  tls.use_certificate_chain_file(options.certificate, ec);
  if (ec) throw std::runtime_error("TLS certificate '" + options.certificate + "': " + ec.message());
  tls.use_private_key_file(options.private_key, ssl::context::pem, ec);
  if (ec) throw std::runtime_error("TLS private key '" + options.private_key + "': " + ec.message());
}

}  // namespace tolvaric::runtime::web
