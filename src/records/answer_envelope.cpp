#include "records/answer_envelope.hpp"

#include <array>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared/envelope_rows.hpp"
#include "shared/reply_envelope.hpp"

namespace vontrel::records {
namespace {

constexpr std::array<std::string_view, 12> document_envelope_keys = {
    "data", "Data", "result", "Result", "results", "Results", "records", "Records", "rows", "Rows", "value", "Value"};

// The members under `keys` (the last of a repeated key), in one pass over
// the object.
void members_under(JsonPlace object, shared::KeyList keys, std::span<JsonPlace> found) {
  for (const JsonMember& member : object.members()) {
    for (std::size_t n = 0; n < keys.size(); ++n) {
      if (member.key == keys[n]) found[n] = member.value;
    }
  }
}

// An answer read in place, for shared::envelope_rows_source.
struct PlaceTree {
  using Place = JsonPlace;
  static bool none(const Place& place) { return !place.exists(); }
  static bool is_array(const Place& place) { return place.is_array(); }
  static bool is_object(const Place& place) { return place.is_object(); }
  static std::size_t object_count(const Place& array) {
    std::size_t count = 0;
    for (const JsonPlace& element : array.elements()) count += element.is_object() ? 1 : 0;
    return count;
  }
  static void members_under(const Place& object, shared::KeyList keys, std::span<Place> found) {
    records::members_under(object, keys, found);
  }
  template <class Visit>
  static void each_member(const Place& object, Visit visit) {
    for (const JsonMember& member : object.members()) visit(member.key, member.value);
  }
};

// The object's members with their scalars as they are and their arrays and
// objects left empty: all that the readers of flags and keys look at, built
// at the cost of the object's own members only.
Json object_outline(JsonPlace object) {
  Json outline = Json::object();
  for (const JsonMember& member : object.members()) {
    if (member.value.is_array()) {
      outline[member.key] = Json::array();
    } else if (member.value.is_object()) {
      outline[member.key] = Json::object();
    } else {
      outline[member.key] = member.value.to_json();
    }
  }
  return outline;
}

}  // namespace

JsonPlace answer_rows_source(JsonPlace answer) { return shared::envelope_rows_source<PlaceTree>(answer); }

std::optional<Json> answer_find_doc_ref(JsonPlace answer) {
  if (answer.is_array()) {
    for (const JsonPlace& element : answer.elements()) {
      if (element.is_object()) return element.to_json();
    }
    return std::nullopt;
  }
  if (!answer.is_object()) return std::nullopt;

  const Json outline = object_outline(answer);
  const std::optional<std::int64_t> dockey = shared::json_dockey(outline);
  if ((dockey && *dockey > 0) || !shared::json_first_text(outline, {"docno", "DOCNO", "DocNo"}).empty()) {
    return answer.to_json();
  }
  std::array<JsonPlace, document_envelope_keys.size()> envelopes{};
  members_under(answer, document_envelope_keys, envelopes);
  for (const JsonPlace& member : envelopes) {
    if (!member.exists()) continue;
    if (std::optional<Json> found = answer_find_doc_ref(member)) return found;
  }
  return std::nullopt;
}

bool answer_has_more(JsonPlace answer) {
  if (!answer.is_object()) return false;
  return shared::json_has_more(object_outline(answer));
}

}  // namespace vontrel::records
