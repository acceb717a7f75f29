/*
 * Posts one bill to the accounting cloud as a sale document followed by its payment documents, or
 * voids the document of a cancelled bill. The entry function checks keys, bill and redemption
 * before anything is sent, then takes one of the two ways. Both look documents up through one
 * shared search, which insists on a positive key and on the right number. Payments go out only
 * once the sale document is known to be held by the cloud, so a bill that failed halfway can be
 * sent again.
 */
#include "accounting/cloud_api/bill_post.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/cloud_document.hpp"
#include "accounting/cloud_api/cloud_answer.hpp"
#include "accounting/cloud_api/cloud_document_kind.hpp"
#include "accounting/cloud_api/credentials.hpp"
#include "accounting/cloud_api/payment_documents.hpp"
#include "accounting/loyalty/posting_redemption_check.hpp"
#include "localdb/pos_db_paths.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/files.hpp"
#include "records/answer_envelope.hpp"
#include "shared/ascii.hpp"
#include "shared/json_value_text.hpp"
#include "shared/number_text.hpp"
#include "shared/reply_envelope.hpp"
#include "shared/text_tests.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

using bill_posting::BillPostingRequest;

constexpr std::string_view cloud_label = "Ardeno API";
// Less than a cent, so it only absorbs rounding: 10.003 against 10.00 passes, 10.01 does not.
constexpr double cloud_amount_tolerance = 0.004;

