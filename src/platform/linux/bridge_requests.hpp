#pragma once
// A bridge request's query and its answer: whether the request may reach
// the bridge, the query's values decoded, and the response written as WebKit
// reads it, whole or a range at a time, so a byte array's numbers never
// stand as text whole.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared/answer_text.hpp"

namespace vontrel::platform::gtk {

// Only the window's page itself reaches the bridge: it alone was given the
// window's key (a frame never gets the bridge's script, and one of another
// origin cannot read the page's). A request without it (`key` is the one it
// brings, `window_key` the window's), one that says it comes from another
// origin than `page_origin`, or anything that is not a call's "part", "call"
// or "more" step (a navigation, a GET) is refused before its body is read.
bool bridge_request_admitted(WebKitURISchemeRequest* request, std::string_view step, const std::string& page_origin,
                             std::string_view key, std::string_view window_key);

// The query's values by name, decoded; a malformed one is left out.
std::map<std::string, std::string, std::less<>> query_values(const char* query);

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

// A range's size as the page asks for it: none when it asks for the answer
// whole or names no usable size.
std::optional<std::size_t> range_size(const std::string& text);

// The origin ("scheme://host[:port]") of a URI; empty when it has none.
std::string origin_of(const char* uri);

}  // namespace vontrel::platform::gtk
