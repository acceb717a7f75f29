/*
 * Routes each request by host and then by path to the Tangent token, Tangent sales or One Utama
 * receipt check. The checks run in a fixed order and the first failure decides the refusal, so
 * preset replies are reached only by requests that pass the format checks. A client first gets the
 * token from the token endpoint and then sends it as the bearer of SalesHourly. One mutex, taken
 * in answer() and held through the helpers, guards the settings, the calls and the problems.
 */
#include "fake_mall_services.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "form_fields.hpp"

namespace vontrel::testing {
namespace {

// The hosts routed to the Tangent checks. A new one must also go into the server's host list in
// the constructor.
constexpr std::array tangent_hosts{tangent_ombak_klcc_host, tangent_staging_host, tangent_pavilion_host,
                                   tangent_sutera_host,     tangent_ioi_host,     tangent_sunway_host};

std::string mall_json_error(const char* code) { return nlohmann::json{{"error", code}}.dump(); }

// The API prefixes a Tangent host serves: the live one everywhere, and on
// the staging host below its path both the test and the live one.
std::vector<std::string> tangent_prefixes(std::string_view host) {
  if (host == tangent_staging_host)
    return {std::string(tangent_staging_path) + "/v1/api", std::string(tangent_staging_path) + "/pos/v1/api"};
  return {"/pos/v1/api"};
}

// The string_view makes find compare the characters; two plain char pointers would be compared by
// address.
bool is_tangent_host(std::string_view host) { return std::ranges::find(tangent_hosts, host) != tangent_hosts.end(); }

// Every member of every hourly record must be a text.
bool sales_body_well_formed(const nlohmann::json& body) {
  // The exact sizes rule out extra members: {"sales":[{"sale":{"total":"1.00"}}]} passes, while
  // the number 1.00 or a second top-level member fails. An empty "sales" array passes too.
  // Unparsable input arrives as a discarded value, which is not an object.
  if (!body.is_object() || body.size() != 1 || !body.contains("sales") || !body["sales"].is_array()) return false;
  return std::ranges::all_of(body["sales"], [](const nlohmann::json& entry) {
    if (!entry.is_object() || entry.size() != 1 || !entry.contains("sale") || !entry["sale"].is_object()) return false;
    return std::ranges::all_of(entry["sale"], [](const nlohmann::json& value) { return value.is_string(); });
  });
}

// Random for each fake, so a test has to use the token it was issued rather than a fixed one.
std::string fresh_mall_token() {
  std::random_device random;
  return "fake-tangent-token-" + std::to_string(random()) + std::to_string(random());
}

}  // namespace

FakeMallServices::FakeMallServices()
    : token_(fresh_mall_token()),
      server_([this](const FakeRequest& request) { return answer(request); },
              {tangent_ombak_klcc_host, tangent_staging_host, tangent_pavilion_host, tangent_sutera_host,
               tangent_ioi_host, tangent_sunway_host, one_utama_host}) {}

std::string FakeMallServices::base_url(const char* host) const {
  std::string url = "https://" + std::string(host) + ":" + std::to_string(server_.port());
  if (std::string_view(host) == tangent_staging_host) url += tangent_staging_path;
  return url;
}

const std::string& FakeMallServices::ca_file() const { return server_.ca_file(); }

void FakeMallServices::tangent_login(std::string username, std::string password) {
  std::lock_guard lock(mutex_);
  username_ = std::move(username);
  password_ = std::move(password);
}

void FakeMallServices::token_reply(std::optional<FakeReply> reply) {
  // The setters lock because requests are answered while a test changes the settings.
  std::lock_guard lock(mutex_);
  token_reply_ = std::move(reply);
}

void FakeMallServices::sales_hourly_reply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  sales_hourly_reply_ = std::move(reply);
}

void FakeMallServices::one_utama_authorization(std::string value) {
  std::lock_guard lock(mutex_);
  one_utama_authorization_ = std::move(value);
}

void FakeMallServices::receipt_replies(std::vector<FakeReply> replies) {
  std::lock_guard lock(mutex_);
  // Drops whatever is left of an earlier list.
  receipt_replies_.assign(replies.begin(), replies.end());
}

std::vector<MallCall> FakeMallServices::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeMallServices::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

FakeReply FakeMallServices::refuse(std::string problem, unsigned status, std::string body) {
  // Runs with mutex_ already held by answer(). Locking it again here would deadlock, as std::mutex
  // is not recursive.
  problems_.push_back(std::move(problem));
  return FakeReply{status, "application/json", std::move(body), false};
}

