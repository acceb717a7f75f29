#include "accounting/access/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

#include "shared/base64.hpp"
#include "shared/ascii.hpp"
#include "shared/hex_digits.hpp"
#include "shared/json_writer.hpp"
#include "shared/number_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {
namespace {

bool is_dropped_control(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string drop_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_text_without_controls(out, text);
  return out;
}

// Row text as the integer reader sees it: control characters gone and
// double quotes made single, as the front end receives row texts.
std::string integer_reader_text(std::string_view text) {
  std::string out = drop_controls(text);
  for (char& c : out) {
    if (c == '"') c = '\'';
  }
  return out;
}

std::string timestamp_text(const Timestamp& t) {
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                                t.second);
  if (t.fraction != 0) {
    if (t.fraction % 10 == 0) {
      out += fmt::format(".{:03}", t.fraction / 10);
    } else {
      out += fmt::format(".{:06}", t.fraction * 100);
    }
  }
  return out;
}

std::string row_key(std::string_view name, bool upper) {
  const std::string_view trimmed = shared::trim(name);
  return upper ? shared::ascii_upper(trimmed) : std::string(trimmed);
}

void put(Json& object, const std::string& key, Json value) {
  // ordered_json's operator[] keeps the first place of an existing key.
  object[key] = std::move(value);
}

std::string strip_trailing_nuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The object keys of a run of rows, worked out again only when a row's
// column names differ from the previous row's: every row of one statement
// has the same names, so a query's keys are trimmed and upper-cased once.
class RowKeys {
 public:
  explicit RowKeys(bool upper) : upper_(upper) {}

  void follow(const Row& row) {
    if (same_names(row)) return;
    names_.clear();
    keys_.clear();
    names_.reserve(row.size());
    keys_.reserve(row.size());
    for (const Column& column : row) {
      names_.push_back(column.name);
      keys_.push_back(row_key(column.name, upper_));
    }
    std::vector<std::string_view> sorted(keys_.begin(), keys_.end());
    std::sort(sorted.begin(), sorted.end());
    unique_ = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  }
  const std::string& key(std::size_t i) const { return keys_[i]; }
  bool unique() const { return unique_; }

 private:
  bool same_names(const Row& row) const {
    if (row.size() != names_.size()) return false;
    for (std::size_t i = 0; i < row.size(); ++i)
      if (row[i].name != names_[i]) return false;
    return true;
  }

  bool upper_;
  bool unique_ = true;
  std::vector<std::string> names_;
  std::vector<std::string> keys_;
};

// One row as an object under keys already worked out for it. With unique
// keys the members are appended directly: there is no earlier equal key
// whose place a later column would take.
template <class RowRef, class Render>
Json keyed_row_object(RowRef&& row, const RowKeys& keys, Render& render) {
  Json object = Json::object();
  if (keys.unique()) {
    auto& members = static_cast<Json::object_t::Container&>(*object.get_ptr<Json::object_t*>());
    members.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) members.emplace_back(keys.key(i), render(keys.key(i), row[i].value));
    return object;
  }
  for (std::size_t i = 0; i < row.size(); ++i) put(object, keys.key(i), render(keys.key(i), row[i].value));
  return object;
}

template <class Render>
Json row_object(const Row& row, bool upper, Render render) {
  RowKeys keys(upper);
  keys.follow(row);
  return keyed_row_object(row, keys, render);
}

// Every row as an object; the rows' values are moved out when the rows are
// handed over.
template <class Rows, class Render>
JsonRows row_objects(Rows&& rows, bool upper, Render render) {
  RowKeys keys(upper);
  JsonRows out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    keys.follow(row);
    out.push_back(keyed_row_object(row, keys, render));
    // A handed-over row is done with: its memory goes back at once.
    if constexpr (!std::is_const_v<std::remove_reference_t<decltype(row)>>) Row().swap(row);
  }
  return out;
}

