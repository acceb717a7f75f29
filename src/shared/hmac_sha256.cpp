#include "shared/hmac_sha256.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vontrel::shared {

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
  Sha256Digest out{};
  unsigned int size = 0;
  // An empty key still needs a pointer that is not null.
  static const unsigned char no_key = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&no_key) : static_cast<const void*>(key.data());
  HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &size);
  return out;
}

}  // namespace vontrel::shared
