#pragma once
// The byte layout of the front-end asset bundle, shared by the build tool
// that writes it and the shell that reads it. All numbers little-endian:
//   "VNTRLBN1"
//   u32 entry count
//   per entry: u32 key length, key bytes (URL path, "/index.html"),
//              u64 original size, u64 compressed size
//   the entries' Brotli streams, one after the other in entry order
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vontrel::shell::bundle_format {

inline constexpr std::string_view magic = "VNTRLBN1";

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct PackedEntry {
  std::string key;
  std::uint64_t original_size = 0;
  std::vector<std::uint8_t> brotli;
};

inline std::vector<std::uint8_t> write(const std::vector<PackedEntry>& entries) {
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  put_u32(out, static_cast<std::uint32_t>(entries.size()));
  for (const PackedEntry& e : entries) {
    put_u32(out, static_cast<std::uint32_t>(e.key.size()));
    out.insert(out.end(), e.key.begin(), e.key.end());
    put_u64(out, e.original_size);
    put_u64(out, e.brotli.size());
  }
  for (const PackedEntry& e : entries) out.insert(out.end(), e.brotli.begin(), e.brotli.end());
  return out;
}

}  // namespace vontrel::shell::bundle_format
