/*
 * Shapes the status row for the write-back from a route's request and reply, without any input or
 * output of its own. A submission takes its uuid from the reply and its type from the route, with
 * a fixed status of 1. A validation prefers the reply, then the request for some members, then a
 * default.
 */
#include "einvoice/status_rows.hpp"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"
#include "shared/json_value_text.hpp"

namespace vontrel::einvoice {
namespace {

// Missing and non-text members both give none, so a docno of 12 is refused rather than turned into
// "12". An empty text is still a value, which matters to the fallbacks below.
std::optional<std::string> status_row_text(const Json& object, const char* key) {
  const Json* member = shared::find_member(object, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<std::int64_t> status_row_integer(const Json& object, const char* key) {
  return shared::json_int_get(shared::find_member(object, key));
}

}  // namespace

bool einvoice_writeback_requested(const Json& request) {
  const Json* flag = shared::find_member(request, "updateArdenoAcc");
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

std::optional<Json> einvoice_status_rows_from_response(std::string_view route, const Json& request, const Json& reply) {
  const auto docno_text = status_row_text(request, "docno");
  if (!docno_text) return std::nullopt;
  const std::string docno(shared::trim(*docno_text));
  if (docno.empty()) return std::nullopt;

  Json row = Json::object();
  if (route == "/submit_einvoice" || route == "/submit_conso_einvoice") {
    const auto uuid_text = status_row_text(reply, "uuid");
    if (!uuid_text) return std::nullopt;
    const std::string uuid(shared::trim(*uuid_text));
    if (uuid.empty()) return std::nullopt;
    row["docno"] = docno;
    row["irbm_status"] = 1;
    row["irbm_uuid"] = uuid;
    row["irbm_longid"] = "";
    row["irbm_internalid"] = status_row_text(reply, "irbm_internalid").value_or("");
    // The route decides the type; a submissiontype in the request is not looked at for
    // submissions.
    row["submissiontype"] = route == "/submit_einvoice" ? 17 : 18;
  } else if (route == "/validate_einvoice") {
    row["docno"] = docno;
    // A status that cannot be read as an integer falls back to 1, as the text "3" does.
    row["irbm_status"] = status_row_integer(reply, "irbm_status").value_or(1);
    auto uuid = status_row_text(reply, "irbm_uuid");
    // The request's uuid steps in when the reply has no text uuid; an empty one in the reply
    // stands. The internal id below differs: an empty text there falls back to the request too.
    if (!uuid) uuid = status_row_text(request, "uuid");
    row["irbm_uuid"] = uuid.value_or("");
    row["irbm_longid"] = status_row_text(reply, "irbm_longid").value_or("");
    auto internal_id = status_row_text(reply, "irbm_internalid");
    if (!internal_id || internal_id->empty()) internal_id = status_row_text(request, "irbm_internalid");
    row["irbm_internalid"] = internal_id.value_or("");
    row["submissiontype"] = status_row_integer(request, "submissiontype").value_or(17);
  } else {
    return std::nullopt;
  }
  // This makes einvoice_target_ahead skip its status and identifier tests, so a fresh row at
  // status 1 can replace a stored status 2.
  row["forceUpdate"] = true;
  // Copied whatever its value, even null, because the write-back chooses its road from this
  // member.
  if (const Json* cloud = shared::find_member(request, "ardenoapi")) row["ardenoapi"] = *cloud;
  return row;
}

}  // namespace vontrel::einvoice
