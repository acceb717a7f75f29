#include "output/quoted_printable.hpp"

#include "shared/hex_digits.hpp"

namespace vontrel::output {

namespace {

constexpr std::size_t line_limit = 76;

// One line (no CR LF in it) onto `out`, with soft breaks.
void encode_line(std::string_view line, std::string& out) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    // White space at a line's end would be lost on the way: it is encoded.
    const bool literal = (byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !last);
    std::string piece;
    if (literal) {
      piece = static_cast<char>(byte);
    } else {
      piece = "=";
      shared::hex_append(piece, byte, shared::HexCase::upper);
    }
    // The soft break's "=" takes a column too, except after the line's last
    // piece.
    const std::size_t room = last ? line_limit : line_limit - 1;
    if (column + piece.size() > room) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  }
}

}  // namespace

std::string quoted_printable(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  while (true) {
    const auto end = text.find("\r\n");
    encode_line(text.substr(0, end), out);
    if (end == std::string_view::npos) break;
    out += "\r\n";
    text.remove_prefix(end + 2);
  }
  return out;
}

bool is_seven_bit_text(std::string_view text) {
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0 || byte >= 0x80) return false;
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      line = 0;
      ++i;
      continue;
    }
    if (byte == '\r' || byte == '\n' || ++line > 998) return false;
  }
  return true;
}

}  // namespace vontrel::output
