#pragma once
// The accounting cloud API client, from a feature's call to the request.
// Open first: this file, then credentials.hpp.
//   ardeno_api (this file), sigv4, credentials: signed requests and the
//   keys they carry
//   request_log, log_commands: the log of PUT and POST attempts and the
//   front end's commands on it
//   cloud_answer, cloud_record_write: answers judged, master-data records
//   written back whole
//   master_data_fetch, row_shapers: whole lists paged and shaped
//   price_tag_cloud, stock_group_cloud: price tags and stock groups changed
//   bill_post, cloud_document_kind, payment_documents: a bill posted as one
//   sale document with its payments or refunds
//   credentials_check, routes: the front end's test of a pair of keys and
//   its route
// It owns every request to the cloud API. It must not let a feature sign or
// send by itself, let the request log change a request's outcome, or write
// a bill's documents into the accounting database itself (the posting
// library below it does that).
//
// Every request to the accounting cloud API ("Ardeno API" in messages): signed
// under the first signing scope and, after a 401 or 403, once more under the
// second; sent over HTTPS with the answer judged as JSON; each attempt that
// was sent handed to the request log. Features call get/put/post and never
// sign or send by themselves.
//
// Blocking: the HTTP routes that call it run on the blocking pool. No lock is
// taken; each attempt has its own connection and its own log connection.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/cloud_api/credentials.hpp"
#include "accounting/cloud_api/sigv4.hpp"
#include "localdb/local_db.hpp"
#include "records/json_answer.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

// The failure of a request: the text shown to the user, and the answer's
// status when an answer came. The text never holds a key or a signature.
struct ArdenoApiError {
  std::string message;
  std::optional<std::uint16_t> status;
};

// An answer is read in place: its text is held, checked, and read where it
// is (records/json_answer.hpp), with its share of the program's budget of
// answer bytes until the caller lets it go.
using ArdenoApiResult = std::expected<records::JsonAnswer, ArdenoApiError>;

// The most one answer may hold: a whole product list or master-data set
// comes in one answer. Past it the attempt fails with "Ardeno API response
// read failed: response exceeds {} bytes".
inline constexpr std::size_t ardeno_answer_limit = 64 * 1024 * 1024;

inline constexpr const char* default_ardeno_api_host = "api.ardenoaccount.com";

// Where the requests go. Deployment settings; tests point them at a fake.
struct ArdenoApiEndpoint {
  std::string host = default_ardeno_api_host;  // host name only
  std::string ca_file;                         // extra trust anchors (PEM); empty: the system's store
  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": the host keeps its name for
  // the signature and TLS and is reached at another address.
  std::vector<std::string> connect_to;
  std::chrono::milliseconds timeout{60'000};  // one attempt, whole
};

// The setting keys of setting_preference (missing or blank: the defaults).
inline constexpr const char* ardeno_api_host_key = "g_ardenoApiHost";
inline constexpr const char* ardeno_api_ca_file_key = "g_ardenoApiCaFile";
inline constexpr const char* ardeno_api_connect_to_key = "g_ardenoApiConnectTo";

class ArdenoApi {
 public:
  using EndpointSource = std::function<Result<ArdenoApiEndpoint>()>;
  // The folder of the local POS database; the request log lives below it.
  using FolderSource = std::function<std::filesystem::path()>;

  ArdenoApi(EndpointSource endpoint, FolderSource database_folder)
      : endpoint_(std::move(endpoint)), database_folder_(std::move(database_folder)) {}

  // `path`: the resource path, optionally "?" and a query with raw values
  // (encoded here). `body`: null pointer for none.
  ArdenoApiResult request(std::string_view method, std::string_view path, const Json* body,
                          const ArdenoApiCredentials& credentials) const;
  ArdenoApiResult get(std::string_view path, const ArdenoApiCredentials& credentials) const;
  // `query`: parameters whose values come from outside (codes, numbers),
  // each encoded whole after those of `path`.
  ArdenoApiResult get(std::string_view path, const std::vector<QueryPair>& query,
                      const ArdenoApiCredentials& credentials) const;
  ArdenoApiResult put(std::string_view path, const Json& body, const ArdenoApiCredentials& credentials) const;
  ArdenoApiResult post(std::string_view path, const Json& body, const ArdenoApiCredentials& credentials) const;

  std::filesystem::path database_folder() const { return database_folder_(); }

 private:
  ArdenoApiResult send(std::string_view method, std::string_view path, const std::vector<QueryPair>& query,
                       const Json* body, const ArdenoApiCredentials& credentials) const;

  EndpointSource endpoint_;
  FolderSource database_folder_;
};

// The program's client: the endpoint from the settings of its open local
// database, the log beside that database.
ArdenoApi::EndpointSource local_database_endpoint_source(localdb::LocalDb& local_db);
ArdenoApi::FolderSource local_database_folder_source(const localdb::LocalDb& local_db);

}  // namespace vontrel::accounting::cloud_api
