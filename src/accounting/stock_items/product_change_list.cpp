#include "accounting/stock_items/product_change_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/keyed_rows.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "accounting/stock_items/product_record.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::accounting::stock_items {

namespace {

constexpr std::string_view scale_advice =
    "Please add these DIY fields in Ardeno Accounting > Stock > Maintain Stock Item:\n"
    "- IS_SCALE_ITEM: Checkbox / Boolean\n"
    "- PRICE_REVERT_QTY: Checkbox / Boolean\n"
    "- EXPIRETYPE: Text / Varchar(20)\n"
    "- EXPIRETYPEVALUE: Integer\n"
    "Database columns expected by Vontrel are UDF_IS_SCALE_ITEM, UDF_PRICE_REVERT_QTY, UDF_EXPIRETYPE, and "
    "UDF_EXPIRETYPEVALUE.";

constexpr std::string_view item_columns =
    "DOCKEY, CAST(CODE AS VARCHAR(480)) AS CODE, CAST(DESCRIPTION AS VARCHAR(1600)) AS DESCRIPTION, "
    "CAST(DESCRIPTION2 AS VARCHAR(1600)) AS DESCRIPTION2, CAST(STOCKGROUP AS VARCHAR(480)) AS STOCKGROUP, "
    "CAST(COSTINGMETHOD AS VARCHAR(80)) AS COSTINGMETHOD, CAST(REMARK1 AS VARCHAR(480)) AS REMARK1, "
    "CAST(REMARK2 AS VARCHAR(480)) AS REMARK2, CAST(SLTAX AS VARCHAR(40)) AS SLTAX, "
    "CAST(PHTAX AS VARCHAR(40)) AS PHTAX, CAST(TARIFF AS VARCHAR(480)) AS TARIFF, "
    "CAST(DEFUOM_ST AS VARCHAR(160)) AS DEFUOM_ST, CAST(DEFUOM_SL AS VARCHAR(160)) AS DEFUOM_SL, "
    "CAST(DEFUOM_PH AS VARCHAR(160)) AS DEFUOM_PH, BALSQTY, CAST(ITEMTYPE AS VARCHAR(40)) AS ITEMTYPE, "
    "CAST(SHELF AS VARCHAR(80)) AS SHELF, LASTMODIFIED, STOCKCONTROL, ISACTIVE, SERIALNUMBER";

constexpr std::string_view sync_unit_query =
    "SELECT CAST(CODE AS VARCHAR(480)) AS CODE, CAST(UOM AS VARCHAR(160)) AS UOM, RATE, REFCOST, REFPRICE, MINCOST, "
    "MAXCOST, MINPRICE, MAXPRICE, ISBASE FROM ST_ITEM_UOM";
constexpr std::string_view sync_barcode_query =
    "SELECT CAST(CODE AS VARCHAR(480)) AS CODE, CAST(BARCODE AS VARCHAR(800)) AS BARCODE, CAST(UOM AS VARCHAR(160)) "
    "AS UOM FROM ST_ITEM_BARCODE";
constexpr std::string_view sync_price_query =
    "SELECT DTLKEY, CAST(CODE AS VARCHAR(480)) AS CODE, CAST(TAGTYPE AS VARCHAR(16)) AS TAGTYPE, CAST(COMPANY AS "
    "VARCHAR(160)) AS COMPANY, SEQ, CAST(PRICETAG AS VARCHAR(160)) AS PRICETAG, CAST(UOM AS VARCHAR(160)) AS UOM, QTY, "
    "STOCKVALUE, CAST(DISCOUNT AS VARCHAR(320)) AS DISCOUNT, DATEFROM, DATETO FROM ST_ITEM_PRICE";

constexpr std::string_view sync_tag_query =
    "SELECT CAST(CODE AS VARCHAR(160)) AS CODE, CAST(DESCRIPTION AS VARCHAR(1280)) AS DESCRIPTION, LASTMODIFIED FROM "
    "ST_PRICETAG";

constexpr std::array<std::string_view, 6> sync_flag_keys = {"isbase",       "isactive",          "stockcontrol",
                                                            "serialnumber", "udf_is_scale_item", "udf_price_revert_qty"};

// A database that lacks the table or one of the columns has nothing of it
// to list; any other failure is a failure of the list.
bool missing_table_or_column(const Error& error) {
  return error.message.starts_with("sql error -204:") || error.message.starts_with("sql error -206:");
}

Result<KeyedRows> rows_or_absent(Connection& connection, std::string_view sql) {
  auto rows = ardenoacc_query_keyed(connection, sql);
  if (!rows && missing_table_or_column(rows.error())) return KeyedRows{};
  return rows;
}

// The value of one cell: nullptr when the statement has no such column.
using RowValues = std::vector<Json>;
const Json* cell(const RowValues* row, std::optional<std::size_t> column) {
  if (row == nullptr || !column) return nullptr;
  return &(*row)[*column];
}
const Json* present(const RowValues* row, std::optional<std::size_t> column) {
  const Json* value = cell(row, column);
  return value == nullptr || value->is_null() ? nullptr : value;
}

void append_integer(std::string& out, std::int64_t value) { fmt::format_to(std::back_inserter(out), "{}", value); }

// "" or the part of a select list for an optional column.
Result<std::string> optional_select_part(Connection& connection, std::string_view column) {
  auto exists = ardenoacc_column_exists(connection, "ST_ITEM", column);
  if (!exists) return std::unexpected(exists.error());
  return *exists ? fmt::format(", {}", column) : std::string();
}

struct ItemSelectParts {
  std::string point;     // ", UDF_POINT" or ""
  std::string template_;  // ", UDF_TEMPLATETYPE" or ""
};

// UDF_POINT is added when missing (a failed ADD leaves it out); the
// template type column is only read when present.
Result<ItemSelectParts> item_select_parts(Connection& connection) {
  auto point = ardenoacc_column_exists(connection, "ST_ITEM", "UDF_POINT");
  if (!point) return std::unexpected(point.error());
  if (!*point) (void)connection.execute("ALTER TABLE ST_ITEM ADD UDF_POINT INTEGER DEFAULT 0");
  auto point_part = optional_select_part(connection, "UDF_POINT");
  if (!point_part) return std::unexpected(point_part.error());
  auto template_part = optional_select_part(connection, "UDF_TEMPLATETYPE");
  if (!template_part) return std::unexpected(template_part.error());
  return ItemSelectParts{std::move(*point_part), std::move(*template_part)};
}

// The item rows by mode: the scale columns (scale mode) or the
// classification first, the plain select when that gives no rows.
Result<KeyedRows> item_rows(Connection& connection, const AccountingDbSettings& settings,
                            const ProductListRequest& request, const ItemSelectParts& parts, const std::string& bound,
                            UdfFieldsOnce& udf_fields) {
  const std::string columns =
      request.use_more_description ? fmt::format("{}, DESCRIPTION3", item_columns) : std::string(item_columns);
  if (request.scale_mode >= 2) {
    auto in_order = udf_fields.ensure(settings);
    if (!in_order) {
      return fail(fmt::format("Scale barcode sync cannot check/create Ardeno Accounting Stock Item DIY fields: {}\n{}",
                              in_order.error().message, scale_advice));
    }
    if (!*in_order) {
      return fail(fmt::format("Scale barcode sync cannot check/create Ardeno Accounting Stock Item DIY fields.\n{}",
                              scale_advice));
    }
    auto scale_rows = ardenoacc_query_keyed(
        connection,
        fmt::format("SELECT {}, CAST(IRBM_CLASSIFICATION AS VARCHAR(80)) AS IRBM_CLASSIFICATION, "
                    "UDF_IS_SCALE_ITEM, UDF_PRICE_REVERT_QTY, CAST(UDF_EXPIRETYPE AS VARCHAR(40)) AS "
                    "UDF_EXPIRETYPE, UDF_EXPIRETYPEVALUE{}{} FROM ST_ITEM{}",
                    columns, parts.point, parts.template_, bound),
        KeyedValues::item_note);
    if (!scale_rows) {
      return fail(fmt::format(
          "Scale barcode sync failed because Ardeno Accounting Stock Item DIY fields are missing or inaccessible: {}\n{}",
          scale_rows.error().message, scale_advice));
    }
    if (!scale_rows->rows.empty()) return scale_rows;
  } else {
    auto full_rows = ardenoacc_query_keyed(
        connection,
        fmt::format("SELECT {}, CAST(IRBM_CLASSIFICATION AS VARCHAR(80)) AS IRBM_CLASSIFICATION{}{} FROM ST_ITEM{}",
                    columns, parts.point, parts.template_, bound),
        KeyedValues::item_note);
    if (full_rows && !full_rows->rows.empty()) return full_rows;
  }
  return ardenoacc_query_keyed(
      connection, fmt::format("SELECT {}{}{} FROM ST_ITEM{}", columns, parts.point, parts.template_, bound),
      KeyedValues::item_note);
}

// The changed items by code (trimmed); a later row of a code replaces the
// earlier one, and a blank code is never a changed item.
class ChangedItems {
 public:
  ChangedItems(const KeyedRows& items, bool bounded) : items_(&items), bounded_(bounded) {
    const auto code = items.column("CODE");
    rows_.reserve(items.rows.size());
    for (std::size_t i = 0; i < items.rows.size(); ++i) {
      std::string text = record_text_value(cell(&items.rows[i], code));
      if (!text.empty()) rows_.insert_or_assign(std::move(text), i);
    }
  }
  // The item row of a code; nullptr when it is not a changed item.
  const RowValues* find(const std::string& code) const {
    const auto found = rows_.find(code);
    return found == rows_.end() || items_ == nullptr ? nullptr : &items_->rows[found->second];
  }
  // Every row passes an unbounded list; a bounded one only a changed item's.
  bool passes(const std::string& code) const { return !bounded_ || rows_.contains(code); }
  bool bounded() const { return bounded_; }
  // The newest LASTMODIFIED of the changed items, none without any.
  std::optional<std::int64_t> newest() const {
    std::optional<std::int64_t> newest;
    const auto column = items_->column("LASTMODIFIED");
    for (const auto& [code, index] : rows_) {
      const std::int64_t value = lastmodified_integer(cell(&items_->rows[index], column));
      newest = newest ? std::max(*newest, value) : value;
    }
    return newest;
  }
  // The item rows are done with once the records are written; the codes stay.
  void forget_rows() { items_ = nullptr; }

