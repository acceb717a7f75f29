/*
 * Brings the e-invoice status of one cloud document into step with a status row. The document is
 * looked up by number among the cash sales and then the credit notes, and the first one accepted
 * settles the answer. Its values are read into the common record and judged by the shared rules,
 * and a PUT follows when the row may overwrite them and they differ. Lookup problems are collected
 * along the way and decide the result if neither resource gives a document.
 */
#include "einvoice/status_writeback_api.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/rows.hpp"
#include "einvoice/status_fields.hpp"
#include "records/answer_envelope.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_writer.hpp"
#include "shared/reply_envelope.hpp"
#include "shared/white_space.hpp"

namespace vontrel::einvoice {
namespace {

struct CloudStatusTarget {
  const char* resource;
  const char* table;
};
// The order is the lookup order: a number present in both resources is handled as the cash sale.
// The table name goes into the answer, not into a request.
constexpr std::array<CloudStatusTarget, 2> cloud_status_targets{
    {{"/cashsales", "SL_CS"}, {"/salescreditnote", "SL_CN"}}};

// Looks at names alone, ignoring case, so a member holding null still counts as present.
bool document_has_any_key(const Json& document, std::initializer_list<std::string_view> keys) {
  if (!document.is_object()) return false;
  for (std::string_view key : keys) {
    for (const auto& [name, value] : document.items()) {
      if (shared::eq_ignore_ascii_case(name, key)) return true;
    }
  }
  return false;
}

bool literal_true_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// "Success" decides when present; "success" only without it; else a
// positive dockey.
bool cloud_put_accepted(const Json& reply) {
  if (!reply.is_object()) return false;
  // Just the JSON literal true is taken here; a text "true" goes on to the dockey test.
  if (reply.contains("Success") ? literal_true_member(reply, "Success") : literal_true_member(reply, "success")) {
    return true;
  }
  const auto dockey = shared::json_dockey(reply);
  return dockey && *dockey > 0;
}

Result<Json> cloud_put_checked(const accounting::cloud_api::ArdenoApi& api, const std::string& path, const Json& body,
                               const char* table, const accounting::cloud_api::ArdenoApiCredentials& credentials) {
  auto answer = api.put(path, body, credentials);
  if (!answer) return fail(answer.error().message);
  Json reply = answer->root().to_json();
  if (!cloud_put_accepted(reply)) {
    // The API's own error text is preferred. Without one, the whole reply goes into the message,
    // so that an unknown form of answer can be diagnosed.
    if (auto text = shared::json_error_text(reply)) return fail(*text);
    return fail(fmt::format("Ardeno API unexpected response from {}: {}", path, shared::to_compact_json(reply)));
  }
  // This answer carries ardenoaccUpdate, while the one for a document already in step does not, so
  // a caller can tell a real write from no change.
  return Json{{"ok", true},
              {"table", table},
              {"method", "ardenoapi"},
              {"ardenoaccUpdate", true},
              {"apiResponse", std::move(reply)}};
}

}  // namespace

// Reads a cloud document into the same five members that einvoice_fields_from_json makes from a
// row, so that the two can be compared. Documents may name these members in several ways, hence
// the key lists. A number that is not found becomes 0.
Json einvoice_fields_from_document(const Json& document) {
  Json fields = Json::object();
  fields["irbm_status"] =
      shared::json_int_any(document, {"ta_status", "tastatus", "irbm_status", "irbmstatus"}).value_or(0);
  fields["irbm_uuid"] = shared::json_text_any(document, {"ta_uuid", "tauuid", "irbm_uuid", "irbmuuid"});
  fields["irbm_longid"] = shared::json_text_any(document, {"irbm_longid", "irbmlongid", "irbm_long_id"});
  fields["irbm_internalid"] = shared::json_text_any(document,
                                                    {"irbm_internalid", "irbminternalid", "irbm_internal_id"});
  fields["submissiontype"] = shared::json_int_any(document, {"submissiontype", "submission_type"}).value_or(0);
  return fields;
}

// Builds a partial body of seven members, not a copy of the document. The status and uuid keys
// follow the document's own naming, while the other keys are fixed.
Json einvoice_fields_apply_to_document(const Json& document, const Json& fields, std::string_view docno) {
  // Cuts fractions off, so 1.9 becomes 1, in line with the whole-number comparison that decides
  // whether a write is needed.
  const auto whole = [&](std::string_view key) {
    return accounting::f64_to_i64_truncated(shared::json_f64(fields, key));
  };
  const auto count = shared::json_int_any(document, {"updatecount"});
  // A document without a readable count starts at 1, and 4 becomes 5. The largest 64-bit value
  // stays as it is, because adding 1 would overflow.
  const std::int64_t next_count = !count ? 1
                                         : (*count == std::numeric_limits<std::int64_t>::max() ? *count : *count + 1);
  Json body = Json::object();
  body["docno"] = std::string(docno);
  body["irbm_longid"] = shared::json_field_text(fields, "irbm_longid");
  body["irbm_internalid"] = shared::json_field_text(fields, "irbm_internalid");
  body["submissiontype"] = whole("submissiontype");
  body["updatecount"] = next_count;
  // A document with a TA_STATUS member, in any letter case, is written under ta_status, otherwise
  // under irbm_status. The uuid key is chosen on its own, so one body may hold ta_status next to
  // irbm_uuid.
  body[document_has_any_key(document, {"ta_status", "tastatus"}) ? "ta_status" : "irbm_status"] = whole("irbm_status");
  body[document_has_any_key(document, {"ta_uuid", "tauuid"}) ? "ta_uuid" : "irbm_uuid"] = shared::json_field_text(
      fields, "irbm_uuid");
  return body;
}

Result<Json> einvoice_status_writeback_api(const accounting::cloud_api::ArdenoApi& api, const Json& row,
                                           const accounting::cloud_api::ArdenoApiCredentials& credentials) {
  // Blank keys are refused here, before any request is sent.
  if (shared::trim(credentials.access_key).empty() || shared::trim(credentials.secret_key).empty()) {
    return fail("Ardeno API access key and secret key are required");
  }
  const std::string docno = shared::json_field_text(row, "docno");
  if (docno.empty()) return fail("Missing docno");
  const Json fields = einvoice_fields_from_json(row);
  // A query goes on even when the row holds no data, because it asks for the document's values.
  // Any other row without data has nothing to write and is answered as skipped without a request.
  const bool query_only = row.is_object() && literal_true_member(row, "queryOnly");
  if (!query_only && !einvoice_fields_present(fields)) {
    return Json{{"ok", true}, {"skipped", true}, {"method", "ardenoapi"}};
  }

  std::vector<std::string> problems;
  for (const CloudStatusTarget& target : cloud_status_targets) {
    // The number travels as one query value, whatever it holds.
    auto reply = api.get(fmt::format("{}/*", target.resource), {{"docno", docno}}, credentials);
    // A failed lookup is noted but does not end the search, since the other resource may still
    // hold the document. If it does, the note is dropped.
    if (!reply) {
      problems.push_back(fmt::format("{}: {}", target.resource, reply.error().message));
      continue;
    }
    auto document = records::answer_find_doc_ref(reply->root());
    // An answer without a document is no problem, just a reason to try the next resource.
    if (!document) continue;
    const std::string found = shared::json_text_any(*document, {"docno"});
    // When the document names its number, that must match without regard to case: cs1 passes for
    // CS1, but CS10 is noted and passed over, so its status is not overwritten.
    if (!found.empty() && !shared::eq_ignore_ascii_case(found, docno)) {
      problems.push_back(fmt::format("{}: lookup returned {} instead of {}", target.resource, found, docno));
      continue;
    }
    // The dockey forms the path of the PUT. Once the document is accepted, a missing or
    // non-positive key ends the whole call instead of moving on to the next resource.
    const auto dockey = shared::json_dockey(*document);
    if (!dockey) return fail(fmt::format("Cannot update Ardeno API E-Invoice status: missing dockey for {}", docno));
    if (*dockey <= 0) {
      return fail(fmt::format("Cannot update Ardeno API E-Invoice status: invalid dockey {} for {}", *dockey, docno));
    }
    Json document_fields = einvoice_fields_from_document(*document);
    // The row doubles as the options, as queryOnly and forceUpdate are read from it. This test
    // must come before the difference test: a document at status 2 also differs from a row at
    // status 1 and would otherwise be overwritten. The document's values go back as localUpdate
    // instead.
    if (einvoice_target_ahead(row, document_fields, fields)) {
      return Json{{"ok", true},
                  {"source", "ardenoacc"},
                  {"table", target.table},
                  {"method", "ardenoapi"},
                  {"localUpdate", std::move(document_fields)}};
    }
    // Equal fields send nothing, which also leaves the document's updatecount alone.
    if (einvoice_fields_differ(fields, document_fields)) {
      return cloud_put_checked(api, fmt::format("{}/{}", target.resource, *dockey),
                               einvoice_fields_apply_to_document(*document, fields, docno), target.table, credentials);
    }
    return Json{{"ok", true}, {"table", target.table}, {"method", "ardenoapi"}};
  }
  // "Missing" may be claimed just when both lookups went through without a problem. If /cashsales
  // failed and /salescreditnote found nothing, the document may still exist, so the answer is an
  // error.
  if (!problems.empty()) {
    return fail(fmt::format("Cannot update Ardeno API E-Invoice status for {}: {}", docno, fmt::join(problems, " | ")));
  }
  return Json{{"ok", true}, {"missing", true}, {"method", "ardenoapi"}};
}

}  // namespace vontrel::einvoice
