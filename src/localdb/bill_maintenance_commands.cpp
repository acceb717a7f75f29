/*
 * Turns three bill maintenance commands into database work. Each entry reads its `req` argument,
 * rejects the call at once when that fails, and otherwise moves the request into a closure for
 * run_database, where the operation gets the current time and its result becomes the JSON reply.
 * The LocalDb is held by reference from the call's state, so it has to outlive the closure.
 */
#include "localdb/bill_maintenance_commands.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "localdb/bill_duplicate_repair.hpp"
#include "localdb/bill_number_change.hpp"
#include "localdb/entry_replies.hpp"
#include "localdb/local_db.hpp"
#include "localdb/project_code_change.hpp"
#include "records/bill_maintenance_records.hpp"
#include "shared/white_space.hpp"

namespace vontrel::localdb {

namespace {

// The alternative held by the outcome picks the shape of the reply, so a listing without
// duplicates answers {"rows":[]} and not a count of 0.
Json duplicate_repair_reply(DuplicateRepairOutcome outcome) {
  return std::visit(
      [](auto&& done) -> Json {
        using Done = std::decay_t<decltype(done)>;
        if constexpr (std::is_same_v<Done, std::uint64_t>) {
          return Json{{"count", done}};
        } else {
          Json rows = Json::array();
          for (const auto& row : done) rows.push_back(records::to_json(row));
          return Json{{"rows", std::move(rows)}};
        }
      },
      std::move(outcome));
}

}  // namespace

void pos_db_change_bill_number_entry(commands::CommandCall call) {
  auto req = call.required("req", records::read_from_value<records::ChangeBillNumberRequest>);
  if (!req) return call.reject(req.error().message);
  LocalDb& local_db = call.state<LocalDb>();
  // The closure owns its request because it can run after this function has returned and its
  // locals are gone.
  std::move(call).run_database([&local_db, req = std::move(*req)]() -> Result<Json> {
    if (auto changed = bill_number_change_run(local_db, req, std::chrono::system_clock::now()); !changed)
      return std::unexpected(changed.error());
    // Built from the request: the stored number is the trimmed new one.
    Json reply = Json::object();
    reply["ok"] = true;
    reply["dockey"] = req.dockey;
    reply["docno"] = std::string(shared::trim(req.new_docno));
    return reply;
  });
}

void pos_db_change_project_code_entry(commands::CommandCall call) {
  auto req = call.required("req", records::read_from_value<records::ChangeProjectCodeRequest>);
  if (!req) return call.reject(req.error().message);
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&local_db, req = std::move(*req)] {
    // False is a successful answer as well: a bill on P2 that is asked to move from P2 to P2 gives
    // {"changed":false}, not a rejection.
    return shaped(project_code_change_run(local_db, req, std::chrono::system_clock::now()), [](bool changed) {
      return Json{{"changed", changed}};
    });
  });
}

void pos_db_repair_duplicate_bills_entry(commands::CommandCall call) {
  auto req = call.required("req", records::read_from_value<records::RepairRequest>);
  if (!req) return call.reject(req.error().message);
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&local_db, req = std::move(*req)] {
    return shaped(duplicate_bills_repair_run(local_db, req, std::chrono::system_clock::now()), duplicate_repair_reply);
  });
}

}  // namespace vontrel::localdb