 private:
  const KeyedRows* items_;
  bool bounded_;
  std::unordered_map<std::string, std::size_t> rows_;
};

// The record layout's columns found once in each statement.
class RecordWriter {
 public:
  RecordWriter(const KeyedRows& units, const KeyedRows& items)
      : unit_code_(units.column("CODE")), unit_uom_(units.column("UOM")), item_code_(items.column("CODE")) {
    for (const RecordField& field : product_record_fields()) {
      const KeyedRows& side = field.side == RecordSide::unit ? units : items;
      std::vector<std::optional<std::size_t>> found;
      for (std::string_view column : field.columns) {
        if (column.empty()) break;
        found.push_back(side.column(column));
      }
      columns_.push_back(std::move(found));
      keys_.push_back(shared::json_quote(field.key) + ":");
    }
  }

  // The product and unit texts of a unit row (the item's code when the
  // unit's is blank).
  std::string product(const RowValues& unit, const RowValues* item) const {
    std::string text = record_text_value(cell(&unit, unit_code_));
    if (text.empty() && item != nullptr) text = record_text_value(cell(item, item_code_));
    return text;
  }
  std::string uom(const RowValues& unit) const { return record_text_value(cell(&unit, unit_uom_)); }

  // One record, as product_record_from_row makes it, written to `out`.
  void write(std::string& out, const RowValues& unit, const RowValues* item, std::string_view product,
             std::string_view uom) const {
    const auto fields = product_record_fields();
    out += '{';
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const RecordField& field = fields[f];
      const RowValues* row = field.side == RecordSide::unit ? &unit : item;
      if (f > 0) out += ',';
      out += keys_[f];
      switch (field.source) {
        case RecordSource::product:
          shared::append_json_quoted(out, product);
          break;
        case RecordSource::uom:
          shared::append_json_quoted(out, uom);
          break;
        case RecordSource::value: {
          const Json* found = nullptr;
          for (const auto& column : columns_[f]) {
            if ((found = present(row, column)) != nullptr) break;
          }
          if (found != nullptr) {
            shared::append_compact_json(out, *found);
          } else {
            out += field.zero_when_absent ? "0" : "null";
          }
          break;
        }
        case RecordSource::flag: {
          const Json* value = present(row, columns_[f].front());
          out += value != nullptr && record_flag_value(*value) ? "true" : "false";
          break;
        }
        case RecordSource::lastmodified:
          append_integer(out, lastmodified_integer(present(row, columns_[f].front())));
          break;
      }
    }
    out += '}';
  }

