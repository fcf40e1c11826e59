#include "common/turn_credential.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace qv {

std::string HmacSha1Base64(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  std::string encoded(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                      static_cast<int>(size));
  encoded.resize(static_cast<size_t>(std::max(written, 0)));
  return encoded;
}

TurnCredential RestCredential(std::string_view secret, std::string_view name,
                              std::chrono::system_clock::time_point expiry) {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count();
  std::string username = std::to_string(seconds) + ":" + std::string(name);
  std::string password = HmacSha1Base64(secret, username);
  return {std::move(username), std::move(password)};
}

}  // namespace qv
