#include "shared/reply_envelope.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/envelope_rows.hpp"
#include "shared/json_value_text.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shared {
namespace {

// Values in memory, for envelope_rows_source.
struct MemoryTree {
  using Place = const Json*;
  static bool none(Place place) { return place == nullptr; }
  static bool is_array(Place place) { return place != nullptr && place->is_array(); }
  static bool is_object(Place place) { return place != nullptr && place->is_object(); }
  static std::size_t object_count(Place array) {
    return static_cast<std::size_t>(std::ranges::count_if(*array, [](const Json& e) { return e.is_object(); }));
  }
  static void members_under(Place object, KeyList keys, std::span<Place> found) {
    for (std::size_t n = 0; n < keys.size(); ++n) found[n] = find_member(*object, keys[n]);
  }
  template <class Visit>
  static void each_member(Place object, Visit visit) {
    for (const auto& [name, member] : object->items()) visit(name, &member);
  }
};

}  // namespace

std::vector<Json> json_find_rows(const Json& value) {
  const Json* source = envelope_rows_source<MemoryTree>(&value);
  if (source == nullptr) return {};
  if (source->is_object()) return {*source};
  std::vector<Json> rows;
  for (const Json& element : *source) {
    if (element.is_object()) rows.push_back(element);
  }
  return rows;
}

std::optional<std::int64_t> json_dockey(const Json& object) {
  for (std::string_view key : {"dockey", "Dockey", "DocKey"}) {
    const Json* member = find_member(object, key);
    if (member == nullptr) continue;
    if (member->is_number_unsigned()) {
      const std::uint64_t number = member->get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    if (member->is_number_integer()) return member->get<std::int64_t>();
    if (member->is_string()) return parse_i64_text(trim(member->get_ref<const std::string&>()));
    return std::nullopt;
  }
  return std::nullopt;
}

std::string json_first_text(const Json& object, KeyList keys) {
  for (std::string_view key : keys) {
    const Json* member = find_member(object, key);
    if (member == nullptr) continue;
    if (member->is_boolean()) return member->get<bool>() ? "true" : "false";
    if (member->is_number()) return json_number_text(*member);
    if (member->is_string()) return std::string(trim(member->get_ref<const std::string&>()));
  }
  return {};
}

std::string json_first_text(const Json& object, std::initializer_list<std::string_view> keys) {
  return json_first_text(object, KeyList(keys.begin(), keys.size()));
}

bool json_has_more(const Json& value) {
  if (!value.is_object()) return false;
  for (std::string_view key : {"hasmore", "has_more", "more"}) {
    const Json* flag = find_member_exact_then_ignore_case(value, key);
    if (flag == nullptr) continue;
    switch (flag->type()) {
      case Json::value_t::boolean:
        return flag->get<bool>();
      case Json::value_t::number_integer:
        return flag->get<std::int64_t>() != 0;
      case Json::value_t::number_unsigned:
        return flag->get<std::uint64_t>() != 0;
      case Json::value_t::string:
        return truthy_text(flag->get_ref<const std::string&>(), TruthyWords::common);
      default:
        return false;
    }
  }
  for (std::string_view key : {"next", "nextlink", "next_link"}) {
    const Json* link = find_member_exact_then_ignore_case(value, key);
    if (link == nullptr) continue;
    if (link->is_string()) return !trim(link->get_ref<const std::string&>()).empty();
    return !link->is_null();
  }
  return false;
}

std::optional<std::string> json_error_text(const Json& value) {
  const Json* message = find_member(value, "Message");
  if (message == nullptr) message = find_member(value, "message");
  if (message == nullptr) {
    const Json* error = find_member(value, "error");
    if (error != nullptr && error->is_object()) message = find_member(*error, "message");
  }
  if (message == nullptr || !message->is_string()) return std::nullopt;
  const std::string_view text = trim(message->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace vontrel::shared
