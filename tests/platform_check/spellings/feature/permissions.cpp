// reports: std::filesystem::permissions
#include <filesystem>
// Replaces the whole mode by default, so group and others lose their bits.
void f(const std::filesystem::path& p) { std::filesystem::permissions(p, std::filesystem::perms::owner_all); }
