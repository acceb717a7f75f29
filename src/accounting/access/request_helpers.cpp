/*
 * Checks the values of a JSON request before they are used in SQL, and turns JSON values into a
 * row limit or statement parameters. The checks change nothing and stop at the first value they
 * refuse, naming its field. The functions that look up members by key treat a request that is not
 * an object as one without those members, so they give the default or an empty result, not an
 * error.
 */
#include "accounting/access/request_helpers.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/access/sql_literals.hpp"
#include "shared/json_writer.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {
namespace {

// The root path is empty, so the first key gets no leading dot. Nested steps build up as "lines",
// then "lines[2]", then "lines[2].qty".
std::string field_path_member(const std::string& path, const std::string& key) {
  return path.empty() ? key : fmt::format("{}.{}", path, key);
}

// Walks the value depth first and hands the first failure straight up. The recursion extends path,
// not name, so "(request)" appears only when the root value itself is refused.
Result<void> literals_check_at(const Json& value, const std::string& path) {
  const std::string name = path.empty() ? std::string("(request)") : path;
  switch (value.type()) {
    case Json::value_t::string:
      if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        return fail(fmt::format("Field {} holds a NUL character", name));
      }
      return {};
    // The JSON library keeps parsed non-negative integers as unsigned, so only this kind can
    // exceed the signed range: 9223372036854775807 passes and 9223372036854775808 is refused.
    // Signed integers always fit and fall to the default case.
    case Json::value_t::number_unsigned:
      if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(fmt::format("Field {} holds a number out of range: {}", name, value.dump()));
      }
      return {};
    case Json::value_t::number_float:
      if (!sql_number_literal_fits(value.get<double>())) {
        return fail(fmt::format("Field {} holds a number out of range: {}", name, value.dump()));
      }
      return {};
    case Json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (auto checked = literals_check_at(*it, field_path_member(path, it.key())); !checked) return checked;
      }
      return {};
    case Json::value_t::array:
      for (std::size_t index = 0; index < value.size(); ++index) {
        if (auto checked = literals_check_at(value[index], fmt::format("{}[{}]", path, index)); !checked) {
          return checked;
        }
      }
      return {};
    default:
      return {};
  }
}

}  // namespace

Result<void> request_literals_check(const Json& request) { return literals_check_at(request, ""); }

Result<void> request_number_texts_check(const Json& request, std::span<const std::string> keys) {
  if (!request.is_object()) return {};
  for (const std::string& key : keys) {
    const auto member = request.find(key);
    if (member == request.end() || !member->is_string()) continue;
    const std::string& text = member->get_ref<const std::string&>();
    const std::optional<double> number = shared::parse_f64_text(shared::trim(text));
    // A text that reads as no number, or as one that is not finite, passes here; only finite
    // numbers are measured against what a literal can carry.
    if (number && std::isfinite(*number) && !sql_number_literal_fits(*number)) {
      return fail(fmt::format("Field {} holds a number out of range: {}", key, text));
    }
  }
  return {};
}

Result<std::uint64_t> limit_param(const Json& request) {
  static const char* const message = "limit must be an integer from 0 to 1000";
  if (!request.is_object()) return 100;
  const auto it = request.find("limit");
  if (it == request.end() || it->is_null()) return 100;
  // Tested before is_number_integer, which is also true for unsigned values. A parsed 50 is
  // handled here and a parsed -5 by the signed branch, which refuses it. A float such as 50.0 or
  // the text "50" matches neither branch and is refused at the end.
  if (it->is_number_unsigned()) {
    const std::uint64_t value = it->get<std::uint64_t>();
    if (value <= 1000) return value;
    return fail(message);
  }
  if (it->is_number_integer()) {
    const std::int64_t value = it->get<std::int64_t>();
    if (value >= 0 && value <= 1000) return static_cast<std::uint64_t>(value);
  }
  return fail(message);
}

SqlParam json_to_accounting_param(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return SqlParam{};
    case Json::value_t::boolean:
      return SqlParam{value.get<bool>()};
    case Json::value_t::number_integer:
      return SqlParam{value.get<std::int64_t>()};
    case Json::value_t::number_unsigned: {
      const std::uint64_t number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(INT64_MAX)) return SqlParam{static_cast<std::int64_t>(number)};
      // A double holds 53 significant bits, so the value may be rounded: 18446744073709551615
      // becomes 18446744073709551616.
      return SqlParam{static_cast<double>(number)};
    }
    case Json::value_t::number_float:
      return SqlParam{value.get<double>()};
    case Json::value_t::string:
      return SqlParam{value.get<std::string>()};
    default:
      return SqlParam{shared::to_compact_json(value)};
  }
}

std::vector<SqlParam> json_sql_params(const Json& request) {
  std::vector<SqlParam> params;
  if (!request.is_object()) return params;
  const auto it = request.find("params");
  if (it == request.end() || !it->is_array()) return params;
  // Each element gives one parameter in array order, nulls included, so the position of an element
  // matches the position of its "?" in the statement.
  for (const Json& element : *it) params.push_back(json_to_accounting_param(element));
  return params;
}

}  // namespace vontrel::accounting
