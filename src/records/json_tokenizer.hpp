#pragma once
// The bytes of JSON text turned into its tokens, front to back: white space,
// the literals, numbers and strings. A fault is given as what it is and the
// bytes read when it was found; its message and place are the reader's.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "records/json_syntax.hpp"
#include "records/value_source.hpp"

namespace vontrel::records::detail {

template <class T>
using Scan = std::expected<T, SyntaxFault>;

class JsonTokenizer {
 public:
  explicit JsonTokenizer(std::string_view text) : in_(text) {}

  bool at_end() const { return pos_ >= in_.size(); }
  // The byte at hand; only when not at the end.
  unsigned char current() const { return static_cast<unsigned char>(in_[pos_]); }
  void advance() { ++pos_; }
  std::size_t offset() const { return pos_; }
  void skip_white_space();

  // A fault at the bytes read so far, and one that counts the byte looked
  // at as read.
  SyntaxFault here(Syntax what) const { return {what, pos_}; }
  SyntaxFault looked_at(Syntax what) const { return {what, pos_ + 1 < in_.size() ? pos_ + 1 : in_.size()}; }

  // The rest of a literal whose first byte has been taken ("ull", "rue").
  Scan<void> literal_rest(std::string_view rest);
  // A number from its first byte: integers that fit stay integers,
  // everything else is a 64-bit float. `check_range` is off only when the
  // number is passed over.
  Scan<Number> number(bool check_range);
  // A string from its opening quote. Without `decode` (a value passed over)
  // only its form is checked: escapes are not decoded, so neither what they
  // stand for (a lone surrogate) nor whether the bytes are UTF-8 matters, and
  // the answer is empty.
  Scan<std::string> string(bool decode);

  // At an array's opening bracket: its elements counted by their commas
  // when it holds only numbers, else 0. Nothing is taken.
  std::size_t plain_array_length() const;

  // Inside an array, before its first element (`first`) or at the comma
  // after an element: a run of elements that are plain bytes, whole numbers
  // 0 to 255 in digits without a leading zero, each directly followed by
  // ',' or ']'. At most `limit` of them are taken, up to the comma before
  // the first element that is not one (or the ']'), and their values written
  // to `out` unless it is null. Everything else is left to the full
  // grammar, so no text reads differently; the run only spares a byte
  // array's text, several bytes a byte, a token at a time.
  std::size_t plain_bytes(std::uint8_t* out, std::size_t limit, bool first);

  // Line (from 1) and bytes of that line before `index`.
  struct Place {
    std::size_t line;
    std::size_t column;
  };
  Place place_of(std::size_t index) const;

 private:
  struct Integral {
    std::uint64_t significand = 0;
    bool overflow = false;
  };
  Scan<Integral> integral_digits();
  Scan<bool> fraction_digits();
  Scan<bool> exponent_digits();
  Scan<Number> floating(std::size_t start, bool positive, bool check_range);
  Scan<void> escape(std::string& out, bool decode);
  Scan<void> escape_form();
  Scan<void> unicode_escape(std::string& out);
  Scan<std::uint32_t> hex4();

  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace vontrel::records::detail