// The first of the keys holding a whole number (a JSON integer within 64
// bits, or a trimmed signed decimal text); 0 when none does.
std::int64_t update_count_of(const Json& found) {
  for (const char* key : {"updatecount", "UPDATECOUNT", "UpdateCount"}) {
    const Json* member = shared::find_member(found, key);
    if (member == nullptr) continue;
    if (member->is_number_integer()) {
      // is_number_integer is true for unsigned values too. One above the signed maximum would turn
      // negative in the conversion, so it is passed over and the next key is tried.
      if (member->is_number_unsigned() &&
          member->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        continue;
      return member->get<std::int64_t>();
    }
    if (member->is_string()) {
      // A text such as " 12 " gives 12. Text that is no number does not end the search: with "x"
      // under the first key and 4 under the last, the result is 4.
      if (auto number = shared::parse_i64_text(shared::trim(member->get_ref<const std::string&>()))) return *number;
    }
  }
  return 0;
}

// The number goes back as the bill carried it, untrimmed, so the sender finds its own value again.
Json posting_reply(const BillPostingRequest& bill, std::int64_t dockey, Json api_response) {
  Json reply = Json::object();
  reply["status"] = "posted";
  reply["docNo"] = bill.billNo;
  reply["dockey"] = dockey;
  reply["method"] = "ardenoapi";
  reply["apiResponse"] = std::move(api_response);
  return reply;
}

// The whole document is kept beside its key, because a void needs its code and update count and a
// repeated posting its amount.
struct FoundDocument {
  Json document;
  std::int64_t dockey = 0;
};

// The sale document of `number` as the cloud holds it, with its key, when
// the lookup finds one with a usable key and no other number. Each failure
// text begins with `prefix`, which names the step that needed the document.
Result<FoundDocument> sale_document_find(const ArdenoApi& api, const CloudDocumentKind& kind, const std::string& number,
                                         const ArdenoApiCredentials& credentials, std::string_view prefix) {
  // The number travels as a parameter of its own, so characters such as "&" in it cannot change
  // the lookup.
  auto answer = api.get(fmt::format("{}/*", kind.document_path), {{"docno", number}}, credentials);
  if (!answer) return fail(answer.error().message);
  auto found = records::answer_find_doc_ref(answer->root());
  if (!found) return fail(fmt::format("{}: {} not found", prefix, number));
  const auto key = shared::json_dockey(*found);
  if (!key) return fail(fmt::format("{}: missing dockey for {}", prefix, number));
  if (*key <= 0) return fail(fmt::format("{}: invalid dockey {} for {}", prefix, *key, number));
  // A document that tells no number is accepted; one that tells another number is refused, since
  // the caller would go on to void it or post payments against it. Case does not count as a
  // difference.
  const std::string found_number = shared::json_first_text(*found, {"docno", "DOCNO", "DocNo"});
  if (!found_number.empty() && !shared::eq_ignore_ascii_case(found_number, number)) {
    return fail(fmt::format("{}: lookup returned {} instead of {}", prefix, found_number, number));
  }
  return FoundDocument{std::move(*found), *key};
}

// Looks the document up first, because the void is a PUT on its key and has to carry values the
// cloud holds now. Any failure on the way ends the void with an error.
Result<Json> cancelled_bill_void(const ArdenoApi& api, const BillPostingRequest& bill, const CloudDocumentKind& kind,
                                 const ArdenoApiCredentials& credentials) {
  constexpr std::string_view prefix = "Cannot void Ardeno API document";
  const std::string number(shared::trim(bill.billNo));
  if (number.empty()) return fail(fmt::format("{}: missing doc no", prefix));
  auto found = sale_document_find(api, kind, number, credentials, prefix);
  if (!found) return std::unexpected(found.error());
  const Json void_body = ardeno_api_doc_result(bill, found->document);
  const std::string void_path = fmt::format("{}/{}", kind.document_path, found->dockey);
  // Written before the PUT, so the payload is on disk even when the cloud refuses it. If it cannot
  // be written, nothing is sent.
  auto written = debug_json_write(api.database_folder(), std::string(kind.void_debug_file), void_body);
  if (!written) return std::unexpected(written.error());
  auto answer = api.put(void_path, void_body, credentials);
  if (!answer) return fail(answer.error().message);
  Json void_answer = answer->root().to_json();
  // An answer with a 2xx status can still say in its body that the cloud refused the change, so
  // both have to be checked.
  if (auto refusal = ardeno_api_answer_refusal(void_answer, void_path)) return fail(*refusal);

  Json reply = Json::object();
  reply["status"] = "posted";
  reply["docNo"] = bill.billNo;
  reply["dockey"] = found->dockey;
  reply["method"] = "ardenoapi";
  reply["action"] = "void-repost";
  reply["debugPayloadFile"] = *written;
  reply["apiResponse"] = std::move(void_answer);
  return reply;
}

// A bill sent again after its sale document was taken: the document the
// cloud already holds under the number, provided it is this bill's (the
// same amount, when the cloud tells it), so its payments can follow.
Result<std::int64_t> posted_sale_document_continue(const ArdenoApi& api, const BillPostingRequest& bill,
                                                   const CloudDocumentKind& kind,
                                                   const ArdenoApiCredentials& credentials, const Json& payload) {
  const std::string number(shared::trim(bill.billNo));
  auto found = sale_document_find(api, kind, number, credentials, "Ardeno API document already posted");
  if (!found) return std::unexpected(found.error());
  const std::string held_amount = shared::json_first_text(found->document, {"docamt", "DOCAMT", "DocAmt"});
  // An amount the cloud does not tell cannot speak against the document; then the matching number
  // is enough.
  if (!held_amount.empty()) {
    const auto held = shared::parse_f64_text(held_amount);
    const double ours = bill_posting::bill_cloud_document_amount(bill);
    // The sign of the held amount is ignored, so -25.00 matches a bill of 25.00. The test is
    // written as "not within tolerance" because every comparison with NaN is false, and this way
    // NaN is refused.
    if (!held || !(std::fabs(std::fabs(*held) - ours) <= cloud_amount_tolerance)) {
      return fail(fmt::format("Ardeno API document {} already exists with amount {} instead of {}; it is not this "
                              "bill's document, so no payment was posted against it.",
                              number, held_amount, payload.value("docamt", "")));
    }
  }
  return found->dockey;
}

}  // namespace

// Builds the body that marks a document as cancelled and clears its payment fields. The code the
// cloud holds wins over the bill's own, which only fills in when the document has none.
Json ardeno_api_doc_result(const BillPostingRequest& bill, const Json& found) {
  std::string code = shared::json_first_text(found, {"code", "CODE", "Code"});
  if (code.empty()) code = bill.sl_cs.code;
  const std::int64_t count = update_count_of(found);
  Json body = Json::object();
  body["docno"] = std::string(shared::trim(bill.billNo));
  body["code"] = std::move(code);
  body["cancelled"] = true;
  body["p_paymentmethod"] = "";
  body["p_amount"] = 0;
  // The body carries the next count: 4 becomes 5, and a document without one gets 1. At the
  // largest value it stays, since adding one would overflow a signed integer, which is undefined.
  body["updatecount"] = count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
  if (!bill.sl_cs.docref3.empty()) body["docref3"] = std::string(shared::utf8_prefix(bill.sl_cs.docref3, 50));
  return body;
}

