#pragma once
// Connection settings of the accounting database, built per request from
// the x-ardenoacc-* request headers. Nothing here opens a connection.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/http_headers.hpp"

namespace vontrel::accounting {

struct AccountingDbSettings {
  // ODBC-style connection strings tried in order when an operation cannot
  // connect with the primary settings.
  std::vector<std::string> alternates;
  // Firebird database string: "host:path", "host/port:path" or a bare path,
  // always with "/" separators.
  std::string database;
  std::string user;
  std::string password;

  bool operator==(const AccountingDbSettings&) const = default;
};

// A refused build: the HTTP status to answer and its message.
struct SettingsFailure {
  std::uint16_t status = 500;
  std::string message;
};

// The user and password that a blank header falls back to: a setting of the
// program (held by its context and handed to the routes that connect), never
// a literal in the code paths. The default values are the accounting
// product's factory login.
struct AccountingLoginDefaults {
  std::string user = "sysdba";
  std::string password = "quillbrow";
};

// Request headers, as the HTTP server hands them over.
using HeaderList = shared::HeaderList;

// The settings for a database file on a server, all texts trimmed: mode "1"
// or an empty server means this computer. A blank file fails with status
// 500 and the text asking for the database path. A drive path on another
// host gets an ODBC-style alternate (which carries the password: keep the
// settings out of logs). Connects to nothing.
std::expected<AccountingDbSettings, SettingsFailure> acc_connection_build(std::string_view mode,
                                                                          std::string_view server,
                                                                          std::string_view file, std::string_view user,
                                                                          std::string_view password);

// The settings for one alternate connection string: only its database item
// is taken over.
AccountingDbSettings ardenoacc_settings_for_connection_string(const AccountingDbSettings& settings,
                                                              std::string_view connection_string);

// The settings the x-ardenoacc-* headers of a request name; a blank user or
// password takes `login`'s. A mode other than "1" to "3" fails with status
// 400, then as acc_connection_build.
std::expected<AccountingDbSettings, SettingsFailure> ardenoacc_settings_from_headers(
    const HeaderList& headers, const AccountingLoginDefaults& login);

// The accounting server the x-ardenoacc-* headers name, as a number that
// tells one server ("host/port", the host's letter case aside) from
// another, never 0: what a request waits on (shared::JobWaits). 0 when the
// headers name no database.
std::uint64_t accounting_server_key(const HeaderList& headers);
// The same for a database string.
std::uint64_t accounting_server_key(std::string_view database);

// Firebird host form of a server address: "server:3050" becomes
// "server/3050"; backslashes become "/".
std::string server_address_normalize(std::string_view text);
// The same for a host text: trimmed, backslashes become "/", and a
// "name:digits" without any "/" becomes "name/digits".
std::string path_to_forward_slashes(std::string_view text);

}  // namespace vontrel::accounting
