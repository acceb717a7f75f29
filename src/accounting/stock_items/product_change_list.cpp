#include "accounting/stock_items/product_change_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <memory_resource>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/keyed_rows.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "accounting/stock_items/product_list_rows.hpp"
#include "accounting/stock_items/product_record.hpp"
#include "accounting/stock_items/product_unit_parts.hpp"
#include "platform/core/memory.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

namespace {

using namespace list_rows;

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

constexpr std::array<std::string_view, 6> sync_flag_keys = {
    "isbase", "isactive", "stockcontrol", "serialnumber", "udf_is_scale_item", "udf_price_revert_qty"};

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

// "" or the part of a select list for an optional column.
Result<std::string> optional_select_part(Connection& connection, std::string_view column) {
  auto exists = ardenoacc_column_exists(connection, "ST_ITEM", column);
  if (!exists) return std::unexpected(exists.error());
  return *exists ? fmt::format(", {}", column) : std::string();
}

struct ItemSelectParts {
  std::string point;      // ", UDF_POINT" or ""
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

// The columns a list mode reads beside the plain ones.
constexpr std::string_view classification_columns = ", CAST(IRBM_CLASSIFICATION AS VARCHAR(80)) AS IRBM_CLASSIFICATION";
constexpr std::string_view scale_columns =
    ", CAST(IRBM_CLASSIFICATION AS VARCHAR(80)) AS IRBM_CLASSIFICATION, UDF_IS_SCALE_ITEM, UDF_PRICE_REVERT_QTY, "
    "CAST(UDF_EXPIRETYPE AS VARCHAR(40)) AS UDF_EXPIRETYPE, UDF_EXPIRETYPEVALUE";

// The item SELECT: the plain columns (DESCRIPTION3 too when asked for), the
// mode's columns, the optional ones, then the bound.
std::string item_select(bool more_description, std::string_view mode_columns, const ItemSelectParts& parts,
                        std::string_view bound) {
  return fmt::format("SELECT {}{}{}{}{} FROM ST_ITEM{}", item_columns, more_description ? ", DESCRIPTION3" : "",
                     mode_columns, parts.point, parts.template_, bound);
}

// The item rows by mode: the scale columns (scale mode) or the
// classification first, the plain select when that gives no rows.
Result<KeyedRows> item_rows(Connection& connection, const AccountingDbSettings& settings,
                            const ProductListRequest& request, const ItemSelectParts& parts, const std::string& bound,
                            UdfFieldsOnce& udf_fields) {
  const bool more = request.use_more_description;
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
    auto scale_rows = ardenoacc_query_keyed(connection, item_select(more, scale_columns, parts, bound),
                                            KeyedValues::item_note);
    if (!scale_rows) {
      return fail(fmt::format(
          "Scale barcode sync failed because Ardeno Accounting Stock Item DIY fields are missing or inaccessible: {}\n{}",
          scale_rows.error().message, scale_advice));
    }
    if (!scale_rows->empty()) return scale_rows;
  } else {
    auto full_rows = ardenoacc_query_keyed(connection, item_select(more, classification_columns, parts, bound),
                                           KeyedValues::item_note);
    if (full_rows && !full_rows->empty()) return full_rows;
  }
  return ardenoacc_query_keyed(connection, item_select(more, "", parts, bound), KeyedValues::item_note);
}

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
    const auto fields = product_record_fields();
    run_end_.assign(fields.size(), 0);
    item_runs_.resize(fields.size());
    for (std::size_t f = fields.size(); f-- > 0;) {
      if (fields[f].side != RecordSide::item) continue;
      run_end_[f] = f + 1 < fields.size() && fields[f + 1].side == RecordSide::item ? run_end_[f + 1] : f + 1;
    }
  }

  // The product and unit texts of a unit row (the item's code when the
  // unit's is blank); views into the rows or the scratch texts.
  std::string_view product(RowRef unit, RowRef item) {
    std::string_view text = record_text(unit, unit_code_, product_scratch_);
    if (text.empty()) text = record_text(item, item_code_, product_scratch_);
    return text;
  }
  std::string_view uom(RowRef unit) { return record_text(unit, unit_uom_, uom_scratch_); }

  // Field `f` of a record, with the comma before it.
  void write_field(std::string& out, std::size_t f, RowRef unit, RowRef item, std::string_view product,
                   std::string_view uom) const {
    const RecordField& field = product_record_fields()[f];
    const RowRef row = field.side == RecordSide::unit ? unit : item;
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
        const KeyedCell* found = nullptr;
        for (const auto& column : columns_[f]) {
          if ((found = present(row, column)) != nullptr) break;
        }
        if (found != nullptr) {
          row.rows->append_json(out, *found);
        } else {
          out += field.zero_when_absent ? "0" : "null";
        }
        break;
      }
      case RecordSource::flag: {
        const KeyedCell* value = present(row, columns_[f].front());
        out += value != nullptr && record_flag(*row.rows, *value) ? "true" : "false";
        break;
      }
      case RecordSource::lastmodified: {
        const KeyedCell* value = present(row, columns_[f].front());
        append_integer(out, value == nullptr ? 0 : lastmodified(*row.rows, value));
        break;
      }
    }
  }

  // One record, as product_record_from_row makes it, written to `out`.
  // The fields of the item side that come one after another are the same
  // text for each unit of one item (`item_row`, none without an item row):
  // the units of an item mostly come one after another, so that text is
  // kept from the item's first unit and copied for the next.
  void write(std::string& out, RowRef unit, RowRef item, std::optional<std::size_t> item_row, std::string_view product,
             std::string_view uom) {
    const auto fields = product_record_fields();
    if (item_row != cached_item_) {
      for (std::string& run : item_runs_) run.clear();
      cached_item_ = item_row;
    }
    out += '{';
    for (std::size_t f = 0; f < fields.size();) {
      if (fields[f].side == RecordSide::item) {
        std::string& run = item_runs_[f];
        if (run.empty()) {
          const std::size_t start = out.size();
          for (std::size_t g = f; g < run_end_[f]; ++g) write_field(out, g, unit, item, product, uom);
          run.assign(out, start);
        } else {
          out += run;
        }
        f = run_end_[f];
      } else {
        write_field(out, f, unit, item, product, uom);
        ++f;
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
  // For an item-side field that begins a run of them: where the run ends,
  // and its text for `cached_item_`.
  std::vector<std::size_t> run_end_;
  std::vector<std::string> item_runs_;
  std::optional<std::optional<std::size_t>> cached_item_;
  std::string product_scratch_;
  std::string uom_scratch_;
};

// "rows":[...] with one record per distinct product and unit, in unit row
// order, written a part of the unit rows at a time as the parts come.
class RecordsWriter {
 public:
  RecordsWriter(const KeyedRows& items, const ChangedItems& changed, std::size_t expected_units)
      : items_(&items), changed_(&changed), seen_(&arena_) {
    seen_.reserve(expected_units);
  }

  void add(std::string& out, const KeyedRows& units) {
    if (!writer_) {
      writer_.emplace(units, *items_);
      code_column_ = units.column("CODE");
      out += "\"rows\":[";
    }
    for (std::size_t u = 0; u < units.size(); ++u) {
      const RowRef unit = row_at(units, u, unit_cells_);
      const RowRef item = changed_->find(record_text(unit, code_column_, code_scratch_), item_cells_, item_unpacked_);
      if (changed_->bounded() && item.rows == nullptr) continue;
      const std::string_view product = writer_->product(unit, item);
      const std::string_view uom = writer_->uom(unit);
      if (product.empty() || uom.empty()) continue;
      pair_.assign(product).append("::").append(uom);
      if (seen_.contains(std::string_view(pair_))) continue;
      seen_.emplace(pair_);
      if (count_++ > 0) out += ',';
      writer_->write(out, unit, item, item.rows == nullptr ? std::nullopt : item_unpacked_, product, uom);
    }
  }

  // Closes the list; the number of records.
  std::size_t finish(std::string& out) {
    if (!writer_) out += "\"rows\":[";
    out += ']';
    return count_;
  }

 private:
  const KeyedRows* items_;
  const ChangedItems* changed_;
  std::optional<RecordWriter> writer_;
  std::optional<std::size_t> code_column_;
  // The pairs seen live in one arena: no allocation of their own each.
  std::pmr::monotonic_buffer_resource arena_;
  std::pmr::unordered_set<std::pmr::string, TextHash, std::equal_to<>> seen_;
  std::string pair_;
  std::string code_scratch_;
  std::vector<KeyedCell> unit_cells_;
  std::vector<KeyedCell> item_cells_;
  std::optional<std::size_t> item_unpacked_;
  std::size_t count_ = 0;
};

// ,"barcodes":[{code, barcode, uom}...]: a blank unit is "PCS".
void append_barcodes(std::string& out, const KeyedRows& rows, const ChangedItems& changed) {
  const auto code = rows.column("CODE");
  const auto barcode = rows.column("BARCODE");
  const auto uom_column = rows.column("UOM");
  std::string scratch;
  std::vector<KeyedCell> cells;
  out += ",\"barcodes\":[";
  bool first = true;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const RowRef row = row_at(rows, r, cells);
    const std::string_view code_text = record_text(row, code, scratch);
    if (!changed.passes(code_text)) continue;
    out += first ? "{\"code\":" : ",{\"code\":";
    first = false;
    shared::append_json_quoted(out, code_text);
    out += ",\"barcode\":";
    shared::append_json_quoted(out, record_text(row, barcode, scratch));
    out += ",\"uom\":";
    const std::string_view uom = record_text(row, uom_column, scratch);
    shared::append_json_quoted(out, uom.empty() ? std::string_view("PCS") : uom);
    out += '}';
  }
  out += ']';
}

// ,"<name>":[...] with each passing row as an object of lower-case keys,
// written a statement's part at a time; the flag columns hold a boolean.
class LowercaseRows {
 public:
  explicit LowercaseRows(const ChangedItems& changed) : changed_(&changed) {}

  void open(std::string& out, std::string_view name) const {
    out += ",\"";
    out += name;
    out += "\":[";
  }
  void add(std::string& out, const KeyedRows& rows) {
    if (!members_) find_members(rows);
    std::vector<KeyedCell>& cells = cells_;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const RowRef unpacked = row_at(rows, r, cells);
      if (!changed_->passes(record_text(unpacked, code_, scratch_))) continue;
      out += first_ ? "{" : ",{";
      first_ = false;
      for (std::size_t m = 0; m < members_->size(); ++m) {
        const Member& member = (*members_)[m];
        if (m > 0) out += ',';
        out += member.key;
        const KeyedCell& value = unpacked.cells[member.column];
        if (member.flag) {
          out += !value.is_null() && record_flag(rows, value) ? "true" : "false";
        } else {
          rows.append_json(out, value);
        }
      }
      out += '}';
    }
  }
  void close(std::string& out) const { out += ']'; }

 private:
  struct Member {
    std::string key;  // quoted, with its colon
    std::size_t column;
    bool flag;
  };
  // An object keeps the first place of a key and the last value under it.
  void find_members(const KeyedRows& rows) {
    members_.emplace();
    for (const std::string& name : rows.keys) {
      const std::string lower = shared::ascii_lower(name);
      const std::string key = shared::json_quote(lower) + ":";
      const bool repeated = std::any_of(members_->begin(), members_->end(),
                                        [&](const Member& member) { return member.key == key; });
      if (repeated) continue;
      const bool flag = std::find(sync_flag_keys.begin(), sync_flag_keys.end(), lower) != sync_flag_keys.end();
      members_->push_back({key, *rows.column(name), flag});
    }
    code_ = rows.column("CODE");
  }

  const ChangedItems* changed_;
  std::optional<std::vector<Member>> members_;
  std::optional<std::size_t> code_;
  std::string scratch_;
  std::vector<KeyedCell> cells_;
  bool first_ = true;
};

