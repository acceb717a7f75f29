/*
 * Turns the connection details a request carries in its headers into settings for a Firebird
 * database, and derives from them a key that tells servers apart. The headers are checked and
 * handed to acc_connection_build, which trims the parts, joins host and path into one database
 * string and may add an ODBC-style alternate. Such an alternate can later be turned back into
 * settings by taking over its database entry. The key is computed from the finished database
 * string, so it follows the same host rules as the connection. Nothing here opens a connection or
 * keeps state.
 */
#include "accounting/access/ardenoacc_settings.hpp"

#include <cstdint>
#include <functional>

#include <fmt/format.h>

#include "accounting/access/connection.hpp"
#include "accounting/access/server_port.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {
namespace {

// Needs a letter, a colon and a slash: "C:/a" passes, while "C:" and "C:a" do not. A backslash
// counts as the slash only when asked for.
bool is_drive_path(std::string_view text, bool backslash_too) {
  if (text.size() < 3) return false;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  return letter && text[1] == ':' && (text[2] == '/' || (backslash_too && text[2] == '\\'));
}

std::string replace_backslashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Also true for empty text, so the callers below treat "shop:" like a host with a port.
bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::expected<AccountingDbSettings, SettingsFailure> acc_connection_build(std::string_view mode,
                                                                          std::string_view server_in,
                                                                          std::string_view file_in,
                                                                          std::string_view user_in,
                                                                          std::string_view password_in) {
  const std::string server = shared::text_trim_owned(server_in);
  const std::string file = shared::text_trim_owned(file_in);
  std::string user = shared::text_trim_owned(user_in);
  std::string password = shared::text_trim_owned(password_in);
  // Any casing of this one name becomes upper case; other user names keep the casing they were
  // given.
  if (shared::eq_ignore_ascii_case(user, "sysdba")) user = "SYSDBA";

  const std::string path = replace_backslashes(file);
  if (shared::trim(path).empty()) {
    return std::unexpected(SettingsFailure{500, "Database File name is empty. Please fill in the database path (e.g. "
                                                "C:\\Morvek\\ArdenoAccounting\\DB\\ACC-0001.FDB)"});
  }

  std::string host = server;
  // Mode 1 means this machine whatever server was given, and an empty server falls back to it in
  // the other modes.
  if (mode == "1" || server.empty()) host = "localhost";
  // A port's colon becomes a slash, because the next colon parts host from path: "shop:3051" with
  // "C:\db\a.fdb" ends up as "shop/3051:C:/db/a.fdb".
  host = path_to_forward_slashes(host);

  AccountingDbSettings settings;
  const bool path_has_colon = path.find(':') != std::string::npos;
  // A colon that does not belong to a drive letter means the path names its own host, as in
  // "shop:/db/a.fdb". It is then used whole, and the mode and server have no say in it.
  if (path_has_colon && (path.size() <= 2 || !is_drive_path(path, true))) {
    settings.database = path;
  } else {
    settings.database = fmt::format("{}:{}", host, path);
  }

  // Only a drive path on another host gets an alternate. Its database entry is the bare path,
  // without the host.
  if (is_drive_path(file, true) && !shared::eq_ignore_ascii_case(host, "localhost")) {
    settings.alternates.push_back(
        fmt::format("PWD={};DRIVER={{Firebird ODBC Driver}};Charset=NONE;user={};database={}", password, user, path));
  }
  // Moved only now, since the alternate above still reads both.
  settings.user = std::move(user);
  settings.password = std::move(password);
  return settings;
}

// Copies the settings and replaces just the database with the string's first "database" entry, its
// key matched in any casing. User and password entries in the string are ignored, and without a
// database entry the copy is unchanged.
AccountingDbSettings ardenoacc_settings_for_connection_string(const AccountingDbSettings& settings,
                                                              std::string_view connection_string) {
  AccountingDbSettings copy = settings;
  std::size_t start = 0;
  // A start equal to the size gives one last empty piece, which has no equals sign; the step past
  // it ends the loop.
  while (start <= connection_string.size()) {
    std::size_t end = connection_string.find(';', start);
    if (end == std::string_view::npos) end = connection_string.size();
    const std::string_view piece = connection_string.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && shared::eq_ignore_ascii_case(shared::trim(piece.substr(0, eq)), "database")) {
      // Only the first equals sign splits the piece, so a path may contain more of them.
      copy.database = std::string(shared::trim(piece.substr(eq + 1)));
      break;
    }
    start = end + 1;
  }
  return copy;
}

std::expected<AccountingDbSettings, SettingsFailure> ardenoacc_settings_from_headers(
    const HeaderList& headers, const AccountingLoginDefaults& login) {
  const std::string mode = shared::http_header_text(headers, "x-ardenoacc-db-in");
  // Exactly one character from 1 to 3 is accepted. Modes 2 and 3 are built alike; only 1 changes
  // the host.
  if (mode.size() != 1 || mode[0] < '1' || mode[0] > '3') {
    return std::unexpected(SettingsFailure{400, "Unsupported Ardeno Accounting database connection mode."});
  }
  const std::string server = shared::http_header_text(headers, "x-ardenoacc-server-ip");
  const std::string file = shared::http_header_text(headers, "x-ardenoacc-db-filename");
  const std::string user = shared::text_or_default(shared::http_header_text(headers, "x-ardenoacc-fb-user"),
                                                   login.user);
  const std::string password = shared::text_or_default(shared::http_header_text(headers, "x-ardenoacc-fb-password"),
                                                       login.password);
  return acc_connection_build(mode, server, file, user, password);
}

std::string server_address_normalize(std::string_view text) {
  const std::string value = replace_backslashes(shared::trim(text));
  // A slash means the port is already split off, or that this is a path, so the colon is left
  // alone.
  if (value.find('/') != std::string::npos) return value;
  const std::size_t colon = value.find(':');
  if (colon != std::string::npos && all_ascii_digits(std::string_view(value).substr(colon + 1))) {
    return value.substr(0, colon) + "/" + value.substr(colon + 1);
  }
  return value;
}

std::string path_to_forward_slashes(std::string_view text) {
  std::string value = replace_backslashes(shared::trim(text));
  if (value.find('/') != std::string::npos) return value;
  const std::size_t colon = value.find(':');
  // Unlike server_address_normalize, this needs something before the colon: ":3051" stays as it is
  // here and becomes "/3051" there.
  if (colon != std::string::npos && colon > 0 && all_ascii_digits(std::string_view(value).substr(colon + 1))) {
    value[colon] = '/';
  }
  return value;
}

std::uint64_t accounting_server_key(const HeaderList& headers) {
  // The login plays no part in which server it is.
  auto settings = ardenoacc_settings_from_headers(headers, AccountingLoginDefaults{});
  // 0 stands for headers that give no usable settings; the overload below never returns it for a
  // real server.
  if (!settings) return 0;
  return accounting_server_key(settings->database);
}

std::uint64_t accounting_server_key(std::string_view database) {
  const DatabaseTarget target = parse_database_string(database);
  // Host casing and a left-out default port make no difference, and the path is not included, so
  // all databases on one server share a key.
  const std::string server = fmt::format("{}/{}", shared::ascii_lower(target.host),
                                         target.port.value_or(default_server_port));
  // Within the process only: never stored nor sent.
  const std::uint64_t hash = std::hash<std::string>{}(server);
  // A hash that happens to be 0 is moved to 1 to keep 0 free for "no server".
  return hash == 0 ? 1 : hash;
}

}  // namespace vontrel::accounting
