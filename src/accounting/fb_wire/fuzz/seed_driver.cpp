// Runs the server answers' fuzz entry point over the seed inputs of a
// folder and over a few generated extremes, without libFuzzer: the plain
// build's check that the entry point holds on its seeds.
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
  std::vector<std::string> generated = {
      std::string(),
      std::string(100000, '\xFF'),
      std::string(100000, '\0'),
      std::string("\0\0\0\x47", 4) + std::string(8000, '\0'),  // keep-alive packets only
      std::string("\0\0\0\x62\xFF\xFF\x80\x0D\0\0\0\x01\0\0\0\x03\x7F\xFF\xFF\xF0", 20),
  };
  for (const auto& input : generated) run(input);
  std::printf("%zu seed inputs and %zu generated inputs read\n", count, generated.size());
  return count == 0 ? 1 : 0;
}