// ,"<name>":[...] of a statement's parts.
void append_lowercase_rows(std::string& out, std::string_view name, std::span<const KeyedRows* const> parts,
                           const ChangedItems& changed) {
  LowercaseRows rows(changed);
  rows.open(out, name);
  for (const KeyedRows* part : parts) rows.add(out, *part);
  rows.close(out);
}

// ,"pricetags":[{code, description, lastmodified}...]; the newest
// LASTMODIFIED goes into `newest`.
void append_price_tags(std::string& out, const KeyedRows& rows, std::optional<std::int64_t>& newest) {
  const auto code = rows.column("CODE");
  const auto description = rows.column("DESCRIPTION");
  const auto modified_column = rows.column("LASTMODIFIED");
  std::string scratch;
  std::vector<KeyedCell> cells;
  out += ",\"pricetags\":[";
  bool first = true;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const RowRef row = row_at(rows, r, cells);
    const std::int64_t modified = f64_to_i64_truncated(number_or_zero(rows, cell(row, modified_column)));
    newest = newest ? std::max(*newest, modified) : modified;
    out += first ? "{\"code\":" : ",{\"code\":";
    first = false;
    shared::append_json_quoted(out, record_text(row, code, scratch));
    out += ",\"description\":";
    shared::append_json_quoted(out, record_text(row, description, scratch));
    out += ",\"lastmodified\":";
    append_integer(out, modified);
    out += '}';
  }
  out += ']';
}

