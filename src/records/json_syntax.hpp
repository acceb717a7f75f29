#pragma once
// The fixed texts of broken JSON text, kept apart from the tokenizer that
// finds the faults: a fault names its text and where it was found, and the
// reader that reports it adds the line, the column and the value path.
#include <cstddef>
#include <string_view>

namespace vontrel::records::detail {

enum class Syntax {
  eof_value,
  eof_string,
  eof_list,
  eof_object,
  expected_value,
  expected_ident,
  expected_colon,
  expected_list_separator,
  expected_object_separator,
  key_not_string,
  trailing_comma,
  trailing_characters,
  recursion_limit,
  invalid_number,
  number_out_of_range,
  invalid_escape,
  invalid_code_point,
  control_character,
  lone_surrogate,
  hex_escape_cut,
};

// The message of a fault, as every reader of JSON text has always given it.
std::string_view syntax_text(Syntax what);

// A fault and the bytes read when it was found.
struct SyntaxFault {
  Syntax what;
  std::size_t index;
};

}  // namespace vontrel::records::detail
