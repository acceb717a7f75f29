#include "testing/files.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vontrel::testing {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out)
    throw std::filesystem::filesystem_error("cannot write the file", path, std::make_error_code(std::errc::io_error));
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t line_count(const std::string& text) {
  const auto ends = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return ends + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

void wait_for_file(const std::filesystem::path& file, const std::string& what, std::size_t lines) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(file) || line_count(read_text(file)) < lines) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what + " did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vontrel::testing
