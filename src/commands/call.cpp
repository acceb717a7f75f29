#include "commands/call.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "shared/json_writer.hpp"

namespace vontrel::commands {

CommandCall::CommandCall(InvokeRequest request, const CommandServices& services)
    : request_(std::move(request)), services_(services) {}
CommandCall::CommandCall(CommandCall&&) noexcept = default;
CommandCall& CommandCall::operator=(CommandCall&&) noexcept = default;
CommandCall::~CommandCall() = default;

Result<std::string> CommandCall::window_label() const {
  if (!request_.window_label) return fail(std::string(not_a_window_text));
  return *request_.window_label;
}

std::optional<InvokeBytes> CommandCall::take_bytes() {
  auto* bytes = std::get_if<InvokeBytes>(&request_.payload);
  if (bytes == nullptr) return std::nullopt;
  return std::exchange(*bytes, InvokeBytes{});
}

std::string CommandCall::argument_error(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, request_.name, detail);
}

Result<const Json*> CommandCall::lookup(std::string_view key, bool required) const {
  const auto* payload = std::get_if<Json>(&request_.payload);
  if (payload == nullptr) {
    return fail(argument_error(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                         request_.name, key)));
  }
  // A payload that is not an object has no members.
  if (payload->is_object()) {
    auto found = payload->find(key);
    if (found != payload->end()) {
      if (found->is_null() && !required) return nullptr;
      return &*found;
    }
  }
  if (!required) return nullptr;
  return fail(argument_error(key, fmt::format("command {} missing required key {}", request_.name, key)));
}

void CommandCall::resolve(const Json& value) { request_.reply.resolve(value); }

void CommandCall::reject(std::string_view message) { request_.reply.reject(message); }

void CommandCall::answer(const Result<Json>& outcome) {
  if (outcome) {
    resolve(*outcome);
  } else {
    reject(outcome.error().message);
  }
}

bool CommandCall::answered() const { return request_.reply.answered(); }

namespace {

BlockingTextJob json_text_job(BlockingJob job) {
  return [job = std::move(job)]() mutable -> Result<std::string> {
    auto outcome = job();
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return shared::to_compact_json(*outcome);
  };
}

// The run time's failure text put into the entry's own frame ("{}").
JobFailure failure_formatted(std::string_view failure_format) {
  return [format = std::string(failure_format)](std::string failure) -> Result<Json> {
    return fail(fmt::format(fmt::runtime(format), failure));
  };
}

}  // namespace

void CommandCall::run_blocking(BlockingJob job, JobFailure on_failure) && {
  std::move(*this).run_job(json_text_job(std::move(job)), std::move(on_failure), shared::JobWaits::local);
}

void CommandCall::run_blocking_json_text(BlockingTextJob job, JobFailure on_failure) && {
  std::move(*this).run_job(std::move(job), std::move(on_failure), shared::JobWaits::local);
}

void CommandCall::run_outside(BlockingJob job, JobFailure on_failure) && {
  std::move(*this).run_job(json_text_job(std::move(job)), std::move(on_failure), shared::JobWaits::outside_peer);
}

void CommandCall::run_outside(BlockingJob job, std::string_view failure_format) && {
  std::move(*this).run_outside(std::move(job), failure_formatted(failure_format));
}

void CommandCall::run_job(BlockingTextJob job, JobFailure on_failure, shared::JobWaits waits) && {
  // The job's outcome waits here until the pool reports how the job ended.
  auto outcome = std::make_shared<std::optional<Result<std::string>>>();
  Reply reply = std::move(request_.reply);
  services_.runtime->spawn_blocking(
      [job = std::move(job), outcome]() mutable { outcome->emplace(job()); },
      [reply = std::move(reply), outcome, on_failure = std::move(on_failure)](
          std::optional<std::string> failure) mutable {
        if (failure || !outcome->has_value()) {
          Result<Json> failed = on_failure(failure.value_or(""));
          if (failed) {
            reply.resolve(*failed);
          } else {
            reply.reject(failed.error().message);
          }
          return;
        }
        Result<std::string>& result = **outcome;
        if (result) {
          reply.resolve_json(std::move(*result));
        } else {
          reply.reject(result.error().message);
        }
      },
      waits);
}

void CommandCall::run_blocking(BlockingJob job, std::string_view failure_format) && {
  std::move(*this).run_blocking(std::move(job), failure_formatted(failure_format));
}

void CommandCall::run_database(BlockingJob job) && {
  std::move(*this).run_blocking(std::move(job), database_worker_failed);
}

}  // namespace vontrel::commands
