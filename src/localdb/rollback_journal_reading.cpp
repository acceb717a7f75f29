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

namespace {

// SQLite's checksum of a record: the journal's nonce and every 200th byte
// of the page, from the end.
std::uint32_t record_checksum(std::uint32_t nonce, std::span<const std::uint8_t> page) {
  std::uint32_t sum = nonce;
  for (std::int64_t i = static_cast<std::int64_t>(page.size()) - 200; i > 0; i -= 200)
    sum += page[static_cast<std::size_t>(i)];
  return sum;
}

// Reads `bytes.size()` bytes at `at`; false when the journal ends first.
Result<bool> read_exactly_at(int fd, std::span<std::uint8_t> bytes, std::uint64_t at) {
  auto got = platform::read_full_at(fd, bytes, at);
  if (!got) return std::unexpected(got.error());
  return *got == bytes.size();
}

}  // namespace

Result<RollbackJournalReading> rollback_journal_read(const fs::path& journal) {
  RollbackJournalReading reading;
  auto status = platform::file_status(journal);
  if (!status) return std::unexpected(status.error());
  if (!*status) return reading;
  const std::uint64_t size = (*status)->size;
  auto file = platform::open_for_reading(journal);
  if (!file) return std::unexpected(file.error());
  std::array<std::uint8_t, journal_header_fields> header{};
  auto first = read_exactly_at(file->get(), header, 0);
  if (!first) return std::unexpected(first.error());
  if (!*first || !std::equal(journal_magic.begin(), journal_magic.end(), header.begin())) return reading;
  reading.header = true;
  // Later headers carry the first one's sizes: SQLite reads them once.
  const std::uint32_t sector = journal_be32(header, 20);
  const std::uint32_t page_size = journal_be32(header, 24);
  if (!power_of_two_within(sector, 32, 65536) || !power_of_two_within(page_size, 512, 65536)) return reading;
  reading.page_size = page_size;
  const std::uint64_t record = std::uint64_t{page_size} + 8;
  std::vector<std::uint8_t> page(page_size);
  std::array<std::uint8_t, 4> word{};
  std::uint64_t at = 0;
  for (int segment = 0; segment < segments_looked_at; ++segment) {
    if (segment > 0) {
      auto read = read_exactly_at(file->get(), header, at);
      if (!read) return std::unexpected(read.error());
      if (!*read || !std::equal(journal_magic.begin(), journal_magic.end(), header.begin())) return reading;
    }
    const std::uint32_t count = journal_be32(header, 8);
    const std::uint32_t nonce = journal_be32(header, 12);
    const std::uint64_t records_at = at + sector;
    // All ones: every whole record to the journal's end; a torn last one
    // is none.
    const std::uint64_t records = count == pages_to_the_end ? (size > records_at ? (size - records_at) / record : 0)
                                                            : count;
    for (std::uint64_t n = 0; n < records; ++n) {
      const std::uint64_t offset = records_at + n * record;
      auto got = read_exactly_at(file->get(), word, offset);
      if (!got) return std::unexpected(got.error());
      if (!*got) return reading;
      const std::uint32_t number = journal_be32(word, 0);
      // SQLite stops at a record of page 0.
      if (number == 0) return reading;
      if (number != 1) continue;
      auto whole = read_exactly_at(file->get(), page, offset + 4);
      if (!whole) return std::unexpected(whole.error());
      auto sum = read_exactly_at(file->get(), word, offset + 4 + page_size);
      if (!sum) return std::unexpected(sum.error());
      // A torn record, or one whose checksum fails, ends what SQLite reads.
      if (!*whole || !*sum || journal_be32(word, 0) != record_checksum(nonce, page)) return reading;
      reading.first_page_counter = journal_be32(page, 24);
      return reading;
    }
    if (count == pages_to_the_end) return reading;
    // The next segment starts at the next sector past its records.
    const std::uint64_t end = records_at + records * record;
    at = (end + sector - 1) / sector * sector;
    if (at >= size) return reading;
  }
  return reading;
}

}  // namespace vontrel::localdb
