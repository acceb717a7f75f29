// reports: std::filesystem::copy
#include <filesystem>
namespace fs = std::filesystem;
// Without an error_code a failure throws, a file already at the target included.
void f(const fs::path& a, const fs::path& b) { fs::copy(a, b, fs::copy_options::recursive); }
