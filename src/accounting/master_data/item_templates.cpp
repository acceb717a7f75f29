/*
 * Lists item templates and saves one template at a time. A save request is first checked as plain
 * JSON, then handed to ardenoacc_with_fallback, where each attempt opens its own connection and
 * reads the column types of both tables. Those types decide which columns are written and how
 * LASTMODIFIED is filled. The presence check, the header write and the line replacement then run
 * in that order in one transaction, and a step that fails returns before the commit. The two
 * routes at the end only turn these results into JSON replies.
 */
#include "accounting/master_data/item_templates.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/row_writers.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "http_api/extract.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::master_data {
namespace {

// The field_type that marks LASTMODIFIED as a TIMESTAMP; a column of another type is given
// seconds.
constexpr std::int64_t template_timestamp_type = 35;

// Columns copied from the request, each looked up under its lower-case name, so UNITAMOUNT is read
// from "unitamount". CODE, SEQ, DTLKEY and LASTMODIFIED stay out because the save fills them
// itself, and listing one here could name it twice in the insert.
constexpr std::array<std::string_view, 13> template_line_columns = {
    "ITEMCODE",   "DESCRIPTION", "DESCRIPTION2", "LOCATION",  "PROJECT", "QTY",    "UOM",
    "UNITAMOUNT", "DISC",        "AMOUNT",       "PRINTABLE", "REMARK1", "REMARK2"};

// Takes a JSON number or a string holding one, so 2.5 and " 2.5 " both pass. A missing key, a
// boolean, null, zero and negative values are refused.
bool template_quantity_positive(const Json& line) {
  auto qty = line.find("qty");
  if (qty == line.end()) return false;
  if (qty->is_number()) return qty->get<double>() > 0;
  if (!qty->is_string()) return false;
  const std::string_view text = shared::trim(qty->get_ref<const std::string&>());
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing end with the end of the text refuses trailing characters: "2.5kg" parses as 2.5 but
  // stops at the "k". Empty text and numbers too large for a double set error.
  return error == std::errc{} && end == text.data() + text.size() && value > 0;
}

// The caller must have made sure that the line is a JSON object.
bool template_line_valid(const Json& line) {
  return !shared::json_field_text(line, "itemcode").empty() && !shared::json_field_text(line, "uom").empty() &&
         template_quantity_positive(line);
}

std::int64_t template_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// LASTMODIFIED: absent, an integer column given seconds since 1970, or a
// TIMESTAMP column that the database fills itself.
enum class ModifiedColumn { absent, seconds, timestamp };

// Called once for each table, because the header and the lines may keep the time in different
// forms, or only one of them may keep it.
ModifiedColumn modified_column(const ColumnTypeMap& types) {
  auto it = types.find("LASTMODIFIED");
  if (it == types.end()) return ModifiedColumn::absent;
  return it->second.field_type == template_timestamp_type ? ModifiedColumn::timestamp : ModifiedColumn::seconds;
}

struct TemplateTables {
  ColumnTypeMap header;
  ColumnTypeMap lines;
};

// The columns of the two template tables; a line that gives a location or a
// project needs the column to keep it in.
Result<TemplateTables> template_tables_read(Connection& connection, const Json& details) {
  auto header_types = fb_table_columns(connection, "ST_ITEM_TPL");
  if (!header_types) return fail(header_types.error().message);
  auto line_types = fb_table_columns(connection, "ST_ITEM_TPLDTL");
  if (!line_types) return fail(line_types.error().message);
  // Both tables are tied together by CODE and the lines are ordered by SEQ, so no save can work
  // without these three columns.
  if (!header_types->contains("CODE") || !line_types->contains("CODE") || !line_types->contains("SEQ")) {
    return fail("Ardeno-ACC template tables are unavailable");
  }
  // Refuses the save rather than losing a value the user entered. A blank value loses nothing, so
  // a line with "location" set to "" passes even when the table has no LOCATION.
  for (const Json& line : details) {
    for (const char* column : {"LOCATION", "PROJECT"}) {
      if (!line_types->contains(column) && !shared::json_field_text(line, shared::ascii_lower(column)).empty()) {
        return fail(fmt::format("Ardeno-ACC template detail table has no {} column", column));
      }
    }
  }
  return TemplateTables{std::move(*header_types), std::move(*line_types)};
}

// How many templates hold the code; a new template must not exist yet, and
// one edited must exist still.
Result<std::int64_t> template_presence_check(Connection& connection, const std::string& code, const Json& body) {
  // The code is part of the statement text here, so it has to go through sql_quote; the later
  // statements bind it as a parameter.
  auto existing = ardenoacc_query(connection, "SELECT COUNT(*) FROM ST_ITEM_TPL WHERE CODE=" + sql_quote(code));
  if (!existing) return fail(existing.error().message);
  // A request without isNew counts as an edit, so an unknown code is then refused and not created.
  const bool is_new = shared::json_bool_or(body, "isNew", false);
  if (*existing > 0 && is_new) return fail("Template code already exists");
  if (*existing == 0 && !is_new) return fail("Template no longer exists; refresh before saving");
  return *existing;
}

// The header inserted when `existing` is 0, else updated, with its
// modification time in the form its column keeps.
Result<void> template_header_write(Connection& connection, const ColumnTypeMap& header_types, const std::string& code,
                                   const std::string& description, const Json& body, std::int64_t existing) {
  const ModifiedColumn header_modified = modified_column(header_types);
  std::vector<ParamColumn> header;
  column_param_push(header_types, header, "DESCRIPTION", description);
  // Leaving out isActive writes false even when the stored template is active, so a client has to
  // send it with each save.
  column_param_push(header_types, header, "ISACTIVE", shared::json_bool_or(body, "isActive", false));
  if (header_modified == ModifiedColumn::seconds) {
    column_param_push(header_types, header, "LASTMODIFIED", template_unix_seconds());
  }
  // CURRENT_TIMESTAMP is an SQL expression and cannot be bound as a value, so it travels apart
  // from the bound columns.
  std::vector<LiteralColumn> header_stamp;
  if (header_modified == ModifiedColumn::timestamp) header_stamp.push_back({"LASTMODIFIED", "CURRENT_TIMESTAMP"});
  const std::vector<SqlParam> code_param = {code};
  if (existing == 0) {
    // CODE is written only on insert; an update finds its row by CODE and leaves it unchanged.
    header.insert(header.begin(), ParamColumn{"CODE", code});
    auto inserted = ardenoacc_insert_row(connection, "ST_ITEM_TPL", {}, header, header_stamp);
    if (!inserted) return fail(inserted.error().message);
  } else {
    auto updated = ardenoacc_update_row(connection, "ST_ITEM_TPL", header, "CODE=?", code_param);
    if (!updated) return fail(updated.error().message);
    // The update call above carries bound values only, so the database's own time needs a second
    // statement, inside the same transaction.
    if (header_modified == ModifiedColumn::timestamp) {
      auto stamped = connection.execute("UPDATE ST_ITEM_TPL SET LASTMODIFIED=CURRENT_TIMESTAMP WHERE CODE=?",
                                        code_param);
      if (!stamped) return fail(fmt::format("Update template modification time failed: {}", stamped.error().message));
    }
  }
  return {};
}

// The template's old lines removed and the given ones inserted, numbered
// from 1 in their order.
Result<void> template_lines_replace(Connection& connection, const ColumnTypeMap& line_types, const std::string& code,
                                    const Json& details) {
  const std::vector<SqlParam> code_param = {code};
  // Runs for a new template too, which clears lines stored under that code without a header.
  auto removed = connection.execute("DELETE FROM ST_ITEM_TPLDTL WHERE CODE=?", code_param);
  if (!removed) return fail(fmt::format("Remove old template lines failed: {}", removed.error().message));
  const ModifiedColumn line_modified = modified_column(line_types);
  std::int64_t seq = 0;
  for (const Json& line : details) {
    std::vector<ParamColumn> params = {{"CODE", code}, {"SEQ", ++seq}};
    for (std::string_view column : template_line_columns) {
      auto value = line.find(shared::ascii_lower(column));
      // A key missing from the line leaves its column out of the insert, so the database default
      // applies.
      if (value != line.end()) column_param_push(line_types, params, column, *value);
    }
    if (line_modified == ModifiedColumn::seconds) {
      column_param_push(line_types, params, "LASTMODIFIED", template_unix_seconds());
    }
    std::vector<LiteralColumn> trailing;
    // The key comes from a sequence with the same name as the table. Since each save inserts its
    // lines afresh, a line's DTLKEY does not survive an edit.
    if (line_types.contains("DTLKEY")) trailing.push_back({"DTLKEY", "NEXT VALUE FOR ST_ITEM_TPLDTL"});
    if (line_modified == ModifiedColumn::timestamp) trailing.push_back({"LASTMODIFIED", "CURRENT_TIMESTAMP"});
    auto inserted = ardenoacc_insert_row(connection, "ST_ITEM_TPLDTL", {}, params, trailing);
    if (!inserted) return fail(inserted.error().message);
  }
  return {};
}

// Makes one full attempt against one set of settings. The transaction is declared after the
// connection, so it is destroyed first, while the connection still exists; leaving early without a
// commit undoes the header and line changes together.
Result<Json> item_template_save_once(const AccountingDbSettings& settings, const std::string& code,
                                     const std::string& description, const Json& body, const Json& details) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return fail(connection.error().message);
  auto tables = template_tables_read(*connection, details);
  if (!tables) return std::unexpected(tables.error());

