// Runs the JSON reader's fuzz entry point over the seed inputs of a folder
// and over a few generated extremes, without libFuzzer: the plain build's
// check that the entry point holds on its seeds.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      run(input);
      ++count;
    }
    if (ec) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
  }
  // Extremes that seeds in files would make bulky.
  std::vector<std::string> generated = {
      std::string(100000, '['),
      std::string(100000, '{'),
      "{\"body\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
      "[\"" + std::string(70000, 'x') + "\"," + std::string(300, '9') + "]",
      std::string(1, '\0'),
      "\"\\ud800\"",
      "1e99999999999999999999",
      "-0.000000000000000000000000000000000000000000000000000000001e-99999",
  };
  for (const auto& input : generated) run(input);
  std::printf("%zu seed inputs and %zu generated inputs read\n", count, generated.size());
  return count == 0 ? 1 : 0;
}
