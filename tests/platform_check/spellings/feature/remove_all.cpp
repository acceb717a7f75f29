// reports: std::filesystem::remove_all
#include <filesystem>
void f(const std::filesystem::path& p) {
  std::error_code ignored;
  // A missing path is no error; real failures go to ignored, not a throw.
  std::filesystem::remove_all(p, ignored);
}