Json raw_text_or_standard(const ColumnValue& value) {
  if (const std::string* text = value.text()) return Json(*text);
  return column_value_json(value);
}

// The export's form of a value: text as stored, bytes read as UTF-8, the
// rest in the standard form. Text of a row that is handed over is moved.
template <class Value>
Json export_value(const std::string&, Value& value) {
  if (auto* text = std::get_if<std::string>(&value.value)) {
    if constexpr (std::is_const_v<Value>) {
      return Json(*text);
    } else {
      return Json(std::move(*text));
    }
  }
  if (const Binary* binary = value.binary()) return Json(shared::utf8_lossy(binary->bytes));
  return column_value_json(value);
}

}  // namespace

void append_text_without_controls(std::string& out, std::string_view text) {
  // Most texts hold no control character: no byte below U+0020, no DEL and
  // no lead byte of U+0080..U+009F.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || byte == 0xC2;
  });
  if (plain) {
    out.append(text);
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const shared::Utf8Step step = shared::utf8_step(text.substr(i));
    if (!(step.valid && is_dropped_control(step.scalar))) out.append(text.substr(i, step.length));
    i += step.length;
  }
}

Json column_value_json(const ColumnValue& value) {
  if (value.is_null()) return Json();
  if (const std::string* text = value.text()) return Json(drop_controls(*text));
  if (const std::int64_t* integer = value.integer()) return Json(*integer);
  if (const double* floating = value.floating()) {
    if (!std::isfinite(*floating)) return Json();
    return Json(*floating);
  }
  if (const Timestamp* stamp = value.timestamp()) return Json(timestamp_text(*stamp));
  if (const Binary* binary = value.binary()) return Json(shared::base64_encode(binary->bytes));
  if (const bool* flag = value.boolean()) return Json(*flag);
  return Json();
}

namespace {

// The picture's media type by its first bytes; anything unknown is sent as
// JPEG, the form the accounting product saves.
std::string_view picture_media_type(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.starts_with("BM")) return "image/bmp";
  return "image/jpeg";
}

// The leading bytes of Base64 text, enough to tell the media type.
std::string base64_leading_bytes(std::string_view text) {
  const std::size_t usable = std::min<std::size_t>(text.size(), 16) / 4 * 4;
  return shared::base64_decode(text.substr(0, usable)).value_or(std::string());
}

}  // namespace

std::string column_value_text(const ColumnValue& value, bool short_is_absent) {
  std::string text;
  if (const std::string* stored = value.text()) {
    text = std::string(shared::trim(drop_controls(*stored)));
    if (shared::utf8_count(text) > 10 && text.starts_with("data:image/")) return text;
  } else if (const Binary* binary = value.binary()) {
    text = shared::base64_encode(binary->bytes);
  }
  const std::string_view trimmed = shared::trim(text);
  if (trimmed.empty()) return {};
  if (short_is_absent && shared::utf8_count(trimmed) < 11) return {};
  const Binary* binary = value.binary();
  const std::string_view media = picture_media_type(binary ? std::string_view(binary->bytes)
                                                           : std::string_view(base64_leading_bytes(trimmed)));
  return fmt::format("data:{};base64,{}", media, trimmed);
}

std::string item_description3_text(const ColumnValue& value) {
  auto from_bytes = [](std::string_view bytes) { return strip_trailing_nuls(shared::utf8_lossy(bytes)); };
  std::string text;
  if (const std::string* stored = value.text()) {
    text = strip_trailing_nuls(*stored);
  } else if (const Binary* binary = value.binary()) {
    text = from_bytes(binary->bytes);
  } else if (!value.is_null()) {
    text = shared::to_compact_json(column_value_json(value));
  }
  if (shared::utf8_count(text) > 10) {
    // Only the note writers' hexadecimal RTF is decoded: a note that merely
    // looks like hex digits (a 12-digit number) is the user's own text.
    if (auto bytes = shared::hex_bytes(text); bytes && bytes->starts_with("{\\rtf")) text = from_bytes(*bytes);
  }
  return std::string(shared::trim(text));
}