 private:
  std::optional<std::size_t> unit_code_;
  std::optional<std::size_t> unit_uom_;
  std::optional<std::size_t> item_code_;
  std::vector<std::vector<std::optional<std::size_t>>> columns_;
  std::vector<std::string> keys_;
};

// "rows":[...] with one record per distinct product and unit, in unit row
// order; the number of records.
std::size_t append_records(std::string& out, const KeyedRows& units, const KeyedRows& items,
                           const ChangedItems& changed) {
  const RecordWriter writer(units, items);
  const auto code_column = units.column("CODE");
  std::unordered_set<std::string> seen;
  seen.reserve(units.rows.size());
  std::size_t count = 0;
  out += "\"rows\":[";
  for (const RowValues& unit : units.rows) {
    const std::string code = record_text_value(cell(&unit, code_column));
    const RowValues* item = changed.find(code);
    if (changed.bounded() && item == nullptr) continue;
    const std::string product = writer.product(unit, item);
    const std::string uom = writer.uom(unit);
    if (product.empty() || uom.empty()) continue;
    if (!seen.insert(fmt::format("{}::{}", product, uom)).second) continue;
    if (count++ > 0) out += ',';
    writer.write(out, unit, item, product, uom);
  }
  out += ']';
  return count;
}

// ,"barcodes":[{code, barcode, uom}...]: a blank unit is "PCS".
void append_barcodes(std::string& out, const KeyedRows& rows, const ChangedItems& changed) {
  const auto code = rows.column("CODE");
  const auto barcode = rows.column("BARCODE");
  const auto uom_column = rows.column("UOM");
  out += ",\"barcodes\":[";
  bool first = true;
  for (const RowValues& row : rows.rows) {
    const std::string code_text = record_text_value(cell(&row, code));
    if (!changed.passes(code_text)) continue;
    std::string uom = record_text_value(cell(&row, uom_column));
    if (uom.empty()) uom = "PCS";
    out += first ? "{\"code\":" : ",{\"code\":";
    first = false;
    shared::append_json_quoted(out, code_text);
    out += ",\"barcode\":";
    shared::append_json_quoted(out, record_text_value(cell(&row, barcode)));
    out += ",\"uom\":";
    shared::append_json_quoted(out, uom);
    out += '}';
  }
  out += ']';
}