FakeReply FakeMallServices::answer(const FakeRequest& request) {
  MallCall call;
  call.host = request.header("Host");
  // Cuts at the last colon, so "ioi.tangent.localhost:8443" becomes "ioi.tangent.localhost".
  // Without a colon, rfind gives npos and the whole text stays.
  call.host = call.host.substr(0, call.host.rfind(':'));
  call.method = request.method;
  call.path = request.target;
  call.content_type = request.header("Content-Type");
  call.authorization = request.header("Authorization");
  call.body = request.body;

  std::lock_guard lock(mutex_);
  // Recorded before any check, so calls() holds the refused requests as well.
  calls_.push_back(call);
  if (call.host == one_utama_host) return receipt_answer(call);
  if (!is_tangent_host(call.host)) return refuse("request for host " + call.host, 421, mall_json_error("misdirected"));
  for (const std::string& prefix : tangent_prefixes(call.host)) {
    if (call.path == prefix + "/token") {
      if (call.method != "POST") return refuse("token request by " + call.method, 405, mall_json_error("method"));
      return token_answer(request);
    }
    if (call.path == prefix + "/SalesHourly") {
      if (call.method != "POST") return refuse("SalesHourly by " + call.method, 405, mall_json_error("method"));
      return sales_hourly_answer(call);
    }
  }
  return refuse("path " + call.path + " on " + call.host, 404, mall_json_error("not_found"));
}

FakeReply FakeMallServices::token_answer(const FakeRequest& request) {
  // Compared as a whole, so even an added charset parameter is refused.
  if (request.header("Content-Type") != "application/x-www-form-urlencoded")
    return refuse("token request content type " + request.header("Content-Type"), 400,
                  mall_json_error("invalid_request"));
  auto fields = form_fields(request.body);
  // The names must match in this order, which is what lets the lines below pick the fields by
  // index.
  if (!fields || !form_field_names_are(*fields, {"grant_type", "username", "password"}))
    return refuse("token request form field names or order", 400, mall_json_error("invalid_request"));
  if ((*fields)[0].value != "password")
    return refuse("grant type " + (*fields)[0].value, 400, mall_json_error("unsupported_grant_type"));
  // Stands before the login check, so a preset reply is given whatever the username and password
  // are.
  if (token_reply_) return *token_reply_;
  // A wrong login is well-formed, so it is answered directly and not noted in problems().
  if ((*fields)[1].value != username_ || (*fields)[2].value != password_)
    return FakeReply{400, "application/json", mall_json_error("invalid_grant"), false};
  const nlohmann::json granted = {{"access_token", token_}, {"token_type", "bearer"}, {"expires_in", 86399}};
  return FakeReply{200, "application/json", granted.dump(), false};
}

FakeReply FakeMallServices::sales_hourly_answer(const MallCall& call) {
  // Checked before the content type and body, so a request with several mistakes is noted for its
  // authorization alone. A preset reply does not lift this check.
  if (call.authorization != "Bearer " + token_)
    return refuse("SalesHourly authorization", 401, R"({"Message":"Authorization has been denied for this request."})");
  if (call.content_type != "application/json")
    return refuse("SalesHourly content type " + call.content_type, 415, mall_json_error("unsupported_media_type"));
  // Without exceptions, bad JSON becomes a discarded value that the next check refuses with a 400.
  const auto body = nlohmann::json::parse(call.body, nullptr, /*allow_exceptions=*/false);
  if (!sales_body_well_formed(body)) return refuse("SalesHourly body " + call.body, 400, mall_json_error("bad_body"));
  if (sales_hourly_reply_) return *sales_hourly_reply_;
  return FakeReply{200, "application/json", R"({"status":"OK"})", false};
}

FakeReply FakeMallServices::receipt_answer(const MallCall& call) {
  if (call.path != "/POS/POSService.svc/SendReceipts")
    return refuse("path " + call.path + " on " + call.host, 404, mall_json_error("not_found"));
  if (call.method != "PUT") return refuse("SendReceipts by " + call.method, 405, mall_json_error("method"));
  if (call.content_type != "application/jsonrequest")
    return refuse("SendReceipts content type " + call.content_type, 415, mall_json_error("unsupported_media_type"));
  if (call.authorization != one_utama_authorization_)
    return refuse("SendReceipts authorization", 401, mall_json_error("unauthorized"));
  // Only the JSON syntax is checked; the members of a receipt are not looked at.
  if (nlohmann::json::parse(call.body, nullptr, /*allow_exceptions=*/false).is_discarded())
    return refuse("SendReceipts body " + call.body, 400, mall_json_error("bad_body"));
  if (receipt_replies_.empty()) return FakeReply{200, "text/plain", "Receipt accepted", false};
  // Moved out before the pop destroys the element. Refused receipts never get here and use up no
  // reply: with 503 and 200 queued, the first two accepted requests get those, and the third gets
  // "Receipt accepted".
  FakeReply reply = std::move(receipt_replies_.front());
  receipt_replies_.pop_front();
  return reply;
}

}  // namespace vontrel::testing
