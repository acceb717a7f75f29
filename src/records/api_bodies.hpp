#pragma once
// JSON bodies of the local HTTP API routes that read a fixed record: links,
// second-display zoom, payment terminal and gateway proxies, H2H gateway.
// Read them with extract_json_body<R> (http_body.hpp).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "records/record_io.hpp"
#include "shared/json.hpp"

namespace vontrel::records {

// POST "/open-url"
struct OpenUrlRequest {
  std::string url;
};

// POST "/second-display/zoom"
struct SecondDisplayZoomRequest {
  double zoom = 0;
};

// POST "/ntt-proxy"
struct NttProxyRequest {
  std::string ip;
  std::string command;
  std::optional<std::uint64_t> timeout;
};

// POST "/bm-proxy"; `body` is also read from the key "payload".
struct BmProxyRequest {
  std::string ip;
  std::optional<std::string> method;
  std::optional<std::string> path;
  std::optional<Json> body;
  std::optional<std::uint64_t> timeout;
};

// POST "/h2h-duitnow". `privateKey` is a secret: never log or echo it.
struct H2hDuitNowRequest {
  std::optional<std::string> apiUrl;
  std::string privateKey;
  std::string operation;
  std::string merchantId;
  std::string terminalId;
  std::string productCode;
  std::optional<std::string> operatorId;
  double amount = 0;
  std::string retTxnRef;
  std::optional<std::string> orgTxnRef;
  std::optional<std::uint64_t> txnTraceId;
  std::optional<std::string> posDateTime;
  std::optional<std::uint64_t> timeout;
};

// POST "/h2h-generate-key"
struct H2hGenerateKeyRequest {
  std::string country;
  std::string state;
  std::string city;
  std::string organization;
  std::string organizationalUnit;
  std::string commonName;
  std::string emailAddress;
};

// POST "/h2h-convert-private-key"
struct H2hConvertKeyRequest {
  std::string merchantId;
  std::optional<bool> overwrite;
  std::optional<std::string> outputFolder;
  std::optional<std::string> keyFileName;
  std::optional<std::string> certificatePath;
};

}  // namespace vontrel::records
