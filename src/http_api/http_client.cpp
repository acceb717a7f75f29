#include "http_api/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "http_api/answer_budget.hpp"
#include "platform/core/descriptors.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::http_api {

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// What a call has read of its answer so far, and what it holds of the
// program's budget of answer bytes for it.
struct Collect {
  CURL* handle = nullptr;
  std::string body;
  HeaderList headers;
  bool head_seen = false;
  std::size_t limit = 0;       // of the body
  std::size_t head_bytes = 0;  // head lines (and trailers) so far
  bool over_limit = false;
  bool head_over_limit = false;
  bool over_budget = false;
  AnswerBytes budget{outside_answer_budget()};
};

// Counts body bytes against the body's limit, head bytes against the
// head's; false (and the transfer ends) past either.
bool body_within_limit(Collect& c, std::size_t bytes) {
  if (bytes > c.limit - c.body.size()) {
    c.over_limit = true;
    return false;
  }
  return true;
}

bool head_within_limit(Collect& c, std::size_t bytes) {
  if (bytes > answer_head_limit - c.head_bytes) {
    c.head_over_limit = true;
    return false;
  }
  c.head_bytes += bytes;
  return true;
}

// Holds `bytes` of the budget in all; false (and the transfer ends) when it
// has no room.
bool collect_within_budget(Collect& c, std::size_t bytes) {
  if (c.budget.hold(bytes)) return true;
  c.over_budget = true;
  return false;
}

// Makes room in the body for `more` bytes, at once for an announced length.
bool body_room_make(Collect& c, std::size_t more) {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(c.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) announced = -1;
  if (answer_room_make(c.body, more, announced > 0 ? static_cast<std::size_t>(announced) : 0, c.limit, c.head_bytes,
                       c.budget)) {
    return true;
  }
  c.over_budget = true;
  return false;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collect*>(user);
  // Any other count than the one given makes libcurl end the transfer.
  if (!body_within_limit(*c, size * count)) return 0;
  if (!body_room_make(*c, size * count)) return 0;
  c->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collect*>(user);
  if (!head_within_limit(*c, size * count)) return 0;
  if (!collect_within_budget(*c, c->head_bytes + c->body.capacity())) return 0;
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new head (after a 100 Continue, say) replaces the previous one.
    c->headers.clear();
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    c->head_seen = true;
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    c->headers.add(std::string(line.substr(0, colon)), std::string(shared::trim(line.substr(colon + 1))));
  }
  return line.size();
}

// Programs the process starts never hold the client's connection.
int on_socket_opened(void*, curl_socket_t socket, curlsocktype) {
  (void)platform::descriptor_close_on_exec(socket);
  return CURL_SOCKOPT_OK;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using StringList = std::unique_ptr<curl_slist, ListDeleter>;

void string_list_append(StringList& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next) {
    (void)list.release();
    list.reset(next);
  }
}

// What libcurl reads while the call runs: the header lines, the connect-to
// entries and the error text all live as long as the handle's call.
struct CallLists {
  StringList headers;
  StringList connect_to;
  char error_buffer[CURL_ERROR_SIZE] = {};
};

void request_headers_set(CURL* h, const ClientRequest& request, CallLists& lists) {
  for (const auto& [name, value] : request.headers) {
    string_list_append(lists.headers, value.empty() ? name + ";" : name + ": " + value);
  }
  // The body is sent at once, never after a 100 Continue wait.
  string_list_append(lists.headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lists.headers.get());
}

void transfer_options_set(CURL* h, const ClientRequest& request, Collect& collect, CallLists& lists) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, lists.error_buffer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // An announced length past the limit ends the call before its body.
  curl_easy_setopt(
      h, CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(std::min<std::size_t>(collect.limit, std::numeric_limits<curl_off_t>::max())));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collect);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &collect);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_socket_opened);
}

void trust_options_set(CURL* h, const ClientRequest& request, CallLists& lists) {
  if (!request.ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(request.ca_pem.data()), request.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  } else if (!request.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  }
  if (!request.verify_host) curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  for (const std::string& entry : request.connect_to) string_list_append(lists.connect_to, entry);
  if (lists.connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, lists.connect_to.get());
}