// Returns the path of the written file as text, which the void puts into its reply.
Result<std::string> debug_json_write(const std::filesystem::path& folder, const std::string& file_name,
                                     const Json& value) {
  const std::filesystem::path path = folder / file_name;
  std::error_code error;
  // The parent of the full path is created, not just the given folder, so a file name may contain
  // a subfolder.
  error = platform::create_folders(path.parent_path());
  if (error) {
    return fail(fmt::format("Failed to create debug JSON folder {}: {}", localdb::path_text(path.parent_path()),
                            error.message()));
  }
  std::string text;
  // dump throws on strings that are not valid UTF-8; here that becomes an ordinary error, as for
  // the other steps.
  try {
    text = value.dump(2);
  } catch (const std::exception& failure) {
    return fail(fmt::format("Failed to encode debug JSON {}: {}", file_name, failure.what()));
  }
  // An atomic write never leaves half a file under the final name if it is interrupted.
  if (auto written = platform::write_file_atomically(path, text); !written) {
    return fail(fmt::format("Failed to write debug JSON {}: {}", localdb::path_text(path), written.error().message));
  }
  return localdb::path_text(path);
}

// The order of the checks matters: everything that can be refused from the bill alone is refused
// before the first request, so such a bill leaves nothing behind in the cloud.
Result<Json> ardeno_api_bill_post(const ArdenoApi& api, const Json& body) {
  const auto credentials = ardenoapi_credentials_from_json(body);
  if (!credentials) return fail("Ardeno API posting is not enabled");
  // Trimming serves only the test for blank keys; the keys are passed on as they came.
  if (shared::trim(credentials->access_key).empty() || shared::trim(credentials->secret_key).empty()) {
    return fail("Ardeno API access key and secret key are required");
  }
  auto bill = bill_posting::bill_posting_request_parse(body);
  if (!bill) return std::unexpected(bill.error());
  if (auto refused = loyalty::cloud_posting_redemption_reject(*bill, cloud_label); !refused) {
    return std::unexpected(refused.error());
  }
  const CloudDocumentKind& kind = cloud_document_kind(*bill);
  // Needs both flags. A bill that is cancelled but not a repost goes on and is posted like any
  // other.
  if (bill->sl_cs.cancelled && bill->repost) return cancelled_bill_void(api, *bill, kind, *credentials);

  // Whether the bill is a sale or a return is decided once, by its kind, which also gives the path
  // and the number index used below.
  const Json payload = bill_posting::bill_cloud_payload_build(*bill, kind.sales_return);
  auto posted = api.post(kind.document_path, payload, *credentials);
  if (!posted) return fail(posted.error().message);
  Json answer = posted->root().to_json();
  std::int64_t dockey = 0;
  // A refusal inside a successful HTTP answer. One about the index of document numbers means the
  // number is taken already; every other refusal ends the posting.
  if (auto refusal = ardeno_api_answer_refusal(answer, kind.document_path)) {
    // An earlier sending of this bill got its sale document in but failed
    // later: find that document and post the payments still missing.
    if (!shared::unique_value_insert(*refusal, kind.document_number_index)) return fail(*refusal);
    // The held document must first prove to be this bill's, or payments would land on a stranger's
    // document.
    auto held = posted_sale_document_continue(api, *bill, kind, *credentials, payload);
    if (!held) return std::unexpected(held.error());
    dockey = *held;
  } else {
    // The cloud took the document, so a missing key is no failure; the reply then tells 0.
    dockey = shared::json_dockey(answer).value_or(0);
  }
  // Comes after the sale document in both cases, new or already held. A failure here is reported
  // although that document stays in the cloud; sending the bill again finds it and continues from
  // there.
  if (auto paid = ardeno_api_payment_docs_post(api, *bill, kind, *credentials); !paid) {
    return std::unexpected(paid.error());
  }
  // When the document was already held, the answer passed on is the one in which the cloud refused
  // the second copy.
  return posting_reply(*bill, dockey, std::move(answer));
}

}  // namespace vontrel::accounting::cloud_api
