/*
 * Answers the application's own commands: version, launch mode, closing the second display, the
 * database path and quitting. The binding table ties each command name to its entry function, and
 * app_command_bindings hands that table out. The entries answer before they return, except
 * quitting, which closes the database on a worker and answers from the completion.
 */
#include "app/app_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/arg_types.hpp"
#include "localdb/local_db.hpp"
#include "records/replies.hpp"

namespace vontrel::app {

std::string_view program_version() { return VONTREL_VERSION; }

namespace {

using commands::CommandBinding;
using commands::CommandCall;
using commands::CommandRuntime;

void app_get_version_entry(CommandCall call) { call.resolve(Json(std::string(program_version()))); }

void app_get_launch_mode_entry(CommandCall call) {
  call.resolve(records::to_json(records::LaunchModeReply{true, call.app().launch_flags_present()}));
}

void app_close_second_display_entry(CommandCall call) {
  call.app().close_second_display_window();
  call.resolve(records::to_json(records::OkReply{true}));
}

void get_pos_db_path_entry(CommandCall call) {
  auto original = call.optional("original", commands::bool_arg);
  if (!original) return call.reject(original.error().message);
  // When the argument is left out, it counts as false.
  call.resolve(Json(localdb::get_pos_db_path(call.state<localdb::LocalDb>(), original->value_or(false))));
}

void app_quit_entry(CommandCall call) {
  call.app().close_second_display_window();

  // The close runs as local database work on the blocking pool; whatever
  // becomes of it, the program still ends with exit code 0.
  auto closed = std::make_shared<std::optional<Result<void>>>();
  // Both references must be taken before `call` is moved into the completion below; after that it
  // can no longer be asked for them.
  CommandRuntime& runtime = *call.services().runtime;
  localdb::LocalDb& local_db = call.state<localdb::LocalDb>();
  runtime.spawn_blocking(
      [closed, &local_db] { closed->emplace(localdb::pos_db_close(local_db)); },
      [closed, call = std::move(call)](std::optional<std::string> failure) mutable {
        std::optional<std::string> error;
        // Three outcomes are told apart: the job failed or left no result, the close ran and
        // returned an error, or it succeeded. The outer optional says whether the close finished,
        // the Result inside whether it worked.
        if (failure || !closed->has_value()) {
          error = fmt::format(fmt::runtime(commands::database_worker_failed), failure.value_or(""));
        } else if (!**closed) {
          error = (*closed)->error().message;
        }
        if (error) std::fputs(fmt::format("Failed to close SQLite database before exit: {}\n", *error).c_str(), stderr);
        // Reached on each of those outcomes, so a failed close is only reported on stderr and
        // can't keep the program open.
        call.app().request_exit(0);
        call.resolve(records::to_json(records::OkReply{true}));
      },
      shared::JobWaits::local());
}

constexpr auto inline_arm = commands::EntryKind::inline_arm;
constexpr auto async = commands::EntryKind::async;
constexpr auto any_page = commands::PageAccess::any_page;

const CommandBinding bindings[] = {
    {"app_close_second_display", inline_arm, app_close_second_display_entry},
    {"app_get_launch_mode", inline_arm, app_get_launch_mode_entry, any_page},
    {"app_get_version", inline_arm, app_get_version_entry, any_page},
    {"app_quit", async, app_quit_entry},
    {"get_pos_db_path", inline_arm, get_pos_db_path_entry},
};

}  // namespace

// The span points into a constant array that lives as long as the program, so callers may keep it.
std::span<const CommandBinding> app_command_bindings() { return bindings; }

}  // namespace vontrel::app
