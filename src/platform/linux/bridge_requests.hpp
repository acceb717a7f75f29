#pragma once
// A bridge request's query and its answer: the query's values decoded, and
// the response written as WebKit reads it, whole or a range at a time, so a
// byte array's numbers never stand as text whole.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shared/answer_text.hpp"

namespace vontrel::platform::gtk {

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
