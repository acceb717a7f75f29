#include "platform/core/whole_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include "platform/core/files.hpp"

namespace vontrel::platform {

namespace {

template <typename Bytes>
Result<Bytes> read_into(const std::filesystem::path& path, std::size_t limit, bool plain = false) {
  auto file = plain ? open_plain_file(path, PlainAccess::read) : open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  Bytes bytes;
  // Room for the whole file at once: grown by doubling, a large file's
  // bytes would stand twice at the last step.
  std::error_code size_error;
  if (const auto size = std::filesystem::file_size(path, size_error); !size_error)
    bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)));
  std::array<std::uint8_t, 16 * 1024> block{};
  for (;;) {
    // One byte past the limit tells a larger file apart.
    const std::size_t room = std::min(block.size() - 1, limit - bytes.size()) + 1;
    auto got = read_some(file->get(), std::span(block).first(room), true);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return bytes;
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got));
    if (bytes.size() > limit) return fail(fmt::format("{} is larger than {} bytes", path.string(), limit));
  }
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
  return read_into<std::string>(path, limit);
}

Result<std::string> read_whole_plain_file(const std::filesystem::path& path, std::size_t limit) {
  return read_into<std::string>(path, limit, true);
}

Result<std::vector<std::uint8_t>> read_whole_file_bytes(const std::filesystem::path& path, std::size_t limit) {
  return read_into<std::vector<std::uint8_t>>(path, limit);
}

Result<shared::Sha256Digest> file_sha256(int fd) {
  return shared::sha256_of_reads([fd](std::span<std::uint8_t> block) { return read_some(fd, block, true); });
}

}  // namespace vontrel::platform
