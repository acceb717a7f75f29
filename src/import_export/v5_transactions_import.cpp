/*
 * Reads sales documents and scale item settings from a previous version's database into JSON. Held
 * bills and cash sales follow the same course: open the file, run a list of key-column checks,
 * then a list of reads, with the rows of a table placed under its own key of one "tables" object.
 * The scale items import reads a single table and answers a flat row list instead. The checks have
 * to precede the reads, so that an unsuitable database is refused with a message naming the table
 * and column. A further table needs a column list, an order and an entry in the reads, plus a
 * check if it must be present.
 */
#include "import_export/v5_transactions_import.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "import_export/v5_database.hpp"

namespace vontrel::import_export {
namespace {

using accounting::Connection;
using std::string_view_literals::operator""sv;

constexpr std::array tables_columns = {"CODE"sv,       "PRICETAG"sv,     "DEBTORCODE"sv, "COMPANY"sv,   "ADDRESS1"sv,
                                       "ADDRESS2"sv,   "ADDRESS3"sv,     "ADDRESS4"sv,   "ATTENTION"sv, "PHONE1"sv,
                                       "MOBILE"sv,     "SALESBY"sv,      "TIN"sv,        "IDTYPE"sv,    "IDNO"sv,
                                       "POSTCODE"sv,   "CITY"sv,         "STATE"sv,      "COUNTRY"sv,   "EMAIL"sv,
                                       "SALESTAXNO"sv, "SERVICETAXNO"sv, "DATETIME"sv};
constexpr std::array table_order_columns = {"TABLENO"sv,
                                            "TRANNO"sv,
                                            "SEQ"sv,
                                            "PRODUCT"sv,
                                            "DESCRIPTIO"sv,
                                            "DESC2"sv,
                                            "QUANTITY"sv,
                                            "UOM"sv,
                                            "UOMRATE"sv,
                                            "PRICE"sv,
                                            "AMOUNT"sv,
                                            "DISC"sv,
                                            "TAX"sv,
                                            "TAXRATE"sv,
                                            "TAXINCLUSI"sv,
                                            "BATCHNO"sv,
                                            "REMARK"sv,
                                            "BARCODE"sv,
                                            "SERIALNO"sv,
                                            "WITHSNO"sv,
                                            "VOID"sv,
                                            "TARIFF"sv,
                                            "IRBM_CLASSIFICATION"sv,
                                            "ISSCALEITEM"sv,
                                            "AUTODISC"sv,
                                            "DATETIME"sv};
constexpr std::array table_ordersn_columns = {"TABLENO"sv, "TRANNO"sv, "SEQ"sv, "SERIALNO"sv};
constexpr std::array inout_hd_columns = {
    "DOCKEY"sv,      "NUMBER"sv,          "TYPE"sv,        "DOCDATE"sv,   "DATETIME"sv,   "AMOUNT"sv,
    "COMPANY"sv,     "ADDRESS1"sv,        "ADDRESS2"sv,    "ADDRESS3"sv,  "ADDRESS4"sv,   "PHONE1"sv,
    "MOBILE"sv,      "ATTENTION"sv,       "VOID"sv,        "CLOSED"sv,    "CLOSENO"sv,    "RECORDBY"sv,
    "SALESBY"sv,     "PAYBY"sv,           "PAYBYNAME"sv,   "PAYBY2"sv,    "PAYBYNAME2"sv, "PAYBY3"sv,
    "PAYBYNAME3"sv,  "AMOUNT1"sv,         "AMOUNT2"sv,     "AMOUNT3"sv,   "TENDER"sv,     "PRICETAG"sv,
    "POINTCOUNT"sv,  "POINTBAL"sv,        "MEMBERID"sv,    "TAXAMT"sv,    "DISCAMT"sv,    "DISC"sv,
    "NOTE"sv,        "REFERNO"sv,         "REFERNO1"sv,    "REFERNO2"sv,  "REFERNO3"sv,   "TABLENO"sv,
    "ORDERNO"sv,     "TRANSACTIONID"sv,   "TRANSID"sv,     "EWALLET"sv,   "TIN"sv,        "IDTYPE"sv,
    "IDNO"sv,        "POSTCODE"sv,        "CITY"sv,        "STATE"sv,     "COUNTRY"sv,    "IRBM_UUID"sv,
    "IRBM_LONGID"sv, "IRBM_INTERNALID"sv, "IRBM_STATUS"sv, "USCPOSTED"sv, "USCPOSTEDON"sv};
constexpr std::array inout_dt_columns = {"DTLKEY"sv,
                                         "DOCKEY"sv,
                                         "SEQ"sv,
                                         "PRODUCT"sv,
                                         "DESCRIPTIO"sv,
                                         "DESC2"sv,
                                         "QUANTITY"sv,
                                         "UOM"sv,
                                         "UOMRATE"sv,
                                         "PRICE"sv,
                                         "AMOUNT"sv,
                                         "DISC"sv,
                                         "DISCVALUE"sv,
                                         "TAX"sv,
                                         "TAXAMT"sv,
                                         "TAXRATE"sv,
                                         "TAXINCLUSI"sv,
                                         "COST"sv,
                                         "VOID"sv,
                                         "REMARK"sv,
                                         "LOCATION"sv,
                                         "BATCHNO"sv,
                                         "SERIALNO"sv,
                                         "ITEMNO"sv,
                                         "ISSUBITEM"sv,
                                         "PRODUCTOF"sv,
                                         "BARCODE"sv,
                                         "TARIFF"sv,
                                         "IRBM_CLASSIFICATION"sv};
constexpr std::array inout_dtsn_columns = {"AUTOKEY"sv, "DTLKEY"sv, "DOCKEY"sv, "SEQ"sv, "SERIALNO"sv};
constexpr std::array cb_hd_columns = {"ID"sv,        "DOCDATE"sv,     "DATETIME"sv,   "USERID"sv,    "OPENBAL"sv,
                                      "CLDATE"sv,    "CLDATETIME"sv,  "CLOSED"sv,     "CASHAMT"sv,   "OTHERAMT"sv,
                                      "CASHINOUT"sv, "BALANCE"sv,     "VOIDAMT"sv,    "TAXAMT"sv,    "DISCAMT"sv,
                                      "SRAMT"sv,     "COUNTEDCASH"sv, "NUMBER"sv,     "USCPOSTED"sv, "USCPOSTEDON"sv,
                                      "COUNTBILL"sv, "COUNTVOID"sv,   "COUNTBILLCN"sv};
constexpr std::array cb_dt_columns = {"AUTOKEY"sv, "ID"sv,         "DATETIME"sv, "TRANTYPE"sv, "TRANNO"sv,
                                      "PAYBY"sv,   "DESCRIPTIO"sv, "DEBIT"sv,    "CREDIT"sv};
// Doubles as the list of required columns: a name added here is demanded by import_scale_items_v5
// at once, while the other imports keep separate lists for reading and for checking.
constexpr std::array product_info_columns = {"PRODUCT"sv, "WITHPRICEBARCODE"sv, "PRICERVQTY"sv};
// Pins the longer lists by length, so that an accidental deletion stops the build; whoever extends
// one has to raise its number here.
static_assert(tables_columns.size() == 23 && table_order_columns.size() == 26);
static_assert(inout_hd_columns.size() == 59 && inout_dt_columns.size() == 29 && cb_hd_columns.size() == 23);

constexpr std::array tables_order = {"CODE"sv};
// Serves TABLE_ORDER and TABLE_ORDERSN alike, so held lines and their serial number rows arrive in
// the same sequence and can be matched in one pass over both lists.
constexpr std::array held_line_order = {"TABLENO"sv, "TRANNO"sv, "SEQ"sv};
constexpr std::array inout_hd_order = {"DOCKEY"sv};
// Lines follow the DOCKEY order of the headers, then SEQ, with DTLKEY settling a shared SEQ. As
// (DOCKEY, SEQ, DTLKEY), the rows (8,1,40), (7,2,35), (7,2,30) come out as (7,2,30), (7,2,35),
// (8,1,40).
constexpr std::array inout_dt_order = {"DOCKEY"sv, "SEQ"sv, "DTLKEY"sv};
// Starts from DTLKEY, not DOCKEY: serial numbers are grouped by detail line and need not follow
// the document order of INOUT_DT.
constexpr std::array inout_dtsn_order = {"DTLKEY"sv, "SEQ"sv};
constexpr std::array cb_hd_order = {"ID"sv};
constexpr std::array cb_dt_order = {"ID"sv, "AUTOKEY"sv};
constexpr std::array product_info_order = {"PRODUCT"sv};

// Both members are views that own nothing, so the names must live as long as the check runs. The
// string literals and namespace-level arrays used here do.
struct V5RequiredColumns {
  std::string_view table;
  std::span<const std::string_view> columns;
};

constexpr std::array tables_required = {"CODE"sv};
// More than the keys: product, quantity, price and amount are demanded too, so a database without
// them is refused before a held bill is read. SEQ and the descriptive columns are read but not
// checked.
constexpr std::array table_order_required = {"TABLENO"sv, "TRANNO"sv, "PRODUCT"sv, "QUANTITY"sv, "PRICE"sv, "AMOUNT"sv};
constexpr std::array inout_hd_required = {"DOCKEY"sv, "NUMBER"sv};
constexpr std::array inout_dt_required = {"DTLKEY"sv, "DOCKEY"sv};
constexpr std::array inout_dtsn_required = {"DTLKEY"sv, "SERIALNO"sv};
constexpr std::array cb_hd_required = {"ID"sv};
constexpr std::array cb_dt_required = {"AUTOKEY"sv, "ID"sv};

// Every table there with its key columns; the first gap named.
Result<void> v5_required_columns_check(Connection& connection, std::span<const V5RequiredColumns> checks) {
  // Tables are taken in the given order and columns in list order, and the first gap ends the
  // check. An INOUT_HD without NUMBER answers "INOUT_HD is missing required field NUMBER", even if
  // CB_DT has gaps as well.
  for (const V5RequiredColumns& check : checks) {
    auto present = v5_table_column_names(connection, check.table);
    if (!present) return std::unexpected(std::move(present.error()));
    for (std::string_view column : check.columns) {
      if (!present->contains(std::string(column)))
        return fail(fmt::format("{} is missing required field {}", check.table, column));
    }
  }
  return {};
}

// One step of an import: the key its rows get in the reply, what is read, and whether
// v5_table_read or v5_table_read_optional reads it.
struct V5NamedRead {
  const char* key;
  V5Table table;
  bool required;
};

// The reads in order, each list under its key of "tables".
Result<Json> v5_tables_reply(Connection& connection, std::span<const V5NamedRead> reads) {
  // Collected apart from the reply, which is built once the last read has succeeded. A failure
  // halfway drops the lists already gathered, so the caller gets the complete set or an error.
  Json tables = Json::object();
  for (const V5NamedRead& read : reads) {
    auto rows = read.required ? v5_table_read(connection, read.table) : v5_table_read_optional(connection, read.table);
    if (!rows) return std::unexpected(std::move(rows.error()));
    tables[read.key] = v5_rows_json(std::move(*rows));
  }
  // Unlike the reply of v5_settings_read, this one carries no dbPath and no count; a receiver
  // takes the number of rows from the lists.
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["tables"] = std::move(tables);
  return reply;
}

}  // namespace

Result<Json> import_on_hold_v5(std::string_view path, const V5Login& login) {
  auto connection = v5_database_open(path, login);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // TABLE_ORDERSN is not listed, in line with its read below, which is marked as not required.
  // Adding it here would refuse databases that lack the table.
  const V5RequiredColumns checks[] = {{"TABLES", tables_required}, {"TABLE_ORDER", table_order_required}};
  if (auto checked = v5_required_columns_check(*connection, checks); !checked)
    return std::unexpected(std::move(checked.error()));
  const V5NamedRead reads[] = {
      {"tables", {"TABLES", tables_columns, tables_order}, true},
      {"table_order", {"TABLE_ORDER", table_order_columns, held_line_order}, true},
      {"table_ordersn", {"TABLE_ORDERSN", table_ordersn_columns, held_line_order}, false},
  };
  return v5_tables_reply(*connection, reads);
}

Result<Json> import_cash_sales_v5(std::string_view path, const V5Login& login) {
  auto connection = v5_database_open(path, login);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // Here the serial number table is checked and required as well, in contrast to the held bills.
  // Five checks face five reads, so a required table added to one list belongs in the other too.
  const V5RequiredColumns checks[] = {
      {"INOUT_HD", inout_hd_required}, {"INOUT_DT", inout_dt_required}, {"INOUT_DTSN", inout_dtsn_required},
      {"CB_HD", cb_hd_required},       {"CB_DT", cb_dt_required},
  };
  if (auto checked = v5_required_columns_check(*connection, checks); !checked)
    return std::unexpected(std::move(checked.error()));
  // INOUT_HD and INOUT_DT share DOCKEY, INOUT_DT and INOUT_DTSN share DTLKEY, CB_HD and CB_DT
  // share ID. These columns are among the checked ones, so a receiver can join the separate lists
  // again.
  const V5NamedRead reads[] = {
      {"inout_hd", {"INOUT_HD", inout_hd_columns, inout_hd_order}, true},
      {"inout_dt", {"INOUT_DT", inout_dt_columns, inout_dt_order}, true},
      {"inout_dtsn", {"INOUT_DTSN", inout_dtsn_columns, inout_dtsn_order}, true},
      {"cb_hd", {"CB_HD", cb_hd_columns, cb_hd_order}, true},
      {"cb_dt", {"CB_DT", cb_dt_columns, cb_dt_order}, true},
  };
  return v5_tables_reply(*connection, reads);
}

Result<Json> import_scale_items_v5(std::string_view path, const V5Login& login) {
  // Trimmed once and used for both the opening and the reply, so the path reported is the one that
  // was opened.
  const std::string trimmed = v5_trimmed_path(path);
  auto connection = v5_database_open(trimmed, login);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto present = v5_table_column_names(*connection, "PRODUCT_INFO");
  if (!present) return std::unexpected(std::move(present.error()));
  // Gathers the gaps instead of stopping at the first, so one message names them together. A table
  // with PRODUCT alone answers "PRODUCT_INFO is missing required field(s): WITHPRICEBARCODE,
  // PRICERVQTY". The views point into product_info_columns, which outlives this vector.
  std::vector<std::string_view> missing;
  for (std::string_view column : product_info_columns) {
    if (!present->contains(std::string(column))) missing.push_back(column);
  }
  if (!missing.empty())
    return fail(fmt::format("PRODUCT_INFO is missing required field(s): {}", fmt::join(missing, ", ")));
  auto rows = v5_table_read(*connection, {"PRODUCT_INFO", product_info_columns, product_info_order});
  if (!rows) return std::unexpected(std::move(rows.error()));
  return v5_rows_reply(trimmed, std::move(*rows));
}

}  // namespace vontrel::import_export
