// A restore, a database recovery, or a start-up, in a process of its own
// that ends abruptly (no clean-up of any kind) before the file operation
// with the given number, or before the operation of that name, as a power
// cut or a killed process would end it.
//
//   restore_kill_driver restore <database folder> <stop at> <backup file> <keep 0|1>
//   restore_kill_driver recover <database folder> <stop at> <resource folder>
//   restore_kill_driver stage <database folder> <stop at>
//   restore_kill_driver start <database folder> <stop at>
//   restore_kill_driver open <database folder> <stop at>
//   restore_kill_driver save <database folder> <bill prefix> [lacking]
//   restore_kill_driver big <database folder> <bill prefix> [grow] [held]
//
// <stop at> counts the file operations from 1, or names one; 0 never stops.
// "pause:<name>" instead waits at the operation of that name, once it has
// written "paused" and a line feed to its output, until it is killed;
// "pause:#<n>" waits before the n-th, once it has written "paused: " and
// that operation's name. The start's copy-aside asks the same steps. The
// recovery looks for its shell in <resource folder>. "save" starts as the
// till does and saves bills "<prefix>-000001" on, one a transaction, until
// it is killed; it writes "paused" and a line feed after the 250th (past the
// first checkpoints of its log). "open" starts as the till does and opens
// the shop's file (its companions settled). "big" starts as the till does,
// saves five bills "<prefix>-000001" on, then holds a transaction that
// rewrites every bill past the page cache (its pages spill into the file
// before any commit), writes "paused" and a line feed, and waits until it
// is killed: each bill's text keeps its length, so no page is added and
// the file's first page is not written; "grow" makes each text longer,
// which adds pages and writes the first; "held" first writes "held" and a
// line feed once the file is open, and waits for the end of its input
// before it saves (the program holding the file with no transaction, as the
// center agent between its saves). "lacking" plays a file system without a
// name swap, a no-replace rename or hard links (FAT, exFAT).
// Exit codes: 0 done,
// 1 the operation failed (its text on stderr), 2 bad arguments, 86 stopped.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "localdb/backup_io.hpp"
#include "localdb/backup_restore.hpp"
#include "localdb/backup_restore_work.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/template_staging.hpp"
#include "platform/core/file_system_play.hpp"

