/*
 * Runs one WhatsApp send at a time over a Chrome DevTools connection and answers with a JSON
 * reply. A send first passes the company gate and takes the busy flag, then runs as a coroutine on
 * the sender's one thread. Its preparation alone goes to the blocking pool and comes back to that
 * thread by a post. The connection stays in the sender for the next send, so it is probed before
 * reuse and stripped of session state afterwards. Failures returned before the flow are reported
 * as certain; a failure returned by the flow carries the flow's own flag.
 */
#include "output/whatsapp_sender.hpp"

#include <optional>
#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/runtime.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::output {

namespace asio = boost::asio;

// Members are built in this order: the thread calls run() at once, so the context must exist by
// then, and the work guard keeps run() from returning while no send is queued.
struct WhatsappSender::Runtime {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  std::thread thread{[this] { context.run(); }};
};

WhatsappSender::WhatsappSender() = default;

WhatsappSender::~WhatsappSender() {
  if (!runtime_) return;
  runtime_->work.reset();
  runtime_->context.stop();
  // After stop() and this join no coroutine step can still be using the connection. The explicit
  // reset is needed because runtime_ is declared after connection and would otherwise be destroyed
  // first.
  runtime_->thread.join();
  // The connection's socket belongs to the runtime: it goes first.
  connection.reset();
}

asio::any_io_executor WhatsappSender::executor() {
  // Guards the lazy start, so that two first callers share one context and one thread.
  std::lock_guard lock(start_mutex_);
  if (!runtime_) runtime_ = std::make_unique<Runtime>();
  return runtime_->context.get_executor();
}

bool remote_chrome_allowed(std::string_view company_name, bool development_mode) {
  if (development_mode) return true;
  // Trimmed before and after the brackets go: " [ Lumacrest Ltd ] " becomes "[ Lumacrest Ltd ]",
  // then " Lumacrest Ltd ", and finally matches as "LUMACREST LTD". An empty name is refused.
  std::string_view name = shared::trim(company_name);
  while (name.starts_with('[')) name.remove_prefix(1);
  while (name.ends_with(']')) name.remove_suffix(1);
  return shared::ascii_upper(shared::trim(name)).starts_with("LUMACREST");
}

Json whatsapp_failure_reply(std::string_view message, bool uncertain) {
  Json reply = Json::object();
  reply["success"] = false;
  reply["uncertain"] = uncertain;
  reply["error"] = uncertain
                       ? std::string(message) + " Check WhatsApp before retrying; the PDF may already have been sent."
                       : std::string(message);
  return reply;
}

// Helpers of the command, outside an anonymous namespace since coroutine
// frames hold them.
namespace whatsapp_command_detail {

// Holds the send lock until the send has released everything else.
class WhatsappSendLockHold {
 public:
  // Takes over a lock the caller already holds; it does not lock by itself.
  explicit WhatsappSendLockHold(WhatsappSender& sender) : sender_(&sender) {}
  // The source is left null, so however often the hold is moved, one destructor unlocks.
  WhatsappSendLockHold(WhatsappSendLockHold&& other) noexcept : sender_(std::exchange(other.sender_, nullptr)) {}
  WhatsappSendLockHold& operator=(WhatsappSendLockHold&&) = delete;
  ~WhatsappSendLockHold() {
    if (sender_) sender_->unlock();
  }

 private:
  WhatsappSender* sender_;
};

using PreparationOutcome = std::optional<Result<PreparedWhatsappSend>>;

// Starts the preparation on the blocking pool and resumes the awaiting
// task on its own executor when the job has ended.
struct WhatsappPreparationStart {
  commands::CommandRuntime* runtime;
  asio::any_io_executor executor;
  // Shared by the job, which fills it, and the awaiting coroutine, which reads it after the
  // resume.
  std::shared_ptr<PreparationOutcome> slot;
  WhatsappSendRequest request;
  std::string pdf_base64;
  WhatsappPlaces places;

  template <class Handler>
  void operator()(Handler handler) {
    // The job's captures are moved out of this object, so it can be started once.
    runtime->spawn_blocking(
        [slot = slot, request = std::move(request), pdf_base64 = std::move(pdf_base64),
         places = std::move(places)]() mutable { slot->emplace(whatsapp_chrome_session(request, pdf_base64, places)); },
        [executor = executor, handler = std::move(handler)](std::optional<std::string> failure) mutable {
          // Without the post the coroutine would go on in whatever thread reports the job's end,
          // and the connection must be touched on the executor's thread only.
          asio::post(executor, [handler = std::move(handler), failure = std::move(failure)]() mutable {
            std::move(handler)(std::move(failure));
          });
        },
        shared::JobWaits::outside(shared::PeerFamily::whatsapp));
  }
};

// The preparation on the blocking pool, awaited without holding the
// runtime's thread. The Err is the run time's failure text of a job that
// ended without a result.
Task<std::expected<Result<PreparedWhatsappSend>, std::string>> whatsapp_prepare_on_pool(
    commands::CommandRuntime& runtime, WhatsappSendRequest request, std::string pdf_base64, WhatsappPlaces places) {
  auto slot = std::make_shared<PreparationOutcome>();
  // Awaited on its own: an await inside a braced initializer trips the
  // compiler.
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  WhatsappPreparationStart start{&runtime,           std::move(executor),   slot,
                                 std::move(request), std::move(pdf_base64), std::move(places)};
  // Suspends the coroutine and calls `start` with the handler; the failure text given to that
  // handler becomes the value of this await.
  auto failure = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
      std::move(start), asio::use_awaitable);
  if (failure) co_return std::unexpected(std::move(*failure));
  if (!*slot) co_return std::unexpected(std::string("the preparation ended without a result"));
  co_return std::move(**slot);
}

