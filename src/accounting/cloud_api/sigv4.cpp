/*
 * Turns a request into its signed form. The path text is cut at its first "?", both halves are
 * brought to canonical form, and these go with the headers and the body hash into the canonical
 * request. Its hash goes into the string to sign, which the derived key signs. The URL is built
 * from the same canonical path and query, so the address sent is the one that was signed.
 */
#include "accounting/cloud_api/sigv4.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "shared/hex_digits.hpp"
#include "shared/hmac_sha256.hpp"
#include "shared/percent_decoding.hpp"
#include "shared/percent_encoding.hpp"
#include "shared/sha256.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::cloud_api {

namespace {

// A path segment's escapes undone, a malformed one kept as written; a
// segment whose bytes are then not UTF-8 is taken as written.
std::string decoded_segment(std::string_view segment) {
  // The dereference relies on the decoder giving a value even for malformed escapes, which it
  // keeps as text.
  std::string bytes = *shared::percent_decode(segment, {});
  // "%ff" decodes to a lone byte FF, which is not UTF-8, so the text "%ff" is returned and later
  // encoded as "%25ff".
  return shared::utf8_is_valid(bytes) ? bytes : std::string(segment);
}

}  // namespace

std::string sigv4_canonical_path(std::string_view path) {
  std::string trimmed(shared::trim(path));
  // This comes before front(), which must not be called on an empty string.
  if (trimmed.empty()) trimmed = "/";
  if (trimmed.front() != '/') trimmed.insert(trimmed.begin(), '/');
  std::string canonical;
  std::size_t start = 0;
  // The split is made before decoding, so an escaped slash stays inside its segment: "/x%2Fy" has
  // the segments "" and "x%2Fy" and comes out unchanged. Empty segments add nothing but their
  // slash, which keeps "//a" and a trailing "/" as they are.
  while (true) {
    const std::size_t slash = trimmed.find('/', start);
    const std::string_view segment = std::string_view(trimmed).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    canonical += shared::percent_encode(decoded_segment(segment), shared::PercentKept::unreserved);
    if (slash == std::string::npos) break;
    canonical.push_back('/');
    start = slash + 1;
  }
  return canonical;
}

namespace {

// Raw pairs of a query text: "&"-separated, empty ones skipped, split at the
// first "=".
std::vector<QueryPair> query_text_pairs(std::string_view query) {
  std::vector<QueryPair> pairs;
  // Only a query that is blank throughout is dropped; blanks in any other query stay part of its
  // keys and values.
  if (shared::trim(query).empty()) return pairs;
  std::size_t start = 0;
  // After a trailing "&" the start equals the size, a position substr still accepts; the empty
  // part it gives is skipped.
  while (start <= query.size()) {
    const std::size_t amp = query.find('&', start);
    const std::string_view part = query.substr(start,
                                               amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(std::string(part), std::string());
      } else {
        pairs.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
      }
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

}  // namespace

std::string sigv4_canonical_query_of(std::vector<QueryPair> pairs) {
  // Encoding comes before sorting because the order is that of the encoded text: "{" follows "z"
  // as a raw byte, but its encoded form "%7B" sorts before "z".
  for (auto& [key, value] : pairs) {
    key = shared::percent_encode(key, shared::PercentKept::unreserved);
    value = shared::percent_encode(value, shared::PercentKept::unreserved);
  }
  std::stable_sort(pairs.begin(), pairs.end());
  std::string canonical;
  for (const auto& [key, value] : pairs) {
    // Even a pair with an empty key and value leaves "=" behind, so the text is empty only before
    // the first pair.
    if (!canonical.empty()) canonical.push_back('&');
    canonical += key;
    canonical.push_back('=');
    canonical += value;
  }
  return canonical;
}

std::string sigv4_canonical_query(std::string_view query) { return sigv4_canonical_query_of(query_text_pairs(query)); }

std::string sigv4_signature(std::string_view secret_key, std::string_view date_stamp, std::string_view region,
                            std::string_view service, std::string_view string_to_sign) {
  using shared::hmac_sha256;
  // The view points into the digest, so each digest is kept in a named variable until the next
  // step has used it. The raw bytes are the next key, not their hexadecimal text.
  auto as_view = [](const shared::Sha256Digest& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const std::string first_key = "AWS4" + std::string(secret_key);
  const auto k1 = hmac_sha256(first_key, date_stamp);
  const auto k2 = hmac_sha256(as_view(k1), region);
  const auto k3 = hmac_sha256(as_view(k2), service);
  const auto k4 = hmac_sha256(as_view(k3), "aws4_request");
  const auto signature = hmac_sha256(as_view(k4), string_to_sign);
  return shared::hex_lower(signature);
}

SignedRequest sigv4_sign(const SigV4Input& input) {
  const std::string_view trimmed = shared::trim(input.path);
  const std::size_t question = trimmed.find('?');
  // Without a "?" the position is npos and substr takes the whole text; "?a=1" leaves nothing and
  // becomes "/".
  std::string_view resource = trimmed.substr(0, question);
  if (resource.empty()) resource = "/";
  const std::string_view query = question == std::string_view::npos ? std::string_view() : trimmed.substr(question + 1);

  const std::string canonical_path = sigv4_canonical_path(resource);
  // Pairs from both sources are merged before the sort, so "?offset=50" with the pair code, "A1"
  // gives "code=A1&offset=50".
  std::vector<QueryPair> query_pairs = query_text_pairs(query);
  query_pairs.insert(query_pairs.end(), input.query_pairs.begin(), input.query_pairs.end());
  const std::string canonical_query = sigv4_canonical_query_of(std::move(query_pairs));
  // "20250131T083005Z" gives "20250131", used both in the scope and as the first link of the key
  // chain; the two must agree.
  const std::string_view date_stamp = input.request_time.substr(0, 8);
  // The flag decides, not the length of the body: without it the body is ignored and the hash is
  // that of empty text.
  const std::string payload_hash = shared::sha256_hex(input.has_body ? input.body : std::string_view());

  std::string canonical_headers;
  std::string_view signed_headers;
  // Header names are in lower case and alphabetical order, the same in the block and in the list.
  // The request has to be sent with exactly these values, or the receiver computes another
  // signature.
  if (input.has_body) {
    canonical_headers = fmt::format("content-type:{}\nhost:{}\nx-amz-date:{}\n", "application/json", input.host,
                                    input.request_time);
    signed_headers = "content-type;host;x-amz-date";
  } else {
    canonical_headers = fmt::format("host:{}\nx-amz-date:{}\n", input.host, input.request_time);
    signed_headers = "host;x-amz-date";
  }

  SignedRequest signed_request;
  // The header block ends in a line break of its own, so the one added after it makes the blank
  // line the format requires before the list of signed names.
  signed_request.canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", input.method, canonical_path,
                                                 canonical_query, canonical_headers, signed_headers, payload_hash);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date_stamp, input.scope.region, input.scope.service);
  signed_request.string_to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", input.request_time, scope,
                                              shared::sha256_hex(signed_request.canonical_request));
  signed_request.signature = sigv4_signature(input.secret_key, date_stamp, input.scope.region, input.scope.service,
                                             signed_request.string_to_sign);
  signed_request.authorization = fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                                             input.access_key, scope, signed_headers, signed_request.signature);
  signed_request.url = canonical_query.empty()
                           ? fmt::format("https://{}{}", input.host, canonical_path)
                           : fmt::format("https://{}{}?{}", input.host, canonical_path, canonical_query);
  return signed_request;
}

}  // namespace vontrel::accounting::cloud_api
