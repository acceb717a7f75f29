#pragma once
// What SQLite will make of a "-journal" beside a file at its next first
// open, read from the journal's own bytes without SQLite. A journal rolls
// pages back only from a segment whose header carries the journal's magic
// and a page count other than zero (all ones: every record to the end of the
// file); a header zeroed by a committed transaction, or one a crash left
// before its pages were counted, rolls nothing back, and the file was not
// written behind it.
#include <filesystem>

#include "shared/error.hpp"

namespace vontrel::localdb {

// Whether SQLite would roll a page back from the journal. Reads segment
// headers only, a sector at a time, until one counts pages; a missing
// journal carries nothing. A header whose sizes SQLite would not accept
// counts as carrying content: a copy of it is kept rather than guessed at.
Result<bool> rollback_journal_carries_content(const std::filesystem::path& journal);

}  // namespace vontrel::localdb
