#include "devices/label_scale_checks.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/json_text.hpp"
#include "records/plu_batch.hpp"
#include "shared/number_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::devices {

namespace {

constexpr const char* invalid_rls1000_record = "Invalid or duplicate RLS1000 PLU record.";
constexpr const char* invalid_jh_record = "Invalid JH Scale PLU record.";

// A character a PLU name may not hold: the C0 and C1 controls and DEL.
bool is_control(char32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F); }

bool has_control(std::string_view text) {
  for (char32_t scalar : shared::utf8_decode(text))
    if (is_control(scalar)) return true;
  return false;
}

// A JSON number written as a non-negative whole number within `limit`.
std::optional<std::uint64_t> whole_number(const Json& value, std::uint64_t limit) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto number = value.get<std::uint64_t>();
  if (number > limit) return std::nullopt;
  return number;
}

bool whole_in(const Json& record, const char* name, std::uint64_t low, std::uint64_t high) {
  auto it = record.find(name);
  if (it == record.end()) return false;
  auto number = whole_number(*it, high);
  return number && *number >= low;
}

// The record's checks once HotKey is out; its LFCode on success.
std::optional<std::uint64_t> rls1000_record_ok(const Json& record) {
  if (record.size() != 18) return std::nullopt;
  auto lf = record.find("LFCode");
  if (lf == record.end()) return std::nullopt;
  auto lf_code = whole_number(*lf, 999999);
  if (!lf_code || *lf_code < 1) return std::nullopt;
  auto name = record.find("PluName");
  if (name == record.end() || !name->is_string()) return std::nullopt;
  const auto& name_text = name->get_ref<const std::string&>();
  if (shared::trim(name_text).empty() || shared::utf8_count(name_text) > 36 || has_control(name_text))
    return std::nullopt;
  auto code = record.find("Code");
  if (code == record.end() || !code->is_string() || code->get_ref<const std::string&>() != std::to_string(*lf_code))
    return std::nullopt;
  if (!whole_in(record, "UnitPrice", 0, 9999999) || !whole_in(record, "WeightUnit", 0, 12) ||
      !whole_in(record, "Deptment", 0, 99) || !whole_in(record, "ShlefTime", 0, 9999))
    return std::nullopt;
  auto bar = record.find("BarCode");
  if (bar == record.end()) return std::nullopt;
  auto bar_code = whole_number(*bar, 7);
  if (!bar_code || (*bar_code != 2 && *bar_code != 3 && *bar_code != 7)) return std::nullopt;
  for (const char* zero : {"Tare", "PackageType", "PackageWeight", "Tolerance", "Message1", "Message2", "LabelId",
                           "Rebate", "Account", "QtyUnit"})
    if (!whole_in(record, zero, 0, 0)) return std::nullopt;
  return lf_code;
}

// Takes HotKey out: the record's last member moves into its place, the
// others keep their order.
Json without_hotkey(const Json& record, const Json** hotkey) {
  *hotkey = nullptr;
  std::size_t hotkey_at = record.size();
  std::size_t index = 0;
  for (auto it = record.begin(); it != record.end(); ++it, ++index)
    if (it.key() == "HotKey") {
      hotkey_at = index;
      *hotkey = &it.value();
    }
  if (hotkey_at == record.size()) return record;
  Json out = Json::object();
  auto last = std::prev(record.end());
  index = 0;
  for (auto it = record.begin(); it != record.end(); ++it, ++index) {
    if (index == hotkey_at) {
      if (index != record.size() - 1) out[last.key()] = last.value();
    } else if (it != last) {
      out[it.key()] = it.value();
    }
  }
  return out;
}

// An integer with an optional sign that fits in 32 bits.
std::optional<std::int64_t> signed_32(std::string_view text) {
  auto value = shared::parse_i64_text(text);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return value;
}

// An integer with an optional "+" up to `high`.
std::optional<std::uint32_t> plus_number(std::string_view text, std::uint32_t high) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > high) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool jh_line_ok(std::string_view line, std::unordered_set<std::int64_t>& numbers) {
  std::array<std::string_view, 10> fields;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    if (count == fields.size()) return false;
    fields[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (count != fields.size() || fields[0] != "PLU") return false;
  auto number = signed_32(fields[1]);
  auto item = signed_32(fields[2]);
  if (!number || *number < 1 || !item || *item < 1) return false;
  if (fields[3].empty() || fields[3].size() > 20 || fields[3].find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  if (fields[4].size() > 255 || has_control(fields[4])) return false;
  auto price = shared::parse_f64_text(fields[5]);
  if (!price || !std::isfinite(*price) || *price < 0) return false;
  auto unit = plus_number(fields[6], 8);
  if (!unit || *unit < 1) return false;
  if (fields[7] != "0" && fields[7] != "1") return false;
  if (!plus_number(fields[8], 999)) return false;
  if (fields[9] != "0,0") return false;
  return numbers.insert(*number).second;
}

}  // namespace

bool label_scale_address_ok(std::string_view address) {
  if (address.empty() || address.size() > 15) return false;
  std::array<unsigned, 4> octets{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = address.find('.', start);
    const std::string_view part = address.substr(start,
                                                 dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4 || part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return false;
    octets[count++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return count == 4 && octets[0] >= 1 && octets[0] <= 223;
}

Result<Rls1000Upload> rls1000_prepare(std::string_view content) {
  if (content.empty() || content.size() > label_scale_content_limit) return fail("Invalid RLS1000 PLU data.");
  auto parsed = records::read_json_text(content);
  if (!parsed || !parsed->is_array()) return fail("Invalid RLS1000 PLU JSON.");
  if (parsed->empty()) return fail("No scale items to send.");
  const Json& first = parsed->front();
  const bool uses_hotkeys = first.is_object() && first.contains("HotKey");
  Rls1000Upload upload;
  if (uses_hotkeys) upload.hotkeys.emplace().fill(0);
  std::unordered_set<std::uint64_t> lf_codes;
  std::vector<Json> records;
  records.reserve(parsed->size());
  for (const Json& record : *parsed) {
    if (!record.is_object()) return fail(invalid_rls1000_record);
    const Json* hotkey = nullptr;
    Json kept = without_hotkey(record, &hotkey);
    if ((hotkey != nullptr) != uses_hotkeys) return fail(invalid_rls1000_record);
    auto lf_code = rls1000_record_ok(kept);
    if (!lf_code || !lf_codes.insert(*lf_code).second) return fail(invalid_rls1000_record);
    if (hotkey) {
      auto key = whole_number(*hotkey, rls1000_hotkey_slots);
      if (!key) return fail(invalid_rls1000_record);
      if (*key > 0) {
        auto& slot = (*upload.hotkeys)[*key - 1];
        if (slot != 0) return fail(invalid_rls1000_record);
        slot = static_cast<std::int32_t>(*lf_code);
      }
    }
    records.push_back(std::move(kept));
  }
  upload.batches = records::plu_batch_texts(records, rls1000_batch_size);
  return upload;
}

Result<void> jh_scale_check(std::string_view content) {
  if (content.empty() || content.size() > label_scale_content_limit || content.find('\0') != std::string_view::npos)
    return fail("Invalid JH Scale PLU file.");
  std::unordered_set<std::int64_t> numbers;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    std::string_view line = content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!jh_line_ok(line, numbers)) return fail(invalid_jh_record);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace vontrel::devices
