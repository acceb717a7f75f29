/*
 * Turns each request from the TLS server into an ArdenoApiCall, takes its Authorization header
 * apart, computes the signature again from what arrived, and passes the call to the test's route
 * if everything agrees. Every request is logged in calls_ once, either by the refusal that ends it
 * or just before routing. One mutex guards the keys, scopes, routes and log; answer() holds it
 * through the checks and lets go before the handler runs, so a handler may register routes itself.
 */
#include "fake_ardeno_api.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

namespace vontrel::testing {
namespace {

// Two lower-case digits per byte, high half first: 0x2f gives "2f". The case matters, because
// answer() compares the signature as text.
std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t n = 0; n < size; ++n) {
    out += digits[bytes[n] >> 4];
    out += digits[bytes[n] & 15];
  }
  return out;
}

// An empty body is hashed too, as zero bytes; the canonical request needs a digest even then.
std::string digest_hex(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha256(), nullptr);
  return to_hex(out, size);
}

// Returns the raw bytes, not hex, because each result is the key of the next step in the signing
// chain. The size is passed on since the bytes may include zeros.
std::string mac(const std::string& key, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &size);
  return std::string(reinterpret_cast<const char*>(out), size);
}

// None when an escape is cut short or not hexadecimal. A "+" stays a "+", it does not become a
// blank.
std::optional<std::string> uri_decode(const std::string& text) {
  std::string out;
  for (std::size_t n = 0; n < text.size(); ++n) {
    if (text[n] != '%') {
      out += text[n];
      continue;
    }
    // Both digits must be there: "%2" has n + 2 == size and fails, "%2A" passes.
    if (n + 2 >= text.size()) return std::nullopt;
    unsigned byte = 0;
    const auto [end, error] = std::from_chars(text.data() + n + 1, text.data() + n + 3, byte, 16);
    // The end is checked as well as the error: for "%2G" from_chars reads the 2, reports success
    // and stops one character early.
    if (error != std::errc{} || end != text.data() + n + 3) return std::nullopt;
    out += static_cast<char>(byte);
    n += 2;
  }
  return out;
}

// Escapes every byte outside letters, digits and "-_.~", the slash included, with the upper-case
// hex digits that Signature Version 4 asks for.
std::string uri_encode(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Empty parts are kept, so "a//b" gives three parts and an empty text gives one empty part. The
// result therefore has at least one element, which authorization_read relies on for its count.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The service's canonical query: pairs as they arrived, decoded and encoded
// again (so any spelling of one value signs alike), sorted.
std::string service_canonical_query(const std::string& query) {
  if (query.empty()) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& part : split(query, '&')) {
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    // A part without "=" is a key with an empty value: "a" is signed as "a=".
    auto key = uri_decode(part.substr(0, eq));
    auto value = uri_decode(eq == std::string::npos ? std::string() : part.substr(eq + 1));
    // A key that cannot be decoded is encoded from its raw text, and a value that cannot be
    // decoded counts as empty.
    pairs.emplace_back(uri_encode(key.value_or(part)), uri_encode(value.value_or("")));
  }
  // Sorting comes after encoding, as the order is that of the encoded bytes, by key and then by
  // value: "b=2&a=%7e" becomes "a=~&b=2".
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [key, value] : pairs) out += (out.empty() ? "" : "&") + key + "=" + value;
  return out;
}