  auto transaction = Transaction::begin(*connection);
  if (!transaction) return fail(transaction.error().message);
  auto existing = template_presence_check(*connection, code, body);
  if (!existing) return std::unexpected(existing.error());
  if (auto written = template_header_write(*connection, tables->header, code, description, body, *existing); !written) {
    return std::unexpected(written.error());
  }
  if (auto replaced = template_lines_replace(*connection, tables->lines, code, details); !replaced) {
    return std::unexpected(replaced.error());
  }
  if (auto committed = transaction->commit(); !committed) return fail(committed.error().message);
  return Json{{"status", 0}, {"code", code}};
}

Json template_error(const std::string& text) { return Json{{"error", text}}; }

}  // namespace

// Returns headers and lines as two flat lists; a client matches them by CODE.
Result<Json> item_template_list(const AccountingDbSettings& settings) {
  auto headers = ardenoacc_select_with_fallback(settings, "stock templates",
                                                "SELECT CODE, DESCRIPTION, ISACTIVE, LASTMODIFIED FROM ST_ITEM_TPL");
  if (!headers) return fail(headers.error().message);
  constexpr std::string_view base =
      "CODE, SEQ, ITEMCODE, DESCRIPTION, DESCRIPTION2, QTY, UOM, UNITAMOUNT, DISC, AMOUNT, PRINTABLE, REMARK1, REMARK2";
  // Newer schemas first; older ones lack the location, project or
  // modification columns.
  for (std::string_view extra : {", LOCATION, PROJECT, LASTMODIFIED", ", LOCATION, PROJECT", ", LASTMODIFIED", ""}) {
    // A failure of whatever kind moves on to the next column set, and its message is dropped. A
    // table without LOCATION and LASTMODIFIED fails three times and is read by the fourth
    // statement.
    auto lines = ardenoacc_select_with_fallback(settings, "stock template details",
                                                fmt::format("SELECT {}{} FROM ST_ITEM_TPLDTL", base, extra));
    if (lines) return Json{{"templates", std::move(*headers)}, {"details", std::move(*lines)}};
  }
  return fail("Unable to read Ardeno-ACC template detail rows");
}

