#include "fake_myinvois.hpp"

#include "form_fields.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

namespace vontrel::testing {
namespace {

std::string json_error(const char* code) { return nlohmann::json{{"error", code}}.dump(); }

// Random, so that a token of one fake never passes another.
std::string fresh_token() {
  std::random_device random;
  return "fake-access-token-" + std::to_string(random()) + std::to_string(random());
}

constexpr std::array id_types{"NRIC", "PASSPORT", "ARMY", "BRN"};

}  // namespace

FakeMyInvois::FakeMyInvois()
    : token_(fresh_token()),
      server_([this](const FakeRequest& request) { return answer(request); },
              {myinvois_production_host, myinvois_sandbox_host}) {}

void FakeMyInvois::accept_credentials(std::string client_id, std::string client_secret) {
  std::lock_guard lock(mutex_);
  client_id_ = std::move(client_id);
  client_secret_ = std::move(client_secret);
}

void FakeMyInvois::token_reply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  token_reply_ = std::move(reply);
}

void FakeMyInvois::taxpayer_reply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  taxpayer_reply_ = std::move(reply);
}

const std::string& FakeMyInvois::ca_file() const { return server_.ca_file(); }

std::vector<std::string> FakeMyInvois::connect_to() const {
  const std::string target = ":443:127.0.0.1:" + std::to_string(server_.port());
  return {myinvois_production_host + target, myinvois_sandbox_host + target};
}

std::vector<MyInvoisCall> FakeMyInvois::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeMyInvois::token_requests() const {
  std::lock_guard lock(mutex_);
  return token_requests_;
}

std::vector<std::string> FakeMyInvois::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

FakeReply FakeMyInvois::refuse(std::string problem, unsigned status, std::string body) {
  problems_.push_back(std::move(problem));
  return FakeReply{status, "application/json", std::move(body), false};
}

FakeReply FakeMyInvois::answer(const FakeRequest& request) {
  MyInvoisCall call;
  call.host = request.header("Host");
  call.method = request.method;
  const std::size_t question = request.target.find('?');
  call.path = request.target.substr(0, question);
  if (question != std::string::npos) call.query = request.target.substr(question + 1);
  call.authorization = request.header("Authorization");
  call.accept = request.header("Accept");
  call.body = request.body;

  std::lock_guard lock(mutex_);
  calls_.push_back(call);
  if (call.host != myinvois_production_host && call.host != myinvois_sandbox_host)
    return refuse("request for host " + call.host, 421, json_error("misdirected_request"));
  if (call.path == "/connect/token") {
    ++token_requests_;
    if (call.method != "POST" || question != std::string::npos)
      return refuse("token request " + request.target + " by " + call.method, 405, json_error("invalid_request"));
    return token_answer(request);
  }
  return taxpayer_answer(call);
}

FakeReply FakeMyInvois::token_answer(const FakeRequest& request) {
  if (request.header("Content-Type") != "application/x-www-form-urlencoded")
    return refuse("token request content type " + request.header("Content-Type"), 400, json_error("invalid_request"));
  auto fields = form_fields(request.body);
  if (!fields || !form_field_names_are(*fields, {"client_id", "client_secret", "grant_type", "scope"}))
    return refuse("token request form " + request.body, 400, json_error("invalid_request"));
  if ((*fields)[2].value != "client_credentials")
    return refuse("grant type " + (*fields)[2].value, 400, json_error("unsupported_grant_type"));
  if ((*fields)[3].value != "InvoicingAPI") return refuse("scope " + (*fields)[3].value, 400, json_error("invalid_scope"));
  if (token_reply_) return *token_reply_;
  if ((*fields)[0].value != client_id_ || (*fields)[1].value != client_secret_)
    return FakeReply{400, "application/json", json_error("invalid_client"), false};
  const nlohmann::json granted = {
      {"access_token", token_}, {"token_type", "Bearer"}, {"expires_in", 3600}, {"scope", "InvoicingAPI"}};
  return FakeReply{200, "application/json", granted.dump(), false};
}

FakeReply FakeMyInvois::taxpayer_answer(const MyInvoisCall& call) {
  constexpr std::string_view validate_path = "/api/v1.0/taxpayer/validate/";
  constexpr std::string_view search_path = "/api/v1.0/taxpayer/search/tin";
  constexpr std::string_view qr_path = "/api/v1.0/taxpayers/qrcodeinfo/";
  if (call.method != "GET") return refuse(call.method + " " + call.path, 405, json_error("method_not_allowed"));
  if (!call.body.empty()) return refuse("GET with a body", 400, json_error("invalid_request"));
  if (call.authorization != "Bearer " + token_)
    return refuse("authorization " + call.authorization, 401, json_error("invalid_token"));
  if (call.accept != "application/json") return refuse("accept " + call.accept, 406, json_error("not_acceptable"));

  const bool validate = call.path.starts_with(validate_path) && call.path.size() > validate_path.size();
  const bool search = call.path == search_path;
  const bool qr = call.path.starts_with(qr_path) && call.path.size() > qr_path.size();
  if (!validate && !search && !qr) return refuse("path " + call.path, 404, json_error("not_found"));
  if (qr && !call.query.empty()) return refuse("QR lookup with query " + call.query, 400, json_error("invalid_request"));
  if (!qr) {
    auto query = form_fields(call.query);
    if (!query || !form_field_names_are(*query, {"idType", "idValue"}) ||
        std::ranges::find(id_types, (*query)[0].value) == id_types.end() || (*query)[1].value.empty())
      return refuse("taxpayer query " + call.query, 400, json_error("invalid_request"));
  }
  if (taxpayer_reply_) return *taxpayer_reply_;
  if (validate) return FakeReply{200, "application/json", "", false};
  if (search) return FakeReply{200, "application/json", R"({"tin":"C2584563200"})", false};
  const nlohmann::ordered_json taxpayer = {{"tin", "C2584563200"},
                                   {"name", "KEDAI RUNCIT CONTOH SDN. BHD."},
                                   {"idType", "BRN"},
                                   {"idNumber", "201901234567"}};
  return FakeReply{200, "application/json", taxpayer.dump(), false};
}

}  // namespace vontrel::testing
