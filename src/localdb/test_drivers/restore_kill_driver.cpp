// A restore, or a start-up, in a process of its own that ends abruptly
// (no clean-up of any kind) before the file operation with the given
// number, as a power cut or a killed process would end it.
//
//   restore_kill_driver restore <database folder> <stop at> <backup file> <keep 0|1>
//   restore_kill_driver start <database folder> <stop at>
//
// <stop at> counts the file operations from 1; 0 never stops. Exit codes:
// 0 done, 1 the operation failed (its text on stderr), 2 bad arguments,
// 86 stopped.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "localdb/backup_io.hpp"
#include "localdb/backup_restore.hpp"
#include "localdb/backup_restore_work.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_paths.hpp"

namespace {

constexpr int stopped_code = 86;

int report(const vontrel::Result<void>& outcome) {
  if (outcome) return 0;
  std::fprintf(stderr, "%s\n", outcome.error().message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vontrel::localdb;
  if (argc < 4) return 2;
  const std::string_view mode = argv[1];
  const std::filesystem::path folder = argv[2];
  const long stop_at = std::strtol(argv[3], nullptr, 10);

  LocalDb local_db(folder);
  long count = 0;
  auto arm = [&] {
    restore_step_hook_set([&](std::string_view next) -> vontrel::Result<void> {
      if (++count != stop_at) return {};
      std::fprintf(stderr, "stopped before: %.*s\n", static_cast<int>(next.size()), next.data());
      ::_exit(stopped_code);
    });
  };

  if (mode == "start") {
    arm();
    return report(init_pos_db_paths(local_db));
  }
  if (mode != "restore" || argc != 6) return 2;
  if (int settled = report(init_pos_db_paths(local_db)); settled != 0) return settled;
  auto file = open_for_reading(argv[4]);
  if (!file) return report(std::unexpected(file.error()));
  arm();
  auto restored = restore_backup_path(local_db, std::move(*file), std::string_view(argv[5]) == "1");
  return report(restored ? vontrel::Result<void>() : vontrel::Result<void>(std::unexpected(restored.error())));
}
