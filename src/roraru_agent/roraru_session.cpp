/*
 * Sends the counter's POST requests to the center and turns each answer into a value or an error
 * text. A session is opened first, because its token is the Bearer credential of the later
 * requests. The JSON request is the text request with a parse after it, so transport and status
 * failures are worded once for both. Each request stops at its first failure, in the order
 * transport, HTTP status, then content.
 */
#include "roraru_agent/roraru_session.hpp"

#include <fmt/format.h>

#include "records/json_text.hpp"
#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// Every center request says which database mode the counter works in.
constexpr const char* center_database_mode = "6";

}  // namespace

Result<std::string> roraru_open_session(CenterClient& client, const AgentConfig& config) {
  Json body = Json::object();
  body["databaseMode"] = center_database_mode;
  body["companyName"] = config.company_name;
  auto reply = client.post_json(config.roraru_url + "/api/counter/session",
                                {{"productid", config.product_id},
                                 {"counterid", config.counter_id},
                                 {"token", config.pairing_key},
                                 {"x-vontrel-db-in", center_database_mode}},
                                shared::to_compact_json(body, shared::FloatLayout::signed_exponent),
                                center_session_answer_limit);
  if (!reply) return fail(fmt::format("session request: {}", reply.error().message));
  // Any 2xx status is a success. For the rest the body goes into the error text through
  // utf8_lossy, since received bytes need not be valid UTF-8.
  if (reply->status < 200 || reply->status > 299) {
    return fail(fmt::format("session HTTP {}: {}", status_line_text(reply->status), shared::utf8_lossy(reply->body)));
  }
  auto decoded = records::read_json_text(reply->body);
  if (!decoded) return fail(fmt::format("session response: {}", decoded.error().text()));
  if (!decoded->is_object()) return fail("session response: the answer is not a JSON object");
  auto token = decoded->find("token");
  if (token == decoded->end()) return fail("session response: missing field `token`");
  if (!token->is_string()) return fail("session response: `token` is not a string");
  std::string text = token->get<std::string>();
  // The trim only tests for a blank token: "   " fails, while " abc " passes and is returned with
  // its spaces.
  if (shared::trim(text).empty()) return fail("session response did not include a token");
  return text;
}

Result<std::string> roraru_api_request_text(CenterClient& client, std::string_view base_url, std::string_view token,
                                            std::string_view path, const Json& body) {
  auto reply = client.post_json(
      fmt::format("{}{}", base_url, path),
      {{"Authorization", fmt::format("Bearer {}", token)}, {"x-vontrel-db-in", center_database_mode}},
      shared::to_compact_json(body, shared::FloatLayout::signed_exponent), center_answer_limit);
  if (!reply) return fail(fmt::format("{} request: {}", path, reply.error().message));
  if (reply->status < 200 || reply->status > 299) {
    return fail(fmt::format("{} HTTP {}: {}", path, status_line_text(reply->status), shared::utf8_lossy(reply->body)));
  }
  // The move hands the body over without copying it, which matters for an answer of many
  // megabytes.
  return std::move(reply->body);
}

Result<Json> roraru_api_request(CenterClient& client, std::string_view base_url, std::string_view token,
                                std::string_view path, const Json& body) {
  auto reply = roraru_api_request_text(client, base_url, token, path, body);
  // This error already begins with the path, so it is passed on unchanged; the parse error below
  // has to add the path itself.
  if (!reply) return std::unexpected(reply.error());
  auto decoded = records::read_json_text(*reply);
  if (!decoded) return fail(fmt::format("{} response: {}", path, decoded.error().text()));
  return std::move(*decoded);
}

}  // namespace vontrel::roraru_agent
