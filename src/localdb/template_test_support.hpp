#pragma once
// Test helpers: a private folder per test and a database copied from one of
// the stored templates, opened through the project's own connection wrapper.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "localdb/sqlite.hpp"

namespace vontrel::localdb::testing {

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("vontrel-localdb-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Runs one query and returns the first column of the first row as text
// ("<null>" for NULL, "<no row>" without a row, "<error: ...>" on failure).
inline std::string scalar(Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return "<error: " + stmt.error().message + ">";
  auto row = stmt->step();
  if (!row) return "<error: " + row.error().message + ">";
  if (!*row) return "<no row>";
  if (stmt->column_is_null(0)) return "<null>";
  return stmt->column_text(0);
}

// The error text of running sql, empty when it succeeded.
inline std::string exec_error(Connection& db, const std::string& sql) {
  auto done = db.exec(sql);
  return done ? std::string() : done.error().message;
}

}  // namespace vontrel::localdb::testing
