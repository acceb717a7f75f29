/*
 * Sends JSON by POST over a single libcurl handle and returns the status, the body and the body's
 * hold on the answer budget. During a transfer libcurl hands head and body bytes to two callbacks,
 * which count them into one CenterAnswer, refuse what passes a bound and flag which bound it was.
 * Afterwards post_json turns those flags, then libcurl's own result, into an error text. Requests
 * share the handle under a mutex and set its options anew each time.
 */
#include "roraru_agent/center_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "http_api/answer_budget.hpp"
#include "http_api/http_client.hpp"
#include "platform/core/environment.hpp"

namespace vontrel::roraru_agent {
namespace {

void center_curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one request, reached by both callbacks through their user pointer. It can live on
// post_json's stack because curl_easy_perform returns only after the last callback.
struct CenterAnswer {
  CURL* handle = nullptr;
  std::string body;
  std::size_t limit = 0;  // the body's
  std::size_t head_bytes = 0;
  bool over_limit = false;
  bool head_over_limit = false;
  bool over_budget = false;
  http_api::AnswerBytes bytes{http_api::outside_answer_budget()};
};

// Counts body bytes against the body's limit, head bytes against the
// head's own bound; false past either. The callbacks then answer another
// count than the one given, which makes libcurl end the transfer at once.
bool center_body_within_limit(CenterAnswer& answer, size_t bytes) {
  // The subtraction cannot wrap, as bytes are appended only after passing this check. With a limit
  // of 4096 and 4000 bytes held, 96 more pass and 97 do not.
  if (bytes > answer.limit - answer.body.size()) {
    answer.over_limit = true;
    return false;
  }
  return true;
}

bool center_head_within_limit(CenterAnswer& answer, size_t bytes) {
  if (bytes > http_api::answer_head_limit - answer.head_bytes) {
    answer.head_over_limit = true;
    return false;
  }
  answer.head_bytes += bytes;
  return true;
}

// The program's budget of answer bytes holds the head and the body's room.
bool center_within_budget(CenterAnswer& answer, size_t more) {
  // -1 stands for an unknown length, as with a chunked body; the budget call then gets 0 as the
  // announced size.
  curl_off_t announced = -1;
  if (curl_easy_getinfo(answer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) announced = -1;
  if (http_api::answer_room_make(answer.body, more, announced > 0 ? static_cast<std::size_t>(announced) : 0,
                                 answer.limit, answer.head_bytes, answer.bytes)) {
    return true;
  }
  answer.over_budget = true;
  return false;
}

size_t center_collect_body(char* data, size_t size, size_t count, void* user) {
  auto& answer = *static_cast<CenterAnswer*>(user);
  // The limit comes before the budget, so a body too large for its request is reported as that and
  // no further room is made for it.
  if (!center_body_within_limit(answer, size * count)) return 0;
  if (!center_within_budget(answer, size * count)) return 0;
  answer.body.append(data, size * count);
  return size * count;
}

size_t center_count_header(char*, size_t size, size_t count, void* user) {
  auto& answer = *static_cast<CenterAnswer*>(user);
  if (!center_head_within_limit(answer, size * count)) return 0;
  // hold is given the running total, not the increase, and the body counts by its capacity rather
  // than its length.
  if (answer.bytes.hold(answer.head_bytes + answer.body.capacity())) return size * count;
  answer.over_budget = true;
  return 0;
}

// Printable ASCII and tab only: anything else (a line break above all)
// could end the header and start another.
bool is_header_text(std::string_view value) {
  // An empty value passes; "abc\r\n" fails at the carriage return, 0x0d.
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

struct CenterClient::Impl {
  std::mutex mutex;  // one request at a time on the one handle
  CURL* easy = nullptr;
  std::string ca_file;
  ~Impl() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

CenterClient::CenterClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CenterClient::~CenterClient() = default;

// ca_file is written only in create, before the client is handed out, so reading it needs no
// mutex. The reference lasts as long as the client.
const std::string& CenterClient::extra_ca_file() const { return impl_->ca_file; }

Result<std::shared_ptr<CenterClient>> CenterClient::create() {
  center_curl_init_once();
  auto impl = std::make_unique<Impl>();
  impl->easy = curl_easy_init();
  if (impl->easy == nullptr) return fail("the HTTP library could not make a client");
  if (auto ca_file = platform::environment_variable(center_ca_file_variable); ca_file && !ca_file->empty()) {
    impl->ca_file = *ca_file;
  }
  return std::shared_ptr<CenterClient>(new CenterClient(std::move(impl)));
}

Result<CenterReply> CenterClient::post_json(const std::string& url,
                                            const std::vector<std::pair<std::string, std::string>>& headers,
                                            std::string_view body, std::size_t answer_limit) {
  std::unique_ptr<curl_slist, CurlListFree> header_list;
  // Appends one line and keeps header_list the owner of the whole list. When libcurl cannot
  // append, the old list is left as it was and header_list still frees it.
  auto add_line = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)header_list.release();
    // For a non-empty list libcurl returns the same head, so without the release just before, this
    // reset would free the list still in use.
    header_list.reset(next);
    return true;
  };
  for (const auto& [name, value] : headers) {
    if (!is_header_text(value)) return fail(fmt::format("the value of header {} is not valid header text", name));
    if (!add_line(name + ": " + value)) return fail("out of memory");
  }
  // An Expect line without a value removes the header libcurl may add itself for larger bodies,
  // which would make it wait for a 100 answer before sending.
  if (!add_line("Content-Type: application/json") || !add_line("Expect:")) return fail("out of memory");

  std::lock_guard lock(impl_->mutex);
  CURL* h = impl_->easy;
  // Options of the previous request go; the connection cache stays.
  curl_easy_reset(h);
  char error_buffer[CURL_ERROR_SIZE] = {};
  CenterAnswer answer;
  answer.handle = h;
  answer.limit = answer_limit;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(center_request_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, center_collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, center_count_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
  // An announced length past the limit ends the request before its body.
  curl_easy_setopt(
      h, CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(std::min<std::size_t>(answer_limit, std::numeric_limits<curl_off_t>::max())));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // The view need not end in a null byte, so its size is given. libcurl does not copy POSTFIELDS:
  // the caller's bytes must stay valid until the transfer ends.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  if (!impl_->ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, impl_->ca_file.c_str());

  CURLcode code = curl_easy_perform(h);
  // A refusal by a callback surfaces as a mere write error, so the flags are read before the code.
  // CURLE_FILESIZE_EXCEEDED covers an announced length, refused before the body callback could set
  // its flag.
  if (answer.over_budget) return fail(http_api::answer_budget_exceeded_text(http_api::outside_answer_budget().bytes()));
  if (answer.head_over_limit) return fail(http_api::answer_head_too_large_text());
  if (answer.over_limit || code == CURLE_FILESIZE_EXCEEDED) return fail(http_api::answer_too_large_text(answer_limit));
  if (code != CURLE_OK) return fail(error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return CenterReply{static_cast<std::uint16_t>(status), std::move(answer.body), std::move(answer.bytes)};
}

std::string status_line_text(std::uint16_t status) {
  return fmt::format("{} {}", status, http_api::status_reason(status));
}

}  // namespace vontrel::roraru_agent
