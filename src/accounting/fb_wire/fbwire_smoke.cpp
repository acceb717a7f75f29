#include "accounting/fb_wire/fbwire_smoke.hpp"

#include <fmt/format.h>

#include <exception>
#include <limits>

#include <nlohmann/json.hpp>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/fb_wire/wire_connection.hpp"
#include "shared/json_fields.hpp"

#ifndef VONTREL_FBWIRE_DEFAULT_HOST
#error "the build names the smoke test's default host (VONTREL_FBWIRE_DEFAULT_HOST)"
#endif

namespace vontrel::accounting::fb_wire {
namespace {

constexpr std::uint64_t default_port = default_server_port;
constexpr const char* default_database = "c:/morvek/ardenoaccounting/db/acc-0001.fdb";
constexpr const char* default_user = "SYSDBA";
constexpr std::uint64_t highest_port = std::numeric_limits<std::uint16_t>::max();

std::string text_or(std::string text, std::string fallback) { return text.empty() ? std::move(fallback) : text; }

std::uint64_t port_from(const Json& request) {
  if (!request.is_object()) return default_port;
  const auto found = request.find("port");
  if (found == request.end()) return default_port;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return default_port;
}

}  // namespace

SmokeTestParams smoke_test_params_from(const Json& request, const AccountingLoginDefaults& login) {
  SmokeTestParams params;
  params.host = text_or(shared::json_text_field(request, "host"), VONTREL_FBWIRE_DEFAULT_HOST);
  params.port = port_from(request);
  params.db = text_or(shared::json_text_field(request, "db"), default_database);
  params.user = text_or(shared::json_text_field(request, "user"), default_user);
  params.password = text_or(shared::json_text_field(request, "pass"), login.password);
  return params;
}

Result<Json> connection_smoke_test_run(const SmokeTestParams& params, std::chrono::milliseconds time_limit) {
  const auto started = std::chrono::steady_clock::now();
  if (params.port > highest_port) {
    return fail(
        fmt::format("connect failed: error: port {} is above the highest TCP port {}", params.port, highest_port));
  }
  WireTarget target;
  target.host = params.host;
  target.port = static_cast<std::uint16_t>(params.port);
  target.database = params.db;
  target.user = params.user;
  target.password = params.password;
  target.time_limit = time_limit;
  auto connection = wire_connect(target);
  if (!connection) return fail(fmt::format("connect failed: {}", ods_version_rewrite(connection.error().message)));
  const auto connect_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

  auto stamp = connection->query_one("SELECT CAST(CURRENT_TIMESTAMP AS VARCHAR(32)) FROM RDB$DATABASE");
  if (!stamp) return fail(fmt::format("CURRENT_TIMESTAMP failed: {}", stamp.error().message));
  if (!*stamp || (*stamp)->empty()) return fail("RDB$DATABASE empty");
  const std::string* stamp_text = (**stamp)[0].value.text();

  auto count = connection->query_one("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0");
  if (!count) return fail(fmt::format("table count failed: {}", count.error().message));
  std::int64_t tables = 0;
  if (*count && !(*count)->empty()) {
    if (const std::int64_t* value = (**count)[0].value.integer()) tables = *value;
  }

  // A missing table or column, no row and NULL all read as no name.
  Json company = nullptr;
  auto name = connection->query_one("SELECT FIRST 1 RVALUE FROM SY_PROFILE WHERE RNAME = 'CompanyName'");
  if (name && *name && !(*name)->empty()) {
    if (const std::string* text = (**name)[0].value.text()) company = *text;
  }
  connection->close();

  Json answer = Json::object();
  answer["ok"] = true;
  answer["host"] = params.host;
  answer["port"] = params.port;
  answer["db"] = params.db;
  answer["connect_ms"] = connect_ms;
  answer["current_timestamp"] = stamp_text != nullptr ? *stamp_text : std::string();
  answer["user_table_count"] = tables;
  answer["ardenoacc_company_name"] = std::move(company);
  return answer;
}

Json ardenoacc_connection_params(const Json& request, const AccountingLoginDefaults& login,
                                 std::chrono::milliseconds time_limit) {
  Json answer = Json::object();
  try {
    auto outcome = connection_smoke_test_run(smoke_test_params_from(request, login), time_limit);
    if (outcome) return std::move(*outcome);
    answer["ok"] = false;
    answer["error"] = outcome.error().message;
  } catch (const std::exception& e) {
    answer = Json::object();
    answer["ok"] = false;
    answer["error"] = fmt::format("blocking task panicked: {}", e.what());
  }
  return answer;
}

}  // namespace vontrel::accounting::fb_wire
