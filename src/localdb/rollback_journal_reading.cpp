/*
 * Reads SQLite rollback journals as raw bytes, to tell whether one would roll pages back and to
 * write and find a mark placed after its first header. One function walks the segment headers, the
 * other reader looks only at the first bytes, and both take their numbers through the same
 * big-endian and size checks. The mark functions share one fixed layout, so writing and reading
 * must change together.
 */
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
constexpr std::uint32_t pages_to_the_end = 0xffffffff;
// Segments looked at before the journal counts as carrying content.
constexpr int segments_looked_at = 64;

// The caller must make sure that four bytes follow the offset, as nothing is checked here.
std::uint32_t journal_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

// Clearing the lowest set bit leaves zero for a power of two: 4096 & 4095 is 0. Zero would pass
// that test too, and the lower bound keeps it out.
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
  std::vector<std::uint8_t> block(journal_header_size);
  std::uint64_t at = 0;
  // At the start of each pass the file position equals at.
  for (int segment = 0; segment < segments_looked_at; ++segment) {
    auto got = platform::read_full(file->get(), std::span(block).first(journal_header_size));
    if (!got) return std::unexpected(got.error());
    if (*got < journal_header_size) return false;
    const std::span<const std::uint8_t> header(block);
    if (!std::equal(journal_magic.begin(), journal_magic.end(), header.begin())) return false;
    const std::uint32_t pages = journal_be32(header, 8);
    const std::uint32_t sector = journal_be32(header, 20);
    const std::uint32_t page_size = journal_be32(header, 24);
    if (!power_of_two_within(sector, 32, 65536) || !power_of_two_within(page_size, 512, 65536)) return true;
    // A record: the page's number, the page and its checksum.
    const std::uint64_t record = std::uint64_t{page_size} + 8;
    // The count is open, so the file must be long enough for one whole record. With a sector of
    // 512 and pages of 4096, the first segment needs 512 + 4104 = 4616 bytes.
    if (pages == pages_to_the_end) return size >= at + sector + record;
    if (pages != 0) return true;
    // No page in this segment: the next header starts at the next sector.
    at += sector;
    // Resizing may move the block, so the header span must not be used after this. A sector is at
    // least 32 bytes, which leaves room for the next header and keeps the subtraction below from
    // wrapping.
    block.resize(sector);
    auto skipped = platform::read_full(file->get(), std::span(block).first(sector - journal_header_size));
    if (!skipped) return std::unexpected(skipped.error());
    if (*skipped < sector - journal_header_size) return false;
  }
  // The limit was reached without an answer, so the journal counts as carrying content.
  return true;
}

bool journal_first_block(std::span<const std::uint8_t> block) {
  if (block.size() < journal_mark_end) return false;
  const bool magic = std::equal(journal_magic.begin(), journal_magic.end(), block.begin());
  // The magic and count may still be zero while the sizes are already set. A fully zeroed header
  // passes here and fails on its sizes.
  const bool unsynced = std::all_of(block.begin(), block.begin() + 12, [](std::uint8_t b) { return b == 0; });
  if (!magic && !unsynced) return false;
  // The block is the smaller of the page and the sector.
  const std::uint32_t sector = journal_be32(block, 20);
  const std::uint32_t page_size = journal_be32(block, 24);
  if (!power_of_two_within(sector, 32, 65536) || !power_of_two_within(page_size, 512, 65536)) return false;
  // With a sector of 512 and pages of 4096 the block must be 512 bytes.
  if (block.size() != std::min(sector, page_size)) return false;
  // A block that already carries a mark fails here.
  return std::all_of(block.begin() + journal_header_size, block.begin() + journal_mark_end,
                     [](std::uint8_t b) { return b == 0; });
}

// The tag takes bytes 28 to 35, the token 36 to 51 and the counter 52 to 55. The block must hold
// at least 56 bytes, which is not checked here.
void journal_mark_put(std::span<std::uint8_t> block, const JournalMark& mark) {
  std::copy(journal_mark_tag.begin(), journal_mark_tag.end(), block.begin() + journal_header_size);
  std::copy(mark.token.begin(), mark.token.end(), block.begin() + journal_header_size + journal_mark_tag.size());
  for (std::size_t i = 0; i < 4; ++i)
    block[journal_mark_end - 4 + i] = static_cast<std::uint8_t>(mark.change_counter >> (24 - 8 * i));
}

std::optional<JournalMark> journal_mark_of(std::span<const std::uint8_t> first_bytes) {
  if (first_bytes.size() < journal_mark_end) return std::nullopt;
  const auto tag = first_bytes.subspan(journal_header_size, journal_mark_tag.size());
  if (!std::equal(tag.begin(), tag.end(), journal_mark_tag.begin())) return std::nullopt;
  JournalMark mark;
  const auto token = first_bytes.subspan(journal_header_size + journal_mark_tag.size(), mark.token.size());
  std::copy(token.begin(), token.end(), mark.token.begin());
  mark.change_counter = journal_be32(first_bytes, journal_mark_end - 4);
  return mark;
}

Result<RollbackJournalReading> rollback_journal_read(const fs::path& journal) {
  RollbackJournalReading reading;
  auto file = platform::open_for_reading(journal);
  if (!file) {
    // Asked only after the open failed, to tell a missing journal from one that cannot be read.
    auto status = platform::file_status(journal);
    if (status && !*status) return reading;
    return std::unexpected(file.error());
  }
  std::array<std::uint8_t, journal_mark_end> first{};
  auto got = platform::read_full(file->get(), first);
  if (!got) return std::unexpected(got.error());
  // Limited to the bytes really read, so a file that ends before byte 56 yields no mark.
  const std::span<const std::uint8_t> bytes = std::span(first).first(*got);
  if (bytes.size() < journal_header_size || !std::equal(journal_magic.begin(), journal_magic.end(), bytes.begin()))
    return reading;
  reading.header = true;
  const std::uint32_t sector = journal_be32(bytes, 20);
  const std::uint32_t page_size = journal_be32(bytes, 24);
  if (power_of_two_within(sector, 32, 65536) && power_of_two_within(page_size, 512, 65536))
    reading.page_size = page_size;
  reading.mark = journal_mark_of(bytes);
  return reading;
}

}  // namespace vontrel::localdb
