#pragma once
// A call's argument as it arrives, part by part, before its last request
// names the command: its announced size, the room made for it at once, and
// each request's body appended to it.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::platform::gtk {

struct Upload {
  // JSON text, or the bytes of a binary argument.
  std::string text;
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
  bool binary = false;
  std::size_t received() const { return text.size() + bytes.size(); }
};

// The argument's size as the request announces it: decimal digits, at most
// the bridge's argument limit.
Result<std::uint64_t> argument_size(const std::string& text);

// A new argument of `size` bytes with room for all of it at once: grown by
// doubling it would stand twice at the last step.
Result<Upload> upload_begin(std::uint64_t size, bool binary);

// Appends the request's body to the upload; an error when it is more than
// the upload said it would be or cannot be read.
Result<void> read_body(WebKitURISchemeRequest* request, Upload& upload);

}  // namespace vontrel::platform::gtk
