/*
 * Reads a SQLite write-ahead log to find how many frames would be applied and whether committed
 * content lies beyond the point where reading stops. A 32-byte header is validated first; its page
 * size, salts and checksum then drive a sequential walk over the frames. The checksum is chained
 * from the header through each accepted frame, so frames can only be judged in file order. Two
 * entry points return the reading or a yes/no summary of it, and two others need only the header's
 * salts.
 */
#include "localdb/wal_log_reading.hpp"

#include <array>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "platform/core/files.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t wal_header_size = 32;
constexpr std::size_t wal_frame_header_size = 24;
constexpr std::uint32_t magic_little = 0x377f0682;
constexpr std::uint32_t magic_big = 0x377f0683;
constexpr std::uint32_t log_version = 3007000;

// The caller must guarantee four bytes from `at`, as nothing here checks bounds. Widening each
// byte before the shift keeps a high bit from landing in a signed int.
std::uint32_t wal_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

// The byte order chosen by the magic applies to checksum input only; header and frame fields,
// stored checksums included, are big-endian either way.
std::uint32_t wal_word(std::span<const std::uint8_t> bytes, std::size_t at, bool big) {
  if (big) return wal_be32(bytes, at);
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
         (std::uint32_t{bytes[at + 3]} << 24);
}

struct Checksum {
  std::uint32_t s0 = 0;
  std::uint32_t s1 = 0;
  bool operator==(const Checksum&) const = default;
};

// SQLite's log checksum over bytes (a multiple of 8), continuing `sum`.
Checksum wal_checksum_add(Checksum sum, std::span<const std::uint8_t> bytes, bool big) {
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    // Order matters: s1 takes in the s0 just updated. From zero, words 1, 2 give s0 = 1, s1 = 3;
    // words 3, 4 then give s0 = 7, s1 = 14. Sums wrap modulo 2^32.
    sum.s0 += wal_word(bytes, at, big) + sum.s1;
    sum.s1 += wal_word(bytes, at + 4, big) + sum.s0;
  }
  return sum;
}

struct Header {
  bool big = false;
  std::uint32_t page_size = 0;
  WalSalts salts;
  Checksum sum;
};

// Needs at least 32 bytes, which both callers ensure before calling.
std::optional<Header> wal_header_of(std::span<const std::uint8_t> bytes) {
  const std::uint32_t magic = wal_be32(bytes, 0);
  if (magic != magic_little && magic != magic_big) return std::nullopt;
  Header header;
  header.big = magic == magic_big;
  header.page_size = wal_be32(bytes, 8);
  // Zero passes this bit test too; the 512 lower bound below is what rejects it.
  const bool power_of_two = (header.page_size & (header.page_size - 1)) == 0;
  if (wal_be32(bytes, 4) != log_version || !power_of_two || header.page_size < 512 || header.page_size > 65536)
    return std::nullopt;
  // Covers the 24 bytes before the stored checksum, and the result also seeds the check of frame
  // 1.
  header.sum = wal_checksum_add({}, bytes.first(24), header.big);
  if (header.sum != Checksum{wal_be32(bytes, 24), wal_be32(bytes, 28)}) return std::nullopt;
  header.salts = {wal_be32(bytes, 16), wal_be32(bytes, 20)};
  return header;
}

// A short read is a success with a smaller count, so callers must compare it with the block size.
Result<std::size_t> wal_block_read(int fd, std::span<std::uint8_t> block) {
  auto got = platform::read_full(fd, block);
  if (!got) return std::unexpected(got.error());
  return *got;
}

