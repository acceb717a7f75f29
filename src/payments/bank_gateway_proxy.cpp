/*
 * Forwards one request to the bank gateway and wraps what comes back. bm_proxy_answer drives the
 * rest: it checks the configured certificate and key, builds the URL, then gathers time stamp,
 * nonce and body text as strings, signs them and sends those same strings. The order matters,
 * since the signature covers values that must already be fixed when it is computed. The shared
 * state is used for the nonce counter alone; the other helpers work from their arguments, the
 * clock or OpenSSL's error queue.
 */
#include "payments/bank_gateway_proxy.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "http_api/http_client.hpp"
#include "payments/gateway_reply.hpp"
#include "shared/case_mapping.hpp"
#include "shared/hex_digits.hpp"
#include "shared/hmac_sha256.hpp"
#include "shared/json_writer.hpp"
#include "shared/sha256.hpp"
#include "shared/white_space.hpp"

namespace vontrel::payments {
namespace {

// Whole units of `Unit` since the epoch; 0 when the clock stands before it.
template <class Unit>
std::uint64_t bank_gateway_epoch_count() {
  // The cast truncates to whole units, so the same clock serves the time stamp in seconds and the
  // nonce in nanoseconds. The sign is tested before the conversion to unsigned, where a negative
  // count would wrap to a huge number.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto count = std::chrono::duration_cast<Unit>(since).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// The reason a certificate text is unusable, or empty when it reads.
std::string bank_gateway_certificate_problem(const std::string& pem) {
  // Blank text is caught first, so an unset certificate gets a plain message instead of an OpenSSL
  // parse error.
  if (shared::trim(pem).empty()) return "no certificate is configured";
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // OpenSSL keeps errors in a queue per thread and ERR_get_error takes the oldest. Without this
  // clearing, an error left by earlier work on the thread could be reported as the certificate's
  // problem.
  ERR_clear_error();
  X509* cert = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (cert != nullptr) {
    // The parsed certificate serves as proof that the text reads and is released at once; the
    // connection is given the PEM text itself.
    X509_free(cert);
    return {};
  }
  const unsigned long code = ERR_get_error();
  // This wording stands when the parse failed without queueing an error; otherwise the OpenSSL
  // text overwrites it.
  char text[256] = "no PEM certificate found";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

std::string bank_gateway_url(std::string_view ip, std::string_view path) {
  std::string address(shared::trim(ip));
  if (!address.starts_with("http://") && !address.starts_with("https://")) address.insert(0, "https://");
  // Trailing slashes go before the port test, so that "host/" becomes
  // "https://host:18443" and not "https://host/:18443".
  while (address.ends_with('/')) address.pop_back();
  const std::size_t authority = address.find("://") + 3;
  if (address.find(':', authority) == std::string::npos) address += ":18443";
  address.append(path);
  return address;
}

std::string bank_gateway_sent_method(std::string_view upper_method) {
  if (upper_method == "POST" || upper_method == "PUT" || upper_method == "DELETE") return std::string(upper_method);
  return "GET";
}

std::string request_nonce_text(std::uint64_t epoch_nanoseconds, std::uint64_t count) {
  // The first 16 bytes of the digest.
  return shared::sha256_hex(fmt::format("{}:{}", epoch_nanoseconds, count)).substr(0, 32);
}

std::string request_nonce_make(GatewayState& state) {
  // Two calls may get the same clock reading; the counter's value is then what can still tell
  // their nonces apart.
  const std::uint64_t nanoseconds = bank_gateway_epoch_count<std::chrono::nanoseconds>();
  return request_nonce_text(nanoseconds, state.next_nonce_count());
}

std::string bank_gateway_hmac(std::string_view key, std::string_view method, std::string_view path,
                              std::string_view timestamp, std::string_view nonce, std::string_view body_text) {
  std::string message;
  message.reserve(method.size() + path.size() + timestamp.size() + nonce.size() + body_text.size());
  // The order of the five parts belongs to the signature: swapping two of them changes the digest
  // even though the same values are sent.
  message.append(method).append(path).append(timestamp).append(nonce).append(body_text);
  return shared::hex_lower(shared::hmac_sha256(key, message));
}

http_api::Response bm_proxy_answer(const records::BmProxyRequest& request, const GatewaySettings& settings,
                                   GatewayState& state) {
  const std::string method = shared::to_upper(request.method.value_or("GET"));
  const std::string path = request.path.value_or("/health");

  // Both settings are checked before the call is built, so a configuration problem is answered
  // with its own message and nothing reaches the gateway.
  if (auto problem = bank_gateway_certificate_problem(settings.bank_gateway_certificate); !problem.empty())
    return gateway_error_reply(500, fmt::format("Invalid Bank Muamalat gateway certificate: {}", problem));
  if (settings.bank_gateway_hmac_key.empty())
    return gateway_error_reply(500, "The Bank Muamalat gateway HMAC key is not configured.");

  http_api::ClientRequest call;
  call.method = bank_gateway_sent_method(method);
  call.url = bank_gateway_url(request.ip, path);
  // The settings reader trims the text, final line break included.
  call.ca_pem = settings.bank_gateway_certificate;
  if (!call.ca_pem.ends_with('\n')) call.ca_pem += '\n';
  call.verify_host = false;
  call.timeout = gateway_timeout(request.timeout, bank_gateway_default_timeout_ms);

  const std::string timestamp = std::to_string(bank_gateway_epoch_count<std::chrono::seconds>());
  const std::string nonce = request_nonce_make(state);
  // The body is serialized once, and this one string is both signed and sent. Serializing again
  // for the sending would risk bytes that differ from the signed ones.
  const std::string body_text = request.body ? shared::to_compact_json(*request.body) : std::string();
  const std::string signature = bank_gateway_hmac(settings.bank_gateway_hmac_key, method, path, timestamp, nonce,
                                                  body_text);

  call.headers.add("Accept", "application/json");
  call.headers.add("x-signature", signature);
  call.headers.add("x-timestamp", timestamp);
  call.headers.add("x-nonce", nonce);
  // A request without a body is signed over an empty text and goes out with neither a body nor a
  // Content-Type header.
  if (!body_text.empty()) {
    call.headers.add("Content-Type", "application/json; charset=utf-8");
    call.body = body_text;
  }

  auto reply = http_api::http_send_collect_status(
      call, gateway_answer_limit);  // a lost body still counts as the answer, empty
  if (!reply) return gateway_error_reply(500, reply.error().text);
  Json answer = Json::object();
  // The gateway's status travels inside the JSON, apart from the route's own status: a gateway 404
  // comes back as HTTP 200 with statusCode 404.
  answer["statusCode"] = reply->status;
  answer["body"] = gateway_body_value(reply->text);
  return http_api::json_response(200, answer);
}

}  // namespace vontrel::payments
