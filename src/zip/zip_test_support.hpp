#pragma once
// Helpers of the ZIP tests: python3's zipfile as the other tool that writes
// and checks archives, and reading an entry whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/program_runner.hpp"
#include "zip/zip_reader.hpp"

namespace vontrel::zip::ziptest {

// Runs a python3 script with arguments; its standard output, or a text
// that names the failure.
inline std::string python(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"-c", script};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto outcome = vontrel::testing::run_program("/usr/bin/python3", all);
  if (!outcome) return "python3 did not start: " + outcome.error().message;
  if (outcome->exit_code != 0) return "python3 failed: " + outcome->errors;
  return outcome->output;
}

// The time fields python3's zipfile reads for each entry ("name y m d h m s"
// a line), after its own CRC test of every entry ("ok" last).
inline std::string python_entry_times(const std::filesystem::path& archive) {
  return python("import sys,zipfile\n"
                "z=zipfile.ZipFile(sys.argv[1])\n"
                "[print(i.filename, *i.date_time) for i in z.infolist()]\n"
                "print('ok' if z.testzip() is None else 'bad')\n",
                {archive.string()});
}

// An archive written by python3's zipfile with one method for every entry
// ("stored", "deflated", "bzip2", "lzma"): name and content pairs. The
// contents are left beside the archive as "<archive>.entry<n>".
inline void python_zip(const std::filesystem::path& archive, const std::string& method,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
  // The contents go through files: an argument has a size limit.
  std::vector<std::string> arguments{archive.string(), method};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::filesystem::path content = archive.string() + ".entry" + std::to_string(i);
    std::ofstream(content, std::ios::binary) << entries[i].second;
    arguments.push_back(entries[i].first);
    arguments.push_back(content.string());
  }
  const std::string out = python("import sys,zipfile\n"
                                 "m={'stored':zipfile.ZIP_STORED,'deflated':zipfile.ZIP_DEFLATED,"
                                 "'bzip2':zipfile.ZIP_BZIP2,'lzma':zipfile.ZIP_LZMA}[sys.argv[2]]\n"
                                 "z=zipfile.ZipFile(sys.argv[1],'w',m)\n"
                                 "a=sys.argv[3:]\n"
                                 "[z.write(a[i+1],a[i]) for i in range(0,len(a),2)]\n"
                                 "z.close()\n"
                                 "print('written')\n",
                                 arguments);
  ASSERT_EQ(out, "written\n");
}

// The whole expanded content of the named entry.
inline Result<std::string> read_entry(ZipArchive& archive, std::string_view name) {
  auto index = archive.locate(name);
  if (!index) return std::unexpected(index.error());
  auto entry = archive.open_entry(*index);
  if (!entry) return std::unexpected(entry.error());
  std::string out;
  std::vector<std::uint8_t> block(4096);
  for (;;) {
    auto n = entry->read(block);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(block.data()), *n);
  }
}

}  // namespace vontrel::zip::ziptest
