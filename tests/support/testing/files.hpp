#pragma once
// Whole files as text and the names in a folder, for tests that prepare
// inputs and check outputs.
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

// Waits, at most 30 s, until a peer started by the test has written `file`
// (its port, say); throws "{what} did not start" when it never comes.
void wait_for_file(const std::filesystem::path& file, const std::string& what);

}  // namespace vontrel::testing
