#include "localdb/rollback_journal_reading.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/files.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::uint8_t, 8> journal_magic = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
// Magic, page count, nonce, the file's pages before the transaction,
// sector size and page size.
constexpr std::size_t journal_header_fields = 28;
constexpr std::uint32_t pages_to_the_end = 0xffffffff;
// Segments looked at before the journal counts as carrying content.
constexpr int segments_looked_at = 64;

std::uint32_t journal_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

bool power_of_two_within(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  return value >= low && value <= high && (value & (value - 1)) == 0;
}

}  // namespace

Result<bool> rollback_journal_carries_content(const fs::path& journal) {
  auto status = platform::file_status(journal);
  if (!status) return std::unexpected(status.error());
  if (!*status) return false;
  const std::uint64_t size = (*status)->size;
  auto file = platform::open_for_reading(journal);
  if (!file) return std::unexpected(file.error());
  std::vector<std::uint8_t> block(journal_header_fields);
  std::uint64_t at = 0;
  for (int segment = 0; segment < segments_looked_at; ++segment) {
    auto got = platform::read_full(file->get(), std::span(block).first(journal_header_fields));
    if (!got) return std::unexpected(got.error());
    if (*got < journal_header_fields) return false;
    const std::span<const std::uint8_t> header(block);
    if (!std::equal(journal_magic.begin(), journal_magic.end(), header.begin())) return false;
    const std::uint32_t pages = journal_be32(header, 8);
    const std::uint32_t sector = journal_be32(header, 20);
    const std::uint32_t page_size = journal_be32(header, 24);
    if (!power_of_two_within(sector, 32, 65536) || !power_of_two_within(page_size, 512, 65536)) return true;
    // A record: the page's number, the page and its checksum.
    const std::uint64_t record = std::uint64_t{page_size} + 8;
    if (pages == pages_to_the_end) return size >= at + sector + record;
    if (pages != 0) return true;
    // No page in this segment: the next header starts at the next sector.
    at += sector;
    block.resize(sector);
    auto skipped = platform::read_full(file->get(), std::span(block).first(sector - journal_header_fields));
    if (!skipped) return std::unexpected(skipped.error());
    if (*skipped < sector - journal_header_fields) return false;
  }
  return true;
}

}  // namespace vontrel::localdb
