#include "roraru_agent/payload_outline.hpp"

#include <algorithm>

#include "records/json_text.hpp"
#include "shared/json_writer.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

using Stream = records::JsonTextStream;

// The text has been checked, so no step fails; a step that fails all the
// same ends the container where it is, and the text of what was read stays.
JsonOutline outline_value(Stream& stream, std::string_view text, int levels) {
  JsonOutline outline;
  const std::size_t start = stream.value_offset();
  auto kind = stream.peek();
  if (levels <= 0 || !kind || (*kind != Stream::Kind::object && *kind != Stream::Kind::array)) {
    if (auto value_text = stream.value_text()) outline.text = *value_text;
    return outline;
  }
  if (*kind == Stream::Kind::array) {
    outline.form = JsonOutline::Form::array;
    if (stream.begin_array()) {
      for (auto more = stream.next_element(); more && *more; more = stream.next_element()) {
        outline.elements.push_back(outline_value(stream, text, levels - 1));
      }
      (void)stream.end_array();
    }
  } else {
    outline.form = JsonOutline::Form::object;
    if (stream.begin_object()) {
      for (auto key = stream.next_key(); key && *key; key = stream.next_key()) {
        if (!stream.before_value()) break;
        JsonOutline member = outline_value(stream, text, levels - 1);
        bool repeated = false;
        for (auto& [name, value] : outline.members) {
          if (name == **key) {
            value = std::move(member);
            repeated = true;
            break;
          }
        }
        if (!repeated) outline.members.emplace_back(std::move(**key), std::move(member));
      }
      (void)stream.end_object();
    }
  }
  outline.text = text.substr(start, stream.offset() - start);
  return outline;
}

}  // namespace

const JsonOutline* JsonOutline::member(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

Json JsonOutline::value() const {
  auto read = records::read_json_text(text);
  return read ? std::move(*read) : Json();
}

std::optional<std::string_view> unescaped_string_text(std::string_view value_text) {
  if (value_text.size() < 2 || value_text.front() != '"') return std::nullopt;
  if (value_text.find('\\') != std::string_view::npos) return std::nullopt;
  return value_text.substr(1, value_text.size() - 2);
}

Json read_checked_members(std::string_view checked_text, const std::function<bool(std::string_view)>& wanted) {
  Stream stream(checked_text);
  auto kind = stream.peek();
  if (!kind || *kind != Stream::Kind::object || !stream.begin_object()) return Json();
  Json object = Json::object();
  for (auto key = stream.next_key(); key && *key; key = stream.next_key()) {
    if (!stream.before_value()) break;
    if (!wanted(**key)) {
      if (!stream.value_text()) break;
      continue;
    }
    auto value = stream.read_value();
    if (!value) break;
    object[**key] = std::move(*value);
  }
  return object;
}

JsonOutline outline_checked_json(std::string_view checked_text, int levels) {
  Stream stream(checked_text);
  return outline_value(stream, checked_text, levels);
}

namespace {

constexpr std::size_t compact_part_size = 64 * 1024;

using PartSink = std::function<void(std::string_view)>;

void flush_full_part(std::string& out, const PartSink& sink) {
  if (out.size() >= compact_part_size) {
    sink(out);
    out.clear();
  }
}

void append_text_in_parts(std::string& out, std::string_view text, const PartSink& sink) {
  while (!text.empty()) {
    const std::size_t take = std::min(text.size(), compact_part_size);
    out.append(text.substr(0, take));
    text.remove_prefix(take);
    flush_full_part(out, sink);
  }
}

// A long string is quoted a piece at a time, each piece ending before a
// byte that starts a character, so no character is cut in two and each
// piece is escaped as it would be inside the whole.
void append_long_string(std::string& out, const std::string& text, const PartSink& sink) {
  out += '"';
  std::string quoted;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + compact_part_size);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    quoted.clear();
    shared::append_json_quoted(quoted, std::string_view(text).substr(at, end - at));
    out.append(quoted, 1, quoted.size() - 2);
    flush_full_part(out, sink);
    at = end;
  }
  out += '"';
}

// A value read whole is written member by member, so that only its long
// strings' pieces and never its whole text are held at once.
void append_value_compact(std::string& out, const Json& value, const PartSink& sink) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [name, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      shared::append_json_quoted(out, name);
      out += ':';
      append_value_compact(out, member, sink);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& element : value) {
      if (!first) out += ',';
      first = false;
      append_value_compact(out, element, sink);
    }
    out += ']';
  } else if (value.is_string() && value.get_ref<const std::string&>().size() > compact_part_size) {
    append_long_string(out, value.get_ref<const std::string&>(), sink);
  } else {
    shared::append_compact_json(out, value, shared::FloatLayout::signed_exponent);
  }
  flush_full_part(out, sink);
}

void append_outline_compact(std::string& out, const JsonOutline& outline, const PartSink& sink) {
  switch (outline.form) {
    case JsonOutline::Form::value:
      // Its compact text is about as long as its received text: a short
      // value is written in one go. A long string without escapes is
      // already its compact text, and a long object or array is opened one
      // level further, so that neither is read into a value.
      if (outline.text.size() <= compact_part_size) {
        shared::append_compact_json(out, outline.value(), shared::FloatLayout::signed_exponent);
      } else if (unescaped_string_text(outline.text)) {
        append_text_in_parts(out, outline.text, sink);
      } else if (outline.text.front() == '{' || outline.text.front() == '[') {
        append_outline_compact(out, outline_checked_json(outline.text, 2), sink);
      } else {
        append_value_compact(out, outline.value(), sink);
      }
      break;
    case JsonOutline::Form::array: {
      out += '[';
      bool first = true;
      for (const JsonOutline& element : outline.elements) {
        if (!first) out += ',';
        first = false;
        append_outline_compact(out, element, sink);
      }
      out += ']';
      break;
    }
    case JsonOutline::Form::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, value] : outline.members) {
        if (!first) out += ',';
        first = false;
        shared::append_json_quoted(out, name);
        out += ':';
        append_outline_compact(out, value, sink);
      }
      out += '}';
      break;
    }
  }
  flush_full_part(out, sink);
}

}  // namespace

void write_outline_compact(const JsonOutline& outline, const std::function<void(std::string_view)>& sink) {
  std::string part;
  append_outline_compact(part, outline, sink);
  if (!part.empty()) sink(part);
}

}  // namespace vontrel::roraru_agent
