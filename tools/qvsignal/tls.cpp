/*
 * Builds the server's OpenSSL context step by step, returning at the first failure with an error
 * that names the cause or the file.
 */
#include "qvsignal/tls.h"

#include <openssl/ssl.h>

namespace qv::signal_server {

Result<std::unique_ptr<boost::asio::ssl::context>> MakeTlsContext(const std::string& cert_file,
                                                                  const std::string& key_file) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1) {
    return Fail("TLS 1.3 is not available");
  }
  boost::system::error_code ec;
  context->use_certificate_chain_file(cert_file, ec);
  if (ec) return Fail(Sprintf("certificate \"%s\": %s", cert_file.c_str(), ec.message().c_str()));
  // The certificate is already loaded, so OpenSSL checks the key against it here and a mismatched
  // pair fails at startup, not in a handshake.
  context->use_private_key_file(key_file, ssl::context::pem, ec);
  if (ec) return Fail(Sprintf("private key \"%s\": %s", key_file.c_str(), ec.message().c_str()));
  return context;
}

}  // namespace qv::signal_server
