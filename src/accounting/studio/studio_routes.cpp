/*
 * Answers the studio's HTTP requests by opening the database a request points to, running one task
 * on it and returning JSON. add_routes binds the paths to handlers that pack the request, the
 * settings source and the login defaults into a StudioRequest. The table routes share table_route,
 * which checks the body and connects before it calls the body function for columns, indexes or
 * primary key. The query route picks between reading rows and executing a statement by the first
 * word of the SQL. A connection is opened for each request that passes its checks and is not kept
 * afterwards.
 */
#include "accounting/studio/studio_routes.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <utility>
#include <vector>

#include "accounting/access/request_helpers.hpp"
#include "accounting/access/rows.hpp"
#include "http_api/extract.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::studio {

namespace {

// Views are stored in the same system table and are told apart by a filled RDB$VIEW_BLR. The names
// are padded with blanks there, hence the TRIM.
constexpr std::string_view tables_sql =
    "SELECT TRIM(RDB$RELATION_NAME) AS TABLE_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG=0 AND RDB$VIEW_BLR IS "
    "NULL ORDER BY 1";
// A column's type sits in RDB$FIELDS, which the column reaches through its RDB$FIELD_SOURCE. The
// aliases become the keys of the JSON reply, so the fallback statement below must keep the same
// names in the same order.
constexpr std::string_view columns_sql =
    "SELECT TRIM(rf.RDB$FIELD_NAME) AS FIELD_NAME, rf.RDB$FIELD_POSITION AS FIELD_POSITION, rf.RDB$NULL_FLAG AS "
    "NULL_FLAG, CAST(rf.RDB$DEFAULT_SOURCE AS VARCHAR(512)) AS DEFAULT_SOURCE, f.RDB$FIELD_TYPE AS FIELD_TYPE, "
    "f.RDB$FIELD_LENGTH AS FIELD_LENGTH, f.RDB$FIELD_PRECISION AS FIELD_PRECISION, f.RDB$FIELD_SCALE AS FIELD_SCALE, "
    "f.RDB$FIELD_SUB_TYPE AS FIELD_SUB_TYPE FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON "
    "rf.RDB$FIELD_SOURCE=f.RDB$FIELD_NAME WHERE rf.RDB$RELATION_NAME=? ORDER BY rf.RDB$FIELD_POSITION";
// Without the cast of the default's source, which some databases refuse.
constexpr std::string_view columns_fallback_sql =
    "SELECT TRIM(rf.RDB$FIELD_NAME) AS FIELD_NAME, rf.RDB$FIELD_POSITION AS FIELD_POSITION, rf.RDB$NULL_FLAG AS "
    "NULL_FLAG, '' AS DEFAULT_SOURCE, f.RDB$FIELD_TYPE AS FIELD_TYPE, f.RDB$FIELD_LENGTH AS FIELD_LENGTH, "
    "f.RDB$FIELD_PRECISION AS FIELD_PRECISION, f.RDB$FIELD_SCALE AS FIELD_SCALE, f.RDB$FIELD_SUB_TYPE AS "
    "FIELD_SUB_TYPE FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON rf.RDB$FIELD_SOURCE=f.RDB$FIELD_NAME WHERE "
    "rf.RDB$RELATION_NAME=? ORDER BY rf.RDB$FIELD_POSITION";
// Gives one row per indexed field, not per index. The sort by field position matters: indexes_body
// appends fields in the order they arrive and doesn't sort them again.
constexpr std::string_view indexes_sql =
    "SELECT TRIM(i.RDB$INDEX_NAME) AS INDEX_NAME, i.RDB$UNIQUE_FLAG AS UNIQUE_FLAG, TRIM(s.RDB$FIELD_NAME) AS "
    "FIELD_NAME, s.RDB$FIELD_POSITION AS FIELD_POSITION FROM RDB$INDICES i JOIN RDB$INDEX_SEGMENTS s ON "
    "i.RDB$INDEX_NAME=s.RDB$INDEX_NAME WHERE i.RDB$RELATION_NAME=? AND i.RDB$SYSTEM_FLAG=0 ORDER BY "
    "i.RDB$INDEX_NAME,s.RDB$FIELD_POSITION";
// A primary key is a constraint backed by an index, so its fields are read from that index's
// segments, in key order.
constexpr std::string_view primary_key_sql =
    "SELECT TRIM(s.RDB$FIELD_NAME) AS FIELD_NAME FROM RDB$RELATION_CONSTRAINTS rc JOIN RDB$INDEX_SEGMENTS s ON "
    "rc.RDB$INDEX_NAME=s.RDB$INDEX_NAME WHERE rc.RDB$RELATION_NAME=? AND rc.RDB$CONSTRAINT_TYPE='PRIMARY KEY' "
    "ORDER BY s.RDB$FIELD_POSITION";

// Holds references only, so it must not outlive the handler call that builds it.
struct StudioRequest {
  const http_api::Request& request;
  const StudioSettingsSource& settings;
  const AccountingLoginDefaults& login;
};

http_api::Response studio_error(std::string_view text) {
  return http_api::json_response(500, Json{{"error", std::string(text)}});
}

Result<Connection> studio_connect(const StudioRequest& studio) {
  // The source is asked anew for each connection, so changed settings take effect without
  // registering the routes again.
  auto settings = studio.settings();
  if (!settings) return std::unexpected(std::move(settings.error()));
  return customer_database_resolve(*settings, studio.request.headers, studio.login);
}

Json row_objects(const std::vector<Row>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(row_to_object(row));
  return out;
}

// A UNIQUE_FLAG of 1 in any of the forms the client hands back.
bool flag_set(const Json& row, std::string_view key) {
  // A number counts as set when it isn't zero. A text must be a number from end to end after
  // trimming: " 1 " is set, while "0", "1x" and an empty text are not. A missing key or a null
  // gives false.
  auto it = row.find(key);
  if (it == row.end()) return false;
  if (it->is_number()) return it->get<double>() != 0;
  if (!it->is_string()) return false;
  const std::string text(shared::trim(it->get<std::string>()));
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && value != 0;
}

// The statement's first word in ASCII upper case: what decides between a
// query that answers rows and a statement that answers a count.
std::string statement_first_word(std::string_view sql) {
  const std::u32string scalars = shared::utf8_decode(shared::trim_start(sql));
  std::size_t end = 0;
  while (end < scalars.size() && !shared::is_white_space(scalars[end])) ++end;
  return shared::ascii_upper(shared::utf8_encode(std::u32string_view(scalars).substr(0, end)));
}

using TableBody = std::function<http_api::Response(Connection&, const std::string& table)>;

// The common start of the routes about one table: the body's "table",
// upper-cased, is required before any connection is opened.
http_api::Response table_route(const StudioRequest& studio, const TableBody& body) {
  auto json = http_api::json_value_body(studio.request);
  // The error here is already a complete response, so it is returned as it is and not wrapped by
  // studio_error.
  if (!json) return std::move(json.error());
  // The upper case matches how Firebird stores unquoted names; a table created with a quoted
  // lower-case name is not found this way.
  const std::string table = shared::ascii_upper(shared::json_field_text(*json, "table"));
  if (table.empty()) return studio_error("table required");
  auto connection = studio_connect(studio);
  if (!connection) return studio_error(connection.error().message);
  return body(*connection, table);
}

http_api::Response tables_route(const StudioRequest& studio) {
  auto connection = studio_connect(studio);
  if (!connection) return studio_error(connection.error().message);
  auto rows = connection->query(tables_sql);
  if (!rows) return studio_error(rows.error().message);
  Json names = Json::array();
  for (const auto& row : *rows) {
    std::string name = shared::json_text(row_to_object(row), "TABLE_NAME");
    // Rows without a usable name are left out rather than listed as empty entries.
    if (!name.empty()) names.push_back(std::move(name));
  }
  return http_api::json_response(200, Json{{"tables", std::move(names)}});
}

http_api::Response columns_body(Connection& connection, const std::string& table) {
  const SqlParam params[] = {SqlParam(table)};
  auto rows = connection.query(columns_sql, params);
  // The second try follows whatever error the first gave, not just a refused cast. If both fail,
  // the caller sees the error of the second.
  if (!rows) rows = connection.query(columns_fallback_sql, params);
  if (!rows) return studio_error(rows.error().message);
  return http_api::json_response(200, Json{{"columns", row_objects(*rows)}});
}

http_api::Response indexes_body(Connection& connection, const std::string& table) {
  const SqlParam params[] = {SqlParam(table)};
  auto rows = connection.query(indexes_sql, params);
  if (!rows) return studio_error(rows.error().message);
  Json indexes = Json::array();
  for (const auto& row : *rows) {
    const Json object = row_to_object(row);
    const std::string name = shared::json_text(object, "INDEX_NAME");
    std::string field = shared::json_text(object, "FIELD_NAME");
    // An index over several fields arrives as several rows. The first row creates the entry and
    // later ones only add to its columns: rows (IX, C) and (IX, B) become one index with columns
    // ["C", "B"]. Reply order is thus the order of first appearance.
    auto entry = std::find_if(indexes.begin(), indexes.end(), [&](const Json& e) { return e["name"] == name; });
    if (entry != indexes.end()) {
      (*entry)["columns"].push_back(std::move(field));
      continue;
    }
    Json index = Json::object();
    index["name"] = name;
    // Taken from the index's first row; the flag belongs to the index, so its other rows carry the
    // same value.
    index["unique"] = flag_set(object, "UNIQUE_FLAG");
    index["columns"] = Json::array({std::move(field)});
    indexes.push_back(std::move(index));
  }
  return http_api::json_response(200, Json{{"indexes", std::move(indexes)}});
}

http_api::Response primary_key_body(Connection& connection, const std::string& table) {
  const SqlParam params[] = {SqlParam(table)};
  auto rows = connection.query(primary_key_sql, params);
  if (!rows) return studio_error(rows.error().message);
  // A table without a primary key, or an unknown one, leaves this empty and still answers 200.
  Json fields = Json::array();
  for (const auto& row : *rows) fields.push_back(shared::json_text(row_to_object(row), "FIELD_NAME"));
  return http_api::json_response(200, Json{{"columns", std::move(fields)}});
}

// {"rows": [...], "count": n, "columns": []} written row by row, each row
// dropped once written: a large result would otherwise be held three times
// (the rows, their JSON objects and the text).
http_api::Response query_rows_response(std::vector<Row> rows) {
  http_api::Response response;
  response.status = 200;
  response.content_type = "application/json";
  std::string& body = response.body;
  body = "{\"rows\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) body += ',';
    shared::append_compact_json(body, row_to_object(rows[i]));
    // Swapping with an empty row frees the memory at once and leaves the vector's length alone, so
    // rows.size() below is still the full count. Erasing the rows instead would make the count
    // wrong.
    Row().swap(rows[i]);
  }
  body += "],\"count\":" + std::to_string(rows.size()) + ",\"columns\":[]}";
  return response;
}

