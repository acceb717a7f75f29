// reports: std::filesystem::create_symlink
#include <filesystem>
void f(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code e;
  // The second path becomes the link; a failure lands in e instead of throwing.
  std::filesystem::create_symlink(a, b, e);
}
