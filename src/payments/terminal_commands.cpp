// The entries of the terminal commands: read the arguments, run the exchange
// on the blocking pool (a sale can hold its worker for minutes), answer its
// result. A job that ends without a result rejects with the run time's text.
#include <nlohmann/json.hpp>

#include "commands/call.hpp"
#include "payments/cimb_terminal_sale.hpp"
#include "payments/comm_ports.hpp"
#include "payments/command_bindings.hpp"
#include "payments/pbb_terminal.hpp"
#include "records/record_io.hpp"

namespace vontrel::payments {

namespace {

using commands::CommandCall;
// The pattern is the bare placeholder, so the text that fills it reaches the caller with nothing
// around it.
constexpr std::string_view terminal_task_failed = "{}";

// Shared by both CIMB sales and the query; `type` tells them apart. The first argument that cannot
// be read rejects the call, so a caller with several bad ones hears of commPort first, then
// requestId, then amountCents. `type` is a view carried into the job, so it must point at text
// that outlives the call.
void cimb_sale_entry(CommandCall call, std::optional<std::string_view> type) {
  auto port = call.required("commPort", records::read_plain_value<std::uint16_t>);
  if (!port) return call.reject(port.error().message);
  auto request_id = call.required("requestId", records::read_plain_value<std::string>);
  if (!request_id) return call.reject(request_id.error().message);
  auto amount = call.required("amountCents", records::read_plain_value<std::uint64_t>);
  if (!amount) return call.reject(amount.error().message);
  // The job uses this reference after the entry has returned, so the environment must live as long
  // as the jobs. It is fetched before `call` is moved from.
  const TerminalEnvironment& env = call.state<TerminalEnvironment>();
  std::move(call).run_blocking(
      [&env, port = *port, request_id = std::move(*request_id), amount = *amount, type]() -> Result<Json> {
        auto result = cimb_sale(env, port, request_id, amount, type);
        // A busy or silent terminal comes back as a result with statusCode FAIL or UK and still
        // resolves. An error, such as a malformed request ID, rejects.
        if (!result) return std::unexpected(result.error());
        return cimb_write_result(*result);
      },
      terminal_task_failed);
}

void cimb_card_sale_entry(CommandCall call) { cimb_sale_entry(std::move(call), cimb_card); }
void cimb_duitnow_sale_entry(CommandCall call) { cimb_sale_entry(std::move(call), cimb_duitnow_qr); }
// Without a type the exchange asks for the result of an earlier sale by its request ID. The amount
// is still a required argument, though the query frame does not carry it.
void cimb_query_result_entry(CommandCall call) { cimb_sale_entry(std::move(call), std::nullopt); }

using EchoBody = Result<void> (*)(const TerminalEnvironment&, std::uint16_t);

// An echo answers null when the terminal is ready, else its message.
void terminal_echo_entry(CommandCall call, EchoBody echo) {
  auto port = call.required("commPort", records::read_plain_value<std::uint16_t>);
  if (!port) return call.reject(port.error().message);
  const TerminalEnvironment& env = call.state<TerminalEnvironment>();
  std::move(call).run_blocking(
      [&env, port = *port, echo]() -> Result<Json> {
        if (auto ready = echo(env, port); !ready) return std::unexpected(ready.error());
        // The echo's success holds no value, so the JSON null is made here.
        return Json(nullptr);
      },
      terminal_task_failed);
}

void cimb_terminal_echo_entry(CommandCall call) { terminal_echo_entry(std::move(call), cimb_echo); }

// Shared by the PBB and MBB sales, which differ by `kind`. Only the types are checked here: port
// 70000 does not fit u16 and rejects at once, while port 0 or amount 0 passes and is refused
// inside pbb_terminal_sale.
void terminal_sale_entry(CommandCall call, TerminalSaleKind kind) {
  auto port = call.required("commPort", records::read_plain_value<std::uint16_t>);
  if (!port) return call.reject(port.error().message);
  auto amount = call.required("amountCents", records::read_plain_value<std::uint64_t>);
  if (!amount) return call.reject(amount.error().message);
  auto doc_no = call.required("docNo", records::read_plain_value<std::string>);
  if (!doc_no) return call.reject(doc_no.error().message);
  const TerminalEnvironment& env = call.state<TerminalEnvironment>();
  std::move(call).run_blocking(
      [&env, port = *port, amount = *amount, doc_no = std::move(*doc_no), kind]() -> Result<Json> {
        auto result = pbb_terminal_sale(env, port, amount, doc_no, kind);
        if (!result) return std::unexpected(result.error());
        return terminal_write_result(*result);
      },
      terminal_task_failed);
}

void pbb_card_sale_entry(CommandCall call) { terminal_sale_entry(std::move(call), pbb_card); }
void mbb_card_sale_entry(CommandCall call) { terminal_sale_entry(std::move(call), mbb_card); }
void mbb_ewallet_sale_entry(CommandCall call) { terminal_sale_entry(std::move(call), mbb_ewallet); }

// MBB terminals are echoed by the PBB code, as their sales are.
void mbb_terminal_echo_entry(CommandCall call) { terminal_echo_entry(std::move(call), pbb_terminal_echo); }

// Answered within the call: listing reads a folder and sysfs, nothing waits.
void available_comm_ports_entry(CommandCall call) {
  auto numbers = available_comm_ports(call.state<TerminalEnvironment>().ports);
  if (!numbers) return call.reject(numbers.error().message);
  call.resolve(Json(*numbers));
}

using commands::CommandBinding;
constexpr auto sync = commands::EntryKind::sync;
constexpr auto async = commands::EntryKind::async;

// The kind must match how the entry answers: a sync entry has answered when it returns, an async
// one may leave that to its job.
const CommandBinding bindings[] = {
    {"available_comm_ports", sync, available_comm_ports_entry},
    {"cimb_card_sale", async, cimb_card_sale_entry},
    {"cimb_duitnow_sale", async, cimb_duitnow_sale_entry},
    {"cimb_query_result", async, cimb_query_result_entry},
    {"cimb_terminal_echo", async, cimb_terminal_echo_entry},
    {"mbb_card_sale", async, mbb_card_sale_entry},
    {"mbb_ewallet_sale", async, mbb_ewallet_sale_entry},
    {"mbb_terminal_echo", async, mbb_terminal_echo_entry},
    {"pbb_card_sale", async, pbb_card_sale_entry},
};

}  // namespace

// The span points into the static table, so it stays valid for the whole run.
std::span<const CommandBinding> command_bindings() { return bindings; }

}  // namespace vontrel::payments