// The rows read on the list's second connection: the item rows first
// (`items_read` says they are there), then the barcodes, price rules and
// price tags. A read that fails ends the reading; the reads after it stay
// empty, never looked at.
struct SideReads {
  Result<KeyedRows> items = KeyedRows{};
  std::promise<void> items_read;
  Result<KeyedRows> barcodes = KeyedRows{};
  Result<KeyedRows> prices = KeyedRows{};
  Result<KeyedRows> tags = KeyedRows{};
};

void side_rows_read(SideReads& side, const std::atomic<bool>& stop, const AccountingDbSettings& settings,
                    const ProductListRequest& request, const ItemSelectParts& parts, const std::string& bound,
                    UdfFieldsOnce& udf_fields) {
  bool told = false;
  try {
    auto connection = ardenoacc_connect(settings);
    if (!connection) {
      side.items = std::unexpected(connection.error());
    } else {
      side.items = item_rows(*connection, settings, request, parts, bound, udf_fields);
    }
    side.items_read.set_value();
    told = true;
    // The unit rows failed meanwhile, or the items did: nothing more is
    // looked at.
    if (!connection || !side.items || stop.load()) return;
    side.barcodes = rows_or_absent(*connection, sync_barcode_query);
    if (!side.barcodes || stop.load()) return;
    side.prices = rows_or_absent(*connection, sync_price_query);
    if (!side.prices || stop.load()) return;
    side.tags = rows_or_absent(*connection, fmt::format("{}{}", sync_tag_query, bound));
  } catch (const std::exception& thrown) {
    Result<KeyedRows>& failed = told ? side.barcodes : side.items;
    failed = fail(fmt::format("the product list's side reads failed: {}", thrown.what()));
    if (!told) side.items_read.set_value();
  }
}

