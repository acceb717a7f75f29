#pragma once
// What SQLite will make of a "-journal" beside a file at its next first
// open, read from the journal's own bytes without SQLite. A journal rolls
// pages back only from a segment whose header carries the journal's magic
// and a page count other than zero (all ones: every record to the end of the
// file); a header zeroed by a committed transaction, or one a crash left
// before its pages were counted, rolls nothing back, and the file was not
// written behind it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "shared/error.hpp"

namespace vontrel::localdb {

// Whether SQLite would roll a page back from the journal. Reads segment
// headers only, a sector at a time, until one counts pages; a missing
// journal carries nothing. A header whose sizes SQLite would not accept
// counts as carrying content: a copy of it is kept rather than guessed at.
Result<bool> rollback_journal_carries_content(const std::filesystem::path& journal);

// The shop's mark in the block SQLite writes at the journal's offset 0
// (journal_mark_vfs.hpp writes it there). SQLite's header takes the block's
// first 28 bytes (magic, page count, nonce, the file's pages before the
// transaction, sector size, page size), and SQLite leaves the rest of the
// block zero and never reads it: the block is the smaller of a page and a
// sector, 512 bytes at the least. The mark follows the header: a tag
// (journal_mark_tag), the token the record held when the journal was made
// and the file's change counter (its header's bytes 24-27) as the journal
// began, big-endian; 56 bytes in all.
inline constexpr std::size_t journal_header_size = 28;
inline constexpr std::size_t journal_mark_end = 56;
using JournalMarkToken = std::array<std::uint8_t, 16>;
struct JournalMark {
  JournalMarkToken token{};
  std::uint32_t change_counter = 0;
  bool operator==(const JournalMark&) const = default;
};
inline constexpr std::array<std::uint8_t, 8> journal_mark_tag = {'v', 'o', 'n', 't', 'r', 'e', 'l', 1};

// The block SQLite writes at the journal's offset 0 as it begins one: its
// header's sizes in place and the bytes the mark takes still zero. A
// rewrite of the header's start (12 bytes), a zeroed header, a later
// segment's header and the super-journal's name are none.
bool journal_first_block(std::span<const std::uint8_t> block);
// The mark written into such a block.
void journal_mark_put(std::span<std::uint8_t> block, const JournalMark& mark);
// The mark a journal's first bytes carry, if any.
std::optional<JournalMark> journal_mark_of(std::span<const std::uint8_t> first_bytes);

// What the journal says of the file it was made for.
struct RollbackJournalReading {
  // The first header carries the journal's magic.
  bool header = false;
  // Its page size when SQLite would accept it (a power of two from 512 to
  // 65536), which SQLite gives the file it rolls back; 0 otherwise.
  std::uint32_t page_size = 0;
  // The shop's mark, when the journal carries one.
  std::optional<JournalMark> mark;
};

// Reads the first header and the mark beside it: never a page. A missing
// journal reads as no header.
Result<RollbackJournalReading> rollback_journal_read(const std::filesystem::path& journal);

}  // namespace vontrel::localdb
