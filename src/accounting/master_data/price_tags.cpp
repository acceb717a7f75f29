/*
 * Lists, creates and renames price tags, either in the accounting database or through the cloud
 * API. For a write, price_tag_save_handle checks the request and picks the back end; the database
 * path goes on to price_tag_firebird_task, which checks again, connects and calls the insert or
 * the update. Those two own the transaction, while their inner helpers run the statements and
 * compare the row read back, so the commit comes only after the stored texts have matched.
 */
#include "accounting/master_data/price_tags.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/row_writers.hpp"
#include "accounting/access/schema_checks.hpp"
#include "accounting/cloud_api/credentials.hpp"
#include "accounting/cloud_api/master_data_fetch.hpp"
#include "accounting/cloud_api/price_tag_cloud.hpp"
#include "accounting/master_data/last_modified_stamp.hpp"
#include "http_api/extract.hpp"
#include "records/row_ordering.hpp"
#include "shared/connection_text.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::master_data {
namespace {

// The column order is fixed: code_pair_matches takes CODE from index 0 and DESCRIPTION from index
// 1.
constexpr const char* price_tag_read_back_sql = "SELECT CODE, DESCRIPTION FROM ST_PRICETAG WHERE CODE=?";

// The view points into the row, which must outlive it. A missing column, a null and a value that
// is not text all give an empty view, so a null DESCRIPTION equals an expected empty one.
std::string_view price_tag_column_text(const Row& row, std::size_t index) {
  if (index >= row.size()) return {};
  const std::string* text = row[index].value.text();
  return text ? std::string_view(*text) : std::string_view();
}

Result<std::optional<Row>> price_tag_read_back(Connection& connection, const std::string& code) {
  const std::vector<SqlParam> params = {code};
  return connection.query_one(price_tag_read_back_sql, params);
}

Result<void> price_tag_update_in(Connection& connection, const std::string& code, const std::string& description) {
  const std::vector<SqlParam> code_param = {code};
  auto existing = connection.query_one("SELECT CODE FROM ST_PRICETAG WHERE CODE=?", code_param);
  if (!existing) return fail(existing.error().message);
  // The comparison in SQL can be looser than this one, for instance under a collation that ignores
  // letter case. Trailing white space is dropped first because a fixed-width column pads its
  // values.
  if (!*existing || shared::trim_end(price_tag_column_text(**existing, 0)) != code) {
    return fail("Price Tag no longer exists with this exact Code in Ardeno Account");
  }
  auto types = fb_table_columns(connection, "ST_PRICETAG");
  if (!types) return fail(types.error().message);
  // The value is built from the column's own type, and a table without a usable DESCRIPTION gives
  // none, which ends the update before anything is written.
  auto param = column_param_value(*types, "DESCRIPTION", Json(description));
  if (!param) return fail("Ardeno Account ST_PRICETAG has no editable DESCRIPTION column");
  std::vector<ParamColumn> set = {ParamColumn{"DESCRIPTION", std::move(*param)}};
  // The stamp is added only if the table's columns allow one; otherwise DESCRIPTION is the only
  // column set.
  if (auto stamp = last_modified_stamp(*types)) set.push_back(std::move(*stamp));
  auto updated = ardenoacc_update_row(connection, "ST_PRICETAG", set, "CODE=?", {SqlParam{code}});
  if (!updated) return fail(updated.error().message);
  // The row can vanish between the SELECT above and this UPDATE. A count other than one leaves
  // before the commit.
  if (*updated != 1) return fail("Price Tag no longer exists in Ardeno Account");
  auto row = price_tag_read_back(connection, code);
  if (!row) return fail(row.error().message);
  if (!code_pair_matches(*row, code, description)) {
    return fail("Could not verify the Price Tag changes in Ardeno Account");
  }
  return {};
}

// Expects `code` in upper case already. The duplicate check raises only the stored side, so a
// stored " retail " blocks RETAIL, but a lower-case argument would match nothing.
Result<void> price_tag_insert_in(Connection& connection, const std::string& code, const std::string& description) {
  const std::vector<SqlParam> code_param = {code};
  // The parameter is typed wide enough for any accepted code (10 characters
  // of up to 4 bytes): typed as the column, a code too wide for it would fail
  // here as a truncation instead of reaching the column length check below.
  auto taken = connection.query_one("SELECT COUNT(*) FROM ST_PRICETAG WHERE UPPER(TRIM(CODE))=CAST(? AS VARCHAR(40))",
                                    code_param);
  if (!taken) return fail(taken.error().message);
  const std::int64_t* count = *taken && !(**taken).empty() ? (**taken)[0].value.integer() : nullptr;
  // Fails closed: a count that is missing or not an integer is treated like a code that is taken,
  // and no row is inserted. The pointer reaches into `taken`, which has to stay alive until here.
  if (count == nullptr || *count != 0) return fail("Price Tag Code already exists");
  auto fits = ardenoacc_customer_schema_check(connection, "ST_PRICETAG", std::pair{"CODE", code},
                                              std::pair{"DESCRIPTION", description});
  if (!fits) return fits;
  const std::vector<SqlParam> params = {code, description};
  auto inserted = connection.execute("INSERT INTO ST_PRICETAG (CODE, DESCRIPTION) VALUES (?, ?)", params);
  if (!inserted) return fail(fmt::format("Could not create Price Tag: {}", inserted.error().message));
  auto row = price_tag_read_back(connection, code);
  if (!row) return fail(row.error().message);
  // Both conditions must hold, one inserted row and equal texts, because a trigger or the column
  // itself may change what was sent.
  if (*inserted != 1 || !code_pair_matches(*row, code, description)) {
    return fail("Could not verify the new Price Tag in Ardeno Account");
  }
  return {};
}

Json price_tag_db_reply(const cloud_api::PriceTagPair& pair) {
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["code"] = pair.code;
  reply["description"] = pair.description;
  return reply;
}

}  // namespace