// The side reads on a thread of their own, from construction until
// joined; dropped unjoined, it is told to stop and joined.
class SideReader {
 public:
  SideReader(const AccountingDbSettings& settings, const ProductListRequest& request, const ItemSelectParts& parts,
             const std::string& bound, UdfFieldsOnce& udf_fields)
      : items_read(reads.items_read.get_future()),
        // A plain flag and a joining guard rather than a stop token: a
        // token's inline waits make futex calls of their own, outside the
        // platform layer.
        thread_([&] { side_rows_read(reads, stop_, settings, request, parts, bound, udf_fields); }) {}
  SideReader(const SideReader&) = delete;
  SideReader& operator=(const SideReader&) = delete;
  ~SideReader() {
    stop_ = true;
    join();
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  SideReads reads;
  std::future<void> items_read;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Rows a unit part holds: enough that the writer seldom waits for the next,
// few enough that it starts early.
constexpr std::size_t unit_rows_per_part = 16384;
// The units an item is reckoned to have, for the answer's room only.
constexpr std::size_t expected_units_per_item = 4;
// The answer's room from which it asks for large pages.
constexpr std::size_t large_pages_room_bytes = std::size_t{64} << 20;

// The answer's head and its "rows", written from the unit parts as they
// come: on a thread of its own once the unit rows run past one part, so
// that the fetch and the writing share the time, the "uoms" written beside
// them; else on the list's thread once the one part is read, with no thread
// to start.
class RecordsRun {
 public:
  RecordsRun(SideReader& side, bool bounded) : side_(&side), bounded_(bounded) {}
  RecordsRun(const RecordsRun&) = delete;
  RecordsRun& operator=(const RecordsRun&) = delete;
  ~RecordsRun() {
    units_.finish(fail("the product list ended"));
    join();
  }

  // A part of the unit rows as the fetch hands it over; a full part is not
  // the last, so the writing starts beside the fetch.
  void add(KeyedRows&& part) {
    const bool full = part.size() >= unit_rows_per_part;
    units_.add(std::move(part));
    if (full && !writer_.joinable()) {
      beside_fetch_ = true;
      writer_ = std::thread([this] { write_caught(); });
    }
  }
  // The fetch ended with `outcome`: the records are written once it did
  // not fail, and the items were read.
  Result<void> finish(Result<void> outcome) {
    const bool failed = !outcome;
    units_.finish(std::move(outcome));
    if (writer_.joinable()) {
      join();
    } else if (!failed) {
      write();
    }
    if (thrown_) std::rethrow_exception(thrown_);
    return units_.outcome;
  }

  bool beside_fetch() const { return beside_fetch_; }

  std::string out;
  std::optional<ChangedItems> changed;
  std::optional<std::int64_t> newest;
  std::size_t count = 0;
  // The ,"uoms":[...] of the unit rows when they were written beside the
  // fetch; else the unit parts, for the answer to write them last.
  std::string uoms;
  std::vector<const KeyedRows*> unit_parts;

 private:
  void join() {
    if (writer_.joinable()) writer_.join();
  }
  void write_caught() {
    try {
      write();
    } catch (...) {
      thrown_ = std::current_exception();
    }
  }
  // Writes nothing when the items failed: the list fails with them.
  void write() {
    side_->items_read.wait();
    Result<KeyedRows>& items = side_->reads.items;
    if (!items) return;
    changed.emplace(*items, bounded_);
    newest = changed->newest();
    // Room for a whole list at once (a unit's record and row take under a
    // kilobyte; an item has a few units): growing by doubling would copy
    // the largest part of the answer and hold both copies. Pages never
    // written are never resident.
    const std::size_t expected_units = items->size() * expected_units_per_item;
    out.reserve(bounded_ ? 4096 : expected_units * 1536 + 4096);
    // A large answer's room takes large pages: a page fault each 2 MiB
    // written instead of each 4 KiB, where the faults took a sixth of a
    // large list's processor time. The last large page written is resident
    // whole, which a small answer would feel in its peak.
    if (out.capacity() >= large_pages_room_bytes) platform::large_pages_prefer(out.data(), out.capacity());
    out += '{';
    // The writer's pairs seen go once the records are written.
    RecordsWriter records(*items, *changed, bounded_ ? 0 : expected_units);
    std::optional<LowercaseRows> units;
    if (beside_fetch_) {
      uoms.reserve(bounded_ ? 4096 : expected_units * 512);
      if (uoms.capacity() >= large_pages_room_bytes) platform::large_pages_prefer(uoms.data(), uoms.capacity());
      units.emplace(*changed).open(uoms, "uoms");
    }
    for (std::size_t next = 0;; ++next) {
      KeyedRows* part = units_.wait_for(next);
      if (part == nullptr) break;
      records.add(out, *part);
      if (beside_fetch_) {
        units->add(uoms, *part);
        part->release_rows();
      } else {
        unit_parts.push_back(part);
      }
    }
    if (beside_fetch_) units->close(uoms);
    count = records.finish(out);
  }

  SideReader* side_;
  bool bounded_;
  // Written beside the fetch, the units' rows are written as each part
  // comes, into `uoms`, and let go.
  bool beside_fetch_ = false;
  UnitParts units_;
  std::thread writer_;
  std::exception_ptr thrown_;
};

// The unit rows read on `connection` into `records`, the connection closed
// after them. Failure: the read's.
Result<void> unit_rows_read(Connection& connection, RecordsRun& records) {
  Result<void> outcome;
  try {
    outcome = ardenoacc_query_keyed_parts(connection, sync_unit_query, unit_rows_per_part,
                                          [&](KeyedRows&& part) { records.add(std::move(part)); });
  } catch (const std::exception& thrown) {
    outcome = fail(fmt::format("the product list's unit reads failed: {}", thrown.what()));
  }
  connection.close();
  return records.finish(std::move(outcome));
}

// The rest of the answer once the records are written: the barcodes, price
// rules, price tags and units of the side reads and the unit parts, then
// the server's epoch. Failure: the first failed side read's.
Result<void> append_side_rows(std::string& out, SideReads& side, RecordsRun& records) {
  const ChangedItems& changed = *records.changed;
  std::optional<std::int64_t> newest = records.newest;
  if (!side.barcodes) return std::unexpected(side.barcodes.error());
  append_barcodes(out, *side.barcodes, changed);
  *side.barcodes = KeyedRows{};
  if (!side.prices) return std::unexpected(side.prices.error());
  const KeyedRows* price_rows = &*side.prices;
  append_lowercase_rows(out, "prices", std::span(&price_rows, 1), changed);
  *side.prices = KeyedRows{};
  if (!side.tags) return std::unexpected(side.tags.error());
  append_price_tags(out, *side.tags, newest);
  if (records.beside_fetch()) {
    out += records.uoms;
    std::string().swap(records.uoms);
  } else {
    append_lowercase_rows(out, "uoms", records.unit_parts, changed);
  }
  // One second back: a writer stamping LASTMODIFIED later in the newest
  // second must not fall under the next call's "LASTMODIFIED >" bound.
  std::int64_t epoch = newest.value_or(0);
  if (epoch > 0) --epoch;
  out += ",\"serverEpoch\":";
  append_integer(out, epoch);
  out += '}';
  return {};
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
  // The item, barcode, price rule and price tag rows are read on a second
  // connection while this one reads the unit rows, and while the records
  // are written: the database serves both at once.
  SideReader side(settings, request, *parts, bound, udf_fields);
  RecordsRun records(side, bounded);
  // A failed unit read is the list's first failure.
  if (auto units = unit_rows_read(*connection, records); !units) return std::unexpected(units.error());
  if (!side.reads.items) return std::unexpected(side.reads.items.error());

  // The answer is written as the rows are read: each statement's rows are
  // let go once their part is written, so the list holds one copy of it.
  std::string& out = records.out;
  records.changed->forget_rows();
  side.reads.items->release_rows();
  fmt::format_to(std::back_inserter(out), ",\"count\":{}", records.count);
  // The item rows and the records' working sets are freed: handed back at
  // once, their pages do not stay resident beside the rest of the answer.
  if (out.size() >= platform::free_memory_release_bytes) (void)platform::malloc_free_memory_release();

  side.join();
  auto rest = append_side_rows(out, side.reads, records);
  if (!rest) return std::unexpected(rest.error());
  return std::move(out);
}

std::vector<std::string> product_list_selects() {
  return {std::string(sync_unit_query),
          item_select(false, classification_columns, ItemSelectParts{", UDF_POINT", ", UDF_TEMPLATETYPE"}, ""),
          std::string(sync_barcode_query), std::string(sync_price_query), std::string(sync_tag_query)};
}

Result<std::string> product_list_sync_with_fallback(const AccountingDbSettings& settings,
                                                    const ProductListRequest& request, UdfFieldsOnce& udf_fields) {
  return stock_documents::ardenoacc_read_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return product_list_sync(attempt, request, udf_fields); });
}

}  // namespace vontrel::accounting::stock_items