http_api::Response query_route(const StudioRequest& studio) {
  auto json = http_api::json_value_body(studio.request);
  if (!json) return std::move(json.error());
  const std::string sql = shared::json_field_text(*json, "sql");
  if (sql.empty()) return studio_error("sql required");
  const std::vector<SqlParam> params = json_sql_params(*json);
  auto connection = studio_connect(studio);
  if (!connection) return studio_error(connection.error().message);
  const std::string word = statement_first_word(sql);
  // The choice matters because the two calls return different things: rows here, a count below. A
  // statement starting with any other word is executed, even if it would produce rows.
  if (word == "SELECT" || word == "WITH") {
    auto rows = connection->query(sql, params);
    if (!rows) return studio_error(rows.error().message);
    return query_rows_response(std::move(*rows));
  }
  auto changed = connection->execute(sql, params);
  if (!changed) return studio_error(changed.error().message);
  // The reply has the same three keys as one with rows, so a client reads both alike. An UPDATE
  // that changes one row gives empty rows and a count of 1.
  Json reply = Json::object();
  reply["rows"] = Json::array();
  reply["count"] = *changed;
  reply["columns"] = Json::array();
  return http_api::json_response(200, reply);
}

}  // namespace

// The handlers keep `login` by reference but share ownership of the settings source, so only
// `login` needs to be kept alive by the caller. Registration stops at the first path the router
// refuses and returns that error; paths added before it stay registered.
Result<void> add_routes(http_api::Router& router, StudioSettingsSource settings, const AccountingLoginDefaults& login) {
  using RouteBody = std::function<http_api::Response(const StudioRequest&)>;
  // Turns a body that wants a connection and a table name into one that takes the request, by
  // placing table_route in front. The wrapper owns its copy of the body, as it lives on in the
  // router.
  auto table_route_of = [](TableBody body) -> RouteBody {
    return [body = std::move(body)](const StudioRequest& studio) { return table_route(studio, body); };
  };
  const std::vector<std::pair<std::string, RouteBody>> routes = {
      {"/corvane/tables", tables_route},
      {"/corvane/columns", table_route_of(columns_body)},
      {"/corvane/indexes", table_route_of(indexes_body)},
      {"/corvane/primarykeys", table_route_of(primary_key_body)},
      {"/corvane/query", query_route},
  };
  auto shared_settings = std::make_shared<StudioSettingsSource>(std::move(settings));
  for (const auto& [path, body] : routes) {
    auto handler = [shared_settings, &login, body](const http_api::Request& request) {
      return body(StudioRequest{request, *shared_settings, login});
    };
    if (auto added = router.add("POST", path, handler); !added) return added;
  }
  return {};
}

}  // namespace vontrel::accounting::studio
