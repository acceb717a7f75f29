/*
 * Opens the Firebird connection a studio request should work on. Connection headers win outright;
 * otherwise the studio server's settings are read from the first usable candidate file, or from a
 * small INI text built around the fallback database. That text gives the server's own connection,
 * which is returned as it is when the request has no product ID. With a product ID, the CUSTOMER
 * table on that server is asked for the customer's database, and a second connection replaces the
 * first. Blank users and passwords are filled in on the way, and failures come back as texts.
 */
#include "accounting/studio/studio_database.hpp"

#include <fmt/format.h>

#include <system_error>

#include <nlohmann/json.hpp>

#include "accounting/access/rows.hpp"
#include "platform/core/whole_file.hpp"
#include "shared/ascii.hpp"
#include "shared/http_headers.hpp"
#include "shared/json_readers.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::studio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view studio_default_user = "SYSDBA";

// The aliases are needed because Firebird would otherwise name each of these columns CAST, and the
// values are later looked up by name.
constexpr std::string_view customer_registry_sql =
    "SELECT FIRST 1 CAST(FDBFILENAME AS VARCHAR(1000)) AS FDBFILENAME, CAST(FDBURL AS VARCHAR(500)) AS FDBURL, "
    "CAST(FDBUSER AS VARCHAR(100)) AS FDBUSER, CAST(FDBPASSWORD AS VARCHAR(200)) AS FDBPASSWORD FROM CUSTOMER "
    "WHERE PRODUCTID=?";

// A settings file holds a [server] section of a few lines; one past this
// is no settings file, and does not count as readable.
constexpr std::size_t settings_file_limit = 64 * 1024;

// A missing, unreadable, oversized or non-UTF-8 file gives the same empty result, which lets the
// caller move on to the next candidate. The error_code overload keeps a path that cannot be
// examined from throwing.
std::optional<std::string> utf8_file_text(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  auto text = platform::read_whole_file(path, settings_file_limit);
  if (!text || !shared::utf8_is_valid(*text)) return std::nullopt;
  return std::move(*text);
}

std::string backslashes_to_slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// A blank user becomes SYSDBA and a blank password becomes the login default, for the studio
// server and for customer databases alike.
AccountingDbSettings plain_settings(std::string database, std::string_view user, std::string_view password,
                                    const AccountingLoginDefaults& login) {
  AccountingDbSettings settings;
  settings.database = std::move(database);
  settings.user = shared::text_or_default(user, studio_default_user);
  settings.password = shared::text_or_default(password, login.password);
  return settings;
}

Result<Connection> registered_customer_connect(Connection& studio_server, const std::string& product_id,
                                               const AccountingLoginDefaults& login) {
  const SqlParam params[] = {SqlParam(product_id)};
  auto rows = studio_server.query(customer_registry_sql, params);
  if (!rows) {
    return fail(
        fmt::format("Failed to resolve customer database for product {}: {}", product_id, rows.error().message));
  }
  if (rows->empty()) return fail(fmt::format("Customer database was not found for product ID {}.", product_id));
  const Json row = row_to_object(rows->front());
  const std::string file_name = backslashes_to_slashes(shared::json_text(row, "FDBFILENAME"));
  if (file_name.empty()) return fail(fmt::format("Customer {} has no Firebird database filename.", product_id));
  // Trailing colons are cut because the join below adds its own. A server of "shop:" with the file
  // "D:\data\a.fdb" gives "shop:D:/data/a.fdb"; with no server the file name stands alone.
  std::string server = path_to_forward_slashes(shared::json_text(row, "FDBURL"));
  while (!server.empty() && server.back() == ':') server.pop_back();
  std::string database = server.empty() ? file_name : fmt::format("{}:{}", server, file_name);
  auto settings = plain_settings(std::move(database), shared::json_text(row, "FDBUSER"),
                                 shared::json_text(row, "FDBPASSWORD"), login);
  // The registry values are already copied into the settings, so the studio connection can be
  // closed before the customer's is opened, and a request does not hold both.
  studio_server.close();
  return ardenoacc_connect(settings);
}

}  // namespace

