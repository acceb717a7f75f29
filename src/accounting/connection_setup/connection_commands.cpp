#include "accounting/connection_setup/connection_commands.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "accounting/connection_setup/dcf_books.hpp"
#include "accounting/connection_setup/server_ping.hpp"
#include "commands/arg_types.hpp"
#include "commands/call.hpp"
#include "platform/core/network_addresses.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting::connection_setup {

namespace {

using commands::CommandCall;

// The run time's failure text alone, without a prefix of the entry's own.
commands::JobFailure failure_alone() {
  return [](std::string failure) -> Result<Json> { return fail(std::move(failure)); };
}

void ardenoacc_read_dcf_entry(CommandCall call) {
  commands::AppHandle& app = call.app();
  std::move(call).run_blocking(
      [&app]() -> Result<Json> {
        auto chosen = app.database_file_dialog().choose_file("Select Ardeno Account DCF File",
                                                             {{"Ardeno Account settings", {"dcf"}}});
        if (!chosen) return Json(nullptr);
        return dcf_books_read(*chosen, platform::computer_name());
      },
      failure_alone());
}

void ardenoacc_select_database_entry(CommandCall call) {
  commands::AppHandle& app = call.app();
  std::move(call).run_blocking(
      [&app]() -> Result<Json> {
        auto chosen = app.database_file_dialog().choose_file("Select Ardeno Account Database",
                                                             {{"Firebird database", {"fdb", "gdb"}}});
        if (!chosen) return Json(nullptr);
        return Json(shared::utf8_lossy(chosen->string()));
      },
      failure_alone());
}

void ardenoacc_ping_server_entry(CommandCall call) {
  auto server = call.required("server", commands::text_arg);
  if (!server) return call.reject(server.error().message);
  auto host = ping_host_check(*server);
  if (!host) return call.reject(host.error().message);
  std::move(call).run_outside(
      shared::PeerFamily::accounting,
      [host = std::move(*host)]() -> Result<Json> {
        auto output = server_ping_run(host);
        if (!output) return std::unexpected(std::move(output.error()));
        return Json(std::move(*output));
      },
      failure_alone());
}

constexpr auto async = commands::EntryKind::async;

const std::array<commands::CommandBinding, 3> bindings = {{
    {"ardenoacc_ping_server", async, ardenoacc_ping_server_entry},
    {"ardenoacc_read_dcf", async, ardenoacc_read_dcf_entry},
    {"ardenoacc_select_database", async, ardenoacc_select_database_entry},
}};

}  // namespace

std::span<const commands::CommandBinding> command_bindings() { return bindings; }

}  // namespace vontrel::accounting::connection_setup
