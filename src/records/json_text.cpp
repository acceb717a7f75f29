/*
 * Reads, checks or steps through JSON text by handing the work to a text source made from it. The
 * two free functions take one value and then, if asked, demand that nothing but white space
 * follows. The stream keeps one source for its whole life and beside it a stack of open
 * containers, which records whether the current member is on the source's error path. Its calls
 * must follow the nesting of the text, since the member and end calls work on the innermost open
 * level.
 */
#include "records/json_text.hpp"

#include <nlohmann/json.hpp>

#include "records/value_source.hpp"

namespace vontrel::records {

std::expected<Json, ReadError> read_json_text(std::string_view text, TextEnd end) {
  auto source = detail::text_source(text);
  auto value = source->read_json();
  if (!value) return std::unexpected(std::move(value.error()));
  // With TextEnd::anything the bytes after the value are not looked at, so "{} x" reads as an
  // empty object.
  if (end == TextEnd::white_space) {
    if (auto rest = source->end_white_space(); !rest) return std::unexpected(std::move(rest.error()));
  }
  return std::move(*value);
}

std::expected<void, ReadError> check_json_text(std::string_view text, TextEnd end) {
  auto source = detail::text_source(text);
  if (auto checked = source->check_value(); !checked) return checked;
  if (end == TextEnd::white_space) return source->end_white_space();
  return {};
}

JsonTextStream::JsonTextStream(std::string_view text) : text_(text), source_(detail::text_source(text)) {}

JsonTextStream::~JsonTextStream() = default;

std::expected<JsonTextStream::Kind, ReadError> JsonTextStream::peek() {
  auto kind = source_->peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case detail::Kind::null:
      return Kind::null;
    case detail::Kind::boolean:
      return Kind::boolean;
    case detail::Kind::number:
      return Kind::number;
    case detail::Kind::string:
      return Kind::string;
    case detail::Kind::array:
      return Kind::array;
    case detail::Kind::object:
      return Kind::object;
  }
  return Kind::null;
}

std::expected<void, ReadError> JsonTextStream::begin_array() {
  auto kind = source_->peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  // Tested before the container is entered, so another kind of value gives a type error and leaves
  // no level on the stack.
  if (*kind != detail::Kind::array) return std::unexpected(source_->invalid_type("a sequence"));
  if (auto begun = source_->begin_array(); !begun) return begun;
  levels_.push_back(Level{});
  return {};
}

void JsonTextStream::leave_member() {
  // Before the first member nothing has been pushed, and a pop then would take away the step that
  // leads to this container.
  if (levels_.back().in_path) source_->pop();
  levels_.back().in_path = false;
}

std::expected<bool, ReadError> JsonTextStream::next_element() {
  leave_member();
  auto more = source_->next_element();
  if (more && *more) {
    // Indexes count from 0 and go on the path before the value is read, so a fault inside the
    // second element is reported under index 1.
    source_->push_index(levels_.back().index++);
    levels_.back().in_path = true;
  }
  return more;
}

std::expected<void, ReadError> JsonTextStream::end_array() {
  // Must come before the level is dropped, as it reads that level's flag.
  leave_member();
  levels_.pop_back();
  return source_->end_array();
}

std::expected<void, ReadError> JsonTextStream::begin_object() {
  auto kind = source_->peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != detail::Kind::object) return std::unexpected(source_->invalid_type("a map"));
  if (auto begun = source_->begin_object(); !begun) return begun;
  levels_.push_back(Level{});
  return {};
}

std::expected<std::optional<std::string>, ReadError> JsonTextStream::next_key() {
  leave_member();
  auto key = source_->next_key();
  // Copied because the caller receives the key itself, while before_value() has to push it later.
  if (key && *key) levels_.back().key = **key;
  return key;
}

// The key joins the path once its colon is read, as in the whole read.
std::expected<void, ReadError> JsonTextStream::before_value() {
  if (auto colon = source_->before_value(); !colon) return colon;
  source_->push_key(levels_.back().key);
  levels_.back().in_path = true;
  return {};
}

std::expected<void, ReadError> JsonTextStream::end_object() {
  leave_member();
  levels_.pop_back();
  return source_->end_object();
}
std::expected<Json, ReadError> JsonTextStream::read_value() { return source_->read_json(); }
std::expected<void, ReadError> JsonTextStream::check_value() { return source_->check_value(); }

std::expected<std::string_view, ReadError> JsonTextStream::value_text() {
  // The offset is taken past leading white space, so for " [1] ," the view is "[1]". It borrows
  // the caller's text and lives no longer than that.
  const std::size_t start = source_->value_offset();
  if (auto skipped = source_->skip_value(); !skipped) return std::unexpected(std::move(skipped.error()));
  return text_.substr(start, source_->offset() - start);
}

std::size_t JsonTextStream::value_offset() { return source_->value_offset(); }
std::size_t JsonTextStream::offset() const { return source_->offset(); }

std::expected<void, ReadError> JsonTextStream::end() { return source_->end_white_space(); }

}  // namespace vontrel::records
