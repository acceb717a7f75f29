/*
 * Reads JSON in place: the whole text is checked once, and each later question walks the part it
 * concerns again. A JsonPlace hands its text to a JsonStepper, which yields the text of each child
 * as a new JsonPlace, so nothing is built until to_json() or string_value() is called. Places hold
 * views, so the checked text must outlive them.
 */
#include "records/json_answer.hpp"

#include <nlohmann/json.hpp>

#include "shared/white_space.hpp"

namespace vontrel::records {

// ---- the walk over a container ----------------------------------------------

// The text was checked whole, so a step fails only past the end of a
// container, or when the value is not the container asked for: either way
// the walk ends.
JsonStepper::JsonStepper(std::string_view container, bool object)
    : stream_(std::make_unique<JsonTextStream>(container)), object_(object) {
  auto begun = object ? stream_->begin_object() : stream_->begin_array();
  // Without a stream, next() returns false from the first call. An empty text or one of another
  // kind thus walks as an empty container.
  if (!begun) stream_.reset();
}

JsonStepper::~JsonStepper() = default;
JsonStepper::JsonStepper(JsonStepper&&) noexcept = default;
JsonStepper& JsonStepper::operator=(JsonStepper&&) noexcept = default;

bool JsonStepper::next(JsonMember& member) {
  if (!stream_) return false;
  if (object_) {
    auto key = stream_->next_key();
    // The outer result is empty on an error and the inner one at the end of the object; both end
    // the walk.
    if (!key || !*key || !stream_->before_value()) return false;
    member.key = std::move(**key);
  } else {
    auto more = stream_->next_element();
    if (!more || !*more) return false;
  }
  auto value = stream_->value_text();
  if (!value) return false;
  member.value = JsonPlace(*value);
  return true;
}

// ---- one value ------------------------------------------------------------------

JsonPlace JsonPlace::of_checked(std::string_view checked_value_text) {
  constexpr std::string_view white_space = " \t\n\r";
  const std::size_t first = checked_value_text.find_first_not_of(white_space);
  // Blank text gives the absent place; without this return, the substr below would throw for a
  // start past the end.
  if (first == std::string_view::npos) return JsonPlace();
  const std::size_t last = checked_value_text.find_last_not_of(white_space);
  return JsonPlace(checked_value_text.substr(first, last - first + 1));
}

bool JsonPlace::is_number() const {
  const char c = first();
  return c == '-' || (c >= '0' && c <= '9');
}

Json JsonPlace::to_json() const {
  if (!exists()) return Json(nullptr);
  auto value = read_json_text(text_);
  return value ? std::move(*value) : Json(nullptr);
}

std::string JsonPlace::string_value() const {
  if (!is_string()) return {};
  Json value = to_json();
  return value.is_string() ? std::move(value.get_ref<std::string&>()) : std::string();
}

std::optional<std::string_view> JsonPlace::unescaped_text() const {
  if (!is_string() || text_.find('\\') != std::string_view::npos) return std::nullopt;
  // Drops the two quotes: "abc" with its quotes is 5 characters, so 3 are taken from index 1. An
  // empty string gives an empty view, which is not the same as none.
  return text_.substr(1, text_.size() - 2);
}

JsonPlace JsonPlace::find(std::string_view key) const {
  JsonPlace found;
  if (!is_object()) return found;
  for (const JsonMember& member : members()) {
    // The scan runs on after a match so that the last of a repeated key wins: {"a":1,"a":2} gives
    // 2.
    if (member.key == key) found = member.value;
  }
  return found;
}

std::size_t JsonPlace::size() const {
  std::size_t count = 0;
  // A scalar is opened as an array, which fails, so its count stays 0.
  JsonStepper stepper(text_, is_object());
  JsonMember member;
  while (stepper.next(member)) ++count;
  return count;
}

JsonSteps<false> JsonPlace::elements() const { return JsonSteps<false>(is_array() ? text_ : std::string_view()); }
JsonSteps<true> JsonPlace::members() const { return JsonSteps<true>(is_object() ? text_ : std::string_view()); }

// ---- the answer -------------------------------------------------------------------

std::expected<JsonAnswer, ReadError> JsonAnswer::read(std::string&& text, std::shared_ptr<void>&& keep) {
  // The check comes before anything is moved, so a failure leaves text and keep untouched with the
  // caller.
  if (auto checked = check_json_text(text); !checked) return std::unexpected(std::move(checked.error()));
  // The string gets a fixed place on the heap because root views its characters. A short string
  // may hold them inside the object itself, so moving it directly would leave the view behind.
  auto owned = std::make_unique<const std::string>(std::move(text));
  // Checked, the text is one value with only white space around it.
  const std::string_view root = shared::trim(*owned);
  return JsonAnswer(std::move(owned), std::move(keep), root);
}

}  // namespace vontrel::records
