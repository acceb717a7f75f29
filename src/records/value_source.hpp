#pragma once
// The one pull interface that every field reader is written against. Two
// sources implement it: a JSON value already in memory and JSON text read as
// it comes (request bodies, files, terminal frames, command arguments). The
// text source keeps positions and value paths for its messages; the value
// source has neither, and neither has the text of one command argument.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/read_error.hpp"
#include "shared/json.hpp"

namespace vontrel::records::detail {

using Status = std::expected<void, ReadError>;
template <class T>
using Read = std::expected<T, ReadError>;

enum class Kind { null, boolean, number, string, array, object };

struct Number {
  enum class Type { unsigned_int, signed_int, floating };
  Type type = Type::unsigned_int;
  std::uint64_t u = 0;  // unsigned_int
  std::int64_t i = 0;   // signed_int (always negative)
  double f = 0;         // floating
};

class Source {
 public:
  virtual ~Source() = default;

  // The kind of the next value, without taking it. Text: fails at the end
  // of the input or on a byte that starts no value.
  virtual Read<Kind> peek() = 0;

  // Take the next value of the kind peek() named.
  virtual Status read_null() = 0;
  // Precondition: peek() named that kind; the sources do not check it again
  // (the value source throws on another kind, the text source misreads).
  virtual Read<bool> read_bool() = 0;
  virtual Read<Number> read_number() = 0;
  virtual Read<std::string> read_string() = 0;
  // Any JSON value, built whole (nesting limit and paths as for records).
  virtual Read<Json> read_json() = 0;
  // Pass over the next value whatever it holds.
  virtual Status skip_value() = 0;

  // How many elements the array about to be entered holds, when that is
  // cheap to learn (text: an array of plain numbers); 0 when it is not.
  // Only a hint, for a reader that sets room aside.
  virtual std::size_t array_length_hint() { return 0; }
  // The text from the start of the next value to the text's end, when the
  // source reads text its reader may write over (a byte array's bytes take
  // the room of its own text); empty when it may not.
  virtual std::span<char> writable_rest() { return {}; }
  // Inside an entered array, before next_element(): a run of the elements
  // that follow, as long as each is plainly a byte (text: digits 0 to 255,
  // no white space), at most `limit`, their values written to `out`; the
  // rest is read element by element as before, with its messages. 0 when
  // the source has no such run to give.
  virtual std::size_t read_plain_bytes(std::uint8_t* /*out*/, std::size_t /*limit*/) { return 0; }

  // Arrays: enter, then next_element() before each element (false at the
  // end, which stays unread), then end_array() when the reader wants no
  // more; end_array() refuses elements left over.
  virtual Status begin_array() = 0;
  virtual Read<bool> next_element() = 0;
  virtual Status end_array() = 0;

  // Objects: enter, next_key() (none at the end), before_value() between a
  // key and its value, end_object() after the last key.
  virtual Status begin_object() = 0;
  virtual Read<std::optional<std::string>> next_key() = 0;
  virtual Status before_value() = 0;
  virtual Status end_object() = 0;

  // The name of the next value in a type message ("integer `5`", "map");
  // a scalar is taken, an array or object is left where it is.
  virtual Read<std::string> describe_next() = 0;

  // An error of the data at the current place and path, positioned now.
  ReadError data_error(std::string message);
  // An error of the record as a whole: the position is fixed later by
  // place(), after the record's closing bracket has been passed.
  virtual ReadError record_error(std::string message) = 0;
  // Gives a record_error() its position (text only; the value source has
  // none to give).
  virtual void place(ReadError& error) = 0;

  // Path of the value being read (text only).
  virtual void push_key(std::string_view key) = 0;
  virtual void push_index(std::size_t index) = 0;
  virtual void pop() = 0;

  // "invalid type: {found}, expected {expected}" for the next value.
  ReadError invalid_type(std::string_view expected);
};

// The source over JSON text, with what only text has: the bytes it has
// passed, a value checked without being built, and an end to reach.
class TextSource : public Source {
 public:
  // After a read: only white space may follow, else "trailing characters".
  virtual Status end_white_space() = 0;
  // The next value checked as read_json() would read it (the same errors),
  // nothing built.
  virtual Status check_value() = 0;
  // Where the next value starts in the text, white space passed over.
  virtual std::size_t value_offset() = 0;
  // The bytes read so far.
  virtual std::size_t offset() const = 0;
};

// Both borrow what they read: the value or the text must outlive the
// source. A source is read by one thread, front to back, once.
std::unique_ptr<Source> value_source(const Json& value);
std::unique_ptr<TextSource> text_source(std::string_view text);
// One command argument's text, checked already, read with the value
// source's messages: no positions, no paths, and an array record with
// elements left over fails with "invalid length {}, expected fewer elements
// in array". Its byte arrays go straight into bytes, never into a value.
std::unique_ptr<Source> argument_source(std::string_view text);
// The same over text its reader may write over: byte arrays read into
// their own text's room (see writable_rest).
std::unique_ptr<Source> writable_argument_source(std::span<char> text);

// A string as a type message names it: string "..." with the escapes the
// messages have always used.
std::string describe_string(std::string_view text);
// A number as a type message names it: "integer `5`", "floating point `1.5`".
std::string describe_number(const Number& number);

}  // namespace vontrel::records::detail
