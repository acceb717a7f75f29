#include "http_api/url_parts.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "shared/ascii.hpp"

namespace vontrel::http_api {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct UrlTextFree {
  void operator()(char* p) const { curl_free(p); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  return std::string(std::unique_ptr<char, UrlTextFree>(text).get());
}

}  // namespace

std::optional<UrlParts> url_parts(const std::string& text) {
  std::unique_ptr<CURLU, UrlHandleFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts out;
  auto normalized = url_part(url.get(), CURLUPART_URL);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!normalized || !host) return std::nullopt;
  out.normalized = std::move(*normalized);
  out.host = shared::ascii_lower(*host);
  out.scheme = shared::ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  out.has_user_info = url_part(url.get(), CURLUPART_USER).has_value() ||
                      url_part(url.get(), CURLUPART_PASSWORD).has_value() ||
                      url_part(url.get(), CURLUPART_OPTIONS).has_value();
  if (auto port = url_part(url.get(), CURLUPART_PORT)) {
    out.port = std::strtol(port->c_str(), nullptr, 10);
  } else if (out.scheme == "http" || out.scheme == "ws") {
    out.port = 80;
  } else if (out.scheme == "https" || out.scheme == "wss") {
    out.port = 443;
  } else if (out.scheme == "ftp") {
    out.port = 21;
  } else {
    out.port = 3006;
  }
  return out;
}

}  // namespace vontrel::http_api
