#include "platform/linux/bridge_requests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "platform/linux/bridge_answers.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/shell.hpp"
#include "shared/percent_decoding.hpp"

namespace vontrel::platform::gtk {

namespace {

// Only the window's own page reaches the bridge: it alone was given the
// window's key (a frame never gets the bridge's script, nor does a page of
// another origin). A request without the key whole (`key` is the one it
// brings, `window_key` the window's), one that says it comes from another
// origin than `page_origin`, or anything that is not a call's "part",
// "call" or "more" step (a navigation, a GET) is refused before its body is
// read.
bool bridge_request_admitted(WebKitURISchemeRequest* request, std::string_view step, const std::string& page_origin,
                             std::string_view key, std::string_view window_key) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* sender = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return !page_origin.empty() && key == window_key && (sender == nullptr || page_origin == sender) &&
         std::string_view(webkit_uri_scheme_request_get_http_method(request)) == "POST" &&
         (step == "part" || step == "call" || step == "more");
}

// The query's values by name, their %XX escapes undone (NUL included); one
// with a malformed escape is left out.
std::map<std::string, std::string, std::less<>> query_values(const char* query) {
  std::map<std::string, std::string, std::less<>> values;
  std::string_view rest = query != nullptr ? query : "";
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find('&'));
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    auto equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (auto value = shared::percent_decode(pair.substr(equals + 1), {.stray_percent_refused = true}))
      values.emplace(std::string(pair.substr(0, equals)), std::move(*value));
  }
  return values;
}

// A range's size as the page asks for it: none when it asks for the answer
// whole or names no usable size.
std::optional<std::size_t> range_size(const std::string& text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), digit)) return std::nullopt;
  const std::size_t size = std::stoull(text);
  if (size == 0) return std::nullopt;
  return size;
}

// The origin ("scheme://host[:port]") of a URI; empty when it has none.
std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme != nullptr) {
    origin = fmt::format("{}://{}", scheme, host != nullptr ? host : "");
    if (g_uri_get_port(parsed) > 0) origin += fmt::format(":{}", g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

}  // namespace

// A request's query values, each by name; empty when it has none.
struct Bridge::Query {
  std::map<std::string, std::string, std::less<>> values;
  std::string operator()(std::string_view name) const {
    auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
  }
};

Bridge::Bridge(InvokeHandler invoke, PageCheck may_invoke)
    : invoke_(std::move(invoke)), may_invoke_(std::move(may_invoke)) {}

Bridge::~Bridge() {
  for (auto& [number, waiting] : waiting_) g_object_unref(waiting.request);
}

void Bridge::view_added(WebKitWebView* view, std::string window_label, std::string key) {
  views_[view] = View{std::move(window_label), std::move(key)};
}

void Bridge::page_load_started(WebKitWebView* view) { calls_of_view_drop(view); }

void Bridge::view_removed(WebKitWebView* view) {
  calls_of_view_drop(view);
  views_.erase(view);
}

std::string Bridge::held_calls() const {
  // The ids are the pages' own: what is not a letter, digit, "-" or "_"
  // is written as "_", so that an id cannot change the text around it.
  auto ids = [](const auto& table, auto id_of) {
    std::string list;
    for (const auto& entry : table) {
      std::string id = id_of(entry);
      for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
      list += (list.empty() ? "\"" : ",\"") + id + "\"";
    }
    return "[" + list + "]";
  };
  auto key_id = [](const auto& entry) { return entry.first.second; };
  return "{\"waiting\":" + ids(waiting_, [](const auto& entry) { return entry.second.call.second; }) +
         ",\"answers\":" + ids(answers_, key_id) + ",\"uploads\":" + ids(uploads_, key_id) + "}";
}

void Bridge::calls_of_view_drop(WebKitWebView* view) {
  std::erase_if(uploads_, [view](const auto& entry) { return entry.first.first == view; });
  std::erase_if(answers_, [view](const auto& entry) { return entry.first.first == view; });
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second.call.first != view) {
      ++it;
      continue;
    }
    // Finished, so that WebKit lets it go; the page that made it reads
    // nothing any more.
    WebKitURISchemeRequest* request = it->second.request;
    it = waiting_.erase(it);
    finish_bridge_request(request, 422, shared::AnswerText(std::string("The page went before the call's answer")),
                          "text/plain; charset=utf-8", {});
    g_object_unref(request);
  }
}

void Bridge::request(WebKitURISchemeRequest* request, std::string_view step, const char* query_text) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto found = views_.find(view);
  const std::string page_origin = view != nullptr ? origin_of(webkit_web_view_get_uri(view)) : std::string();
  const Query query{query_values(query_text)};
  // A request the bridge refuses gets nothing it could read.
  if (found == views_.end() || !bridge_request_admitted(request, step, page_origin, query("key"), found->second.key)) {
    finish_bridge_request(request, 403, shared::AnswerText(std::string()), "text/plain", {});
    return;
  }
  if (step == "more")
    return answer_next_range(request, std::make_pair(view, query("call")), query("from"), query("range"), page_origin);
  argument_step(request, step, query, page_origin);
}

