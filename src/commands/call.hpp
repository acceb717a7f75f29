#pragma once
// The entry's view of one call: the injected arguments, the named JSON
// arguments read in the entry's order, the placement of blocking work and
// the one answer. Every entry function takes a CommandCall and answers it on
// every path, possibly later from a job of the blocking pool.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// Decodes one argument from its JSON text, never built into a value (an
// argument that carries a byte array); the Err as for ArgDecoder.
template <class T>
using ArgTextDecoder = Result<T> (*)(std::string_view text);
// Decodes one argument from its JSON text, which it may write over (a byte
// array read into its own text's room); the Err as for ArgDecoder.
template <class T>
using ArgWritableDecoder = Result<T> (*)(std::span<char> text);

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
    return decoded(key, **value, decode);
  }
  template <class T>
  Result<T> required(std::string_view key, ArgTextDecoder<T> decode) const {
    auto value = lookup(key, true);
    if (!value) return std::unexpected(std::move(value.error()));
    return decoded(key, **value, decode);
  }

  // A required argument read from its own text, written over as it is read:
  // the value may hold the text's bytes, so the call's argument text goes
  // with the value (take_arguments). Text the call shares with another
  // holder is copied first. Arguments read after it are missing.
  template <class T>
  Result<T> required_in_place(std::string_view key, ArgWritableDecoder<T> decode) {
    auto text = writable_lookup(key);
    if (!text) return std::unexpected(std::move(text.error()));
    auto out = decode(*text);
    arguments_.clear();
    if (!out) return fail(argument_error(key, out.error().message));
    return std::move(*out);
  }

  // An optional JSON argument: absent or null is none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key, ArgDecoder<T> decode) const {
    auto value = lookup(key, false);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::optional<T>{};
    auto taken = decoded(key, **value, decode);
    if (!taken) return std::unexpected(std::move(taken.error()));
    return std::optional<T>(std::move(*taken));
  }

  // Drops the argument text once every argument has been read, so that a
  // call whose arguments carry a large byte array gives that memory back
  // before it builds its answer. Arguments read after it are missing.
  void drop_arguments();
  // The argument text, taken out of the call for a value read in its room
  // (required_in_place) to keep; arguments read after it are missing.
  shared::HeldText take_arguments();

  // "invalid args `{key}` for command `{name}`: {detail}"
  std::string argument_error(std::string_view key, std::string_view detail) const;

  // The answer (step 5). Only the first answer counts.
  void resolve(const Json& value);
  // The same, with the value's byte arrays moved into the answer, which
  // writes their numbers as the page reads it.
  void resolve(Json&& value);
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
  // As run_blocking, for a job that waits on a peer of `family` (a mail
  // server, a web service): it never takes the threads kept for local work
  // nor the places other families keep. While it waits for a place, a
  // window that closes drops it: the page that asked takes no answer.
  void run_outside(shared::PeerFamily family, BlockingJob job, JobFailure on_failure) &&;
  void run_outside(shared::PeerFamily family, BlockingJob job, std::string_view failure_format) &&;

 private:
  // The argument's JSON text, none for an optional one that is absent or
  // null; Err is the whole rejection text.
  Result<std::optional<std::string_view>> lookup(std::string_view key, bool required) const;
  // A required argument's text as bytes the call alone holds.
  Result<std::span<char>> writable_lookup(std::string_view key);
  // A job whose answer is read as it is written (shared::AnswerText).
  using BlockingAnswerJob = std::move_only_function<Result<shared::AnswerText>()>;
  void run_job(BlockingAnswerJob job, JobFailure on_failure, shared::JobWaits waits,
               std::shared_ptr<shared::JobCaller> caller = nullptr) &&;
  // The calling window, as a job's caller: none when the call has no
  // window or the shell cannot tell when one closes.
  std::shared_ptr<shared::JobCaller> window_caller() const;
  // The argument's value built from its text; Err is the whole rejection text.
  Result<Json> argument_value(std::string_view key, std::string_view text) const;

  template <class T>
  Result<T> decoded(std::string_view key, std::string_view text, ArgDecoder<T> decode) const {
    auto value = argument_value(key, text);
    if (!value) return std::unexpected(std::move(value.error()));
    auto out = decode(*value);
    if (!out) return fail(argument_error(key, out.error().message));
    return std::move(*out);
  }
  template <class T>
  Result<T> decoded(std::string_view key, std::string_view text, ArgTextDecoder<T> decode) const {
    auto out = decode(text);
    if (!out) return fail(argument_error(key, out.error().message));
    return std::move(*out);
  }

  // One member of the argument object: its key and the text of its value.
  struct Argument {
    std::string key;
    std::string_view text;
  };

  InvokeRequest request_;
  CommandServices services_;
  // The members of the argument text, each key once with its last value in
  // its first place; none when the arguments are bytes or not an object.
  std::vector<Argument> arguments_;
};

// The texts every entry shares.
inline constexpr std::string_view database_worker_failed = "Database worker failed: {}";
inline constexpr std::string_view not_a_window_text = "current webview is not a WebviewWindow";

}  // namespace vontrel::commands
