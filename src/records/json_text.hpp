#pragma once
// JSON text that comes from outside the program (a page's command payload,
// a legacy request body, a hosted server's reply) read into a free value by
// the records' own reader: strict JSON, and objects and arrays nested at most
// 127 levels deep (the 128th fails with the reader's "recursion limit
// exceeded" and its position). Copies of a value and the compact writer
// recurse once per level, so a deeper value must never get in.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/read_error.hpp"
#include "records/record_io.hpp"
#include "shared/json.hpp"

namespace vontrel::records {

namespace detail {
class TextSource;
}

// Pure and safe on any thread. Errors carry the reader's message and the
// position in text; `end` says what may follow the value.
std::expected<Json, ReadError> read_json_text(std::string_view text, TextEnd end = TextEnd::white_space);

// The text checked exactly as read_json_text reads it (the same errors),
// with nothing built: for text too large to hold as a value, which is then
// read a part at a time with JsonTextStream.
std::expected<void, ReadError> check_json_text(std::string_view text, TextEnd end = TextEnd::white_space);

// The same reader one step at a time, front to back over text that it
// borrows: containers are entered and left, and any value inside them is
// read whole, checked, or passed over as text. The steps give the errors
// and positions that read_json_text gives for the same text.
class JsonTextStream {
 public:
  enum class Kind { null, boolean, number, string, array, object };

  explicit JsonTextStream(std::string_view text);
  ~JsonTextStream();
  JsonTextStream(const JsonTextStream&) = delete;
  JsonTextStream& operator=(const JsonTextStream&) = delete;

  // The kind of the next value, which stays unread.
  std::expected<Kind, ReadError> peek();

  // Arrays: next_element() before each element, false at the closing
  // bracket; then end_array().
  std::expected<void, ReadError> begin_array();
  std::expected<bool, ReadError> next_element();
  std::expected<void, ReadError> end_array();

  // Objects: next_key() (none at the closing brace), before_value() between
  // a key and its value, end_object() after the last member.
  std::expected<void, ReadError> begin_object();
  std::expected<std::optional<std::string>, ReadError> next_key();
  std::expected<void, ReadError> before_value();
  std::expected<void, ReadError> end_object();

  // The next value built whole, as read_json_text builds it.
  std::expected<Json, ReadError> read_value();
  // The next value checked as read_value() would read it.
  std::expected<void, ReadError> check_value();
  // The next value's own text, white space around it left out. Only its
  // form is checked: use it on checked text.
  std::expected<std::string_view, ReadError> value_text();
  // Where the next value starts in the text (white space passed over), and
  // how many bytes have been read.
  std::size_t value_offset();
  std::size_t offset() const;
  // After the last value: only white space may follow.
  std::expected<void, ReadError> end();

 private:
  // An open array or object, and whether its member at hand is in the
  // error path.
  struct Level {
    std::size_t index = 0;
    std::string key;
    bool in_path = false;
  };
  void leave_member();

  std::string_view text_;
  std::unique_ptr<detail::TextSource> source_;
  std::vector<Level> levels_;
};

}  // namespace vontrel::records
