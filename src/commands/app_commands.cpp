/*
 * Answers the page's calls about the program itself: its version, launch mode and database path,
 * the second display, and quitting. Quitting hands the database close to the blocking pool and
 * answers from the completion; the other entries answer before they return.
 */
#include "commands/app_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/arg_types.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "records/replies.hpp"

namespace vontrel::commands {

std::string_view program_version() { return VONTREL_VERSION; }

namespace {

class NoMainWindowDialog final : public localdb::OpenFileDialog {
 public:
  bool main_window_available() override { return false; }
  std::optional<std::filesystem::path> choose_file(std::string_view, const std::vector<localdb::FileFilter>&) override {
    return std::nullopt;
  }
};

}  // namespace

localdb::OpenFileDialog& AppHandle::database_file_dialog() {
  static NoMainWindowDialog dialog;
  return dialog;
}

void app_get_version_entry(CommandCall call) { call.resolve(Json(std::string(program_version()))); }

void app_get_launch_mode_entry(CommandCall call) {
  call.resolve(records::to_json(records::LaunchModeReply{true, call.app().launch_flags_present()}));
}

void app_close_second_display_entry(CommandCall call) {
  call.app().close_second_display_window();
  call.resolve(records::to_json(records::OkReply{true}));
}

void get_pos_db_path_entry(CommandCall call) {
  auto original = call.optional("original", bool_arg);
  // The message already names the argument and the command, so it goes out unchanged. An absent or
  // null `original` is no error and counts as false below.
  if (!original) return call.reject(original.error().message);
  call.resolve(Json(localdb::get_pos_db_path(original->value_or(false))));
}

void app_quit_entry(CommandCall call) {
  call.app().close_second_display_window();

  // The close runs as local database work on the blocking pool; whatever
  // becomes of it, the program still ends with exit code 0.
  auto closed = std::make_shared<std::optional<Result<void>>>();
  // Fetched before `call` is moved into the completion below, since the local `call` must not be
  // used after that.
  CommandRuntime& runtime = *call.services().runtime;
  runtime.spawn_blocking(
      [closed] { closed->emplace(localdb::pos_db_close()); },
      [closed, call = std::move(call)](std::optional<std::string> failure) mutable {
        std::optional<std::string> error;
        // Tested first because `**closed` may only be read once the job has stored a result; a job
        // that ended early leaves the slot empty.
        if (failure || !closed->has_value()) {
          error = fmt::format(fmt::runtime(database_worker_failed), failure.value_or(""));
        } else if (!**closed) {
          error = (*closed)->error().message;
        }
        if (error) std::fputs(fmt::format("Failed to close SQLite database before exit: {}\n", *error).c_str(), stderr);
        // Reached whether or not the close worked: a failure goes to stderr only, and the page is
        // still answered with true, after the exit has been requested.
        call.app().request_exit(0);
        call.resolve(records::to_json(records::OkReply{true}));
      });
}

}  // namespace vontrel::commands
