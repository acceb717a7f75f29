/*
 * Builds the table of document routes and hands it to the stock route frame. An entry ties a path
 * to its failure form, an optional check of the body, the function that does the work and an
 * optional shaping of that function's error. A check answers with nothing to let the request go
 * on, or with a finished response that refuses it. The `login` passed to add_routes goes straight
 * on to the frame.
 */
#include "accounting/document_posting/routes.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "accounting/document_posting/fast_qoh_adjustment.hpp"
#include "accounting/document_posting/purchase_document.hpp"
#include "accounting/document_posting/quotation_post.hpp"
#include "accounting/document_posting/quotation_read.hpp"
#include "accounting/document_posting/quotation_repost.hpp"
#include "shared/connection_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::document_posting {
namespace {

using stock_documents::FailureForm;
using stock_documents::StockRoute;

// The trimmed number when the body holds it as a JSON text of 1 to 160
// characters; none otherwise.
std::optional<std::string> quotation_doc_no(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find("docNo");
  if (found == body.end() || !found->is_string()) return std::nullopt;
  const std::string doc_no(shared::trim(found->get_ref<const std::string&>()));
  // Characters are counted, not bytes, so 160 two-byte letters (320 bytes) still pass. A text of
  // nothing but spaces is empty after the trim and is refused too.
  if (doc_no.empty() || shared::utf8_count(doc_no) > 160) return std::nullopt;
  return doc_no;
}

// A transferred quotation is an answer the front end acts on, not a
// failure: 200 with its own code. Everything else is 500 with the text's
// password items masked.
http_api::Response quotation_post_failure(const AccountingDbSettings&, const Error& error) {
  Json answer = Json::object();
  answer["status"] = "error";
  // The whole message is compared, so quotation_post_validate has to return this text unchanged;
  // with a prefix added, the answer would become a 500.
  if (error.message == quotation_refusal::transferred) {
    answer["code"] = "quotation_transferred";
    answer["error_message"] = error.message;
    return http_api::json_response(200, answer);
  }
  answer["error_message"] = shared::semicolon_list_join(error.message);
  return http_api::json_response(500, answer);
}

}  // namespace

std::vector<StockRoute> document_posting_routes() {
  const FailureForm status_error = FailureForm::status_text();
  return {
      {"/fast_qoh_adjustment", status_error, stock_documents::number_texts_check(status_error, {"physicalQty", "cost"}),
       fast_qoh_adjustment_run,
       [](const AccountingDbSettings&, const Error& error) {
         // The prefix goes before any error of the run, and refused input such as a negative count
         // is a 500 here as well.
         return stock_documents::failure_answer(FailureForm::status_text(), 500,
                                                "Fast Stock Adjustment failed: " + error.message);
       }},
      {"/post_pq", status_error, {}, purchase_pq_post_request, {}},
      {"/post_qt", status_error, {}, quotation_post_validate, quotation_post_failure},
      {"/get_quotation",
       status_error,
       [](const Json& body) -> std::optional<http_api::Response> {
         if (quotation_doc_no(body)) return std::nullopt;
         Json answer = Json::object();
         answer["error_message"] = "Enter a valid quotation document number.";
         return http_api::json_response(400, answer);
       },
       [](const AccountingDbSettings& settings, const Json& body) {
         // The number is read anew by the helper the check used, so both work on the same trimmed
         // text.
         return quotation_read(settings, quotation_doc_no(body).value_or(""));
       },
       {}},
  };
}

Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login) {
  return stock_documents::add_stock_routes(router, document_posting_routes(), login);
}

}  // namespace vontrel::accounting::document_posting
