#pragma once
// The command bridge between a page and the native side: the page calls
// window.__VONTREL__.invoke(name, args) and gets a Promise; the shell turns
// the call into an Invocation and hands it to the command handler, which
// answers exactly once through the Reply (a dropped call is rejected).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/held_text.hpp"
#include "shared/reply.hpp"

namespace vontrel::platform {

struct Invocation {
  std::string name;
  // The argument value as JSON text (normally an object), held once as it
  // arrived from the page, or none when the page sent raw bytes.
  std::optional<shared::HeldText> json;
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
