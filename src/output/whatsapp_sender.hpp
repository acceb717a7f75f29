#pragma once
// The WhatsApp send command: the feature gate, the one-send-at-a-time lock,
// the preparation on the blocking pool, the DevTools connection kept between
// sends (checked at the start of each, cleaned after each) and the reply.
//
// Order of taking: the send lock, then the lock file (inside the
// preparation), then the connection. Order of release: the temporary
// folder is deleted, the lock file closed, and the send lock released last.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "output/devtools.hpp"
#include "output/whatsapp_preparation.hpp"
#include "shared/json.hpp"

namespace vontrel::commands {
class CommandRuntime;
}

namespace vontrel::output {

inline constexpr auto whatsapp_connect_limit = std::chrono::seconds(45);

// What the program keeps for the sends: the runtime their DevTools work runs
// on (one thread, started at the first send), the send lock and the
// connection it guards.
class WhatsappSender {
 public:
  WhatsappSender();
  // Stops the runtime; a send still running is abandoned.
  ~WhatsappSender();
  WhatsappSender(const WhatsappSender&) = delete;
  WhatsappSender& operator=(const WhatsappSender&) = delete;

  boost::asio::any_io_executor executor();

  // `chrome_send_lock`: never waits; false while another send holds it.
  bool try_lock() { return !busy_.exchange(true); }
  void unlock() { busy_.store(false); }

  // The connection kept between sends; touched only by the lock's holder,
  // on the executor's thread.
  std::unique_ptr<DevtoolsConnection> connection;

 private:
  struct Runtime;
  std::mutex start_mutex_;
  std::unique_ptr<Runtime> runtime_;
  std::atomic<bool> busy_{false};
};

// Arguments of the command.
struct WhatsappCommandInput {
  WhatsappSendRequest request;
  std::string pdf_base64;
  std::string company_name;
};

// The send flow on the connection: {"success": true, "status": ...} or its
// failure text. `send_attempted` is false on entry and set by the flow once
// the PDF may have gone out.
using WhatsappSendFlow =
    std::function<Task<Result<Json>>(DevtoolsConnection& connection, const WhatsappSendRequest& request,
                                     const std::string& pdf_path, bool& send_attempted)>;

struct WhatsappCommandContext {
  WhatsappSender* sender = nullptr;
  commands::CommandRuntime* runtime = nullptr;
  WhatsappPlaces places;
  bool development_mode = false;
  WhatsappSendFlow flow;
  DevtoolsClock::duration connect_limit = whatsapp_connect_limit;
};

// Whether this company (or a development build) may use the sender.
bool remote_chrome_allowed(std::string_view company_name, bool development_mode);

// {"success": false, "uncertain": ..., "error": ...}; an uncertain failure
// tells the user to look before sending again.
Json whatsapp_failure_reply(std::string_view message, bool uncertain);

// Runs the command and hands its reply (always an object) to `done`, on any
// thread, after everything of the send has been released.
void whatsapp_remote_chrome_send(WhatsappCommandContext context, WhatsappCommandInput input,
                                 std::move_only_function<void(Json)> done);

}  // namespace vontrel::output
