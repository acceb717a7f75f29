#include "fake_roraru.hpp"

#include <nlohmann/json.hpp>
#include <random>
#include <utility>

namespace vontrel::testing {
namespace {

// Random, so that a token of one fake never passes another.
std::string fresh_session_token() {
  std::random_device random;
  return "fake-session-token-" + std::to_string(random()) + std::to_string(random());
}

std::string json_message(const char* text) { return nlohmann::json{{"message", text}}.dump(); }

}  // namespace

FakeRoraru::FakeRoraru()
    : token_(fresh_session_token()), server_([this](const FakeRequest& request) { return answer(request); }) {}

void FakeRoraru::accept_pairing_key(std::string pairing_key) {
  std::lock_guard lock(mutex_);
  pairing_key_ = std::move(pairing_key);
}

void FakeRoraru::session_reply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  session_reply_ = std::move(reply);
}

std::vector<RoraruSessionCall> FakeRoraru::session_calls() const {
  std::lock_guard lock(mutex_);
  return session_calls_;
}

std::vector<std::string> FakeRoraru::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

FakeReply FakeRoraru::refuse(std::string problem, unsigned status) {
  problems_.push_back(std::move(problem));
  return FakeReply{status, "application/json", json_message("bad request"), false};
}

FakeReply FakeRoraru::answer(const FakeRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.target == "/api/counter/session") return session_answer(request);
  return refuse("unknown target " + request.method + " " + request.target, 404);
}

FakeReply FakeRoraru::session_answer(const FakeRequest& request) {
  RoraruSessionCall call{request.header("productid"), request.header("counterid"), request.header("token"),
                         request.header("x-vontrel-db-in"), request.header("content-type"), request.body,
                         request.headers};
  session_calls_.push_back(call);
  if (request.method != "POST") return refuse("session: method " + request.method, 405);
  for (const char* name : {"productid", "counterid", "token", "x-vontrel-db-in", "content-type"}) {
    if (!request.has_header(name)) return refuse(std::string("session: no header ") + name, 400);
  }
  if (request.has_header("authorization")) return refuse("session: an Authorization header", 400);
  if (call.database_mode_header != "6") return refuse("session: x-vontrel-db-in " + call.database_mode_header, 400);
  if (call.content_type != "application/json") return refuse("session: content type " + call.content_type, 400);
  if (call.product_id.empty() || call.counter_id.empty()) return refuse("session: blank counter identity", 400);
  const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return refuse("session: body is not a JSON object", 400);
  std::vector<std::string> members;
  for (const auto& [name, value] : body.items()) members.push_back(name);
  if (members != std::vector<std::string>{"databaseMode", "companyName"}) {
    return refuse("session: body members " + body.dump(), 400);
  }
  if (body["databaseMode"] != "6") return refuse("session: databaseMode " + body["databaseMode"].dump(), 400);
  if (!body["companyName"].is_string() || body["companyName"].get<std::string>().empty()) {
    return refuse("session: companyName " + body["companyName"].dump(), 400);
  }
  if (session_reply_) return *session_reply_;
  if (call.pairing_key != pairing_key_) {
    return FakeReply{401, "application/json", json_message("counter is not paired"), false};
  }
  return FakeReply{200, "application/json", nlohmann::json{{"token", token_}}.dump(), false};
}

}  // namespace vontrel::testing
