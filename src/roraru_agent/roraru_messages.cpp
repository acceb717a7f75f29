/*
 * Reads one text message from the center and acts on its type: it runs the pending downsync,
 * uploads a snapshot of one data set, or fetches, runs and answers a posting command. Downsync and
 * posting calls use the token passed in, while an upload opens its own session. Errors take two
 * ways out: those of the downsync and of the posting exchange go back to the caller, those of an
 * upload end in the log. Messages that don't parse or have an unknown type count as handled.
 */
#include "roraru_agent/roraru_messages.hpp"

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "http_api/answer_budget.hpp"
#include "records/json_answer.hpp"
#include "roraru_agent/agent_log.hpp"
#include "roraru_agent/downsync.hpp"
#include "roraru_agent/posting_request.hpp"
#include "roraru_agent/payment_types_dataset.hpp"
#include "roraru_agent/promotion_datasets.hpp"
#include "roraru_agent/roraru_session.hpp"
#include "roraru_agent/settings_dataset.hpp"
#include "roraru_agent/touch_panel_snapshot.hpp"
#include "roraru_agent/users_dataset.hpp"
#include "shared/blocking_pool.hpp"
#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {

// Blocks the calling thread, so the handler doesn't return while a delivery waits for its next
// attempt.
void posting_delivery_sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

