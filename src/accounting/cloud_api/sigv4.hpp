#pragma once
// Signature Version 4 of the accounting cloud API: the canonical forms of a
// request, the signing key chain and the headers that carry the signature.
// Pure functions of their inputs (the request time included), so a signature
// can be compared with one made elsewhere.
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vontrel::accounting::cloud_api {

// Trimmed, "/" when empty, a leading "/" added; each "/"-separated segment
// percent-decoded (left as it is when that gives no valid UTF-8) and
// percent-encoded again. Empty segments stay.
std::string sigv4_canonical_path(std::string_view path);
// "&"-separated pairs, empty ones skipped, split at the first "=", key and
// value percent-encoded as given (a "%" becomes "%25"), sorted by key and
// then value, each written "k=v".
std::string sigv4_canonical_query(std::string_view query);

// A query parameter whose key and value are taken whole: an "&" or "=" in a
// value stays part of that value.
using QueryPair = std::pair<std::string, std::string>;
// Each key and value percent-encoded whole, sorted by key and then value,
// each written "k=v".
std::string sigv4_canonical_query_of(std::vector<QueryPair> pairs);
// The hexadecimal signature of a string to sign under the key chain
// "AWS4"+secret -> date stamp -> region -> service -> "aws4_request".
std::string sigv4_signature(std::string_view secret_key, std::string_view date_stamp, std::string_view region,
                            std::string_view service, std::string_view string_to_sign);

struct SigningScope {
  std::string_view region;
  std::string_view service;
};

struct SigV4Input {
  std::string_view method;  // upper case
  std::string_view path;    // resource path, optionally "?" and a query with raw values
  std::string_view body;    // the exact bytes sent; empty: no body
  bool has_body = false;
  std::string_view host;
  std::string_view access_key;
  std::string_view secret_key;
  SigningScope scope;
  std::string_view request_time;                // "%Y%m%dT%H%M%SZ"
  std::span<const QueryPair> query_pairs = {};  // after those of `path`
};

struct SignedRequest {
  std::string url;  // "https://{host}{canonical path}[?{canonical query}]"
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
  std::string authorization;
};

SignedRequest sigv4_sign(const SigV4Input& input);

}  // namespace vontrel::accounting::cloud_api