// The order is the priority, since the first readable file wins; whether a file exists is not
// checked here. An empty folder is skipped like an absent one, as joining to it would give a path
// relative to the working directory.
std::vector<fs::path> studio_settings_candidates(const std::optional<fs::path>& source_dir,
                                                 const std::optional<fs::path>& resource_dir) {
  std::vector<fs::path> candidates;
  if (source_dir && !source_dir->empty()) {
    candidates.push_back(*source_dir / "../server/server.ini");
    candidates.push_back(*source_dir / "../static/corvane-server.ini");
  }
  if (resource_dir && !resource_dir->empty()) {
    candidates.push_back(*resource_dir / "static/corvane-server.ini");
    candidates.push_back(*resource_dir / "corvane-server.ini");
  }
  return candidates;
}

// Keys ahead of the first section header are ignored, and a later [server] section counts again. A
// match with an empty value ends the search as well, so the caller cannot tell it from a missing
// key.
std::string ini_value_get(std::string_view text, std::string_view key) {
  bool in_server = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = shared::trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // A lone "[" fails the second test, so the line has at least two characters here and the
    // subtraction below cannot wrap around.
    if (line.front() == '[' && line.back() == ']') {
      in_server = shared::eq_ignore_ascii_case(shared::trim(line.substr(1, line.size() - 2)), "server");
      continue;
    }
    if (!in_server) continue;
    // Splits at the first equals sign, so a value may contain more of them: "user=a=b" gives
    // "a=b". A semicolon later in the line is part of the value, not a comment.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (shared::eq_ignore_ascii_case(shared::trim(line.substr(0, equals)), key)) {
      return std::string(shared::trim(line.substr(equals + 1)));
    }
  }
  return {};
}

StudioSettingsText studio_settings_text(const StudioServerSettings& settings) {
  // The first readable file settles the matter even if it lacks a database entry; later candidates
  // are not used to fill the gap.
  for (const auto& candidate : settings.candidate_files) {
    if (auto text = utf8_file_text(candidate)) return {std::move(*text), candidate.string()};
  }
  // Written as INI text so that the caller parses it like a file. It has no password line, which
  // leads to the login default. An empty fallback gives an empty database value, and the request
  // then fails with the "Missing [server] database" text.
  return {fmt::format("[server]\ndatabase={}\nuser={}\n", settings.fallback_database, studio_default_user),
          std::string(embedded_settings_label)};
}

Result<Connection> customer_database_resolve(const StudioServerSettings& settings, const HeaderList& headers,
                                             const AccountingLoginDefaults& login) {
  // With this header present, neither the settings files nor the product ID are looked at.
  if (!shared::http_header_text(headers, "x-ardenoacc-db-in").empty()) {
    auto from_headers = ardenoacc_settings_from_headers(headers, login);
    if (!from_headers) return fail(std::move(from_headers.error().message));
    return ardenoacc_connect(*from_headers);
  }
  const StudioSettingsText server_text = studio_settings_text(settings);
  std::string database = ini_value_get(server_text.text, "database");
  if (database.empty()) return fail(fmt::format("Missing [server] database in {}", server_text.label));
  auto server_settings = plain_settings(std::move(database), ini_value_get(server_text.text, "user"),
                                        ini_value_get(server_text.text, "password"), login);
  auto studio_server = ardenoacc_connect(server_settings);
  const std::string product_id = shared::http_header_text(headers, "corvane_productid");
  // Covers two cases: a failed connection is passed on with its own error before anything
  // dereferences it, and without a product ID the server's own database is the answer.
  if (!studio_server || product_id.empty()) return studio_server;
  return registered_customer_connect(*studio_server, product_id, login);
}

}  // namespace vontrel::accounting::studio
