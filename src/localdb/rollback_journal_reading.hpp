#pragma once
// What SQLite will make of a "-journal" beside a file at its next first
// open, read from the journal's own bytes without SQLite. A journal rolls
// pages back only from a segment whose header carries the journal's magic
// and a page count other than zero (all ones: every record to the end of the
// file); a header zeroed by a committed transaction, or one a crash left
// before its pages were counted, rolls nothing back, and the file was not
// written behind it.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "shared/error.hpp"

namespace vontrel::localdb {

// Whether SQLite would roll a page back from the journal. Reads segment
// headers only, a sector at a time, until one counts pages; a missing
// journal carries nothing. A header whose sizes SQLite would not accept
// counts as carrying content: a copy of it is kept rather than guessed at.
Result<bool> rollback_journal_carries_content(const std::filesystem::path& journal);

// What the journal says of the file it was made for.
struct RollbackJournalReading {
  // The first header carries the journal's magic.
  bool header = false;
  // Its page size when SQLite would accept it (a power of two from 512 to
  // 65536), which SQLite gives the file it rolls back; 0 otherwise.
  std::uint32_t page_size = 0;
  // The file change counter (bytes 24-27) of the file's first page as the
  // journal saved it, when a record SQLite would roll back holds that page
  // (its number 1 and its checksum right) in a segment it would read.
  std::optional<std::uint32_t> first_page_counter;
};

// Reads the headers and the page number of each record, and the one record
// of page 1: never the other pages. A missing journal reads as no header.
Result<RollbackJournalReading> rollback_journal_read(const std::filesystem::path& journal);

}  // namespace vontrel::localdb
