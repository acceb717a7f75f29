/*
 * Decides whether a request to the local API may go on, and keeps the token that callers present.
 * security_gate checks Host, then Origin, then preflight, then token; the first check that settles
 * the request fills the decision's answer, and an unset answer lets it through. Token files are
 * tracked in ApiTokenFiles: a write lists the path under the mutex, a removal unlists it, and the
 * destructor deletes what is left.
 */
#include "http_api/security.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/core/atomic_file.hpp"
#include "platform/core/files.hpp"
#include "platform/core/paths.hpp"
#include "shared/ascii.hpp"
#include "shared/hex_digits.hpp"

namespace vontrel::http_api {
namespace {

// Compares spellings rather than parsed numbers, so only the plain decimal form passes: for port
// 3719, "03719" is five digits but differs from "3719".
bool port_text_is(std::string_view text, std::uint16_t port) {
  return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos &&
         text == std::to_string(port);
}

Response refusal(std::string_view text) { return error_envelope(403, text); }

}  // namespace

// Matches the whole path with case, so "/HEALTH" and "/einvoice-view/x" still need the token.
bool token_exempt_path(std::string_view path) {
  return path == "/" || path == "/health" || path == "/chkalive.wc" || path == "/oauth/callback" ||
         path == "/second-display/native" ||
         // Loaded as a page or a frame, which cannot send the token; it
         // only reads from the tax authority's hosts in the settings.
         path == "/einvoice-view";
}

bool host_allowed(std::string_view host, std::uint16_t port) {
  std::string_view name;
  std::string_view port_text;
  // An IPv6 literal has colons of its own, so its port is looked for after the bracket: in
  // "[::1]:3719" the bracket closes at 4, the name is "[::1]" and the port text starts at 6.
  if (host.starts_with('[')) {
    auto close = host.find(']');
    // The size check comes before the index, so "[::1]" with nothing after it is refused without
    // reading past its end.
    if (close == std::string_view::npos || close + 1 >= host.size() || host[close + 1] != ':') return false;
    name = host.substr(0, close + 1);
    port_text = host.substr(close + 2);
  } else {
    auto colon = host.rfind(':');
    if (colon == std::string_view::npos) return false;
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  if (!port_text_is(port_text, port)) return false;
  return name == "127.0.0.1" || shared::eq_ignore_ascii_case(name, "localhost") || name == "[::1]";
}

bool origin_allowed(std::string_view origin, std::uint16_t port) {
  if (shared::eq_ignore_ascii_case(origin, app_origin)) return true;
  std::string_view rest;
  if (shared::starts_with_ignore_ascii_case(origin, "http://127.0.0.1:")) {
    // Both prefixes are 17 characters long. What follows must be the port alone, so "3719/x"
    // fails.
    rest = origin.substr(17);
  } else if (shared::starts_with_ignore_ascii_case(origin, "http://localhost:")) {
    rest = origin.substr(17);
  } else {
    return false;
  }
  return port_text_is(rest, port);
}

bool token_matches(std::string_view given, std::string_view expected) {
  // Without this, an empty given token would match an empty expected one.
  if (expected.empty()) return false;
  // Differences are only ever OR-ed in, so a wrong length stays refused: for "abcd" against "abc"
  // the loop finds no difference, and this starting 1 alone decides.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0;
}

Result<std::string> api_token_generate() {
  unsigned char bytes[32];
  // RAND_bytes reports success only with 1; on any other result the buffer must not become a
  // token.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("Cannot generate the local API token");
  return shared::hex_lower(std::span<const std::uint8_t>(bytes));
}

GateDecision security_gate(const Request& request, std::uint16_t port, std::string_view token) {
  GateDecision decision;
  auto host = request.headers.find("host");
  if (!host || !host_allowed(*host, port)) {
    decision.answer = refusal("Forbidden: the request's Host does not name this local API");
    return decision;
  }
  auto origin = request.headers.find("origin");
  // A request without an Origin passes this step and is left to the token check.
  if (origin) {
    if (!origin_allowed(*origin, port)) {
      decision.answer = refusal("Forbidden: this origin may not call the local API");
      return decision;
    }
    decision.allow_origin = std::string(*origin);
  }
  // Browsers send a preflight without the token itself, so it is answered before the token check;
  // otherwise no page of another origin could send the token header. An OPTIONS request without
  // the method header goes on to that check.
  if (request.method == "OPTIONS" && request.headers.find("access-control-request-method")) {
    Response preflight;
    preflight.status = 200;
    if (!decision.allow_origin.empty()) cors_headers_add(preflight, decision.allow_origin);
    preflight.headers.add("access-control-allow-methods", "GET,POST,OPTIONS");
    if (auto requested = request.headers.find("access-control-request-headers")) {
      preflight.headers.add("access-control-allow-headers", std::string(*requested));
    }
    preflight.headers.add("vary", "access-control-request-method, access-control-request-headers");
    decision.answer = std::move(preflight);
    return decision;
  }
  if (!token_exempt_path(request.path)) {
    auto given = request.headers.find(token_header);
    if (!given || !token_matches(*given, token)) {
      decision.answer = refusal("Forbidden: missing or invalid x-vontrel-token");
      return decision;
    }
  }
  return decision;
}

void cors_headers_add(Response& response, std::string_view origin) {
  response.headers.add("access-control-allow-origin", std::string(origin));
  // The answer differs by origin, so a cache must not reuse it for another one.
  response.headers.add("vary", "origin");
}

Result<std::string> api_token_folder() {
  auto folder = platform::runtime_dir();
  if (!folder) return std::unexpected(folder.error());
  return folder->string();
}

Result<std::string> api_token_file_path(std::string_view folder_key) {
  // The key becomes the end of a file name: a separator could lead out of the folder, and a NUL
  // would cut the path short in system calls.
  if (folder_key.empty() || folder_key == "." || folder_key == ".." ||
      folder_key.find_first_of("/\\") != std::string_view::npos || folder_key.find('\0') != std::string_view::npos) {
    return fail(fmt::format("Unusable folder key for the API token file: {}", folder_key));
  }
  auto folder = api_token_folder();
  if (!folder) return std::unexpected(folder.error());
  return fmt::format("{}/api-token-{}", *folder, folder_key);
}

ApiTokenFiles::~ApiTokenFiles() {
  // Takes no lock, so no write or removal may still be running on this object.
  for (const auto& path : paths_) (void)platform::remove_file(path);
}

Result<std::string> api_token_file_write(ApiTokenFiles& files, std::string_view folder_key, std::string_view token) {
  auto path = api_token_file_path(folder_key);
  if (!path) return path;
  if (auto written = platform::write_file_atomically(*path, token, {platform::ExistingFile::replace, 0600}); !written)
    return fail(fmt::format("Cannot write {}: {}", *path, written.error().message));
  // Listed only after the write succeeded; the lock covers the set, not the file work.
  std::lock_guard lock(files.mutex_);
  files.paths_.insert(*path);
  return path;
}

void api_token_file_remove(ApiTokenFiles& files, const std::string& path) {
  (void)platform::remove_file(path);
  std::lock_guard lock(files.mutex_);
  files.paths_.erase(path);
}

}  // namespace vontrel::http_api
