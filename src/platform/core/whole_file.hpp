#pragma once
// A file read to its end: its bytes, never more than the reader expects of
// it (a file from outside could be of any size), or its SHA-256.
#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "shared/sha256.hpp"

namespace vontrel::platform {

// The whole file when it holds at most `limit` bytes; a larger one is the
// error "<path> is larger than <limit> bytes", read no further than one byte
// past the limit. Opening and reading fail with the system's texts.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit);
// The same, of a file opened only as a regular file with one name, never
// through a link and never waited on (open_plain_file).
Result<std::string> read_whole_plain_file(const std::filesystem::path& path, std::size_t limit);
// The same as bytes, for a file that is no text (a database, a picture).
Result<std::vector<std::uint8_t>> read_whole_file_bytes(const std::filesystem::path& path, std::size_t limit);

// The SHA-256 of the open file from its position to its end; the file stays
// open.
Result<shared::Sha256Digest> file_sha256(int fd);

}  // namespace vontrel::platform