namespace {

constexpr int stopped_code = 86;

int report(const vontrel::Result<void>& outcome) {
  if (outcome) return 0;
  std::fprintf(stderr, "%s\n", outcome.error().message.c_str());
  return 1;
}

// Bills saved as the till saves them, until the process is killed.
int save_until_killed(vontrel::localdb::LocalDb& local_db, std::string_view prefix) {
  using namespace vontrel::localdb;
  if (int settled = report(init_pos_db_paths(local_db)); settled != 0) return settled;
  auto opened = pos_db_init(local_db, "main", std::nullopt, [] {
    return vontrel::Result<std::vector<std::uint8_t>>(std::unexpected(vontrel::Error("no template here")));
  });
  if (!opened) return report(std::unexpected(opened.error()));
  for (long n = 1;; ++n) {
    const std::string sql = "BEGIN; INSERT INTO sl_cs (docno, docdate, description) VALUES ('" + std::string(prefix) +
                            "-" + std::to_string(1000000 + n).substr(1) +
                            "', '2025-12-15', hex(randomblob(200))); COMMIT";
    if (auto saved = pos_db_execute(local_db, sql, {}); !saved) return report(std::unexpected(saved.error()));
    if (n == 250) {
      std::printf("paused\n");
      std::fflush(stdout);
    }
  }
}

// A transaction too big for the page cache, held open until the process
// is killed: an import's or a renumbering's.
int big_until_killed(vontrel::localdb::LocalDb& local_db, std::string_view prefix, bool grow, bool held) {
  using namespace vontrel::localdb;
  if (int settled = report(init_pos_db_paths(local_db)); settled != 0) return settled;
  auto opened = pos_db_init(local_db, "main", std::nullopt, [] {
    return vontrel::Result<std::vector<std::uint8_t>>(std::unexpected(vontrel::Error("no template here")));
  });
  if (!opened) return report(std::unexpected(opened.error()));
  if (held) {
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
  }
  for (int n = 1; n <= 5; ++n) {
    const std::string sql = "BEGIN; INSERT INTO sl_cs (docno, docdate, description) VALUES ('" + std::string(prefix) +
                            "-" + std::to_string(1000000 + n).substr(1) + "', '2025-12-15', 'confirmed'); COMMIT";
    if (auto saved = pos_db_execute(local_db, sql, {}); !saved) return report(std::unexpected(saved.error()));
  }
  auto guard = hold_shared_connection(local_db);
  if (!guard) return report(std::unexpected(guard.error()));
  const std::string text = grow ? "hex(randomblob(150))" : "substr(hex(randomblob(200)), 1, length(description))";
  if (auto held = guard->connection().exec("PRAGMA cache_size=8; BEGIN; UPDATE sl_cs SET description = " + text); !held)
    return report(held);
  std::printf("paused\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

// Where the run's file operations stop: "pause:#<n>" before the n-th
// operation, saying its name; "pause:<name>" before the one of that name;
// a number before the n-th; any other text before the one of that name.
void steps_arm(vontrel::localdb::LocalDb& local_db, std::string_view stop_text) {
  char* number_end = nullptr;
  const long stop_at = std::strtol(std::string(stop_text).c_str(), &number_end, 10);
  const bool stop_by_name = *number_end != '\0';
  const bool pause = stop_text.starts_with("pause:");
  const std::string_view pause_at = pause ? stop_text.substr(6) : std::string_view();
  auto count = std::make_shared<long>(0);
  local_db.file_steps = [=](std::string_view next) -> vontrel::Result<void> {
    ++*count;
    if (pause && pause_at.starts_with('#') && std::to_string(*count) == pause_at.substr(1)) {
      std::printf("paused: %.*s\n", static_cast<int>(next.size()), next.data());
      std::fflush(stdout);
      for (;;) ::pause();
    }
    if (pause && next == pause_at) {
      std::printf("paused\n");
      std::fflush(stdout);
      for (;;) ::pause();
    }
    if (stop_by_name ? next != stop_text : *count != stop_at) return {};
    std::fprintf(stderr, "stopped before: %.*s\n", static_cast<int>(next.size()), next.data());
    ::_exit(stopped_code);
  };
  local_db.first_opens.set_file_steps(local_db.file_steps);
}

int big_mode(vontrel::localdb::LocalDb& local_db, std::string_view stop_text, int argc, char** argv) {
  bool grow = false;
  bool held = false;
  for (int i = 4; i < argc; ++i) {
    grow = grow || std::string_view(argv[i]) == "grow";
    held = held || std::string_view(argv[i]) == "held";
  }
  return big_until_killed(local_db, stop_text, grow, held);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vontrel::localdb;
  if (argc < 4) return 2;
  const std::string_view mode = argv[1];
  const std::filesystem::path folder = argv[2];
  const std::string_view stop_text = argv[3];
  LocalDb local_db(folder);
  auto arm = [&] { steps_arm(local_db, stop_text); };

  if (mode == "save" && argc == 5 && std::string_view(argv[4]) == "lacking")
    vontrel::platform::play_file_system_lacks({.exchange = true, .no_replace_rename = true, .hard_links = true});
  if (mode == "save") return save_until_killed(local_db, stop_text);
  if (mode == "big") return big_mode(local_db, stop_text, argc, argv);
  if (mode == "start") {
    arm();
    return report(init_pos_db_paths(local_db));
  }
  if (mode == "open") {
    arm();
    if (int settled = report(init_pos_db_paths(local_db)); settled != 0) return settled;
    auto opened = pos_db_init(local_db, "main", std::nullopt, [] {
      return vontrel::Result<std::vector<std::uint8_t>>(std::unexpected(vontrel::Error("no template here")));
    });
    return report(opened ? vontrel::Result<void>() : vontrel::Result<void>(std::unexpected(opened.error())));
  }
  if (mode == "recover" && argc == 5) {
    if (int settled = report(init_pos_db_paths(local_db)); settled != 0) return settled;
    const auto sources = recovery_tool_sources(std::filesystem::path(argv[4]));
    arm();
    auto recovered = pos_db_recover_with_tool(pos_db_path(local_db), sources, local_db.file_steps);
    return report(recovered ? vontrel::Result<void>() : vontrel::Result<void>(std::unexpected(recovered.error())));
  }
  if (mode == "stage" && argc == 4) {
    if (int settled = report(init_pos_db_paths(local_db)); settled != 0) return settled;
    TemplateStaging staging(folder / "receipt-master.sqlite");
    arm();
    auto staged = sqlite_templates_stage(local_db, staging);
    return report(staged ? vontrel::Result<void>() : vontrel::Result<void>(std::unexpected(staged.error())));
  }
  if (mode != "restore" || argc != 6) return 2;
  if (int settled = report(init_pos_db_paths(local_db)); settled != 0) return settled;
  auto file = open_for_reading(argv[4]);
  if (!file) return report(std::unexpected(file.error()));
  arm();
  auto restored = restore_backup_path(local_db, std::move(*file), std::string_view(argv[5]) == "1");
  return report(restored ? vontrel::Result<void>() : vontrel::Result<void>(std::unexpected(restored.error())));
}