std::int64_t f64_to_i64_truncated(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> row_column_i64(const Row& row, std::string_view name) {
  for (const Column& column : row) {
    if (!shared::eq_ignore_ascii_case(shared::trim(column.name), name)) continue;
    if (const std::int64_t* integer = column.value.integer()) return *integer;
    if (const double* floating = column.value.floating()) return f64_to_i64_truncated(*floating);
    if (const std::string* text = column.value.text()) {
      return shared::parse_i64_text(shared::trim(integer_reader_text(*text)));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {

Json standard_value(const std::string&, const ColumnValue& value) { return column_value_json(value); }

Json description3_or_standard(const std::string& key, const ColumnValue& value) {
  if (key == "DESCRIPTION3") return Json(item_description3_text(value));
  return column_value_json(value);
}

}  // namespace

Json row_to_object(const Row& row) { return row_object(row, true, standard_value); }

Json row_to_object_description3(const Row& row) { return row_object(row, true, description3_or_standard); }

Json row_to_object_for_export(const Row& row) {
  return row_object(row, true, [](const std::string& key, const ColumnValue& v) { return export_value(key, v); });
}

JsonRows rows_to_objects(const std::vector<Row>& rows) { return row_objects(rows, true, standard_value); }

JsonRows rows_to_objects_for_export(std::vector<Row> rows) {
  return row_objects(std::move(rows), true, [](const std::string& key, auto& v) { return export_value(key, v); });
}

Json row_to_object_keep_case(const Row& row) {
  return row_object(row, false, [](const std::string&, const ColumnValue& v) { return raw_text_or_standard(v); });
}

Json row_to_object_v5(const Row& row) {
  return row_object(row, true, [](const std::string& key, const ColumnValue& v) {
    if (key == "MONTHS" || key == "WEEKDAYS" || key == "MONTHDAYS" || key == "PRICETAGS") {
      return raw_text_or_standard(v);
    }
    return column_value_json(v);
  });
}

JsonRows nonblank_row_objects(const std::vector<Row>& rows) {
  JsonRows out;
  for (const Row& row : rows) {
    Json object = row_to_object_v5(row);
    bool has_value = false;
    for (const auto& [key, value] : object.items()) {
      if (value.is_null()) continue;
      if (value.is_string() && shared::trim(value.get_ref<const std::string&>()).empty()) continue;
      has_value = true;
      break;
    }
    if (has_value) out.push_back(std::move(object));
  }
  return out;
}

namespace {

template <class Render>
Result<JsonRows> query_objects(Connection& connection, std::string_view sql, Render render) {
  auto rows = connection.query(sql);
  if (!rows) return std::unexpected(Error(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind));
  return row_objects(*rows, true, render);
}

}  // namespace

Result<JsonRows> ardenoacc_query_rows(Connection& connection, std::string_view sql) {
  return query_objects(connection, sql, standard_value);
}

Result<JsonRows> ardenoacc_query_rows_collect(Connection& connection, std::string_view sql) {
  return query_objects(connection, sql, description3_or_standard);
}

JsonRows ardenoacc_query_rows_or_empty(Connection& connection, std::string_view sql) {
  auto rows = ardenoacc_query_rows(connection, sql);
  if (!rows) return {};
  return std::move(*rows);
}

Result<Json> ardenoacc_select_json(const AccountingDbSettings& settings, std::string_view sql) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto rows = connection->query(sql);
  if (!rows) return std::unexpected(rows.error());
  return Json(rows_to_objects(*rows));
}

Result<void> ardenoacc_query_handle(Connection& connection, std::string_view sql, std::uint64_t& count) {
  auto changed = connection.execute(sql);
  if (!changed) return std::unexpected(changed.error());
  count += *changed;
  return {};
}

}  // namespace vontrel::accounting
