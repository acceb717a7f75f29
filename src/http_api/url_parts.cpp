/*
 * Wraps libcurl's URL handle in a movable owner and reads, changes and resolves addresses through
 * it. Url::parse hands out a Url only once the handle exists and libcurl has accepted the text, so
 * the other methods start from a parsed address. url_parts builds on them to gather the values a
 * check needs. A moved-from Url has no handle, and its methods must not be called until it is
 * assigned again.
 */
#include "http_api/url_parts.hpp"

#include <curl/curl.h>

#include <cstdlib>

#include "shared/ascii.hpp"

namespace vontrel::http_api {

namespace {

CURLUPart curl_part(UrlPart part) {
  switch (part) {
    case UrlPart::url:
      return CURLUPART_URL;
    case UrlPart::scheme:
      return CURLUPART_SCHEME;
    case UrlPart::user:
      return CURLUPART_USER;
    case UrlPart::password:
      return CURLUPART_PASSWORD;
    case UrlPart::options:
      return CURLUPART_OPTIONS;
    case UrlPart::host:
      return CURLUPART_HOST;
    case UrlPart::port:
      return CURLUPART_PORT;
    case UrlPart::path:
      return CURLUPART_PATH;
    case UrlPart::query:
      return CURLUPART_QUERY;
    case UrlPart::fragment:
      return CURLUPART_FRAGMENT;
  }
  return CURLUPART_URL;
}

struct UrlTextFree {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

// Defined here so that the header needs no curl include. The pointer may be null after a failed
// allocation, which curl_url_cleanup accepts.
struct Url::Handle {
  CURLU* url = curl_url();
  ~Handle() { curl_url_cleanup(url); }
};

// These members are defined in this file because unique_ptr can destroy a Handle only where the
// type is complete.
Url::Url(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Url::Url(Url&& other) noexcept = default;
Url& Url::operator=(Url&& other) noexcept = default;
Url::~Url() = default;

std::optional<Url> Url::parse(const std::string& text, Schemes schemes) {
  auto handle = std::make_unique<Handle>();
  const unsigned int flags = schemes == Schemes::any ? CURLU_NON_SUPPORT_SCHEME : 0;
  if (handle->url == nullptr || curl_url_set(handle->url, CURLUPART_URL, text.c_str(), flags) != CURLUE_OK)
    return std::nullopt;
  return Url(std::move(handle));
}

std::optional<std::string> Url::part(UrlPart part) const {
  char* text = nullptr;
  if (curl_url_get(handle_->url, curl_part(part), &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  // The temporary owner frees libcurl's buffer at the end of the statement, after the copy is made
  // and also when the copy throws.
  return std::string(std::unique_ptr<char, UrlTextFree>(text).get());
}

bool Url::set(UrlPart part, const std::string& value, UrlEscape escape) {
  const unsigned int flags = escape == UrlEscape::percent ? CURLU_URLENCODE : 0;
  return curl_url_set(handle_->url, curl_part(part), value.c_str(), flags) == CURLUE_OK;
}

// A null value makes libcurl drop the part.
void Url::clear(UrlPart part) { curl_url_set(handle_->url, curl_part(part), nullptr, 0); }

// The handle already holds a URL, so libcurl resolves a relative reference against it.
bool Url::follow(const std::string& reference) {
  return curl_url_set(handle_->url, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK;
}

std::optional<UrlParts> url_parts(const std::string& text) {
  auto url = Url::parse(text);
  if (!url) return std::nullopt;
  UrlParts out;
  auto normalized = url->part(UrlPart::url);
  auto host = url->part(UrlPart::host);
  if (!normalized || !host) return std::nullopt;
  out.normalized = std::move(*normalized);
  out.host = shared::ascii_lower(*host);
  out.scheme = shared::ascii_lower(url->part(UrlPart::scheme).value_or(""));
  out.has_user_info = url->part(UrlPart::user).has_value() || url->part(UrlPart::password).has_value() ||
                      url->part(UrlPart::options).has_value();
  // With flags 0 libcurl reports only a port written in the URL: http with :81 gives 81, without
  // it 80. The scheme must be lowered before these comparisons.
  if (auto port = url->part(UrlPart::port)) {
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