void method_and_body_set(CURL* h, const ClientRequest& request) {
  const std::string_view body = request.borrowed_body.data() != nullptr ? request.borrowed_body
                                                                        : std::string_view(request.body);
  if (request.method == "GET" && body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "POST" || !body.empty()) {
    // POSTFIELDS reads the caller's bytes in place; libcurl keeps no copy.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }
}

std::uint16_t answer_status(CURL* h) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<std::uint16_t>(status);
}

ClientFailure failure_of(CURL* h, CURLcode code, const Collect& collect, const CallLists& lists) {
  ClientFailure failure;
  failure.text = lists.error_buffer[0] ? std::string(lists.error_buffer) : std::string(curl_easy_strerror(code));
  failure.after_head = collect.head_seen;
  if (failure.after_head) failure.status = answer_status(h);
  if (collect.over_budget) {
    failure.kind = ClientFailureKind::too_large;
    failure.text = answer_budget_exceeded_text(outside_answer_budget().bytes());
  } else if (collect.head_over_limit) {
    failure.kind = ClientFailureKind::too_large;
    failure.text = answer_head_too_large_text();
  } else if (collect.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
    failure.kind = ClientFailureKind::too_large;
    failure.text = answer_too_large_text(collect.limit);
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    failure.kind = ClientFailureKind::timed_out;
  } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
             code == CURLE_COULDNT_RESOLVE_PROXY) {
    failure.kind = ClientFailureKind::connect;
  }
  // An announced length is refused before the head has ended; the answer
  // came all the same, with its status.
  if (failure.kind == ClientFailureKind::too_large && answer_status(h) != 0) {
    failure.after_head = true;
    failure.status = answer_status(h);
  }
  return failure;
}

CollectedReply reply_of(CURL* h, Collect& collect) {
  CollectedReply reply;
  reply.status = answer_status(h);
  reply.headers = std::move(collect.headers);
  // Valid text, the common case, is handed on as it came, without a copy.
  reply.text = shared::utf8_is_valid(collect.body) ? std::move(collect.body) : shared::utf8_lossy(collect.body);
  reply.answer_bytes = std::move(collect.budget);
  return reply;
}

}  // namespace

std::string answer_too_large_text(std::size_t answer_limit) {
  return fmt::format("response exceeds {} bytes", answer_limit);
}

std::string answer_head_too_large_text() { return fmt::format("response head exceeds {} bytes", answer_head_limit); }

std::expected<CollectedReply, ClientFailure> http_send_collect(const ClientRequest& request, std::size_t answer_limit) {
  curl_init_once();
  // libcurl reads a zero time-out as none at all.
  if (request.timeout.count() <= 0) {
    return std::unexpected(
        ClientFailure{ClientFailureKind::timed_out, "Operation timed out after 0 milliseconds with 0 bytes received"});
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    return std::unexpected(
        ClientFailure{ClientFailureKind::other, "Cannot create an HTTP client", false, /*client_built=*/false});
  }
  CURL* h = easy.get();
  Collect collect;
  collect.handle = h;
  collect.limit = answer_limit;
  CallLists lists;
  request_headers_set(h, request, lists);
  transfer_options_set(h, request, collect, lists);
  trust_options_set(h, request, lists);
  method_and_body_set(h, request);

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return std::unexpected(failure_of(h, code, collect, lists));
  return reply_of(h, collect);
}

std::expected<CollectedReply, ClientFailure> http_send_collect_status(const ClientRequest& request,
                                                                      std::size_t answer_limit) {
  auto reply = http_send_collect(request, answer_limit);
  if (reply || !reply.error().after_head || reply.error().status == 0 ||
      reply.error().kind == ClientFailureKind::too_large) {
    return reply;
  }
  CollectedReply answered;
  answered.status = reply.error().status;
  return answered;
}

namespace {

struct StatusReason {
  std::uint16_t status;
  std::string_view reason;
};

// In the order of their codes, one entry for each code that has a reason.
constexpr StatusReason status_reasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string status_reason(std::uint16_t status) {
  for (const StatusReason& known : status_reasons) {
    if (known.status == status) return std::string(known.reason);
  }
  return "<unknown status code>";
}

}  // namespace vontrel::http_api
