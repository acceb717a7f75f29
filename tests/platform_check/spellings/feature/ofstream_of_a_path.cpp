// reports: std::ofstream
#include <fstream>
#include <filesystem>
bool f(const std::filesystem::path& p) {
  // An output stream truncates an existing file even with only binary given.
  std::ofstream out(p, std::ios::binary);
  return out.good();
}
