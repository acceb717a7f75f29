#pragma once
// A bridge request's answer as WebKit reads it: its text written a read at
// a time, whole or one range of it, so a byte array's numbers never stand as
// text whole, with the headers that tell the page its size and its byte
// arrays.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "shared/answer_text.hpp"

namespace vontrel::platform::gtk {

// The next range of an answer the page pulls a range at a time: `first`
// when it is the answer's first, whose headers tell its whole size.
struct AnswerRange {
  std::size_t length = 0;
  bool first = false;
};

// Finishes a bridge request with `status` and `body`; a page of another
// origin than the bundle's may read it when `allowed_origin` is set.
void finish_bridge_request(WebKitURISchemeRequest* request, int status, std::shared_ptr<shared::AnswerText> body,
                           const char* content_type, const std::string& allowed_origin,
                           std::optional<AnswerRange> range = std::nullopt);
void finish_bridge_request(WebKitURISchemeRequest* request, int status, shared::AnswerText body,
                           const char* content_type, const std::string& allowed_origin);

}  // namespace vontrel::platform::gtk
