#pragma once
// Helpers of the backup, restore and recovery tests: running the outside
// tools (unzip, python3, sqlite3, sha256sum) on real files, and a database
// with the tables a restore and a recovery require.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "localdb/test_support.hpp"

namespace vontrel::localdb::backuptest {

// Runs a shell command; its exit code and standard output.
inline std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, output};
  std::array<char, 4096> block{};
  while (std::size_t n = std::fread(block.data(), 1, block.size(), pipe)) output.append(block.data(), n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Debian's own interpreter when present: the tests need only its zipfile.
inline std::string python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.native() + "'"; }

// The entry names python3's zipfile lists, one a line, after its own test
// of every entry's CRC ("ok" as the last line).
inline std::string python_entries(const std::filesystem::path& archive) {
  auto [code, out] = run(python() + " -c 'import sys,zipfile\n"
                         "z=zipfile.ZipFile(sys.argv[1])\n"
                         "[print(i.filename, i.compress_type) for i in z.infolist()]\n"
                         "print(\"ok\" if z.testzip() is None else \"bad\")' " +
                         quoted(archive));
  return code == 0 ? out : "python3 failed: " + out;
}

inline bool unzip_test_passes(const std::filesystem::path& archive) {
  return run("unzip -tq " + quoted(archive) + " >/dev/null 2>&1").first == 0;
}

// An archive made by python3's zipfile: entries (name, file with the
// content) packed with the method ("stored", "deflated", "bzip2", "lzma").
inline void python_zip(const std::filesystem::path& archive, const std::string& method,
                       const std::vector<std::pair<std::string, std::filesystem::path>>& entries) {
  std::string command = python() + " -c 'import sys,zipfile\n"
                        "m={\"stored\":zipfile.ZIP_STORED,\"deflated\":zipfile.ZIP_DEFLATED,"
                        "\"bzip2\":zipfile.ZIP_BZIP2,\"lzma\":zipfile.ZIP_LZMA}[sys.argv[2]]\n"
                        "z=zipfile.ZipFile(sys.argv[1],\"w\",m)\n"
                        "a=sys.argv[3:]\n"
                        "[z.write(a[i+1],a[i]) if a[i+1] else z.writestr(a[i],b\"\") for i in range(0,len(a),2)]\n"
                        "z.close()' " +
                        quoted(archive) + " " + method;
  for (const auto& [name, file] : entries) command += " '" + name + "' " + quoted(file);
  auto [code, out] = run(command);
  ASSERT_EQ(code, 0) << out;
}

inline std::string sha256sum_of(const std::filesystem::path& file) {
  auto [code, out] = run("sha256sum " + quoted(file));
  return code == 0 ? out.substr(0, 64) : "sha256sum failed";
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The text dump of a database through the sqlite3 shell: equal dumps mean
// equal content.
inline std::string dump(const std::filesystem::path& database) {
  auto [code, out] = run("sqlite3 " + quoted(database) + " .dump");
  return code == 0 ? out : "sqlite3 failed";
}

// The small schema plus the tables a restore and a recovery require, with a
// few rows.
inline constexpr const char* pos_tables_sql =
    "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT);"
    "CREATE TABLE sl_cs (dockey INTEGER PRIMARY KEY, docno TEXT, amount REAL);"
    "INSERT INTO users (name) VALUES ('admin'), ('cashier');"
    "INSERT INTO sl_cs (docno, amount) VALUES ('CS-0001', 12.5), ('CS-0002', 7.25);";

}  // namespace vontrel::localdb::backuptest
