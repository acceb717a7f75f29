// reports: std::filesystem::last_write_time
// The form that sets the time; the one that reads it is let through.
#include <filesystem>
void f(const std::filesystem::path& p, std::filesystem::file_time_type when) {
  std::error_code ignored;
  std::filesystem::last_write_time(p, when, ignored);
}
