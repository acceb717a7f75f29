#pragma once
// What SQLite will make of a "-wal" log at its next first open, read from
// the log's own bytes without SQLite: it reads frames from the start while
// each carries the header's salts and continues the checksum chain, and
// keeps those up to the last commit frame among them. Committed frames past
// that point are lost without a word; so is every frame behind a header
// that fails its own checksum.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "shared/error.hpp"

namespace vontrel::localdb {

// The header's two salts (offsets 16 and 20): salt-1 grows by one and
// salt-2 is drawn afresh at every reset of the log, so they name one
// generation of one database's log.
struct WalSalts {
  std::uint32_t salt1 = 0;
  std::uint32_t salt2 = 0;
  bool operator==(const WalSalts&) const = default;
};

struct WalLogReading {
  // None when the header does not pass SQLite's check.
  std::optional<WalSalts> salts;
  // Frames SQLite applies (up to its last commit frame).
  std::uint64_t frames_applied = 0;
  // Why SQLite would drop committed work; empty when it drops none (a torn
  // uncommitted tail and frames of an older generation drop nothing).
  std::string dropped;
};

// Reads the whole log a frame at a time (memory bounded by one page). A
// missing log reads as empty.
Result<WalLogReading> wal_log_read(const std::filesystem::path& wal);

// Whether SQLite would read anything from the log: a committed frame of
// the header's generation whose checksums hold, or committed work it would
// drop (which a copy keeps). Reads up to the first such frame; a header
// alone, a torn first frame or frames of an older generation carry none.
Result<bool> wal_log_carries_content(const std::filesystem::path& wal);

// The salts of a header already read (the log's first 32 bytes); none when
// it fails SQLite's check.
std::optional<WalSalts> wal_header_salts(std::span<const std::uint8_t> header);

// The salts alone, from the first 32 bytes; none when the header fails.
std::optional<WalSalts> wal_log_salts(const std::filesystem::path& wal);

}  // namespace vontrel::localdb
