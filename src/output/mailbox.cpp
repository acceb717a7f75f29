/*
 * Turns a typed mailbox, a bare address or a name before "<address>", into a Mailbox, or into
 * nothing when a part breaks the rules. The name is unescaped first; the address is then split at
 * its "@" and each side goes through the same dot-atom check with its own set of characters. No
 * result holds a CR or LF, which mail headers built from it rely on.
 */
#include "output/mailbox.hpp"

#include <algorithm>

#include "shared/white_space.hpp"

namespace vontrel::output {

namespace {

// Characters a dot-atom may hold besides letters and digits.
constexpr std::string_view atom_specials = "!#$%&'*+-/=?^_`{|}~";

bool is_atom_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return false;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return atom_specials.find(c) != std::string_view::npos;
}

bool is_dot_atom(std::string_view text, bool (*allowed)(char)) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      // The last character is known not to be a dot, so i + 1 stays inside the text.
      if (text[i + 1] == '.') return false;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

bool is_domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_address(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
  return is_dot_atom(text.substr(0, at), is_atom_char) && is_dot_atom(text.substr(at + 1), is_domain_char);
}

std::optional<std::string> display_name_of(std::string_view text) {
  text = shared::trim(text);
  // Quotes go only as a pair; a lone one stays and is refused below.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n' || c == '<' || c == '>' || c == '"') return std::nullopt;
    if (c == '\\') {
      if (++i == text.size()) return std::nullopt;
      if (text[i] == '\r' || text[i] == '\n') return std::nullopt;
      name += text[i];
      continue;
    }
    name += c;
  }
  return name;
}

}  // namespace

std::optional<Mailbox> parse_mailbox(std::string_view text) {
  text = shared::trim(text);
  Mailbox mailbox;
  if (!text.empty() && text.back() == '>') {
    const auto open = text.rfind('<');
    if (open == std::string_view::npos) return std::nullopt;
    auto name = display_name_of(text.substr(0, open));
    if (!name) return std::nullopt;
    mailbox.display_name = std::move(*name);
    // For "A <b@c>", open is 2 and the size 7, so three characters from 3 remain: "b@c". Blanks
    // inside the brackets are kept and fail the address check.
    text = text.substr(open + 1, text.size() - open - 2);
  }
  if (!is_address(text)) return std::nullopt;
  mailbox.address = std::string(text);
  return mailbox;
}

}  // namespace vontrel::output
