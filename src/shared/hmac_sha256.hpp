#pragma once
// HMAC-SHA256 (OpenSSL's) of a message under a key, both taken as their
// bytes: the signatures of signed requests and of gateway calls.
#include <string_view>

#include "shared/sha256.hpp"

namespace vontrel::shared {

// A key longer than SHA-256's block (64 bytes) is hashed first, as HMAC
// asks; an empty key and an empty message are allowed.
Sha256Digest hmac_sha256(std::string_view key, std::string_view message);

}  // namespace vontrel::shared
