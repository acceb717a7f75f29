#pragma once
// Whole files as text and the names in a folder, for tests that prepare
// inputs and check outputs.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vontrel::testing {

// The file's bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// Replaces the file's content with the bytes. Throws
// std::filesystem::filesystem_error when the file cannot be written, so
// that a test never goes on with an input it did not get.
void write_text(const std::filesystem::path& path, const std::string& text);

// The names of the folder's entries, sorted: what a test compares after the
// code under test wrote, renamed or removed files there.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Waits until a peer started by the test has written `file` (its port, say)
// with at least `lines` lines, the last one maybe without its line end: a
// peer that creates the file first and writes it next is not read half-way.
// Throws "{what} did not start" when it has not come within 120 s, which a
// peer starting on a busy machine needs.
void wait_for_file(const std::filesystem::path& file, const std::string& what, std::size_t lines = 1);

// The number of lines of a text, counting a last line without its line end.
std::size_t line_count(const std::string& text);

}  // namespace vontrel::testing
