#pragma once
// Whole files as text, for tests that prepare inputs and check outputs.
#include <filesystem>
#include <string>

namespace vontrel::testing {

// The file's bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// Replaces the file's content with the bytes. Throws
// std::filesystem::filesystem_error when the file cannot be written, so
// that a test never goes on with an input it did not get.
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace vontrel::testing
