// The server's TLS context: TLS 1.3 as both the lowest and the highest version, with the given
// certificate chain and private key (PEM files).
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "common/error.h"

namespace qv::signal_server {

[[nodiscard]] Result<std::unique_ptr<boost::asio::ssl::context>> MakeTlsContext(
    const std::string& cert_file, const std::string& key_file);

}  // namespace qv::signal_server
