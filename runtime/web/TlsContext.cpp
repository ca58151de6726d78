// The TLS context of the listener (OpenSSL through Asio).
#include "runtime/web/ServerCore.h"

namespace tolvaric::runtime::web {

// TLS 1.2 and 1.3 only; in TLS 1.2 only key exchanges with forward secrecy (ECDHE) and AEAD ciphers
// (AES-GCM, ChaCha20-Poly1305), in the server's order; no compression, renegotiation or session tickets.
void ConfigureTls(ssl::context& tls, const ServerOptions& options) {
  boost::system::error_code ec;
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression);
  SSL_CTX* context = tls.native_handle();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  if (SSL_CTX_set_cipher_list(context,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1 ||
      SSL_CTX_set_ciphersuites(
          context, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256") != 1 ||
      SSL_CTX_set1_groups_list(context, "X25519:prime256v1:secp384r1") != 1)
    throw std::runtime_error("the TLS library offers none of the ciphers the screens need");
  tls.use_certificate_chain_file(options.certificate, ec);
  if (ec) throw std::runtime_error("TLS certificate '" + options.certificate + "': " + ec.message());
  tls.use_private_key_file(options.private_key, ssl::context::pem, ec);
  if (ec) throw std::runtime_error("TLS private key '" + options.private_key + "': " + ec.message());
}

}  // namespace tolvaric::runtime::web
