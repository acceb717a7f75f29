/*
 * Sends one call to the accounting cloud API and turns the reply into a JSON answer or an error.
 * The public request methods end in send, which encodes the body once, asks for the endpoint and
 * the log folder, and then runs up to two attempts that differ in signing scope and time. An
 * attempt signs, sends, judges the reply and hands over its log entry before the outcome goes
 * back. The two functions at the end tie a client's endpoint and log folder to the local database.
 */
#include "accounting/cloud_api/ardeno_api.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <memory>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/request_log.hpp"
#include "accounting/cloud_api/sigv4.hpp"
#include "http_api/answer_budget.hpp"
#include "http_api/http_client.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/settings_store.hpp"
#include "records/json_answer.hpp"
#include "shared/ascii.hpp"
#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

// Tried in this order by send. The array's size is also the bound on attempts, so an added entry
// means one more retry after a refusal.
constexpr std::array<SigningScope, 2> signing_scopes{{
    {"ap-southeast-5", "ardenoaccount"},
    {"ap-southeast-1", "execute-api"},
}};

constexpr const char* user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 "
    "Safari/537.36";

// UTC in whole seconds, in the compact form the signature needs: 08:05:09 ends in T080509Z.
std::string request_time_now() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
}

// A method is an HTTP token: letters, digits and the token symbols.
bool method_token_valid(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // The ranges are spelled out, so the locale plays no part. A space is in neither set, so "GE
    // T" fails here.
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Bounds the answer text quoted in an error message, since an answer itself may run to 64 MiB. The
// cut respects UTF-8, so the message stays valid text.
std::string first_500(std::string_view text) { return std::string(shared::utf8_prefix(text, 500)); }

// The stock group update is answered "ok" or nothing at all.
bool stock_group_put_accepted(std::string_view method, std::string_view resource, std::string_view text) {
  // The method is compared exactly, which works because send has put it in upper case. A POST or
  // GET on the same resource still has to bring JSON.
  if (method != "PUT" || !resource.starts_with("/stockgroup/")) return false;
  const std::string_view trimmed = shared::trim(text);
  return trimmed.empty() || shared::eq_ignore_ascii_case(trimmed, "ok");
}

// What the attempts of one call share. The body is encoded before the first attempt, so a retry
// signs and sends the same bytes.
struct AttemptPlan {
  std::string method;
  std::string path;  // as the caller gave it
  std::vector<QueryPair> query;
  std::string body_text;
  bool has_body = false;
};

// A call that brought no whole answer. A body that broke off still came
// with the answer's status, which the error keeps.
ArdenoApiResult reply_failure(const http_api::ClientFailure& failure) {
  // Without a client nothing went out. The missing status also keeps send from trying the next
  // scope.
  if (!failure.client_built) {
    return std::unexpected(
        ArdenoApiError{fmt::format("Ardeno API HTTP client failed: {}", failure.text), std::nullopt});
  }
  std::optional<std::uint16_t> status;
  // A status exists only once the answer's head has arrived; before that the error carries none.
  if (failure.after_head) status = failure.status;
  return std::unexpected(ArdenoApiError{
      fmt::format(
          fmt::runtime(failure.after_head ? "Ardeno API response read failed: {}" : "Ardeno API request failed: {}"),
          failure.text),
      status});
}

// The answer judged by its status and read as JSON in place. The text and
// its share of the budget of answer bytes go into the answer, which holds
// them as long as the caller holds it; the log entry is pointed at the text
// where it stays, never copied.
ArdenoApiResult answer_judged(const AttemptPlan& plan, const std::string& url, http_api::CollectedReply& reply,
                              ArdenoApiLogEntry& entry) {
  entry.response_text = reply.text;
  const std::string_view trimmed_path = shared::trim(plan.path);
  // Without a "?" find gives npos and substr keeps the whole path, so both forms of a path are
  // matched by resource alone.
  const std::string_view resource = trimmed_path.substr(0, trimmed_path.find('?'));
  if (reply.status < 200 || reply.status > 299) {
    return std::unexpected(ArdenoApiError{
        fmt::format("Ardeno API HTTP {} from {} - {}", reply.status, url, first_500(reply.text)), reply.status});
  }
  // Must come before the JSON reading, which would refuse "ok" or an empty text. The caller gets a
  // JSON null as its success.
  if (stock_group_put_accepted(plan.method, resource, reply.text)) return *records::JsonAnswer::read("null");
  auto answer = http_api::answer_read_in_place(std::move(reply.text), std::move(reply.answer_bytes));
  if (answer) {
    // The text has moved into the answer, and a short string changes its address when moved, so
    // the entry has to be pointed at the new place.
    entry.response_text = answer->text();
    return std::move(*answer);
  }
  return std::unexpected(ArdenoApiError{
      fmt::format("Ardeno API returned non-JSON from {}: {}; {}", url, answer.error().text(), first_500(reply.text)),
      reply.status});
}

ArdenoApiResult attempt_run(const AttemptPlan& plan, const ArdenoApiEndpoint& endpoint,
                            const ArdenoApiCredentials& credentials, SigningScope scope,
                            const std::filesystem::path& database_folder) {
  // Taken once per attempt and used for both the signature and the x-amz-date header; the two must
  // agree or the service refuses the request.
  const std::string request_time = request_time_now();
  const SignedRequest signed_request =
      sigv4_sign(SigV4Input{plan.method, plan.path, plan.body_text, plan.has_body, endpoint.host,
                            credentials.access_key, credentials.secret_key, scope, request_time, plan.query});
  // Returns before the client is called and before a log entry is made, so a bad method leaves no
  // trace in either.
  if (!method_token_valid(plan.method)) {
    return std::unexpected(ArdenoApiError{fmt::format("Ardeno API invalid method: {}", plan.method), std::nullopt});
  }

  http_api::ClientRequest request;
  request.method = plan.method;
  // The URL comes from the signing step, not from the caller's path, because the query must go out
  // encoded and ordered as it was signed.
  request.url = signed_request.url;
  request.headers.add("x-amz-date", request_time);
  request.headers.add("Authorization", signed_request.authorization);
  request.headers.add("Accept", "application/json");
  request.headers.add("User-Agent", user_agent);
  if (plan.has_body) request.headers.add("Content-Type", "application/json");
  request.body = plan.body_text;
  request.timeout = endpoint.timeout;
  request.ca_file = endpoint.ca_file;
  request.connect_to = endpoint.connect_to;

  const auto started = std::chrono::steady_clock::now();
  auto reply = http_api::http_send_collect(request, ardeno_answer_limit);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  ArdenoApiLogEntry entry;
  entry.method = plan.method;
  entry.path = plan.path;
  entry.url = signed_request.url;
  entry.region = scope.region;
  entry.service = scope.service;
  entry.request_json = plan.body_text;
  // The floor at zero guards the cast: a negative count would wrap to a huge unsigned number.
  entry.duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));

  // Judging may move the text out of the reply, but the reply object itself stays until the log is
  // written, since the entry may still point into it.
  ArdenoApiResult outcome = reply ? answer_judged(plan, signed_request.url, *reply, entry)
                                  : reply_failure(reply.error());
  if (!reply) {
    // No request was sent, so there is no attempt to log.
    if (!reply.error().client_built) return outcome;
    if (reply.error().after_head) entry.http_status = reply.error().status;
  } else {
    entry.http_status = reply->status;
  }
  entry.success = outcome.has_value();
  if (!outcome) entry.error_text = outcome.error().message;
  // Called for every method that was sent; nothing it does is looked at here, so the log cannot
  // change the outcome.
  ardeno_api_log_write(database_folder, entry);
  return outcome;
}

}  // namespace

