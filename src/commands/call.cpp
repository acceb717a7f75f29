/*
 * Splits one request into named arguments and carries its answer back. The constructor records
 * each key with a view of its value's text; lookup finds that view, and the header's templates
 * decode it. The views point into the text held by request_, so code that replaces or gives away
 * that text must also rebase or clear them. Blocking work goes through run_job, which moves the
 * reply into the pool's completion, so the call must not be used to answer afterwards.
 */
#include "commands/call.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "records/json_text.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::commands {

namespace {

// The members of an argument object as the text holds them; a text that is
// not an object has none. A repeated key keeps its first place and its last
// value, as a value built from the text would.
template <class Argument>
std::vector<Argument> argument_members(std::string_view text) {
  // The views stored here point into `text`, which must outlive them. Reading stops at the first
  // malformed key or value, and the members read before it are kept.
  std::vector<Argument> members;
  records::JsonTextStream stream(text);
  auto kind = stream.peek();
  if (!kind || *kind != records::JsonTextStream::Kind::object || !stream.begin_object()) return members;
  while (true) {
    auto key = stream.next_key();
    if (!key || !*key || !stream.before_value()) break;
    auto value = stream.value_text();
    if (!value) break;
    auto same = std::find_if(members.begin(), members.end(), [&](const Argument& a) { return a.key == **key; });
    if (same != members.end()) {
      // Only the text changes, so `{"a":1,"b":2,"a":3}` yields a with 3, then b with 2.
      same->text = *value;
    } else {
      members.push_back(Argument{std::move(**key), *value});
    }
  }
  return members;
}

}  // namespace

CommandCall::CommandCall(InvokeRequest request, const CommandServices& services)
    : request_(std::move(request)), services_(services) {
  // Read from request_ and not from the parameter, whose payload has been moved away. A bytes
  // payload leaves arguments_ empty.
  if (const auto* text = std::get_if<shared::HeldText>(&request_.payload)) {
    arguments_ = argument_members<Argument>(text->view());
  }
}
// The views in arguments_ are moved as they are, so they rely on the held text keeping its
// characters at the same address when it moves.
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
  // The payload stays of the bytes kind, so a second call returns empty bytes rather than none.
  return std::exchange(*bytes, InvokeBytes{});
}

void CommandCall::drop_arguments() {
  // The views go before the text they point into. The payload remains text, so a later required
  // lookup reports a missing key, not a bytes payload; real bytes payloads are left alone.
  arguments_.clear();
  if (std::holds_alternative<shared::HeldText>(request_.payload)) request_.payload = shared::HeldText();
}

shared::HeldText CommandCall::take_arguments() {
  arguments_.clear();
  auto* text = std::get_if<shared::HeldText>(&request_.payload);
  if (text == nullptr) return shared::HeldText();
  return std::exchange(*text, shared::HeldText());
}

// Finds the value, makes sure the whole argument text is writable, then returns just the value's
// part of it. In `{"k":[1,2]}` the value starts at offset 5 and is 5 characters long, so the span
// is subspan(5, 5).
Result<std::span<char>> CommandCall::writable_lookup(std::string_view key) {
  auto found = lookup(key, true);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& text = std::get<shared::HeldText>(request_.payload);
  std::span<char> whole = text.writable();
  // An empty span means the text cannot be written in place. It is copied, and each view is
  // rebased by its offset from the old start, which must happen while the old text is still held.
  if (whole.empty()) {
    const std::string_view old = text.view();
    shared::HeldText own{std::string(old)};
    whole = own.writable();
    for (Argument& argument : arguments_)
      argument.text = std::string_view(whole.data() + (argument.text.data() - old.data()), argument.text.size());
    found = std::optional<std::string_view>(
        std::string_view(whole.data() + ((*found)->data() - old.data()), (*found)->size()));
    // Assigned last, because this releases the call's hold on the old text that the offsets above
    // were measured from.
    text = std::move(own);
  }
  return whole.subspan(static_cast<std::size_t>((*found)->data() - text.view().data()), (*found)->size());
}

std::string CommandCall::argument_error(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, request_.name, detail);
}

// The outer result carries the rejection text and the inner optional says whether there is a
// value. With a bytes payload even an optional key is an error.
Result<std::optional<std::string_view>> CommandCall::lookup(std::string_view key, bool required) const {
  if (!std::holds_alternative<shared::HeldText>(request_.payload)) {
    return fail(
        argument_error(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        request_.name, key)));
  }
  auto found = std::find_if(arguments_.begin(), arguments_.end(), [&](const Argument& a) { return a.key == key; });
  if (found != arguments_.end()) {
    // A required key that holds null is not treated as missing: its text `null` is returned and
    // the decoder decides whether to accept it.
    if (found->text == "null" && !required) return std::optional<std::string_view>{};
    return std::optional<std::string_view>(found->text);
  }
  if (!required) return std::optional<std::string_view>{};
  return fail(argument_error(key, fmt::format("command {} missing required key {}", request_.name, key)));
}

Result<Json> CommandCall::argument_value(std::string_view key, std::string_view text) const {
  auto value = records::read_json_text(text);
  if (!value) return fail(argument_error(key, value.error().message));
  return std::move(*value);
}