// ,"<name>":[...] with each passing row as an object of lower-case keys;
// the flag columns hold a boolean.
void append_lowercase_rows(std::string& out, std::string_view name, const KeyedRows& rows,
                           const ChangedItems& changed) {
  struct Member {
    std::string key;  // quoted, with its colon
    std::size_t column;
    bool flag;
  };
  // An object keeps the first place of a key and the last value under it.
  std::vector<Member> members;
  for (std::size_t i = 0; i < rows.keys.size(); ++i) {
    const std::string lower = shared::ascii_lower(rows.keys[i]);
    const std::string key = shared::json_quote(lower) + ":";
    const bool repeated =
        std::any_of(members.begin(), members.end(), [&](const Member& member) { return member.key == key; });
    if (repeated) continue;
    const bool flag = std::find(sync_flag_keys.begin(), sync_flag_keys.end(), lower) != sync_flag_keys.end();
    members.push_back({key, *rows.column(rows.keys[i]), flag});
  }
  const auto code = rows.column("CODE");
  out += fmt::format(",\"{}\":[", name);
  bool first = true;
  for (const RowValues& row : rows.rows) {
    if (!changed.passes(record_text_value(cell(&row, code)))) continue;
    out += first ? "{" : ",{";
    first = false;
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (m > 0) out += ',';
      out += members[m].key;
      const Json& value = row[members[m].column];
      if (members[m].flag) {
        out += !value.is_null() && record_flag_value(value) ? "true" : "false";
      } else {
        shared::append_compact_json(out, value);
      }
    }
    out += '}';
  }
  out += ']';
}

// ,"pricetags":[{code, description, lastmodified}...]; the newest
// LASTMODIFIED goes into `newest`.
void append_price_tags(std::string& out, const KeyedRows& rows, std::optional<std::int64_t>& newest) {
  const auto code = rows.column("CODE");
  const auto description = rows.column("DESCRIPTION");
  const auto modified_column = rows.column("LASTMODIFIED");
  out += ",\"pricetags\":[";
  bool first = true;
  for (const RowValues& row : rows.rows) {
    const std::int64_t modified = f64_to_i64_truncated(shared::json_number_or_zero(cell(&row, modified_column)));
    newest = newest ? std::max(*newest, modified) : modified;
    out += first ? "{\"code\":" : ",{\"code\":";
    first = false;
    shared::append_json_quoted(out, record_text_value(cell(&row, code)));
    out += ",\"description\":";
    shared::append_json_quoted(out, record_text_value(cell(&row, description)));
    out += ",\"lastmodified\":";
    append_integer(out, modified);
    out += '}';
  }
  out += ']';
}

}  // namespace

