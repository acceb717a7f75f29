/*
 * Answers questions about serial numbers by querying the movement table ST_TR_SN and shaping the
 * rows into JSON. The stock list and the latest-movement search each need one statement, which
 * runs on a connection opened for it. The usage search goes further: it checks the request,
 * composes the SQL, runs it, then reads item descriptions and sales documents over the same
 * connection and merges both into the movement rows. The two extra reads work from the rows found,
 * so the search has to come first.
 */
#include "accounting/stock_documents/serial_numbers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/customers/sales_history.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "shared/ascii.hpp"
#include "shared/case_mapping.hpp"
#include "shared/json_readers.hpp"
#include "shared/number_text.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

// One statement on a connection of its own; its rows.
Result<JsonRows> serial_rows_read(const AccountingDbSettings& settings, const std::string& sql) {
  // The connection lasts only for this call, which suits a single statement;
  // serial_number_usage_find opens its own because its reads share one.
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  return ardenoacc_query_rows(*connection, sql);
}

// The text begins with AND, so it fits only behind an existing WHERE condition. An empty location
// adds nothing, and movements at every location then count.
std::string serial_location_filter(const Json& body) {
  const std::string location = shared::json_field_text(body, "location");
  return location.empty() ? std::string() : fmt::format(" AND LOCATION={}", sql_quote_or_null(location));
}

// The sales documents whose fields a movement of their type carries.
struct SerialDocumentTable {
  // Upper case is required: the type becomes the first half of the document key, and
  // serial_usage_merge upper-cases the movement's type before looking it up.
  const char* type;
  const char* table;
};
// A movement of a type not listed here, such as GR, stays in the answer without document fields.
constexpr SerialDocumentTable serial_document_tables[] = {
    {"CS", "SL_CS"}, {"IV", "SL_IV"}, {"CN", "SL_CN"}, {"DN", "SL_DN"}, {"SO", "SL_SO"}};

// These names must match the column aliases selected in serial_documents_read, since the merge
// finds the values by them.
constexpr const char* serial_document_fields[] = {"DOCDATE", "DOCNO", "REFERNO", "COMPANYNAME", "AGENT", "RECORDBY"};

// The set asks for an item once however many movements it has. A failed read gives an empty map,
// and the merge then writes empty descriptions.
std::map<std::string, std::string> item_descriptions_read(Connection& connection, const JsonRows& rows) {
  std::set<std::string> codes;
  for (const Json& row : rows) {
    std::string code = shared::json_text(row, "ITEMCODE");
    if (!code.empty()) codes.insert(std::move(code));
  }
  std::map<std::string, std::string> descriptions;
  // IN () with nothing between the brackets is not valid SQL, so without codes no statement is
  // sent.
  if (codes.empty()) return descriptions;
  std::vector<std::string> literals;
  for (const std::string& code : codes) literals.push_back(sql_quote_or_null(code));
  auto found = ardenoacc_query_rows(
      connection, fmt::format("SELECT CAST(CODE AS VARCHAR(480)) AS CODE, CAST(DESCRIPTION AS VARCHAR(600)) AS "
                              "DESCRIPTION FROM ST_ITEM WHERE CODE IN ({})",
                              fmt::join(literals, ",")));
  if (!found) return descriptions;
  for (const Json& row : *found) descriptions[shared::json_text(row, "CODE")] = shared::json_text(row, "DESCRIPTION");
  return descriptions;
}