// Drops the connection from the slot and closes it.
void whatsapp_drop_connection(WhatsappSender& sender) {
  // Leaves the slot null, which is what makes the next send connect afresh.
  if (sender.connection) devtools_close(*sender.connection);
  sender.connection.reset();
}

// Steps after the lock: preparation, reuse check, connect, flow, clean-up.
// The prepared send is dropped (folder deleted, lock file closed) before
// this returns.
Task<Json> whatsapp_send_locked(WhatsappCommandContext& context, WhatsappCommandInput input) {
  WhatsappSender& sender = *context.sender;
  auto prepared_outcome = co_await whatsapp_prepare_on_pool(*context.runtime, input.request,
                                                            std::move(input.pdf_base64), context.places);
  // Two layers of failure: the outer one is a job that ended without a result, the inner one the
  // preparation's own error.
  if (!prepared_outcome)
    co_return whatsapp_failure_reply("Could not prepare the Chrome send: " + prepared_outcome.error(), false);
  if (!*prepared_outcome) co_return whatsapp_failure_reply(prepared_outcome->error().message, false);
  PreparedWhatsappSend prepared = std::move(**prepared_outcome);

  // Chrome may have gone away since the last send. A failed probe empties the slot and falls
  // through to the connect below, so a dead connection does not fail the send.
  if (sender.connection) {
    auto version = co_await devtools_call(*sender.connection, "Browser.getVersion", Json::object());
    if (!version) whatsapp_drop_connection(sender);
  }
  if (!sender.connection) {
    auto connected = co_await devtools_connect(prepared.endpoint(), context.connect_limit);
    if (!connected)
      co_return whatsapp_failure_reply(
          "Could not connect to Chrome. Enable remote debugging and click Allow in Chrome's connection prompt.", false);
    sender.connection = std::move(*connected);
  }
  // Valid until the connection is dropped at the end, so nothing may use it after that.
  DevtoolsConnection& connection = *sender.connection;

  bool send_attempted = false;
  const std::string pdf_path = prepared.pdf_path().string();
  auto outcome = co_await context.flow(connection, prepared.request(), pdf_path, send_attempted);

  bool keep = true;
  // Reached whether the flow succeeded or not. Interception is switched off before the detach
  // because the call needs the session. The detach is tried even if the first call failed, and
  // either failure gives up the connection instead of passing leftover state to the next send.
  if (connection.session_id) {
    Json intercept_off = Json::object();
    intercept_off["enabled"] = false;
    keep = (co_await devtools_call(connection, "Page.setInterceptFileChooserDialog", std::move(intercept_off)))
               .has_value();
    Json detach = Json::object();
    detach["sessionId"] = *connection.session_id;
    if (!co_await devtools_call(connection, "Target.detachFromTarget", std::move(detach))) keep = false;
  }
  // Ids and queued events of this send must not be taken for those of the next one.
  connection.session_id.reset();
  connection.context_id.reset();
  connection.events.clear();
  if (!keep) whatsapp_drop_connection(sender);

  co_return outcome ? std::move(*outcome) : whatsapp_failure_reply(outcome.error().message, send_attempted);
}

}  // namespace whatsapp_command_detail

using namespace whatsapp_command_detail;

void whatsapp_remote_chrome_send(WhatsappCommandContext context, WhatsappCommandInput input,
                                 std::move_only_function<void(Json)> done) {
  if (!remote_chrome_allowed(input.company_name, context.development_mode))
    return done(whatsapp_failure_reply("Remote Chrome requires development mode or an LUMACREST company.", false));
  // Refusals reply directly on the caller's thread, without starting the runtime.
  if (!context.sender->try_lock())
    return done(whatsapp_failure_reply("Another Remote Chrome send is in progress.", false));
  // From here each way out gives the lock back, an exception from the lines below included.
  WhatsappSendLockHold hold(*context.sender);
  auto executor = context.sender->executor();
  // Both the coroutine and its completion handler need the move-only callback, so they share it.
  auto answer = std::make_shared<std::move_only_function<void(Json)>>(std::move(done));
  asio::co_spawn(
      executor,
      [context = std::move(context), input = std::move(input), hold = std::move(hold), answer]() mutable -> Task<void> {
        // The hold is then moved into an inner block that ends before the answer, so a callback
        // that starts another send at once finds the lock free.
        Json reply = co_await whatsapp_send_locked(context, std::move(input));
        { auto released = std::move(hold); }
        (*answer)(std::move(reply));
      },
      [answer](std::exception_ptr error) {
        // No exception means the coroutine has already given its reply.
        if (!error) return;
        std::string text = "WhatsApp send failed.";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
          // Anything not derived from std::exception keeps the general text.
          text = thrown.what();
        } catch (...) {
        }
        (*answer)(whatsapp_failure_reply(text, false));
      });
}

}  // namespace vontrel::output