void CommandCall::resolve(const Json& value) { request_.reply.resolve(value); }

void CommandCall::resolve(Json&& value) { request_.reply.resolve(std::move(value)); }

void CommandCall::reject(std::string_view message) { request_.reply.reject(message); }

void CommandCall::answer(const Result<Json>& outcome) {
  if (outcome) {
    // `outcome` is const, so this picks the overload that takes a const value and cannot move its
    // byte arrays into the answer.
    resolve(*outcome);
  } else {
    reject(outcome.error().message);
  }
}

bool CommandCall::answered() const { return request_.reply.answered(); }

namespace {

// The value's byte arrays go into the answer as bytes: their numbers are
// written as the page reads them, never held as text whole.
std::move_only_function<Result<shared::AnswerText>()> answer_job(BlockingJob job) {
  return [job = std::move(job)]() mutable -> Result<shared::AnswerText> {
    auto outcome = job();
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return shared::AnswerText::of_value(std::move(*outcome));
  };
}

std::move_only_function<Result<shared::AnswerText>()> text_answer_job(BlockingTextJob job) {
  return [job = std::move(job)]() mutable -> Result<shared::AnswerText> {
    auto outcome = job();
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return shared::AnswerText(std::move(*outcome));
  };
}

// The run time's failure text put into the entry's own frame ("{}").
JobFailure failure_formatted(std::string_view failure_format) {
  // The format is copied into the closure because the job may fail long after the caller's view
  // has ended. It must hold a valid placeholder: "Database worker failed: {}" with "x" gives
  // "Database worker failed: x". Braces inside the failure text are not interpreted.
  return [format = std::string(failure_format)](std::string failure) -> Result<Json> {
    return fail(fmt::format(fmt::runtime(format), failure));
  };
}

}  // namespace

void CommandCall::run_blocking(BlockingJob job, JobFailure on_failure) && {
  std::move(*this).run_job(answer_job(std::move(job)), std::move(on_failure), shared::JobWaits::local());
}

void CommandCall::run_blocking_json_text(BlockingTextJob job, JobFailure on_failure) && {
  std::move(*this).run_job(text_answer_job(std::move(job)), std::move(on_failure), shared::JobWaits::local());
}

void CommandCall::run_outside(shared::PeerFamily family, BlockingJob job, JobFailure on_failure) && {
  // Only outside work passes a caller; run_blocking leaves it null, so local jobs are not tied to
  // a window.
  auto caller = window_caller();
  std::move(*this).run_job(answer_job(std::move(job)), std::move(on_failure), shared::JobWaits::outside(family),
                           std::move(caller));
}

void CommandCall::run_outside(shared::PeerFamily family, BlockingJob job, std::string_view failure_format) && {
  std::move(*this).run_outside(family, std::move(job), failure_formatted(failure_format));
}

// Null when the call has no window label, there is no application handle, or the handle returns an
// empty check.
std::shared_ptr<shared::JobCaller> CommandCall::window_caller() const {
  if (!request_.window_label || services_.app == nullptr) return nullptr;
  auto closed = services_.app->window_closed_check(*request_.window_label);
  if (!closed) return nullptr;
  return std::make_shared<shared::JobCaller>(std::move(closed));
}

// Runs the job on the pool and answers from the completion. The two closures share `outcome`, and
// the completion owns the reply and the failure handler, so neither needs this call to stay alive.
void CommandCall::run_job(BlockingAnswerJob job, JobFailure on_failure, shared::JobWaits waits,
                          std::shared_ptr<shared::JobCaller> caller) && {
  // The job's outcome waits here until the pool reports how the job ended.
  auto outcome = std::make_shared<std::optional<Result<shared::AnswerText>>>();
  Reply reply = std::move(request_.reply);
  // If `job` throws, emplace is never reached and `outcome` stays empty, which the completion
  // treats as a job without a result.
  services_.runtime->spawn_blocking([job = std::move(job), outcome]() mutable { outcome->emplace(job()); },
                                    [reply = std::move(reply), outcome,
                                     on_failure = std::move(on_failure)](std::optional<std::string> failure) mutable {
                                      if (failure || !outcome->has_value()) {
                                        // The handler may turn a failure into a normal value, so
                                        // both results are handled. An Err returned by the job
                                        // itself does not come here; its own message is rejected
                                        // below.
                                        Result<Json> failed = on_failure(failure.value_or(""));
                                        if (failed) {
                                          reply.resolve(*failed);
                                        } else {
                                          reply.reject(failed.error().message);
                                        }
                                        return;
                                      }
                                      Result<shared::AnswerText>& result = **outcome;
                                      if (result) {
                                        reply.resolve_answer(std::move(*result));
                                      } else {
                                        reply.reject(result.error().message);
                                      }
                                    },
                                    waits, std::move(caller));
}

void CommandCall::run_blocking(BlockingJob job, std::string_view failure_format) && {
  std::move(*this).run_blocking(std::move(job), failure_formatted(failure_format));
}

void CommandCall::run_database(BlockingJob job) && {
  std::move(*this).run_blocking(std::move(job), database_worker_failed);
}

}  // namespace vontrel::commands
