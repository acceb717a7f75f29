// A bill's save through the till's shared connection, timed one save at a
// time, as a program of its own: built from one source against the library
// of each tree it is to compare (the same public calls in each; for a tree
// without this file, compiled with that tree's src/ as its include path and
// linked with its Release libraries as this target is), so that
// bench/shop_save_pairs.py can run the trees' builds in turns on copies of
// one shop file and the machine's load falls on both alike.
//
//   shop_save_driver make <folder> <wal|delete> <MiB>
//     makes <folder>/vontrel-0001.sqlite from the blank template, in that
//     journal mode, filled with bills until it holds <MiB> MiB.
//   shop_save_driver save <folder> <saves>
//     starts as the till does (pos_db_init) on the folder's shop file, saves
//     <saves> bills one a transaction, each timed from its call to its
//     answer, removes them again and prints one line of JSON: the count,
//     the median, the 10th and 90th percentiles and the mean, in µs. The
//     start, the removal and the close are not timed.
// Exit codes: 0 done, 1 a call failed (its text on stderr), 2 bad arguments.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/sqlite.hpp"
#include "localdb/templates.hpp"
#include "platform/core/atomic_file.hpp"

namespace {

namespace fs = std::filesystem;
using vontrel::localdb::Connection;

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

int make(const fs::path& folder, std::string_view journal, std::uint64_t mebibytes) {
  const fs::path path = folder / "vontrel-0001.sqlite";
  if (auto written = vontrel::platform::write_file_atomically(path, vontrel::localdb::blank_database_image(),
                                                              {vontrel::platform::ExistingFile::refuse, 0600});
      !written) {
    std::fprintf(stderr, "%s\n", written.error().message.c_str());
    return 1;
  }
  auto db = Connection::open(path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  if (auto mode = db->exec(journal == "wal" ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE"); !mode) {
    std::fprintf(stderr, "%s\n", mode.error().message.c_str());
    return 1;
  }
  const std::uint64_t target = mebibytes * 1024 * 1024;
  while (size_or_zero(path) + size_or_zero(path.native() + "-wal") < target) {
    auto filled = db->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
        "INSERT INTO sl_cs (docno, docdate, description) SELECT printf('B%09d', i + (SELECT count(*) FROM "
        "sl_cs)), '2025-12-14', hex(randomblob(120)) FROM n");
    if (!filled) {
      std::fprintf(stderr, "%s\n", filled.error().message.c_str());
      return 1;
    }
  }
  return 0;
}

double percentile(const std::vector<double>& sorted, double share) {
  const auto at = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(at, sorted.size() - 1)];
}

int save(const fs::path& folder, long saves) {
  using clock = std::chrono::steady_clock;
  vontrel::localdb::LocalDb run(folder);
  run.paths.init_active();
  auto started = vontrel::localdb::pos_db_init(run, "main", std::nullopt,
                                               [] { return vontrel::Result<std::vector<std::uint8_t>>(); });
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(saves));
  for (long bill = 0; bill < saves; ++bill) {
    const auto began = clock::now();
    auto saved = vontrel::localdb::pos_db_execute(
        run, "INSERT INTO sl_cs (docno, docdate, description) VALUES ('SAVE', '2025-12-15', hex(randomblob(120)))", {});
    micros.push_back(std::chrono::duration<double, std::micro>(clock::now() - began).count());
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().message.c_str());
      return 1;
    }
  }
  (void)vontrel::localdb::pos_db_execute(run, "DELETE FROM sl_cs WHERE docno = 'SAVE'", {});
  (void)vontrel::localdb::pos_db_close(run);
  double total = 0;
  for (double one : micros) total += one;
  std::ranges::sort(micros);
  std::printf("{\"saves\": %zu, \"median_us\": %.1f, \"p10_us\": %.1f, \"p90_us\": %.1f, \"mean_us\": %.1f}\n",
              micros.size(), percentile(micros, 0.5), percentile(micros, 0.1), percentile(micros, 0.9),
              total / static_cast<double>(micros.size()));
  return 0;
}

// A count above zero, whole text; none otherwise.
std::optional<long> count_of(std::string_view text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "make" && (args[2] == "wal" || args[2] == "delete") && count_of(args[3]))
    return make(args[1], args[2], static_cast<std::uint64_t>(*count_of(args[3])));
  if (args.size() == 3 && args[0] == "save" && count_of(args[2])) return save(args[1], *count_of(args[2]));
  std::fprintf(stderr, "usage: shop_save_driver make <folder> <wal|delete> <MiB> | save <folder> <saves>\n");
  return 2;
}
