/*
 * Answers the bill posting requests of the local HTTP API. A handler parses the body and hands it
 * to post_bill_body, which picks the cloud path or the database path and turns either result into
 * JSON. On the database path the request headers give the login settings and the batch, and the
 * bill then posts through bill_post_guarded, which turns exceptions into failed results. The bills
 * of one batch share a connection slot, guarded by the batch's lock.
 */
#include "accounting/bill_posting_routes/routes.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/posting_run.hpp"
#include "accounting/cloud_api/bill_post.hpp"
#include "accounting/cloud_api/credentials.hpp"
#include "accounting/customers/posting_customer.hpp"
#include "accounting/loyalty/point_redemption.hpp"
#include "accounting/loyalty/posting_redemption_check.hpp"
#include "accounting/loyalty/voucher_check.hpp"
#include "http_api/extract.hpp"
#include "shared/http_headers.hpp"
#include "shared/json_fields.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using bill_posting::PostingBatch;
using bill_posting::PostingConnection;

http_api::Response posting_failure(std::uint16_t status, std::string message) {
  return http_api::json_response(status, Json{{"status", "error"}, {"error_message", std::move(message)}});
}

// The two contains tests go by presence, not value: a body with newCustomerIfMissing set to false
// still goes to the database. onlyIfMissing counts only when it reads as true. Unusable or absent
// credentials also mean the database.
bool body_asks_for_cloud(const Json& body) {
  if (!body.is_object() || !cloud_api::ardenoapi_credentials_from_json(body)) return false;
  return !body.contains("previousPosting") && !shared::json_bool_field(body, "onlyIfMissing") &&
         !body.contains("newCustomerIfMissing");
}

Result<Json> bill_post_guarded(std::optional<PostingConnection>& slot, const AccountingDbSettings& settings,
                               const Json& body) {
  try {
    return bill_posting::bill_post_firebird(slot, settings, body, bill_posting_services());
  } catch (const std::exception& failure) {
    // An exception leaves the connection's state unknown. The slot may be the batch's own, so it
    // is emptied to keep the next bill of the batch from inheriting that connection. A failure
    // returned as a Result does not pass here and leaves the slot as the posting left it.
    slot.reset();
    return fail(fmt::format("the posting task failed: {}", failure.what()));
  }
}

// The bill posts on the batch's connection when it gets the batch's lock at
// once; a bill that finds another bill of the batch posting uses a
// connection of its own, closed when it ends.
Result<Json> bill_post_task(const AccountingDbSettings& settings, const Json& body,
                            const std::shared_ptr<PostingBatch>& batch) {
  if (batch) {
    // The lock is held until the posting has returned, since the slot must not be used by two
    // bills at once. try_to_lock never waits, so a busy batch falls through to the code below.
    std::unique_lock<std::mutex> held(batch->lock, std::try_to_lock);
    if (held.owns_lock()) return bill_post_guarded(batch->connection, settings, body);
  }
  std::optional<PostingConnection> own_slot;
  return bill_post_guarded(own_slot, settings, body);
}

// A posting the program's stop cut short: it may have committed, and a
// second post of the bill posts nothing twice. A bill for the cloud API is
// told only that the program stopped.
std::string posting_stop_text(const http_api::Request& request) {
  auto body = http_api::json_value_body(request);
  if (!body || !body->is_object() || body_asks_for_cloud(*body)) return http_api::stopped_call_text;
  const auto number = body->find("billNo");
  // The string check comes first because get<std::string> throws on another type: a billNo of 9501
  // sent as a number is reported as "the bill".
  const std::string bill_no = number != body->end() && number->is_string() ? number->get<std::string>() : "the bill";
  return fmt::format("{}; {}", http_api::stopped_call_text,
                     bill_posting::posting_not_known(bill_no, "the program runs again"));
}

}  // namespace

bill_posting::BillPostingServices bill_posting_services() {
  // The values are matched to the struct's members by position, so their order here must follow
  // its declaration.
  return {{loyalty::point_redemption_check, loyalty::bill_vouchers_check, loyalty::point_redemption_locks_member},
          loyalty::member_row_lock,
          customers::create_missing_customer};
}

http_api::Response post_bill_body(const http_api::HeaderList& headers, const Json& body,
                                  const AccountingLoginDefaults& login, bill_posting::PostingBatchRegistry& batches,
                                  const cloud_api::ArdenoApi& cloud) {
  // Decided before the headers are read, so a cloud bill needs no database settings and joins no
  // batch.
  if (body_asks_for_cloud(body)) {
    auto posted = cloud_api::ardeno_api_bill_post(cloud, body);
    if (!posted)
      return posting_failure(500, fmt::format("/post_bill Ardeno API handler failed: {}", posted.error().message));
    return http_api::json_response(200, *posted);
  }
  auto settings = ardenoacc_settings_from_headers(headers, login);
  if (!settings) return posting_failure(settings.error().status, settings.error().message);
  // A null batch is a normal case: the bill then posts on a connection of its own. The shared
  // pointer keeps a found batch, and its lock, alive for the whole posting.
  std::shared_ptr<PostingBatch> batch = batches.find(shared::http_header_text(headers, "x-vontrel-post-batch"));
  auto answer = bill_post_task(*settings, body, batch);
  if (!answer) return posting_failure(500, fmt::format("/post_bill direct handler failed: {}", answer.error().message));
  return http_api::json_response(200, *answer);
}

Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login,
                        bill_posting::PostingBatchRegistry& batches, const cloud_api::ArdenoApi& cloud) {
  auto post_bill = [&login, &batches, &cloud](const http_api::Request& request) {
    auto body = http_api::json_value_body(request);
    if (!body) return std::move(body.error());
    return post_bill_body(request.headers, *body, login, batches, cloud);
  };
  const http_api::RouteOptions posting{.stop_text = posting_stop_text};
  if (auto added = router.add("POST", "/post_bill", post_bill, posting); !added) return added;
  auto post_missing_bill = [&login, &batches, &cloud](const http_api::Request& request) {
    auto body = http_api::json_value_body(request);
    if (!body) return std::move(body.error());
    // Setting a key on a JSON array or string would throw, and on null would silently create an
    // object, so other bodies are turned away first.
    if (!body->is_object()) return http_api::json_response(400, Json{{"error_message", "Invalid posting body"}});
    (*body)["onlyIfMissing"] = true;
    // With the flag now true, overriding any value the caller sent, body_asks_for_cloud is false
    // and the bill takes the database path even when it carries cloud keys.
    return post_bill_body(request.headers, *body, login, batches, cloud);
  };
  if (auto added = router.add("POST", "/post_missing_bill", post_missing_bill, posting); !added) return added;
  auto capabilities = [](const http_api::Request&) {
    return http_api::json_response(
        200, Json{{"atomicCustomerPosting", true}, {"insertCustomerIfMissing", true}, {"version", 1}});
  };
  // The answer is fixed and touches no database, so the body is ignored and the route is marked as
  // not blocking.
  return router.add("POST", "/posting_capabilities", capabilities,
                    {.body = http_api::BodyMode::ignore, .blocking = false});
}

}  // namespace vontrel::accounting::bill_posting_routes
