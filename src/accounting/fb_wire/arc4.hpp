#pragma once
// The ARC4 stream cipher of Firebird's wire encryption. One instance per
// direction, both keyed with the session key of the authentication.
#include <array>
#include <cstdint>
#include <span>

namespace vontrel::accounting::fb_wire {

class Arc4 {
 public:
  // Uses at most the key's first 256 bytes and keeps none of them; an empty
  // key gives no secrecy, so callers pass the session key.
  explicit Arc4(std::span<const std::uint8_t> key);
  // Encrypts or decrypts in place (the same operation).
  void apply(std::span<std::uint8_t> bytes);

 private:
  std::array<std::uint8_t, 256> state_{};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

}  // namespace vontrel::accounting::fb_wire