ProductListRequest product_list_request(const Json& body) {
  ProductListRequest request;
  const Json* scale = shared::find_member(body, "scaleMode");
  request.scale_mode = shared::json_int_get(scale).value_or(1);
  const Json* after = shared::find_member(body, "lastModifiedAfter");
  const std::int64_t bound = shared::json_int_get(after).value_or(0);
  request.last_modified_after = bound >= 1 ? bound : 0;
  const Json* more = shared::find_member(body, "useMoreDescription");
  request.use_more_description = more != nullptr && more->is_boolean() && more->get<bool>();
  return request;
}

Result<std::string> product_list_sync(const AccountingDbSettings& settings, const ProductListRequest& request,
                                      UdfFieldsOnce& udf_fields) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto parts = item_select_parts(*connection);
  if (!parts) return std::unexpected(parts.error());

  const bool bounded = request.last_modified_after >= 1;
  const std::string bound = bounded ? fmt::format(" WHERE LASTMODIFIED > {}", request.last_modified_after) : "";
  auto units = ardenoacc_query_keyed(*connection, sync_unit_query);
  if (!units) return std::unexpected(units.error());
  auto items = item_rows(*connection, settings, request, *parts, bound, udf_fields);
  if (!items) return std::unexpected(items.error());

  // The answer is written as the rows are read: each statement's rows are
  // let go once their part is written, so the list holds one copy of it.
  ChangedItems changed(*items, bounded);
  std::optional<std::int64_t> newest = changed.newest();
  // Room for a whole list at once (a unit's record and row take under a
  // kilobyte): growing by doubling would copy the largest part of the
  // answer and hold both copies. Pages never written are never resident.
  std::string out;
  out.reserve(bounded ? 4096 : units->rows.size() * 1536 + 4096);
  out += '{';
  const std::size_t count = append_records(out, *units, *items, changed);
  changed.forget_rows();
  KeyedRows().rows.swap(items->rows);
  fmt::format_to(std::back_inserter(out), ",\"count\":{}", count);

  auto barcode_rows = rows_or_absent(*connection, sync_barcode_query);
  if (!barcode_rows) return std::unexpected(barcode_rows.error());
  append_barcodes(out, *barcode_rows, changed);
  *barcode_rows = KeyedRows{};
  auto price_rows = rows_or_absent(*connection, sync_price_query);
  if (!price_rows) return std::unexpected(price_rows.error());
  append_lowercase_rows(out, "prices", *price_rows, changed);
  *price_rows = KeyedRows{};
  auto tag_rows = rows_or_absent(*connection, fmt::format("{}{}", sync_tag_query, bound));
  if (!tag_rows) return std::unexpected(tag_rows.error());
  connection->close();
  append_price_tags(out, *tag_rows, newest);
  append_lowercase_rows(out, "uoms", *units, changed);

  // One second back: a writer stamping LASTMODIFIED later in the newest
  // second must not fall under the next call's "LASTMODIFIED >" bound.
  std::int64_t epoch = newest.value_or(0);
  if (epoch > 0) --epoch;
  out += ",\"serverEpoch\":";
  append_integer(out, epoch);
  out += '}';
  return out;
}

std::vector<std::string> product_list_selects() {
  return {std::string(sync_unit_query),
          fmt::format("SELECT {}, CAST(IRBM_CLASSIFICATION AS VARCHAR(80)) AS IRBM_CLASSIFICATION, UDF_POINT, "
                      "UDF_TEMPLATETYPE FROM ST_ITEM",
                      item_columns),
          std::string(sync_barcode_query), std::string(sync_price_query), std::string(sync_tag_query)};
}

Result<std::string> product_list_sync_with_fallback(const AccountingDbSettings& settings, const ProductListRequest& request,
                                             UdfFieldsOnce& udf_fields) {
  return stock_documents::ardenoacc_read_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return product_list_sync(attempt, request, udf_fields); });
}

}  // namespace vontrel::accounting::stock_items