// Walks the frames after a valid header; with `first_commit`, only up to
// the first frame SQLite would apply a transaction from.
Result<WalLogReading> wal_frames_read(int fd, const Header& header, bool first_commit = false) {
  WalLogReading reading;
  reading.salts = header.salts;
  std::vector<std::uint8_t> frame(wal_frame_header_size + header.page_size);
  Checksum sum = header.sum;
  std::uint64_t index = 0;
  std::optional<std::uint64_t> stopped_at;
  for (;;) {
    auto got = wal_block_read(fd, frame);
    if (!got) return std::unexpected(got.error());
    // A partial frame at the end of the file ends the walk without an error.
    if (*got < frame.size()) break;
    ++index;
    const std::span<const std::uint8_t> bytes(frame);
    const bool ours = WalSalts{wal_be32(bytes, 8), wal_be32(bytes, 12)} == header.salts;
    const bool commit = wal_be32(bytes, 4) != 0;
    if (!stopped_at) {
      // Skips frame header bytes 8 to 23, the salts and the stored checksum.
      const Checksum next = wal_checksum_add(wal_checksum_add(sum, bytes.first(8), header.big),
                                             bytes.subspan(wal_frame_header_size), header.big);
      if (ours && wal_be32(bytes, 0) != 0 && next == Checksum{wal_be32(bytes, 16), wal_be32(bytes, 20)}) {
        sum = next;
        // Moves only on a commit, so valid frames of an unfinished transaction are not counted.
        if (commit) reading.frames_applied = index;
        if (commit && first_commit) break;
        continue;
      }
      stopped_at = index;
    }
    // Past the stop, checksums are no longer tested; matching salts and a commit mark suffice.
    // With a commit at frame 2, a bad checksum at 4 and a commit at 5, frames_applied stays 2 and
    // `dropped` names 4 and 5. Frames with other salts are passed over.
    if (ours && commit) {
      reading.dropped = fmt::format(
          "SQLite stops reading the log at frame {}, but frame {} after it commits a transaction of the same log",
          *stopped_at, index);
      break;
    }
  }
  return reading;
}

Result<WalLogReading> wal_log_reading_of(const fs::path& wal, bool first_commit) {
  auto status = platform::file_status(wal);
  if (!status) return std::unexpected(status.error());
  if (!*status) return WalLogReading{};
  auto file = platform::open_for_reading(wal);
  if (!file) return std::unexpected(file.error());
  std::array<std::uint8_t, wal_header_size> bytes{};
  auto got = wal_block_read(file->get(), bytes);
  if (!got) return std::unexpected(got.error());
  // Too short to hold a header counts as an empty log, not a failure.
  if (*got < wal_header_size) return WalLogReading{};
  const auto header = wal_header_of(bytes);
  if (!header) {
    WalLogReading reading;
    // A bad header alone loses nothing; a 4152-byte file reports 4120 bytes.
    if ((*status)->size > wal_header_size)
      reading.dropped = fmt::format("the log's header fails SQLite's check while {} bytes of frames follow it",
                                    (*status)->size - wal_header_size);
    return reading;
  }
  return wal_frames_read(file->get(), *header, first_commit);
}

}  // namespace

Result<WalLogReading> wal_log_read(const fs::path& wal) { return wal_log_reading_of(wal, false); }

// Stopping at the first commit is enough for a yes, which spares reading the rest of a long log.
Result<bool> wal_log_carries_content(const fs::path& wal) {
  auto reading = wal_log_reading_of(wal, true);
  if (!reading) return std::unexpected(reading.error());
  return reading->frames_applied > 0 || !reading->dropped.empty();
}

std::optional<WalSalts> wal_header_salts(std::span<const std::uint8_t> header) {
  if (header.size() < wal_header_size) return std::nullopt;
  const auto read = wal_header_of(header);
  if (!read) return std::nullopt;
  return read->salts;
}

// Failure to open, a short file and an invalid header all give nullopt, so callers cannot tell
// them apart.
std::optional<WalSalts> wal_log_salts(const fs::path& wal) {
  auto file = platform::open_plain_file(wal, platform::PlainAccess::read);
  if (!file) return std::nullopt;
  std::array<std::uint8_t, wal_header_size> bytes{};
  auto got = wal_block_read(file->get(), bytes);
  if (!got || *got < wal_header_size) return std::nullopt;
  return wal_header_salts(bytes);
}

}  // namespace vontrel::localdb
