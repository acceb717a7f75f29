#include "commands/refusal_commands.hpp"

#include <initializer_list>
#include <string_view>

#include "commands/arg_types.hpp"

namespace vontrel::commands {

namespace {

// Reads the given text arguments in order; false when one failed (the call
// is then answered).
bool read_texts(CommandCall& call, std::initializer_list<std::string_view> required,
                std::initializer_list<std::string_view> optional = {}) {
  for (auto key : required) {
    if (auto value = call.required(key, text_arg); !value) {
      call.reject(value.error().message);
      return false;
    }
  }
  for (auto key : optional) {
    if (auto value = call.optional(key, text_arg); !value) {
      call.reject(value.error().message);
      return false;
    }
  }
  return true;
}

void android_backup_database_entry(CommandCall call) {
  if (auto force = call.optional("force", bool_arg); !force) return call.reject(force.error().message);
  call.reject("Automatic Android backups are only available on Android.");
}

void query_sy_profile_direct_entry(CommandCall call) {
  if (!read_texts(call, {"dbIn", "serverIp", "dbFilename"}, {"fbUser", "fbPassword", "arControlAcc"})) return;
  call.reject("query_sy_profile_direct is only available on Android.");
}

void ardenoacc_optimize_database_entry(CommandCall call) {
  if (auto refresh = call.required("refresh", bool_arg); !refresh) return call.reject(refresh.error().message);
  if (!read_texts(call, {"dbIn", "serverIp", "dbFilename", "fbUser", "fbPassword"})) return;
  call.reject("Ardeno-ACC database optimisation requires a native development build.");
}

void ardenoacc_set_db_version_entry(CommandCall call) {
  if (!read_texts(call, {"dbIn", "serverIp", "dbFilename", "fbUser", "fbPassword"})) return;
  call.reject("Setting the Ardeno-ACC database version requires a native development build.");
}

void ardenoacc_admin_password_entry(CommandCall call) {
  if (!read_texts(call, {"action", "dbIn", "serverIp", "dbFilename", "fbUser", "fbPassword"})) return;
  call.reject("Ardeno-ACC Admin password maintenance requires a native development build.");
}

constexpr auto async = EntryKind::async;

const CommandBinding bindings[] = {
    {"android_backup_database", async, android_backup_database_entry},
    {"ardenoacc_admin_password", async, ardenoacc_admin_password_entry},
    {"ardenoacc_optimize_database", async, ardenoacc_optimize_database_entry},
    {"ardenoacc_set_db_version", async, ardenoacc_set_db_version_entry},
    {"query_sy_profile_direct", async, query_sy_profile_direct_entry},
};

}  // namespace

std::span<const CommandBinding> refusal_command_bindings() { return bindings; }

}  // namespace vontrel::commands
