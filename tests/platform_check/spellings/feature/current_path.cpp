// reports: std::filesystem::current_path
#include <filesystem>
namespace fs = std::filesystem;
fs::path f() {
  std::error_code error;
  // On failure this overload returns an empty path instead of throwing.
  return fs::current_path(error);
}