namespace {

using SnapshotReader = Result<Json> (*)();

struct UploadDataset {
  std::string_view name;
  SnapshotReader reader;
  // Brings its own leading space: "" gives "upload request: ..." and " Settings" gives "upload
  // Settings request: ...".
  std::string_view failure_word;  // "upload{} request: {}"
};

// Names are compared exactly with the message's "dataset" and have to be unique. A new data set
// needs an entry with a reader that takes no arguments.
constexpr UploadDataset upload_datasets[] = {
    {"users", &read_users_snapshot, ""},
    {"settings", &read_settings_snapshot, " Settings"},
    {"touch_panel", &read_touch_panel_snapshot, ""},
    {"payment_types", &read_payment_types_snapshot, ""},
    {"buy1free1", &read_buy1free1_snapshot, ""},
    {"mixnmatch", &read_mixnmatch_snapshot, ""},
    {"stock_group_disc", &read_stock_group_disc_snapshot, ""},
};

// A missing member and one that is no string both become "". That matches no data set and fails
// the request ID test, so callers need no separate check.
std::string message_text_member(const records::JsonPlace& message, std::string_view name) {
  const records::JsonPlace member = message[name];
  return member.is_string() ? member.string_value() : std::string();
}

Result<void> upload_snapshot(CenterClient& client, const AgentConfig& config, const UploadDataset& dataset,
                             const std::string& request_id) {
  // Read before the session is opened, so a local read error costs no call to the center.
  auto tables = dataset.reader();
  if (!tables) return std::unexpected(tables.error());
  // A session for this upload alone; the WebSocket's token stays as it is.
  auto token = roraru_open_session(client, config);
  if (!token) return std::unexpected(token.error());
  Json body = Json::object();
  body["dataset"] = dataset.name;
  body["requestId"] = request_id;
  body["tables"] = std::move(*tables);
  auto reply = client.post_json(config.roraru_url + "/api/counter/upload",
                                {{"Authorization", fmt::format("Bearer {}", *token)}, {"x-vontrel-db-in", "6"}},
                                roraru_payload_text(body), center_answer_limit);
  if (!reply) return fail(fmt::format("upload{} request: {}", dataset.failure_word, reply.error().message));
  // A reply that arrived can still be a refusal. Its body goes into the message through utf8_lossy
  // because it may hold bytes that are not valid UTF-8.
  if (reply->status < 200 || reply->status > 299) {
    return fail(fmt::format("upload{} HTTP {}: {}", dataset.failure_word, status_line_text(reply->status),
                            shared::utf8_lossy(reply->body)));
  }
  return {};
}

// The part that "fetch" and "complete" have in common; the completion adds its "reply" afterwards.
Json posting_operation_body(std::string_view action, const std::string& request_id) {
  Json body = Json::object();
  body["dataset"] = "posting_operation";
  body["action"] = action;
  body["requestId"] = request_id;
  return body;
}

// The first `limit` code points of valid UTF-8 text.
std::string first_code_points(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a code point and are not counted, so the cut falls
    // before a lead byte and splits no character. With "aéb" and limit 2, the "b" at byte 3 finds
    // the count at 2, and the first 3 bytes, "aé", are returned.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

// Fetches the command for this ID, runs it on the blocking pool and sends the result back. A
// posting that fails is still answered, with ok false; an error is returned only if the fetch, the
// worker or the delivery fails.
Result<void> serve_posting_request(CenterClient& client, const AgentConfig& config, const std::string& token,
                                   const std::string& request_id) {
  const std::string url = config.roraru_url + "/api/counter/upload";
  const std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", fmt::format("Bearer {}", token)}};
  auto fetched = client.post_json(url, headers, roraru_payload_text(posting_operation_body("fetch", request_id)),
                                  center_answer_limit);
  if (!fetched) return fail(fmt::format("fetch posting command: {}", fetched.error().message));
  // No command is waiting under this ID, which is no error. It has to come before the general
  // status test, which would make it one.
  if (fetched->status == 404) return {};
  if (fetched->status < 200 || fetched->status > 299) {
    return fail(fmt::format("fetch posting command HTTP {}", status_line_text(fetched->status)));
  }
  Json command;
  {
    // Only the command is built, for the worker keeps it; the text and its
    // share of the budget of answer bytes go once it is read.
    auto body = http_api::answer_read_in_place(std::move(fetched->body), std::move(fetched->answer_bytes));
    if (!body) return fail(fmt::format("read posting command: {}", body.error().message));
    command = body->root()["command"].to_json();
  }

  // Waits for the worker to finish. The lambda owns its copy of the ID and the moved command, and
  // is mutable so that the command can be moved on. The result has two layers: the outer one fails
  // if the worker itself did, and then no completion is sent; the inner one is the outcome of the
  // posting.
  auto outcome = shared::blocking_pool()
                     .run([request_id, command = std::move(command)]() mutable {
                       return run_roraru_posting_blocking(request_id, std::move(command));
                     })
                     .get();
  if (!outcome) return fail(fmt::format("posting worker: {}", outcome.error().message));
  Json reply = Json::object();
  if (*outcome) {
    reply["ok"] = true;
    reply["result"] = std::move(**outcome);
  } else {
    // The log gets the whole error, the reply only its first 480 code points.
    agent_log(fmt::format("posting request {}: {}", request_id, outcome->error().message));
    reply["ok"] = false;
    reply["error"] = first_code_points(outcome->error().message, posting_error_code_points);
  }
  Json completion = posting_operation_body("complete", request_id);
  completion["reply"] = std::move(reply);
  // Built once, so each attempt sends the same bytes.
  const std::string completion_text = roraru_payload_text(completion);
  for (int attempt = 1; attempt <= posting_delivery_attempts; ++attempt) {
    auto delivered = client.post_json(url, headers, completion_text, center_answer_limit);
    // A 409 ends the attempts as a success, like any 2xx. Other statuses and failed requests are
    // tried again.
    if (delivered && ((delivered->status >= 200 && delivered->status <= 299) || delivered->status == 409)) return {};
    // The pauses are 300, 600 and 900 ms; the last one also passes before the error is returned,
    // 1.8 seconds in all.
    posting_delivery_sleep(posting_delivery_pause * attempt);
  }
  return fail(fmt::format("posting result {} could not be delivered", request_id));
}

}  // namespace

// Capital letters are refused too, so "A" in an otherwise good ID fails.
bool is_roraru_request_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<void> roraru_handle_message(CenterClient& client, const AgentConfig& config, const std::string& token,
                                   std::string text) {
  // The answer takes over the text, and message and type are places within it, so it has to stay
  // alive to the end of the function.
  const auto answer = records::JsonAnswer::read(std::move(text));
  if (!answer || !answer->root().is_object()) return {};
  const records::JsonPlace message = answer->root();
  const records::JsonPlace type = message["type"];
  if (!type.is_string()) return {};
  const std::string kind = type.string_value();
  if (kind == "auth_ok" || kind == "sync_available") return roraru_pending_downsync(client, config, token);
  if (kind == "upload_request") {
    const std::string name = message_text_member(message, "dataset");
    const UploadDataset* dataset = nullptr;
    for (const UploadDataset& entry : upload_datasets) {
      if (entry.name == name) dataset = &entry;
    }
    // Tested before the ID: an unknown data set is dropped silently whatever its ID, while a known
    // one with a bad ID leaves a log line.
    if (dataset == nullptr) return {};
    const std::string request_id = message_text_member(message, "requestId");
    if (!is_roraru_request_id(request_id)) {
      agent_log("ignored invalid snapshot upload request ID");
      return {};
    }
    auto uploaded = upload_snapshot(client, config, *dataset, request_id);
    if (uploaded) {
      agent_log(fmt::format("{} snapshot uploaded", name));
    } else {
      agent_log(fmt::format("{} upload failed: {}", name, uploaded.error().message));
    }
    // Reached after a failed upload as well, so the caller carries on with the next message.
    return {};
  }
  if (kind == "posting_request") {
    const std::string request_id = message_text_member(message, "requestId");
    // Unlike the upload, a bad ID here leaves no log line.
    if (!is_roraru_request_id(request_id)) return {};
    return serve_posting_request(client, config, token, request_id);
  }
  return {};
}

}  // namespace vontrel::roraru_agent
