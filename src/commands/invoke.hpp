#pragma once
// One command call as the shell's bridge hands it over, and the one-shot
// channel through which it is answered. Nothing here knows about GTK or the
// web view: the shell fills an InvokeRequest from the page's message and
// turns the InvokeReply back into the page's promise.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shared/json.hpp"

namespace vontrel::commands {

// The answer to one call: `ok` true resolves the page's promise with the
// compact JSON text `text`; false rejects it with the plain message `text`.
struct InvokeReply {
  bool ok = false;
  std::string text;
};

// Answers a call at most once; later answers are dropped. Safe to call from
// any thread: the shell's callback moves the answer to its own thread.
class Resolver {
 public:
  using Callback = std::function<void(InvokeReply)>;

  Resolver() = default;
  explicit Resolver(Callback callback);

  // Resolves with the compact JSON text of `value`.
  void resolve(const Json& value);
  // Rejects with `message`, unchanged.
  void reject(std::string_view message);
  void answer(InvokeReply reply);
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Raw bytes sent as the call's binary body.
using InvokeBytes = std::vector<std::uint8_t>;

struct InvokeRequest {
  std::string name;
  // Normally an object of named arguments; raw bytes when the page sent a
  // binary body.
  std::variant<Json, InvokeBytes> payload = Json::object();
  // Label of the window whose page made the call; none when the calling web
  // view is not the content of a window.
  std::optional<std::string> window_label;
  // Origin of the calling page ("scheme://host[:port]").
  std::string origin;
  Resolver resolver;
};

}  // namespace vontrel::commands
