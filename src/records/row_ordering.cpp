/*
 * Orders JSON rows by creation text, code or document number. Each comparison first reduces a row
 * to a key, with a missing or unsuitable value becoming empty text or a null pointer, and then
 * compares the keys. The sorts pass the comparisons to std::stable_sort as "less than" tests, so
 * equivalent rows keep their input order. Keys are worked out again at each comparison and nothing
 * is kept between calls.
 */
#include "records/row_ordering.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared/json_fields.hpp"
#include "shared/json_value_text.hpp"

namespace vontrel::records {
namespace {

// The field as text: a string unchanged, true/false as words, a number as
// its JSON text; missing, null, arrays and objects as empty text.
std::string exact_field_text(const Json& row, const char* key) {
  if (!row.is_object()) return {};
  auto it = row.find(key);
  if (it == row.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
  if (it->is_number()) return shared::json_number_text(*it);
  return {};
}

// A text sorts before any longer text that starts with it, so empty text is the least of all.
std::weak_ordering bytes_compare(std::string_view a, std::string_view b) {
  // std::string_view compares char_traits<char>, which is unsigned byte order.
  int c = a.compare(b);
  if (c < 0) return std::weak_ordering::less;
  if (c > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Points into the row itself, so the row must outlive the pointer. Null keeps {"code":5} apart
// from {"code":""}.
const std::string* code_of(const Json& row) {
  if (!row.is_object()) return nullptr;
  auto it = row.find("code");
  if (it == row.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// "CS-010" gives prefix "CS-", number 10 and digits 3; the prefix is a view of text, not a copy.
struct DocNoKey {
  std::string text;
  std::string_view prefix;
  // Empty when there are no trailing digits and also when they exceed 64 bits; digits tells the
  // two apart.
  std::optional<std::uint64_t> number;
  std::size_t digits = 0;
};

DocNoKey docno_key(const Json& row) {
  DocNoKey key;
  key.text = shared::json_text_field(row, "docno");
  std::string_view text = key.text;
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] >= '0' && text[end - 1] <= '9') --end;
  key.prefix = text.substr(0, end);
  std::string_view run = text.substr(end);
  key.digits = run.size();
  if (!run.empty()) {
    std::uint64_t value = 0;
    bool fits = true;
    for (char c : run) {
      unsigned digit = static_cast<unsigned>(c - '0');
      // Tests for overflow before multiplying: after 1844674407370955161 a digit 5 still fits, a 6
      // does not.
      if (value > (UINT64_MAX - digit) / 10) {
        fits = false;
        break;
      }
      value = value * 10 + digit;
    }
    if (fits) key.number = value;
  }
  return key;
}

}  // namespace

std::weak_ordering compare_rows_by_created_at(const Json& a, const Json& b) {
  // Reversed: the greater text comes first.
  return bytes_compare(exact_field_text(b, "CREATED_AT"), exact_field_text(a, "CREATED_AT"));
}

std::weak_ordering compare_rows_by_code(const Json& a, const Json& b) {
  const std::string* ca = code_of(a);
  const std::string* cb = code_of(b);
  if (!ca || !cb) {
    // Two rows without a text code must tie, or the ordering would contradict itself when the
    // arguments are swapped.
    if (!ca && !cb) return std::weak_ordering::equivalent;
    return !ca ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return bytes_compare(*ca, *cb);
}

std::weak_ordering docno_compare(const Json& a, const Json& b) {
  DocNoKey ka = docno_key(a);
  DocNoKey kb = docno_key(b);
  if (auto c = bytes_compare(ka.prefix, kb.prefix); c != 0) return c;
  // With equal prefixes the side without a number goes first: "CS-" before "CS-9".
  if (ka.number.has_value() != kb.number.has_value()) {
    return !ka.number ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  if (ka.number && *ka.number != *kb.number) {
    return *ka.number < *kb.number ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  // Equal numbers differ only in leading zeros here: "CS-10" precedes "CS-010".
  if (ka.digits != kb.digits) return ka.digits < kb.digits ? std::weak_ordering::less : std::weak_ordering::greater;
  // Decides only between digit runs too long for 64 bits; at equal length, byte order is numeric
  // order.
  return bytes_compare(ka.text, kb.text);
}

void sort_rows_by_created_at(std::vector<Json>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Json& a, const Json& b) { return compare_rows_by_created_at(a, b) < 0; });
}

void sort_rows_by_created_at(Json& rows) {
  if (!rows.is_array()) return;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Json& a, const Json& b) { return compare_rows_by_created_at(a, b) < 0; });
}

void sort_rows_by_code(std::vector<Json>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Json& a, const Json& b) { return compare_rows_by_code(a, b) < 0; });
}

void sort_rows_by_code(Json& rows) {
  if (!rows.is_array()) return;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Json& a, const Json& b) { return compare_rows_by_code(a, b) < 0; });
}

void sort_rows_by_docno(std::vector<const Json*>& rows) {
  // Only the pointers move. Each is dereferenced, so none may be null.
  std::stable_sort(rows.begin(), rows.end(), [](const Json* a, const Json* b) { return docno_compare(*a, *b) < 0; });
}

}  // namespace vontrel::records
