// vontrel-bundle <output> <source folder>: packs every file under the source
// folder into one asset bundle, each file Brotli-compressed under its URL
// path ("/index.html", "/_app/env.js").
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/asset_bundle_format.hpp"

namespace fs = std::filesystem;
using vontrel::shell::bundle_format::PackedEntry;

// Walks the source folder, sorts the paths found, then reads and compresses each file into an
// entry held in memory. Only once every entry is ready does it lay out the bundle and write it, so
// a file that fails to open or compress leaves the output as it was. Exit status is 2 for wrong
// arguments, 1 for a reported failure and 0 on success.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vontrel-bundle <output> <source folder>\n");
    return 2;
  }
  const fs::path output = argv[1];
  const fs::path root = argv[2];
  std::vector<fs::path> files;
  std::error_code ec;
  // A failed step sets ec and ends the loop, so the check below tells a broken walk from a
  // finished one.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "vontrel-bundle: cannot read %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  // Directory order is unspecified; sorting gives the same tree the same entry order.
  std::sort(files.begin(), files.end());
  std::vector<PackedEntry> entries;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "vontrel-bundle: cannot read %s\n", file.c_str());
      return 1;
    }
    PackedEntry entry;
    // Built by appending: GCC 12's optimiser warns falsely (-Wrestrict) on
    // a literal joined in front of a string.
    entry.key = "/";
    // With root "web", the file "web/_app/env.js" gets the key "/_app/env.js".
    entry.key += fs::relative(file, root).generic_string();
    entry.original_size = data.size();
    entry.brotli.resize(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    // Goes in as the buffer's capacity and comes back as the compressed length, to which the
    // buffer is then cut.
    std::size_t size = entry.brotli.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(),
                               &size, entry.brotli.data())) {
      std::fprintf(stderr, "vontrel-bundle: cannot compress %s\n", file.c_str());
      return 1;
    }
    entry.brotli.resize(size);
    entries.push_back(std::move(entry));
  }
  std::vector<std::uint8_t> bundle = vontrel::shell::bundle_format::write(entries);
  // Sits beside the output, so the rename stays within one folder.
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bundle.data()), static_cast<std::streamsize>(bundle.size()));
    if (!out) {
      std::fprintf(stderr, "vontrel-bundle: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  fs::rename(temporary, output, ec);
  if (ec) {
    std::fprintf(stderr, "vontrel-bundle: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
