#pragma once
// A streaming ZIP writer for backup archives: deflate entries (level 6)
// written straight into a seekable file, each entry's sizes and CRC filled in
// afterwards, ZIP64 fields for large entries and for archives whose
// directory lies beyond 4 GiB. The writer owns the file and closes it in
// every case. Small archives built whole before they go anywhere (exported
// workbooks) are written into memory instead.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/files.hpp"
#include "shared/error.hpp"

namespace vontrel::zip {

struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0x21;  // 1980-01-01
};

// The UTC calendar time as an MS-DOS date and time (two-second resolution);
// a time outside 1980..2107 becomes 1980-01-01 00:00:00.
DosDateTime dos_date_time_utc(std::chrono::system_clock::time_point when);

// Sources above this size are written as ZIP64 entries.
inline constexpr std::uint64_t zip64_entry_threshold = 2147483647;
inline bool zip_entry_is_large(std::uint64_t source_size) { return source_size > zip64_entry_threshold; }

inline constexpr int backup_deflate_level = 6;

// One archive written front to back by one thread: start_entry, write...,
// finish_entry for each entry, then finish, then sync_and_close (a file) or
// take_bytes (memory). A call out of that order fails with the writer's
// text and writes nothing. Dropping the writer early closes the file and
// leaves a partial archive, which the caller deletes.
class ZipWriter {
 public:
  // The file must be empty, at position 0, and open for writing at any
  // offset: sizes are patched into the local headers afterwards.
  explicit ZipWriter(platform::UniqueFd file);
  // An archive in memory; take_bytes hands it over after finish.
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts a deflated entry; `large` writes it with ZIP64 size fields. The
  // name is stored byte for byte, so the caller makes it a safe relative
  // path with "/" separators. "A ZIP entry is still open" before finish_entry.
  Result<void> start_entry(std::string_view name, bool large, DosDateTime modified);
  // Deflates data into the open entry; "No ZIP entry is open" otherwise. A
  // failed write of the file answers the system's text.
  Result<void> write(std::span<const std::uint8_t> data);
  // Ends the entry and patches its CRC and sizes; an entry not started as
  // large that passes 4 GiB fails here ("ZIP entry {} is too large for a
  // non-ZIP64 entry").
  Result<void> finish_entry();
  // Writes the central directory and the end records.
  Result<void> finish();
  // Flushes the file to the disk and closes it; the file is closed also when
  // the flush fails. "The archive file is closed" on a second call.
  Result<void> sync_and_close();
  // The bytes of an archive written into memory.
  std::vector<std::uint8_t> take_bytes() { return std::move(memory_); }

 private:
  struct Entry {
    std::string name;
    bool large = false;
    DosDateTime modified;
    std::uint64_t header_offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
  };
  Result<void> emit(std::span<const std::uint8_t> bytes);
  Result<void> deflate_step(std::span<const std::uint8_t> input, int flush);
  Result<void> write_at(std::span<const std::uint8_t> bytes, std::uint64_t at);
  // The central directory: a record for each entry, in order.
  std::vector<std::uint8_t> central_directory() const;
  // The records that end the archive after a directory of `size` bytes at
  // `offset`: the ZIP64 ones first when a count, size or offset needs them.
  std::vector<std::uint8_t> directory_end(std::uint64_t offset, std::uint64_t size) const;

  platform::UniqueFd file_;
  bool in_memory_ = false;
  std::vector<std::uint8_t> memory_;
  std::uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  bool entry_open_ = false;
  struct Deflater;
  std::unique_ptr<Deflater> deflater_;
  std::vector<std::uint8_t> out_buffer_;
};

}  // namespace vontrel::zip