ArdenoApiResult ArdenoApi::request(std::string_view method, std::string_view path, const Json* body,
                                   const ArdenoApiCredentials& credentials) const {
  return send(method, path, {}, body, credentials);
}

ArdenoApiResult ArdenoApi::send(std::string_view method, std::string_view path, const std::vector<QueryPair>& query,
                                const Json* body, const ArdenoApiCredentials& credentials) const {
  // An empty object and no body are different things: only the pointer decides has_body, and with
  // it the Content-Type header.
  AttemptPlan plan{shared::ascii_upper(method), std::string(path), query, {}, body != nullptr};
  if (body != nullptr) {
    try {
      plan.body_text = shared::to_compact_json(*body);
    } catch (const std::exception& error) {
      return std::unexpected(
          ArdenoApiError{fmt::format("Ardeno API payload encode failed: {}", error.what()), std::nullopt});
    }
  }
  // Asked anew for each call, so changed settings count from the next call on, while both attempts
  // of this one use the same endpoint.
  auto endpoint = endpoint_();
  if (!endpoint) {
    return std::unexpected(
        ArdenoApiError{fmt::format("Ardeno API HTTP client failed: {}", endpoint.error().message), std::nullopt});
  }
  const std::filesystem::path folder = database_folder_();
  for (std::size_t n = 0;; ++n) {
    ArdenoApiResult outcome = attempt_run(plan, *endpoint, credentials, signing_scopes[n], folder);
    if (outcome) return outcome;
    const auto status = outcome.error().status;
    // Only a refusal of the signature or keys is worth another scope. A 500 or a lost connection
    // returns at once, which also keeps a POST from being sent twice for those reasons.
    const bool refused = status && (*status == 401 || *status == 403);
    // Keeps n inside the array: a 401 at n = 0 goes on, since 1 is not 2, and a 401 at n = 1
    // returns, since 2 is. The last refusal is the one reported.
    if (!refused || n + 1 == signing_scopes.size()) return outcome;
  }
}