Result<Json> item_template_request_check(const AccountingDbSettings& settings, const Json& body) {
  const std::string code = shared::ascii_upper(shared::json_field_text(body, "code"));
  const std::string description = shared::json_field_text(body, "description");
  if (code.empty() || description.empty()) return fail("Code and description are required");
  auto details = body.is_object() ? body.find("details") : body.end();
  if (!body.is_object() || details == body.end() || !details->is_array()) return fail("Missing template details");
  // An empty array passes, which saves a header with no lines.
  for (const Json& line : *details) {
    if (!line.is_object() || !template_line_valid(line)) {
      return fail("Each detail needs an item code, UOM and positive quantity");
    }
  }
  // The callback can run again for an alternate database, so it keeps no state between runs.
  return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& candidate) {
    return item_template_save_once(candidate, code, description, body, *details);
  });
}

// The body has to be readable, but its content plays no part in the list.
http_api::Response st_item_templates_route(const http_api::Request& request, const AccountingLoginDefaults& login) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return http_api::json_response(settings.error().status, template_error(settings.error().message));
  auto listed = item_template_list(*settings);
  if (!listed) return http_api::json_response(500, template_error(listed.error().message));
  return http_api::json_response(200, *listed);
}

// Database errors are answered with 400 as well, so only the text tells them from a refused
// request.
http_api::Response save_stock_template_route(const http_api::Request& request, const AccountingLoginDefaults& login) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return http_api::json_response(settings.error().status, template_error(settings.error().message));
  auto saved = item_template_request_check(*settings, *body);
  if (!saved) return http_api::json_response(400, template_error(saved.error().message));
  return http_api::json_response(200, *saved);
}

}  // namespace vontrel::accounting::master_data
