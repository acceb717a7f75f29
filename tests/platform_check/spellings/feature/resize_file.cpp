// reports: std::filesystem::resize_file
#include <filesystem>
// Size 0 empties an existing file; a missing one throws.
void f(const std::filesystem::path& p) { std::filesystem::resize_file(p, 0); }
