#pragma once
// The command bridge between a page and the native side: the page calls
// window.__VONTREL__.invoke(name, args) and gets a Promise; the shell turns
// the call into an Invocation and hands it to the command handler, which
// answers exactly once through the Reply.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vontrel::platform {

// One-shot answer to the page. Copies share one answer: the first of
// resolve/reject wins, later ones do nothing. A call that is dropped without
// an answer is rejected, so the page's promise never hangs.
class Reply {
 public:
  // sink(ok, text): ok → text is the JSON value; not ok → text is the
  // plain error message the promise rejects with.
  using Sink = std::function<void(bool ok, std::string text)>;

  Reply() = default;
  explicit Reply(Sink sink);

  void resolve_json(std::string json_text) const;
  void reject(std::string message) const;
  bool answered() const;

 private:
  void answer(bool resolved, std::string text) const;
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string name;
  // The argument value as JSON text (normally an object), or none when the
  // page sent raw bytes.
  std::optional<std::string> json;
  std::vector<std::uint8_t> bytes;
  // Label of the window whose page invoked the command.
  std::string window_label;
  // Origin of the invoking page ("vontrel://app", "http://127.0.0.1:3718").
  std::string origin;
  Reply reply;
};

// The command handler: answers whether the command was handled. A call it
// does not handle is rejected with "Command {} not found".
using InvokeHandler = std::function<bool(Invocation)>;

}  // namespace vontrel::platform
