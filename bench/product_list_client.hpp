#pragma once
// The product list bench's client: it reads the whole answer off the
// connection and counts it, keeping none of it, as isql-fb's output goes to
// /dev/null on the other side of the pairs. Kept whole, 115 MiB at 50,000
// items, its fresh pages would time the client's page faults (about half a
// second on a virtual machine) rather than the list.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "http_api/http_client.hpp"

namespace vontrel::bench {

// An answer as the client saw it: its status, its size and its first bytes
// (for a failure's report).
struct CountedAnswer {
  std::uint16_t status = 0;
  std::size_t bytes = 0;
  std::string start;
};

namespace counted_detail {

inline constexpr std::size_t start_kept = 300;

inline size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<CountedAnswer*>(user);
  const std::size_t bytes = size * count;
  if (answer->start.size() < start_kept) {
    answer->start.append(data, std::min(bytes, start_kept - answer->start.size()));
  }
  answer->bytes += bytes;
  return bytes;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace counted_detail

// `request` (a POST with a borrowed body) sent, its answer counted: the
// answer, or why the call failed (a broken or short answer included).
inline std::expected<CountedAnswer, std::string> http_send_counted(const http_api::ClientRequest& request) {
  using namespace counted_detail;
  http_api::curl_init_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected("cannot create an HTTP client");
  CURL* h = easy.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return std::unexpected("cannot add a header");
    (void)headers.release();
    headers.reset(next);
  }
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  CountedAnswer answer;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.borrowed_body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.borrowed_body.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return std::unexpected(fmt::format("the answer failed: {}", curl_easy_strerror(code)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<std::uint16_t>(status);
  return answer;
}

}  // namespace vontrel::bench
