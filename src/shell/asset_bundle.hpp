#pragma once
// The front-end asset bundle: every file of the front end, keyed by its URL
// path and stored as one Brotli stream, linked into the program and served to
// the web view from memory.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::shell {

class AssetBundle {
 public:
  // Reads the bundle's table; the bytes must outlive the bundle.
  static Result<AssetBundle> parse(std::span<const std::uint8_t> bytes);

  std::size_t size() const { return entries_.size(); }
  std::vector<std::string> keys() const;
  bool contains(std::string_view key) const;
  // The decompressed file, or an error for an unknown key or a damaged
  // stream.
  Result<std::vector<std::uint8_t>> read(std::string_view key) const;

 private:
  struct Entry {
    std::string key;
    std::uint64_t original_size = 0;
    std::span<const std::uint8_t> brotli;
  };
  const Entry* find(std::string_view key) const;
  std::vector<Entry> entries_;  // sorted by key
};

}  // namespace vontrel::shell
