#pragma once
// Who may call the local HTTP API. The server listens on 127.0.0.1 only, but
// any web page the user opens can aim requests at it, so every request must
// name this server in its Host (against DNS rebinding), come from one of the
// program's own origins when it carries an Origin, and carry the per-run
// token, except on the few paths that outside callers must reach.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "http_api/http_types.hpp"
#include "shared/app_origin.hpp"
#include "shared/error.hpp"

namespace vontrel::http_api {

inline constexpr std::string_view app_origin = shared::app_origin;

// The request header that carries the per-run token.
inline constexpr std::string_view token_header = "x-vontrel-token";

// Paths that answer without the token: the identity, health and liveness
// probes, the browser's OAuth redirect, the second display page and the
// e-invoice viewer (loaded as a page or a frame; it reads only the
// settings' hosts). None of them answers with the token or another secret:
// the shell hands the token to its own windows' pages itself.
bool token_exempt_path(std::string_view path);

// Host header value names this server: a loopback name with the bound port.
bool host_allowed(std::string_view host, std::uint16_t port);

// Origin is one of the program's own: the shell's scheme or this server.
bool origin_allowed(std::string_view origin, std::uint16_t port);

// Compares in time independent of where the texts differ.
bool token_matches(std::string_view given, std::string_view expected);

// A fresh random token: 32 bytes from the system's generator, in hex.
Result<std::string> api_token_generate();

// What the gate decided for one request (from its method, path and headers).
struct GateDecision {
  // An answer that ends the request here: a refusal (403) or a preflight.
  std::optional<Response> answer;
  // The origin to allow in the response's CORS headers (empty: none).
  std::string allow_origin;
};
GateDecision security_gate(const Request& request, std::uint16_t port, std::string_view token);

// Adds the CORS headers for an allowed origin to a response.
void cors_headers_add(Response& response, std::string_view origin);

// The folder that holds the token files: this user's private runtime
// folder ($XDG_RUNTIME_DIR/vontrel, else one under the temporary folder).
Result<std::string> api_token_folder();

// "<token folder>/api-token-<folder key>".
Result<std::string> api_token_file_path(std::string_view folder_key);

// The token files a run wrote. Whatever is still listed when the object
// ends is removed: the program's context ends at its normal exit and after
// a stop signal (SIGTERM, SIGINT), which ends the main loop as a quit does.
class ApiTokenFiles {
 public:
  ApiTokenFiles() = default;
  ApiTokenFiles(const ApiTokenFiles&) = delete;
  ApiTokenFiles& operator=(const ApiTokenFiles&) = delete;
  ~ApiTokenFiles();

 private:
  friend Result<std::string> api_token_file_write(ApiTokenFiles&, std::string_view, std::string_view);
  friend void api_token_file_remove(ApiTokenFiles&, const std::string&);
  std::mutex mutex_;
  std::set<std::string> paths_;
};

// Writes the token file (mode 0600, replaced whole) and lists it in `files`
// for removal at the end. Answers the file's path.
Result<std::string> api_token_file_write(ApiTokenFiles& files, std::string_view folder_key, std::string_view token);

// Removes a token file written above (no error when it is gone already).
void api_token_file_remove(ApiTokenFiles& files, const std::string& path);

}  // namespace vontrel::http_api
