/*
 * Sends a status row down the road it chooses and translates the road's answer into members of the
 * route's reply. The single write-back looks for cloud credentials in the row first and turns to
 * the header settings when there are none. The check runs that same write-back for a list of rows,
 * each into a scratch reply, and sums the outcomes up as a count and joined messages.
 */
#include "einvoice/status_writeback.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/credentials.hpp"
#include "einvoice/status_db_write.hpp"
#include "einvoice/status_writeback_api.hpp"
#include "shared/json_fields.hpp"

namespace vontrel::einvoice {
namespace {

// A member that the answer lacks adds nothing, so its absence in the reply means that the road did
// not report it.
void writeback_copy_member(const Json& answer, const char* from, Json& reply, const char* to) {
  if (const auto found = answer.find(from); found != answer.end()) reply[to] = *found;
}

bool writeback_member_true(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

void einvoice_status_writeback(const StatusWritebackServices& services, const accounting::HeaderList& headers,
                               const Json& row, Json& reply, StatusWriteScope scope) {
  // Once the row yields credentials, the headers and the scope play no part, and a cloud failure
  // does not lead on to the database.
  if (auto credentials = accounting::cloud_api::ardenoapi_credentials_from_json(row)) {
    auto answer = einvoice_status_writeback_api(services.api, row, *credentials);
    if (!answer) {
      reply["ardenoaccUpdateError"] = answer.error().message;
      return;
    }
    // True means that the road answered without an error, not that a document changed: a missing
    // document or kept values are reported next to it.
    reply["ardenoaccUpdate"] = true;
    reply["ardenoaccUpdateMethod"] = "ardenoapi";
    writeback_copy_member(*answer, "table", reply, "ardenoaccUpdateTable");
    writeback_copy_member(*answer, "missing", reply, "ardenoaccUpdateMissing");
    writeback_copy_member(*answer, "localUpdate", reply, "localUpdate");
    return;
  }
  auto settings = accounting::ardenoacc_settings_from_headers(headers, services.login);
  if (!settings) {
    reply["ardenoaccUpdateError"] = settings.error().message;
    return;
  }
  auto answer = einvoice_status_db_write(*settings, row, scope);
  if (!answer) {
    reply["ardenoaccUpdateError"] = answer.error().message;
    return;
  }
  reply["ardenoaccUpdate"] = true;
  writeback_copy_member(*answer, "table", reply, "ardenoaccUpdateTable");
  writeback_copy_member(*answer, "missing", reply, "ardenoaccUpdateMissing");
}

void einvoice_status_check(const StatusWritebackServices& services, const accounting::HeaderList& headers,
                           const std::vector<Json>& rows, Json& reply) {
  std::vector<std::string> messages;
  std::int64_t confirmed = 0;
  for (const Json& row : rows) {
    const std::string docno = shared::json_text_field(row, "docno");
    // A fresh object for each row keeps one row's members from being taken for the next row's
    // outcome.
    Json outcome = Json::object();
    einvoice_status_writeback(services, headers, row, outcome);
    // The order of these tests matters. Missing and kept-value outcomes also carry ardenoaccUpdate
    // true, so they must be sorted out before that flag may count as a confirmation.
    if (const auto error = outcome.find("ardenoaccUpdateError"); error != outcome.end() && error->is_string()) {
      messages.push_back(fmt::format("{}: {}", docno, error->get_ref<const std::string&>()));
    } else if (writeback_member_true(outcome, "ardenoaccUpdateMissing")) {
      messages.push_back(fmt::format("{}: document not found in Ardeno-ACC", docno));
    } else if (outcome.contains("localUpdate")) {
      messages.push_back(fmt::format("{}: Ardeno-ACC retained a different e-invoice status", docno));
    } else if (writeback_member_true(outcome, "ardenoaccUpdate")) {
      ++confirmed;
    } else {
      messages.push_back(fmt::format("{}: Ardeno-ACC update was not confirmed", docno));
    }
  }
  // With three rows of which CS-2 is missing, this is false, the count is 2 and the error reads
  // "CS-2: document not found in Ardeno-ACC". An empty list gives false and 0 with no error
  // member.
  reply["ardenoaccUpdate"] = !rows.empty() && messages.empty();
  reply["ardenoaccUpdateCount"] = confirmed;
  if (!messages.empty()) reply["ardenoaccUpdateError"] = fmt::format("{}", fmt::join(messages, " | "));
}

}  // namespace vontrel::einvoice
