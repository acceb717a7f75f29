/*
 * Reads configuration tables out of a previous version's database and turns them into JSON
 * replies. The settings have two possible source tables and may gain a logo row or a price tag
 * list; numbering and payment types share one plain path of open, read and reply; users get a
 * query of their own. The column and order lists at the top say what is asked of a table. A
 * connection is local to the function that opens it, so no state outlives a call, and the first
 * failure is handed back in place of a reply.
 */
#include "import_export/v5_settings_import.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "import_export/v5_database.hpp"

namespace vontrel::import_export {
namespace {

using accounting::Connection;
using accounting::JsonRows;
using std::string_view_literals::operator""sv;

constexpr std::array settings_columns = {"CODE"sv, "DATA"sv, "VALUE"sv, "CATEGORY"sv, "DESCRIPTION"sv};
// Also orders ST_PRICETAG, so a change here reorders the member price tags as well as the
// settings.
constexpr std::array settings_order = {"CODE"sv};
constexpr std::array price_tag_columns = {"CODE"sv,      "POINTMODE"sv,   "VOUCHERRATE"sv,
                                          "CLAIMRATE"sv, "SCANVOUCHER"sv, "WITHEXPIRE"sv};
constexpr std::array numbering_columns = {"TYPENO"sv, "NEXTNO"sv, "TYPE"sv, "NYEAR"sv, "NMONTH"sv};
// TYPE leads, so the numbers of one type stay together and run by year, then month; TYPENO decides
// between rows equal in the first three.
constexpr std::array numbering_order = {"TYPE"sv, "NYEAR"sv, "NMONTH"sv, "TYPENO"sv};
constexpr std::array payment_type_columns = {"CODE"sv,
                                             "SEQ"sv,
                                             "NAME"sv,
                                             "TYPE"sv,
                                             "ARDENOACCOUNT"sv,
                                             "KICKDRAWER"sv,
                                             "ISDEFAULT"sv,
                                             "PRINTRECEIPT"sv,
                                             "FULLTENDER"sv,
                                             "CLICKAGAIN"sv,
                                             "ROUNDING"sv,
                                             "ROUNDINGUP"sv,
                                             "PROMPTREFERENCE"sv,
                                             "MUSTFILLREFNO"sv,
                                             "MUSTFILLDEBTOR"sv,
                                             "MERCHANTID"sv,
                                             "MERCHANTKEY"sv,
                                             "FKEY"sv,
                                             "PAYMENTID"sv,
                                             "JOURNAL"sv,
                                             "IP"sv,
                                             "LINKCCC"sv};
// CODE breaks ties: two payment types with SEQ 3 come out by CODE rather than in whatever order
// the database finds them.
constexpr std::array payment_type_order = {"SEQ"sv, "CODE"sv};
constexpr std::array user_columns = {"LOGINID"sv,
                                     "NAME"sv,
                                     "PASSWORD"sv,
                                     "JOBTITLE"sv,
                                     "HANDPHONE"sv,
                                     "REMARK"sv,
                                     "CASHIER"sv,
                                     "PROMOTER"sv,
                                     "SETSYSTEM"sv,
                                     "BELOWCOST"sv,
                                     "BELOWMINPRICE"sv,
                                     "DELETESCANITEM"sv,
                                     "DIRECTDRAWER"sv,
                                     "VOIDCASHSALES"sv,
                                     "REFUNDITEM"sv,
                                     "CHANGEPRICE"sv,
                                     "DEBTORLIST"sv,
                                     "SETCATEGORY"sv,
                                     "SETPRODUCT"sv,
                                     "SETCOST"sv,
                                     "SETPRICE"sv,
                                     "VIEWCOST"sv,
                                     "ALLLOCATION"sv,
                                     "STOCKCARD"sv,
                                     "STOCKADJUST"sv,
                                     "SEARCHITEM"sv,
                                     "CREATEITEM"sv,
                                     "SAVENEGATIVEQOH"sv,
                                     "POSTARDENO"sv,
                                     "CLOSECOUNTER"sv,
                                     "VIEWCOUNTERSUMMARY"sv,
                                     "SALESHISTORY"sv,
                                     "SALESHISTORYCS"sv,
                                     "SALESHISTORYIV"sv,
                                     "VIEWBILL"sv,
                                     "SUBMITEINV"sv,
                                     "CHANGECUSTOMERPRICETAG"sv,
                                     "CHANGEPAYMENTCLOSED"sv,
                                     "CASHOUT"sv,
                                     "CREDITLIMIT"sv,
                                     "SETPERCENTDISCOUNT"sv,
                                     "MAXDISCOUNT"sv,
                                     "COMMRATE"sv,
                                     "STOCKBALANCE"sv};
// Fails the build when a column is added or dropped without the count being changed too. It checks
// length alone, so a misspelled name still compiles.
static_assert(payment_type_columns.size() == 22 && user_columns.size() == 44);

// For tables that need no fallback and no extra rows. The rows are moved into the reply, and a
// failed read ends the import with the reader's own error.
Result<Json> v5_required_table_import(std::string_view path, const V5Login& login, const V5Table& table) {
  auto connection = v5_database_open(path, login);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows = v5_table_read(*connection, table);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return v5_rows_reply(path, std::move(*rows));
}

// The stored company logo as a data URL; empty when there is none. A
// missing table or LOGO column is no failure.
Result<std::string> v5_company_logo(Connection& connection) {
  // The table and then the column are looked up first, because a SELECT naming something absent
  // fails in the database, and that would turn a missing logo into a failed import. Errors of the
  // lookups themselves are still passed on.
  auto exists = accounting::ardenoacc_table_names(connection, "COMPANY_PROFILE");
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::string();
  auto columns = accounting::ardenoacc_column_names(connection, "COMPANY_PROFILE");
  if (!columns) return std::unexpected(std::move(columns.error()));
  if (!columns->contains("LOGO")) return std::string();
  // Zero-length values are filtered out along with NULL, so a returned row has something in LOGO.
  // FIRST 1 without an ORDER BY leaves the choice to the database when several rows hold a logo.
  auto row = connection.query_one(
      "SELECT FIRST 1 LOGO FROM COMPANY_PROFILE WHERE LOGO IS NOT NULL AND OCTET_LENGTH(LOGO) > 0");
  if (!row) return fail(fmt::format("Failed to import company logo: {}", row.error().message));
  if (!row->has_value() || (*row)->empty()) return std::string();
  return accounting::column_value_text((**row)[0].value, false);
}

}  // namespace

Result<Json> v5_settings_read(std::string_view path, const V5Login& login, bool member_price_tags) {
  auto connection = v5_database_open(path, login);
  if (!connection) return std::unexpected(std::move(connection.error()));
  std::string_view source = "SETTING_PREFERENCE";
  auto rows = v5_table_read_optional(*connection, {source, settings_columns, settings_order});
  if (!rows) return std::unexpected(std::move(rows.error()));
  // An empty result leads to the fallback table; a failed read does not, it has already returned.
  // With both empty the reply is still OK, with count 0 and sourceTable naming
  // POS_SETTING_PREFERENCE.
  if (rows->empty()) {
    source = "POS_SETTING_PREFERENCE";
    rows = v5_table_read_optional(*connection, {source, settings_columns, settings_order});
    if (!rows) return std::unexpected(std::move(rows.error()));
  }
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["dbPath"] = v5_trimmed_path(path);
  reply["sourceTable"] = std::string(source);
  // Taken before the next line moves the rows away, after which their size could no longer be
  // relied on. Price tags are not part of this count.
  reply["count"] = static_cast<std::uint64_t>(rows->size());
  reply["rows"] = v5_rows_json(std::move(*rows));
  // When the tags were not asked for, the key is left out rather than set to an empty list.
  if (member_price_tags) {
    auto tags = v5_table_read_optional(*connection, {"ST_PRICETAG", price_tag_columns, settings_order});
    if (!tags) return std::unexpected(std::move(tags.error()));
    reply["memberPriceTags"] = v5_rows_json(std::move(*tags));
  }
  return reply;
}

// The settings come first and their connection ends with v5_settings_read, so the logo needs a
// second one. A failure while reading the logo discards the settings already read.
Result<Json> import_settings_v5(std::string_view path, const V5Login& login) {
  auto reply = v5_settings_read(path, login, false);
  if (!reply) return reply;
  auto connection = v5_database_open(path, login);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto logo = v5_company_logo(*connection);
  if (!logo) return std::unexpected(std::move(logo.error()));
  if (!logo->empty()) {
    // A reference, so the push below changes the reply itself. The count must then be written
    // again: 40 settings and a logo give 41. The added row has CODE and DATA alone and stands
    // last, outside the CODE order.
    Json& rows = (*reply)["rows"];
    Json row = Json::object();
    row["CODE"] = "g_companyLogo";
    row["DATA"] = std::move(*logo);
    rows.push_back(std::move(row));
    (*reply)["count"] = static_cast<std::uint64_t>(rows.size());
  }
  return reply;
}

Result<Json> import_einvoice_settings_v5(std::string_view path, const V5Login& login) {
  return v5_settings_read(path, login, false);
}

Result<Json> import_member_settings_v5(std::string_view path, const V5Login& login) {
  return v5_settings_read(path, login, true);
}

Result<Json> import_numbering_v5(std::string_view path, const V5Login& login) {
  return v5_required_table_import(path, login, {"NUMBERING", numbering_columns, numbering_order});
}

Result<Json> import_payment_types_v5(std::string_view path, const V5Login& login) {
  return v5_required_table_import(path, login, {"PAYMENTTYPEPOS", payment_type_columns, payment_type_order});
}

// Builds its own SELECT instead of calling v5_table_read, so that the rows go through
// row_to_object_keep_case. The column list is made against the columns PERSONAL has in this
// database.
Result<Json> import_users_v5(std::string_view path, const V5Login& login) {
  auto connection = v5_database_open(path, login);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto present = v5_table_column_names(*connection, "PERSONAL");
  if (!present) return std::unexpected(std::move(present.error()));
  // LOGINID is demanded because the ORDER BY below names it, whatever the column list holds.
  if (!present->contains("LOGINID")) return fail("PERSONAL has no LOGINID column");
  auto rows = connection->query(
      fmt::format("SELECT {} FROM PERSONAL ORDER BY LOGINID", v5_column_list(user_columns, *present)));
  if (!rows) return std::unexpected(std::move(rows.error()));
  JsonRows users;
  users.reserve(rows->size());
  for (const accounting::Row& row : *rows) users.push_back(accounting::row_to_object_keep_case(row));
  return v5_rows_reply(path, std::move(users));
}

}  // namespace vontrel::import_export
