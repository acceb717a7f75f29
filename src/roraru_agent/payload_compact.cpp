#include "roraru_agent/payload_compact.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shared/json_writer.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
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

// The members of an object as the value read whole holds them: each key at
// its first place, with its last value.
std::vector<std::pair<std::string, records::JsonPlace>> object_members(records::JsonPlace object) {
  std::vector<std::pair<std::string, records::JsonPlace>> members;
  std::unordered_map<std::string, std::size_t> index;
  for (const records::JsonMember& member : object.members()) {
    auto [at, added] = index.emplace(member.key, members.size());
    if (added) {
      members.emplace_back(member.key, member.value);
    } else {
      members[at->second].second = member.value;
    }
  }
  return members;
}

void append_place_compact(std::string& out, records::JsonPlace place, const PartSink& sink) {
  const std::string_view text = place.text();
  if (text.size() <= compact_part_size) {
    // Its compact text is about as long as its received text: a short value
    // is written in one go.
    shared::append_compact_json(out, place.to_json(), shared::FloatLayout::signed_exponent);
  } else if (place.unescaped_text()) {
    // A long string without escapes is already its own compact text.
    append_text_in_parts(out, text, sink);
  } else if (place.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [name, value] : object_members(place)) {
      if (!first) out += ',';
      first = false;
      shared::append_json_quoted(out, name);
      out += ':';
      append_place_compact(out, value, sink);
    }
    out += '}';
  } else if (place.is_array()) {
    out += '[';
    bool first = true;
    for (const records::JsonPlace& element : place.elements()) {
      if (!first) out += ',';
      first = false;
      append_place_compact(out, element, sink);
    }
    out += ']';
  } else {
    // A long string with escapes: read whole, and quoted again in pieces.
    const Json value = place.to_json();
    if (value.is_string()) {
      append_long_string(out, value.get_ref<const std::string&>(), sink);
    } else {
      shared::append_compact_json(out, value, shared::FloatLayout::signed_exponent);
    }
  }
  flush_full_part(out, sink);
}

}  // namespace

void write_payload_compact(records::JsonPlace payload, const std::function<void(std::string_view)>& sink) {
  std::string part;
  append_place_compact(part, payload, sink);
  if (!part.empty()) sink(part);
}

}  // namespace vontrel::roraru_agent