// Only the row's side is trimmed. A stored "RETAIL   " matches RETAIL, but an expected text that
// ends in a space can never match, so callers must pass texts already trimmed at the end.
bool code_pair_matches(const std::optional<Row>& row, std::string_view code, std::string_view description) {
  if (!row) return false;
  return shared::trim_end(price_tag_column_text(*row, 0)) == code &&
         shared::trim_end(price_tag_column_text(*row, 1)) == description;
}

Result<void> price_tag_update(Connection& connection, const std::string& code, const std::string& description) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return fail(transaction.error().message);
  // Leaves without the commit, so a failed check after the UPDATE does not make the new name
  // permanent.
  if (auto updated = price_tag_update_in(connection, code, description); !updated) return updated;
  return transaction->commit();
}

Result<void> price_tag_insert(Connection& connection, const std::string& code, const std::string& description) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return fail(transaction.error().message);
  if (auto inserted = price_tag_insert_in(connection, code, description); !inserted) return inserted;
  return transaction->commit();
}

Result<Json> price_tag_firebird_task(const AccountingDbSettings& settings, const Json& request, bool create) {
  // Starts as a failure because a Result needs some state; both branches below replace it.
  Result<cloud_api::PriceTagPair> pair = fail("");
  if (create) {
    // On a create from price_tag_save_handle the request has been normalised once before, so
    // price_tag_from_json must accept its own output unchanged in meaning.
    auto normalised = cloud_api::price_tag_from_json(request);
    if (!normalised) return fail(normalised.error().message);
    pair = cloud_api::price_tag_request_validate(*normalised);
  } else {
    pair = cloud_api::price_tag_request_validate(request);
  }
  if (!pair) return fail(pair.error().message);
  // Opened only after the request has passed, so a bad one costs no connection. A write tries just
  // these settings, whereas the list may fall back to an alternate.
  auto connection = ardenoacc_connect(settings);
  if (!connection) return fail(connection.error().message);
  auto written = create ? price_tag_insert(*connection, pair->code, pair->description)
                        : price_tag_update(*connection, pair->code, pair->description);
  if (!written) return fail(written.error().message);
  return price_tag_db_reply(*pair);
}

http_api::Response price_tag_save_handle(const http_api::HeaderList& headers, const Json& body, bool create,
                                         const AccountingLoginDefaults& login, const cloud_api::ArdenoApi& api) {
  Json working = body;
  if (create) {
    auto normalised = cloud_api::price_tag_from_json(body);
    if (!normalised) return http_api::error_envelope(400, normalised.error().message);
    working = std::move(*normalised);
  } else if (auto checked = cloud_api::price_tag_request_validate(body); !checked) {
    return http_api::error_envelope(400, checked.error().message);
  }
  // The flag is read from `working`, so on a create the normalised object has to carry "ardenoapi"
  // along for the cloud to be chosen. This path returns before the connection headers are looked
  // at.
  if (cloud_api::ardenoapi_enabled_exactly(working)) {
    auto reply = create ? cloud_api::price_tag_cloud_create(api, working)
                        : cloud_api::price_tag_cloud_save(api, working);
    if (!reply) return http_api::error_envelope(400, reply.error().message);
    return http_api::json_response(200, *reply);
  }
  auto settings = ardenoacc_settings_from_headers(headers, login);
  if (!settings) return http_api::error_envelope(settings.error().status, settings.error().message);
  auto written = price_tag_firebird_task(*settings, working, create);
  if (!written) return http_api::error_envelope(500, shared::semicolon_list_join(written.error().message));
  return http_api::json_response(200, *written);
}

http_api::Response st_pricetag_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                     const cloud_api::ArdenoApi& api) {
  // No body, or one that is not a JSON object, asks for the database list.
  auto body = http_api::json_value_body(request);
  if (body && cloud_api::ardenoapi_enabled_exactly(*body)) {
    auto credentials = cloud_api::ardenoapi_write_credentials(*body);
    if (!credentials) return http_api::error_envelope(400, credentials.error().message);
    auto rows = cloud_api::api_master_data_fetch(api, cloud_api::price_tag_endpoints, *credentials);
    if (!rows) return http_api::error_envelope(400, rows.error().message);
    std::vector<Json> tags;
    for (const Json& row : *rows) {
      std::string code = shared::json_text_any(row, {"code"});
      // A tag is identified by its code, so a cloud row without one is skipped instead of failing
      // the whole list.
      if (code.empty()) continue;
      Json tag = Json::object();
      tag["code"] = std::move(code);
      tag["description"] = shared::json_text_any(row, {"description"});
      tags.push_back(std::move(tag));
    }
    // Gives the cloud list an order by code of its own, since the rows are otherwise in the order
    // the API sent them; the database statement below uses ORDER BY.
    records::sort_rows_by_code(tags);
    return http_api::json_response(200, Json(std::move(tags)));
  }
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return http_api::error_envelope(settings.error().status, settings.error().message);
  auto tags = ardenoacc_select_with_fallback(
      *settings, "st_pricetag",
      "SELECT CAST(CODE AS VARCHAR(160)) AS code, CAST(DESCRIPTION AS VARCHAR(400)) AS description FROM ST_PRICETAG "
      "ORDER BY CODE");
  if (!tags) return http_api::error_envelope(500, tags.error().message);
  return http_api::json_response(200, *tags);
}

}  // namespace vontrel::accounting::master_data