ArdenoApiResult ArdenoApi::get(std::string_view path, const ArdenoApiCredentials& credentials) const {
  return request("GET", path, nullptr, credentials);
}

ArdenoApiResult ArdenoApi::get(std::string_view path, const std::vector<QueryPair>& query,
                               const ArdenoApiCredentials& credentials) const {
  return send("GET", path, query, nullptr, credentials);
}

ArdenoApiResult ArdenoApi::put(std::string_view path, const Json& body, const ArdenoApiCredentials& credentials) const {
  return request("PUT", path, &body, credentials);
}

ArdenoApiResult ArdenoApi::post(std::string_view path, const Json& body,
                                const ArdenoApiCredentials& credentials) const {
  return request("POST", path, &body, credentials);
}

// The returned function keeps a reference, so the database object must outlive every client built
// with it.
ArdenoApi::EndpointSource local_database_endpoint_source(localdb::LocalDb& local_db) {
  // A database that is not open yet, or has no settings table, leaves the
  // built-in endpoint: the cloud API needs nothing else of it.
  return [&local_db]() -> Result<ArdenoApiEndpoint> {
    ArdenoApiEndpoint endpoint;
    // Held only until this function returns, so the shared connection is free again while the
    // request is on the network.
    auto guard = localdb::hold_shared_connection(local_db);
    if (!guard) return endpoint;
    auto host = localdb::setting_value(guard->connection(), ardeno_api_host_key);
    auto ca_file = localdb::setting_value(guard->connection(), ardeno_api_ca_file_key);
    auto connect_to = localdb::setting_value(guard->connection(), ardeno_api_connect_to_key);
    // One failed reading drops all three settings, so a request never goes out with a mix of
    // stored and default values.
    if (!host || !ca_file || !connect_to) return endpoint;
    // A blank host would wipe out the default, so it is skipped. A blank ca_file already means the
    // default and needs no such test.
    if (!host->empty()) endpoint.host = std::move(*host);
    endpoint.ca_file = std::move(*ca_file);
    if (!connect_to->empty()) endpoint.connect_to.push_back(std::move(*connect_to));
    return endpoint;
  };
}

ArdenoApi::FolderSource local_database_folder_source(const localdb::LocalDb& local_db) {
  // Looks the folder up at each call instead of keeping a copy, and so follows the database
  // object, which must outlive the client.
  return [&local_db] { return localdb::pos_db_folder(local_db); };
}

}  // namespace vontrel::accounting::cloud_api
