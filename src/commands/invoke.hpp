#pragma once
// One command call as the shell's bridge hands it over, with the Reply
// through which it is answered. Nothing here knows about GTK or the web
// view: the shell fills an InvokeRequest from the page's message and hands
// the answer back to the page's promise.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shared/held_text.hpp"
#include "shared/json.hpp"
#include "shared/reply.hpp"

namespace vontrel::commands {

// The answer to one call as a Reply's sink receives it: `ok` true resolves
// the page's promise with the compact JSON text `text`; false rejects it with
// the plain message `text`.
struct InvokeReply {
  bool ok = false;
  std::string text;
};

// Raw bytes sent as the call's binary body.
using InvokeBytes = std::vector<std::uint8_t>;

struct InvokeRequest {
  std::string name;
  // The arguments as the page sent them: JSON text, checked already as a
  // whole and normally an object of named arguments; raw bytes when the page
  // sent a binary body. The text is read an argument at a time, never built
  // into a value whole.
  std::variant<shared::HeldText, InvokeBytes> payload = shared::HeldText(std::string("{}"));
  // Label of the window whose page made the call; none when the calling web
  // view is not the content of a window.
  std::optional<std::string> window_label;
  // Origin of the calling page ("scheme://host[:port]").
  std::string origin;
  // Answers the call once; a call dropped unanswered is rejected.
  Reply reply;
};

}  // namespace vontrel::commands
