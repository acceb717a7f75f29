#pragma once
// The client side of Firebird's "Srp" authentication plugin: SRP-6a over
// the server's 1024-bit group with SHA-1. The client sends its public key
// with the connect request, the server answers with the user's salt and
// its own public key, and the client proves it knows the password. Both
// sides end with the same session key, which then keys the wire cipher.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::accounting::fb_wire {

inline constexpr std::string_view srp_plugin_name = "Srp";

// The plugin data of the server's answer.
struct SrpServerData {
  std::string salt;        // as sent; it enters the hashes as these bytes
  std::string public_key;  // B, hexadecimal digits
};
// Layout: a 2-byte little-endian length and the salt, then a 2-byte length
// and the key. Lengths past the data are a malformed answer.
Result<SrpServerData> parse_srp_server_data(std::string_view data);

struct SrpProof {
  std::string proof_hex;                  // M, upper-case hexadecimal
  std::vector<std::uint8_t> session_key;  // K
};

class SrpClient {
 public:
  // A fresh private key from the system's random source.
  static Result<SrpClient> create();
  // A moved-from client takes no call but its destructor. The private key
  // lives only in memory and is cleared with the client.
  SrpClient(SrpClient&&) noexcept;
  SrpClient& operator=(SrpClient&&) noexcept;
  ~SrpClient();

  // A, upper-case hexadecimal.
  std::string public_key_hex() const;

  // Fails for a server key that is not hexadecimal or is 0 modulo N.
  Result<SrpProof> prove(std::string_view user, std::string_view password, const SrpServerData& server) const;

 private:
  struct Keys;
  explicit SrpClient(std::unique_ptr<Keys> keys);
  std::unique_ptr<Keys> keys_;
};

}  // namespace vontrel::accounting::fb_wire