// "{TYPE}:{DOCKEY}" to the document's row, for every document type.
std::map<std::string, Json> serial_documents_read(Connection& connection, const JsonRows& rows) {
  std::map<std::string, Json> documents;
  for (const SerialDocumentTable& document : serial_document_tables) {
    std::set<std::int64_t> keys;
    for (const Json& row : rows) {
      // The type may be stored in lower case, so "cs" counts as CS here.
      if (!shared::eq_ignore_ascii_case(shared::json_text(row, "DOCTYPE"), document.type)) continue;
      // Only keys that read as integers are kept, which lets the list go into the SQL unquoted;
      // several movements of one document give one key.
      if (auto key = shared::parse_i64_text(shared::json_text(row, "DOCKEY"))) keys.insert(*key);
    }
    if (keys.empty()) continue;
    const std::string key_list = fmt::format("{}", fmt::join(keys, ","));
    auto found = ardenoacc_query_rows(
        connection,
        fmt::format("SELECT DOCKEY, CAST(DOCDATE AS VARCHAR(10)) AS DOCDATE, CAST(DOCNO AS VARCHAR(120)) AS DOCNO, "
                    "CAST(DOCREF1 AS VARCHAR(200)) AS REFERNO, CAST(COMPANYNAME AS VARCHAR(400)) AS COMPANYNAME, "
                    "CAST(AGENT AS VARCHAR(160)) AS AGENT, CAST(RECORDBY AS VARCHAR(160)) AS RECORDBY FROM {} WHERE "
                    "DOCKEY IN ({})",
                    document.table, key_list));
    if (!found) {
      // Older layouts lack some of the columns; date and number are enough.
      found = ardenoacc_query_rows(connection,
                                   fmt::format("SELECT DOCKEY, CAST(DOCDATE AS VARCHAR(10)) AS DOCDATE, CAST(DOCNO AS "
                                               "VARCHAR(120)) AS DOCNO FROM {} WHERE DOCKEY IN ({})",
                                               document.table, key_list));
    }
    // When the short read fails too, only this document type is left out and the loop goes on with
    // the next.
    if (!found) continue;
    for (Json& row : *found) {
      // The key uses the table's spelling of the type, for example "CS:1040", not the one stored
      // with the movement.
      std::string key = fmt::format("{}:{}", document.type, shared::json_text(row, "DOCKEY"));
      documents[std::move(key)] = std::move(row);
    }
  }
  return documents;
}

// Takes the rows by value because it changes them and moves them into the answer, in the order of
// the search. A movement with type "cs" and key 1043 looks up "CS:1043".
Json serial_usage_merge(JsonRows rows, const std::map<std::string, std::string>& descriptions,
                        const std::map<std::string, Json>& documents) {
  Json merged = Json::array();
  for (Json& row : rows) {
    // Writing a named member into an array or a text would throw, so such a row is replaced by an
    // empty object.
    if (!row.is_object()) row = Json::object();
    const std::string key = fmt::format("{}:{}", shared::to_upper(shared::json_text(row, "DOCTYPE")),
                                        shared::json_text(row, "DOCKEY"));
    const auto description = descriptions.find(shared::json_text(row, "ITEMCODE"));
    row["DESCRIPTION"] = description == descriptions.end() ? std::string() : description->second;
    if (const auto document = documents.find(key); document != documents.end()) {
      for (const char* field : serial_document_fields) {
        // A column missing from the document row, as after the short read, is left out of the
        // answer; one that was read as null is copied as null.
        if (const auto value = document->second.find(field); value != document->second.end()) row[field] = *value;
      }
    }
    merged.push_back(std::move(row));
  }
  return merged;
}

}  // namespace

// Quantities are summed per serial number over the chosen locations. A number received at "----"
// (+1), received at STOR (+1) and sold from "----" (-1) sums to 1 without a location, but to 0 at
// "----", where HAVING drops it.
Result<Json> item_serial_list(const AccountingDbSettings& settings, const Json& body) {
  return ardenoacc_read_with_fallback(settings, [&](const AccountingDbSettings& attempt) -> Result<Json> {
    auto rows = serial_rows_read(
        attempt,
        fmt::format("SELECT CAST(SERIALNUMBER AS VARCHAR(480)) AS SN, CAST(SUM(QTY) AS DOUBLE PRECISION) AS "
                    "QTY FROM ST_TR_SN WHERE ITEMCODE={}{} GROUP BY ITEMCODE,SERIALNUMBER HAVING "
                    "SUM(QTY)>0 ORDER BY SERIALNUMBER",
                    sql_quote_or_null(shared::json_field_text(body, "itemcode")), serial_location_filter(body)));
    if (!rows) return std::unexpected(rows.error());
    Json answer = Json::object();
    answer["status"] = 0;
    answer["serialList"] = Json(std::move(*rows));
    return answer;
  });
}

