/*
 * Picks forms and their inputs out of a block of HTML text. tags_scan tests for a form's start,
 * its end and an input at the "<" it is given; tag_attribute_get reads the attributes. The
 * FormScan passed in carries the open form from one call to the next, so calls must follow the
 * order of the text. Each call sees only the rest of its block.
 */
#include "pagebake/html_scan.hpp"

#include <cstdio>

#include "pagebake/pagebake.hpp"

namespace vontrel::pagebake {
namespace {

constexpr std::size_t kValueLimit = 255;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

bool ends_walk(unsigned char c) { return c == '>' || c < 0x20 || c >= 0x80; }

std::optional<form_record> form_tag_scan(std::string_view tag, const std::string& path) {
  if (tag.find('>') == std::string_view::npos) {
    std::printf("warning: can't find end of '<form' tag in file %s\n", path.c_str());
    return std::nullopt;
  }
  std::optional<std::string> name = tag_attribute_get("name", tag);
  if (!name) {
    std::printf("warning: can't find name of '<form' tag in file %s\n", path.c_str());
    return std::nullopt;
  }
  form_record form;
  form.name = *name;
  form.action = tag_attribute_get("action", tag).value_or("");
  return form;
}

}  // namespace

std::optional<std::string> tag_attribute_get(std::string_view name, std::string_view tag) {
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(tag[i]);
    // Besides '>', a control character such as a line break or a byte from 0x80 up ends the
    // search.
    if (ends_walk(c)) return std::nullopt;
    if (tag[i] != name[0] || !starts_with_ignoring_case(tag.substr(i), name)) continue;
    std::size_t at = i + name.size();
    if (at >= tag.size() || tag[at] != '=') return std::nullopt;
    ++at;
    // Inside quotes a '>' belongs to the value, so value='a>b' reads a>b.
    bool quoted = at < tag.size() && (tag[at] == '"' || tag[at] == '\'');
    if (quoted) ++at;
    std::string value;
    // An unquoted value also ends at the tag's end, so "name=user>" reads user.
    while (at < tag.size() && tag[at] != ' ' && tag[at] != '"' && tag[at] != '\'' && !(!quoted && tag[at] == '>')) {
      value += tag[at++];
      // The longest value returned has 254 characters.
      if (value.size() >= kValueLimit) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

void tags_scan(FormScan& scan, std::string_view rest, const std::string& path) {
  if (starts_with_ignoring_case(rest, "<form")) {
    std::optional<form_record> form = form_tag_scan(rest, path);
    if (form) {
      scan.forms.push_front(std::move(*form));
      // std::list does not move its nodes, so this pointer survives later push_front calls.
      scan.current = &scan.forms.front();
    } else {
      // Inputs of a form that was not recorded are passed over.
      scan.current = nullptr;
    }
  }
  if (starts_with_ignoring_case(rest, "</form")) scan.current = nullptr;
  if (starts_with_ignoring_case(rest, "<input") && scan.current != nullptr) {
    std::optional<std::string> type = tag_attribute_get("type", rest);
    if (!type) {
      std::printf("form has no name\n");
      fatal_stop();
    }
    scan.current->inputs.push_front(input_record{*type, tag_attribute_get("name", rest).value_or(""),
                                                 tag_attribute_get("value", rest).value_or("")});
  }
}

}  // namespace vontrel::pagebake
