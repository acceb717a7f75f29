// Writes one import template: a workbook whose only row is the header row
// named, one header a line, in the given file.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "import_export/xlsx_writer.hpp"
#include "platform/core/atomic_file.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <headers file> <workbook>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  std::vector<std::string> headers;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) headers.push_back(line);
  auto bytes = vontrel::import_export::xlsx_workbook_write(headers, vontrel::Json::array());
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().message.c_str());
    return 1;
  }
  if (auto written = vontrel::platform::write_file_atomically(argv[2], std::span<const std::uint8_t>(*bytes));
      !written) {
    std::fprintf(stderr, "%s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}
