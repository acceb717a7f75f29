// reports: std::filesystem::create_directory
#include <filesystem>
// False means the directory already existed; a missing parent throws.
bool f(const std::filesystem::path& p) { return std::filesystem::create_directory(p); }
