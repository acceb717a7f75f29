// reports: std::filesystem::copy_file
#include <filesystem>
// With the default options an existing target is an error, which throws.
bool f(const std::filesystem::path& a, const std::filesystem::path& b) { return std::filesystem::copy_file(a, b); }
