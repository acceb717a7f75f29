// reports: std::fstream
#include <fstream>
#include <string>
bool f(const std::string& name) {
  // This mode neither creates nor truncates, so a missing file fails.
  std::fstream file(name, std::ios::in | std::ios::out);
  return file.good();
}
