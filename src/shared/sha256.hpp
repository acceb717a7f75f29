#pragma once
// SHA-256 (OpenSSL's), of text held whole or given a part at a time, and as
// the 64 lower-case hexadecimal digits that checksums, signed requests and
// folder names carry.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::shared {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A digest over parts added one after another, for data never held whole.
// Running out of memory for the hash state throws std::bad_alloc.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::span<const std::uint8_t> part);
  void add(std::string_view part);
  // The digest of every part added; the object takes no further parts.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Hashes what `read` gives, block after block, until it gives 0 bytes (its
// end) or an error, which is passed on. `read` fills a span and answers
// Result<std::size_t>, as a file or a ZIP entry reads.
template <class Read>
Result<Sha256Digest> sha256_of_reads(Read&& read, std::size_t block_size = 64 * 1024) {
  Sha256 hash;
  std::vector<std::uint8_t> block(block_size);
  for (;;) {
    auto got = read(std::span(block));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return hash.finish();
    hash.add(std::span<const std::uint8_t>(block.data(), *got));
  }
}

}  // namespace vontrel::shared