// A header value as signed: blanks at both ends dropped, runs of blanks one.
std::string header_value_canonical(const std::string& value) {
  std::string out;
  bool blank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // A run of blanks is written only when another character follows and something came before it,
    // which drops both ends: "  a   b " becomes "a b".
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The Authorization header in pieces. Date, region and service form the credential scope;
// signed_headers keeps the client's order, which the signature depends on.
struct AuthorizationParts {
  std::string access_key;
  std::string date;
  std::string region;
  std::string service;
  std::vector<std::string> signed_headers;
  std::string signature;
};

// Takes the three fields in the one order Credential, SignedHeaders, Signature, separated by a
// comma and a blank; anything else gives none.
std::optional<AuthorizationParts> authorization_read(const std::string& value) {
  const std::string prefix = "AWS4-HMAC-SHA256 Credential=";
  if (value.rfind(prefix, 0) != 0) return std::nullopt;
  const std::size_t headers_at = value.find(", SignedHeaders=");
  const std::size_t signature_at = value.find(", Signature=");
  if (headers_at == std::string::npos || signature_at == std::string::npos || signature_at < headers_at)
    return std::nullopt;
  const std::string credential = value.substr(prefix.size(), headers_at - prefix.size());
  // The access key may hold anything but the last four parts are the scope.
  std::vector<std::string> parts = split(credential, '/');
  if (parts.size() < 5 || parts.back() != "aws4_request") return std::nullopt;
  AuthorizationParts out;
  out.service = parts[parts.size() - 2];
  out.region = parts[parts.size() - 3];
  out.date = parts[parts.size() - 4];
  // What is left once the scope is cut off the end: 12 is the length of "aws4_request" and 4 the
  // slashes before the last four parts. "a/b/D/R/S/aws4_request" has 22 characters, less 19 leaves
  // "a/b".
  out.access_key = credential.substr(
      0, credential.size() - (out.date.size() + out.region.size() + out.service.size() + 12 + 4));
  // 16 is the length of ", SignedHeaders=", and 12 below is that of ", Signature=".
  out.signed_headers = split(value.substr(headers_at + 16, signature_at - headers_at - 16), ';');
  out.signature = value.substr(signature_at + 12);
  return out;
}

std::optional<std::time_t> amz_time_read(const std::string& text) {
  std::tm tm{};
  // The length and both letters are checked here because sscanf would still count six fields if
  // the closing Z were missing.
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  if (std::sscanf(text.c_str(), "%4d%2d%2dT%2d%2d%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6)
    return std::nullopt;
  // std::tm counts years from 1900 and months from 0. timegm then reads the fields as UTC, where
  // mktime would shift them by the local time zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return timegm(&tm);
}

// The message goes into the JSON without escaping, so it must hold no quotes or backslashes.
FakeReply refusal(const char* message) {
  return ardeno_json_reply(std::string("{\"message\":\"") + message + "\"}", 403);
}

}  // namespace

// The first match wins, and keys are compared decoded. A key that is present without a value gives
// an empty string, which differs from none.
std::optional<std::string> ArdenoApiCall::query_value(const std::string& key) const {
  if (query.empty()) return std::nullopt;
  for (const std::string& part : split(query, '&')) {
    const std::size_t eq = part.find('=');
    if (uri_decode(part.substr(0, eq)).value_or("") != key) continue;
    return uri_decode(eq == std::string::npos ? std::string() : part.substr(eq + 1)).value_or("");
  }
  return std::nullopt;
}

// Header names are taken in the order and spelling of signed_header_values, without sorting, and
// the path is used as it was sent.
std::string sigv4_expected_signature(const SigV4Check& check, const std::string& secret_key) {
  std::string canonical_headers;
  std::string signed_names;
  for (const auto& [name, value] : check.signed_header_values) {
    canonical_headers += name + ":" + header_value_canonical(value) + "\n";
    signed_names += (signed_names.empty() ? "" : ";") + name;
  }
  // Each header line already ends in a newline, so the one added after them makes the empty line
  // that the canonical request has there.
  const std::string canonical = check.method + "\n" + check.path + "\n" + service_canonical_query(check.query) + "\n" +
                                canonical_headers + "\n" + signed_names + "\n" + digest_hex(check.body);
  const std::string date = check.request_time.substr(0, 8);
  const std::string scope = date + "/" + check.region + "/" + check.service + "/aws4_request";
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + check.request_time + "\n" + scope + "\n" + digest_hex(canonical);
  // Each step keys the next with its raw output: secret, date, region, service, terminator. The
  // final key thus belongs to a single day and scope.
  std::string key = mac("AWS4" + secret_key, date);
  key = mac(key, check.region);
  key = mac(key, check.service);
  key = mac(key, "aws4_request");
  const std::string signature = mac(key, to_sign);
  return to_hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

FakeReply ardeno_json_reply(std::string body, unsigned status) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// server_ is the last member built, so the state that answer() uses exists before a request can
// come in.
FakeArdenoApi::FakeArdenoApi()
    : server_([this](const FakeRequest& request) { return answer(request); }, {ardeno_api_test_host}) {}

void FakeArdenoApi::accept_credentials(std::string access_key, std::string secret_key) {
  std::lock_guard lock(mutex_);
  access_key_ = std::move(access_key);
  secret_key_ = std::move(secret_key);
}

// Replaces the whole set, the default scope included.
void FakeArdenoApi::accept_scopes(std::set<std::pair<std::string, std::string>> scopes) {
  std::lock_guard lock(mutex_);
  scopes_ = std::move(scopes);
}

// A second route for the same method and path replaces the first.
void FakeArdenoApi::on(std::string method, std::string path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(route);
}

void FakeArdenoApi::clear_routes() {
  std::lock_guard lock(mutex_);
  routes_.clear();
}

const std::string& FakeArdenoApi::ca_file() const { return server_.ca_file(); }

std::vector<std::string> FakeArdenoApi::connect_to() const {
  return {std::string(ardeno_api_test_host) + ":443:127.0.0.1:" + std::to_string(server_.port())};
}

std::vector<ArdenoApiCall> FakeArdenoApi::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Takes no lock of its own, since calls() does and the mutex is not recursive. The path is
// compared as sent, so a call to "/stockitem/%2A" must be asked for in that spelling, unlike in
// on().
std::vector<ArdenoApiCall> FakeArdenoApi::calls_of(const std::string& method, const std::string& path) const {
  std::vector<ArdenoApiCall> matching;
  for (auto& call : calls())
    if (call.method == method && call.path == path) matching.push_back(call);
  return matching;
}

FakeReply FakeArdenoApi::answer(const FakeRequest& request) {
  ArdenoApiCall call;
  call.method = request.method;
  const std::size_t question = request.target.find('?');
  call.path = request.target.substr(0, question);
  call.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
  call.body = request.body;
  call.authorization = request.header("Authorization");
  call.content_type = request.header("Content-Type");

  std::unique_lock lock(mutex_);
  const auto parts = authorization_read(call.authorization);
  // Filled in before any check, so that a refused call still shows its scope in the log.
  if (parts) {
    call.region = parts->region;
    call.service = parts->service;
  }
  const std::string request_time = request.header("x-amz-date");
  // Captures the call by reference and so logs whatever has been filled in by the time of the
  // refusal.
  auto refuse = [&](const char* message) {
    calls_.push_back(call);
    return refusal(message);
  };
  if (!parts || request_time.empty()) return refuse("Missing Authentication Token");
  if (parts->access_key != access_key_) return refuse("The security token included in the request is invalid.");
  const auto sent_at = amz_time_read(request_time);
  // The scope's date must be the day of the request time, and the clock may be off by 900 seconds
  // either way. The first test guards the dereference of sent_at.
  if (!sent_at || parts->date != request_time.substr(0, 8) ||
      std::abs(std::difftime(std::time(nullptr), *sent_at)) > 15 * 60)
    return refuse("Signature expired or the request time is malformed.");
  if (std::find(parts->signed_headers.begin(), parts->signed_headers.end(), "host") == parts->signed_headers.end() ||
      std::find(parts->signed_headers.begin(), parts->signed_headers.end(), "x-amz-date") ==
          parts->signed_headers.end())
    return refuse("The request signature must cover host and x-amz-date.");

  SigV4Check check{call.method, call.path, call.query, {}, call.body, request_time, parts->region, parts->service};
  for (const std::string& name : parts->signed_headers) {
    // Names must arrive in lower case and be in the request; their values are then collected in
    // the client's order.
    if (name != lower(name) || !request.has_header(name)) return refuse("Signed header missing from the request.");
    check.signed_header_values.emplace_back(name, request.header(name));
  }
  if (sigv4_expected_signature(check, secret_key_) != parts->signature) {
    return refuse(
        "The request signature we calculated does not match the signature you provided. Check your AWS Secret "
        "Access Key and signing method.");
  }
  // Set before the scope check: a call refused for its host or scope is logged as validly signed.
  call.signature_valid = true;
  if (request.header("Host") != ardeno_api_test_host || !scopes_.count({parts->region, parts->service})) {
    return refuse("Credential should be scoped to a valid region.");
  }
  calls_.push_back(call);
  // Routed by the decoded path, as the service's web server does.
  auto route = routes_.find({call.method, uri_decode(call.path).value_or(call.path)});
  if (route == routes_.end()) return ardeno_json_reply("{\"message\":\"Not Found\"}", 404);
  // The handler is copied because its entry may be replaced or cleared once the lock is gone. The
  // lock must go first, since handlers such as FakeCloudDocuments::post_document call on(), which
  // takes the same mutex.
  Route handler = route->second;
  lock.unlock();
  return handler(call);
}

}  // namespace vontrel::testing
