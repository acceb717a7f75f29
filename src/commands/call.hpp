#pragma once
// The entry's view of one call: the injected arguments, the named JSON
// arguments read in the entry's order, the placement of blocking work and
// the one answer. Every entry function takes a CommandCall and answers it on
// every path, possibly later from a job of the blocking pool.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "commands/invoke.hpp"
#include "commands/runtime.hpp"
#include "shared/error.hpp"
#include "shared/state_registry.hpp"

namespace vontrel::commands {

// What the dispatcher hands every entry besides the call itself.
struct CommandServices {
  CommandRuntime* runtime = nullptr;
  AppHandle* app = nullptr;
  // The program's subsystem state (database connection, paths, slots);
  // entries reach it through CommandCall::state.
  const StateRegistry* state = nullptr;
};

// Decodes one JSON argument value; an Err is the decoder's own detail text.
template <class T>
using ArgDecoder = Result<T> (*)(const Json& value);

// A job of the blocking pool: its own Ok value or Err text.
using BlockingJob = std::move_only_function<Result<Json>()>;
// A job of the blocking pool whose answer is JSON text already: an answer
// too large to be held as values and as text at once.
using BlockingTextJob = std::move_only_function<Result<std::string>()>;
// Turns the run time's failure text of a job that ended without a result
// into the command's outcome.
using JobFailure = std::move_only_function<Result<Json>(std::string failure)>;

class CommandCall {
 public:
  CommandCall(InvokeRequest request, const CommandServices& services);
  CommandCall(CommandCall&&) noexcept;
  CommandCall& operator=(CommandCall&&) noexcept;
  ~CommandCall();

  const std::string& name() const { return request_.name; }
  AppHandle& app() const { return *services_.app; }
  const CommandServices& services() const { return services_; }
  // The program's object of a subsystem's state type (see StateRegistry).
  template <class T>
  T& state() const {
    static const StateRegistry none;
    return (services_.state ? *services_.state : none).get<T>();
  }

  // Injected `window`: the calling window's label, or the shell's refusal
  // when the calling web view is not a window's content (that text alone,
  // without the argument-error frame).
  Result<std::string> window_label() const;
  // Injected raw body: the bytes of a binary payload; none when the payload
  // is JSON. The bytes are moved out of the call.
  std::optional<InvokeBytes> take_bytes();

  // A required JSON argument. The Err is the whole rejection text
  // ("invalid args `{}` for command `{}`: {}").
  template <class T>
  Result<T> required(std::string_view key, ArgDecoder<T> decode) const {
    auto value = lookup(key, true);
    if (!value) return std::unexpected(std::move(value.error()));
    auto decoded = decode(**value);
    if (!decoded) return fail(argument_error(key, decoded.error().message));
    return std::move(*decoded);
  }

  // An optional JSON argument: absent or null is none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key, ArgDecoder<T> decode) const {
    auto value = lookup(key, false);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value == nullptr) return std::optional<T>{};
    auto decoded = decode(**value);
    if (!decoded) return fail(argument_error(key, decoded.error().message));
    return std::optional<T>(std::move(*decoded));
  }

  // "invalid args `{key}` for command `{name}`: {detail}"
  std::string argument_error(std::string_view key, std::string_view detail) const;

  // The answer (step 5). Only the first answer counts.
  void resolve(const Json& value);
  void reject(std::string_view message);
  void answer(const Result<Json>& outcome);
  bool answered() const;

  // Runs `job` on the blocking pool and answers with its outcome; when the
  // job ends without a result, answers with `on_failure` of the run time's
  // failure text.
  void run_blocking(BlockingJob job, JobFailure on_failure) &&;
  // The same with a fixed prefix before the failure text (the prefix holds
  // one "{}" for it), answered as a rejection.
  void run_blocking(BlockingJob job, std::string_view failure_format) &&;
  // The same for a job that answers JSON text, resolved as it is.
  void run_blocking_json_text(BlockingTextJob job, JobFailure on_failure) &&;
  // Local database work: rejects a job that ends without a result with
  // "Database worker failed: {}".
  void run_database(BlockingJob job) &&;
  // As run_blocking, for a job that waits on another machine (a mail
  // server, a web service): it never takes the threads kept for local work.
  void run_outside(BlockingJob job, JobFailure on_failure) &&;
  void run_outside(BlockingJob job, std::string_view failure_format) &&;

 private:
  // The argument's value, nullptr for an optional one that is absent or
  // null; Err is the whole rejection text.
  Result<const Json*> lookup(std::string_view key, bool required) const;
  void run_job(BlockingTextJob job, JobFailure on_failure, shared::JobWaits waits) &&;

  InvokeRequest request_;
  CommandServices services_;
};

// The texts every entry shares.
inline constexpr std::string_view database_worker_failed = "Database worker failed: {}";
inline constexpr std::string_view not_a_window_text = "current webview is not a WebviewWindow";

}  // namespace vontrel::commands