// Takes the movement with the highest AUTOKEY and does not sum quantities, so a number that has
// been sold is still found. Both sides of the comparison are upper-cased, so "ab-12" finds
// "AB-12".
Result<Json> serial_number_find(const AccountingDbSettings& settings, const Json& body) {
  return ardenoacc_read_with_fallback(settings, [&](const AccountingDbSettings& attempt) -> Result<Json> {
    auto rows = serial_rows_read(
        attempt, fmt::format("SELECT FIRST 1 CAST(SERIALNUMBER AS VARCHAR(480)) AS SERIALNUMBER, CAST(ITEMCODE AS "
                             "VARCHAR(480)) AS ITEMCODE FROM ST_TR_SN WHERE UPPER(SERIALNUMBER)={}{} ORDER BY "
                             "AUTOKEY DESC",
                             sql_quote_or_null(shared::ascii_upper(shared::json_field_text(body, "serialnumber"))),
                             serial_location_filter(body)));
    if (!rows) return std::unexpected(rows.error());
    Json answer = Json::object();
    answer["status"] = 0;
    answer["found"] = !rows->empty();
    if (!rows->empty()) {
      answer["serial_number"] = shared::json_text(rows->front(), "SERIALNUMBER");
      answer["item_code"] = shared::json_text(rows->front(), "ITEMCODE");
    }
    return answer;
  });
}

Result<Json> serial_number_check(const AccountingDbSettings& settings, const Json& body) {
  auto serial = customers::text_filter_check(body, "serialNumber");
  if (!serial) return std::unexpected(serial.error());
  // The length test below counts the upper-cased text: "aß" is two characters as typed but becomes
  // "ASS", which is three and passes for a similar search.
  const std::string upper = shared::to_upper(*serial);
  if (upper.empty()) return fail("Enter a serial number.");
  const auto similar_member = body.is_object() ? body.find("similar") : body.end();
  // Only a JSON true switches to the substring search; "true" as text or the number 1 leaves the
  // exact comparison in place.
  const bool similar = body.is_object() && similar_member != body.end() && similar_member->is_boolean() &&
                       similar_member->get<bool>();
  if (similar && shared::utf8_count(upper) < 3) return fail("Similar query must contain at least 3 characters.");
  // The limit of 200 rows and the order come from this statement alone; serial_number_usage_find
  // adds neither.
  const std::string sql = fmt::format(
      "SELECT FIRST 200 CAST(sn.SERIALNUMBER AS VARCHAR(480)) AS SERIALNUMBER, CAST(sn.ITEMCODE AS VARCHAR(480)) AS "
      "ITEMCODE, CAST(sn.DOCTYPE AS VARCHAR(10)) AS DOCTYPE, sn.DOCKEY AS DOCKEY FROM ST_TR_SN sn WHERE "
      "UPPER(sn.SERIALNUMBER) {} {} ORDER BY sn.AUTOKEY DESC",
      similar ? "CONTAINING" : "=", sql_quote_or_null(upper));
  return serial_number_usage_find(settings, sql);
}

// The statement runs as given and must return ITEMCODE, DOCTYPE and DOCKEY under these names,
// because the later reads and the merge look them up.
Result<Json> serial_number_usage_find(const AccountingDbSettings& settings, const std::string& search_sql) {
  return ardenoacc_read_with_fallback(settings, [&](const AccountingDbSettings& attempt) -> Result<Json> {
    auto connection = ardenoacc_connect(attempt);
    if (!connection) return std::unexpected(connection.error());
    auto rows = ardenoacc_query_rows(*connection, search_sql);
    if (!rows) return std::unexpected(rows.error());
    // Both lookups read the rows, so they must finish before the merge below moves the rows away.
    const auto descriptions = item_descriptions_read(*connection, *rows);
    const auto documents = serial_documents_read(*connection, *rows);
    Json answer = Json::object();
    answer["status"] = 0;
    answer["rows"] = serial_usage_merge(std::move(*rows), descriptions, documents);
    return answer;
  });
}

}  // namespace vontrel::accounting::stock_documents