// A "part" of a call's argument is kept; the "call" that brings its last
// part hands the whole argument to the program.
void Bridge::argument_step(WebKitURISchemeRequest* request, std::string_view step, const Query& query,
                           const std::string& page_origin) {
  auto refuse = [&](std::string_view message) {
    finish_bridge_request(request, 422, shared::AnswerText(std::string(message)), "text/plain; charset=utf-8",
                          page_origin);
  };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const CallKey key = std::make_pair(view, query("call"));
  auto upload = upload_taken(key, query("size"), query("kind") == "bytes");
  if (!upload) return refuse(upload.error().message);
  if (auto read = read_body(request, *upload); !read) return refuse(read.error().message);
  if (step == "part") {
    uploads_.emplace(key, std::move(*upload));
    finish_bridge_request(request, 200, shared::AnswerText(std::string()), "text/plain", page_origin);
    return;
  }
  if (upload->received() != upload->size) return refuse("The call's argument did not arrive whole");
  Invocation call;
  call.name = query("name");
  call.reply = call_reply(request, page_origin, view, key.second, range_size(query("range")));
  call.window_label = views_.at(view).label;
  call.origin = page_origin;
  call_invoke(std::move(call), std::move(*upload));
}

// The argument the call's earlier parts brought, or a new one of the size
// the request announces; the size is checked either way.
Result<Upload> Bridge::upload_taken(const CallKey& key, const std::string& size_text, bool binary) {
  auto size = argument_size(size_text);
  if (!size) return std::unexpected(size.error());
  if (auto found = uploads_.find(key); found != uploads_.end()) {
    Upload upload = std::move(found->second);
    uploads_.erase(found);
    return upload;
  }
  return upload_begin(*size, binary);
}

// Hands the call with its whole argument to the program; one the page may
// not make, or that no command takes, is answered at once.
void Bridge::call_invoke(Invocation call, Upload upload) {
  if (upload.binary) {
    call.bytes = std::move(upload.bytes);
  } else if (upload.text.empty()) {
    call.json = shared::HeldText(std::string("{}"));
  } else {
    call.json = shared::HeldText(std::move(upload.text));
  }
  const std::string name = call.name;
  Reply answer = call.reply;
  bool allowed = may_invoke_ ? may_invoke_(call.origin) : call.origin == bundle_origin;
  if (!allowed || !invoke_ || !invoke_(std::move(call))) answer.reject(fmt::format("Command {} not found", name));
}

// The call's one answer: the request is finished when the command answers,
// whenever that is, on the main thread, unless its page has gone first,
// which finished it then; the answer finds nothing and is dropped.
Reply Bridge::call_reply(WebKitURISchemeRequest* request, const std::string& page_origin, WebKitWebView* view,
                         const std::string& call_id, std::optional<std::size_t> range) {
  const std::uint64_t number = ++last_waiting_;
  waiting_.emplace(number, WaitingCall{static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), page_origin,
                                       std::make_pair(view, call_id), range});
  auto finish = [bridge = std::weak_ptr<Bridge*>(alive_), number](int status, shared::AnswerText body,
                                                                  const char* content_type) {
    auto held = std::make_shared<shared::AnswerText>(std::move(body));
    post_to_main([bridge, number, status, held, content_type] {
      if (auto alive = bridge.lock()) (*alive)->call_answered(number, status, held, content_type);
    });
  };
  return Reply(
      [finish](bool ok, std::string text) {
        if (ok) {
          finish(200, shared::AnswerText(std::move(text)), "application/json");
        } else {
          finish(422, shared::AnswerText(std::move(text)), "text/plain; charset=utf-8");
        }
      },
      [finish](shared::AnswerText answer) { finish(200, std::move(answer), "application/json"); });
}

// A page that asks for `range` gets the answer's first range now and pulls
// the rest with "more" requests, each after it has read the one before:
// WebKit hands a scheme's answer on as fast as we write it, however slowly
// the page reads, so an answer given whole would wait in WebKit's queue.
void Bridge::call_answered(std::uint64_t waiting, int status, const std::shared_ptr<shared::AnswerText>& text,
                           const char* content_type) {
  auto found = waiting_.find(waiting);
  if (found == waiting_.end()) return;  // its page has gone
  const WaitingCall call_waiting = std::move(found->second);
  waiting_.erase(found);
  // The bridge's reference goes when the request is finished.
  std::unique_ptr<WebKitURISchemeRequest, decltype(&g_object_unref)> request(call_waiting.request, &g_object_unref);
  const std::string& page_origin = call_waiting.page_origin;
  const CallKey& call = call_waiting.call;
  const std::optional<std::size_t> range = call_waiting.range;
  if (status != 200 || !range) {
    finish_bridge_request(request.get(), status, text, content_type, page_origin);
    return;
  }
  const std::size_t total = text->size();
  // The call was still waiting, so the page that pulls the rest is there: a
  // window that closed or a page that loaded another dropped its calls.
  if (total > *range) answers_[call] = PendingAnswer{text, *range, total};
  finish_bridge_request(request.get(), status, text, content_type, page_origin, AnswerRange{*range, true});
}

// The next range of a pending answer, when the page has read all before
// `from`; the last one ends it.
void Bridge::answer_next_range(WebKitURISchemeRequest* request, const CallKey& call, const std::string& from,
                               const std::string& range_text, const std::string& page_origin) {
  auto refuse = [&](std::string_view message) {
    finish_bridge_request(request, 422, shared::AnswerText(std::string(message)), "text/plain; charset=utf-8",
                          page_origin);
  };
  auto found = answers_.find(call);
  if (found == answers_.end()) return refuse("The call has no answer left to read");
  const auto range = range_size(range_text);
  if (!range) return refuse("The call's answer range has no size");
  PendingAnswer& pending = found->second;
  if (from != std::to_string(pending.sent)) return refuse(fmt::format("The call's answer goes on at {}", pending.sent));
  const std::size_t length = std::min(*range, pending.total - pending.sent);
  auto text = pending.text;
  pending.sent += length;
  if (pending.sent == pending.total) answers_.erase(found);
  finish_bridge_request(request, 200, std::move(text), "application/json", page_origin, AnswerRange{length, false});
}
}  // namespace vontrel::platform::gtk
