/*
 * Gives the fixed message for a syntax fault code through one switch, with no state and nothing
 * built. The views point at string literals, so they stay valid for the whole run and need no
 * copy.
 */
#include "records/json_syntax.hpp"

namespace vontrel::records::detail {

std::string_view syntax_text(Syntax what) {
  switch (what) {
    case Syntax::eof_value:
      return "EOF while parsing a value";
    case Syntax::eof_string:
      return "EOF while parsing a string";
    case Syntax::eof_list:
      return "EOF while parsing a list";
    case Syntax::eof_object:
      return "EOF while parsing an object";
    case Syntax::expected_value:
      return "expected value";
    case Syntax::expected_ident:
      return "expected ident";
    case Syntax::expected_colon:
      return "expected `:`";
    case Syntax::expected_list_separator:
      return "expected `,` or `]`";
    case Syntax::expected_object_separator:
      return "expected `,` or `}`";
    case Syntax::key_not_string:
      return "key must be a string";
    case Syntax::trailing_comma:
      return "trailing comma";
    case Syntax::trailing_characters:
      return "trailing characters";
    case Syntax::recursion_limit:
      return "recursion limit exceeded";
    case Syntax::invalid_number:
      return "invalid number";
    case Syntax::number_out_of_range:
      return "number out of range";
    case Syntax::invalid_escape:
      return "invalid escape";
    case Syntax::invalid_code_point:
      return "invalid unicode code point";
    case Syntax::control_character:
      // The doubled backslashes put the six characters of each escape into the message as text.
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::lone_surrogate:
      return "lone leading surrogate in hex escape";
    case Syntax::hex_escape_cut:
      return "unexpected end of hex escape";
  }
  // Each enumerator returns above, so this answers a value outside them. Without a default label,
  // a compiler that warns about unhandled enumerators can point at a new one that has no text
  // here.
  return "invalid JSON";
}

}  // namespace vontrel::records::detail
