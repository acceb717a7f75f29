// reports: std::filesystem::create_directories
#include <filesystem>
using namespace std::filesystem;
bool f(const path& p) {
  std::error_code error;
  // False covers both an existing directory and a failure left in error.
  return create_directories(p, error);
}
