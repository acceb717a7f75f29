#include "shared/answer_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

#include "shared/json_writer.hpp"

namespace vontrel::shared {

namespace {

bool has_bytes(const Json& value) {
  if (value.is_binary()) return true;
  if (!value.is_structured()) return false;
  return std::any_of(value.begin(), value.end(), [](const Json& inner) { return has_bytes(inner); });
}

// The text of one byte's number: at most three digits.
std::size_t byte_digits(std::uint8_t byte, char* out) {
  if (byte >= 100) {
    out[0] = static_cast<char>('0' + byte / 100);
    out[1] = static_cast<char>('0' + byte / 10 % 10);
    out[2] = static_cast<char>('0' + byte % 10);
    return 3;
  }
  if (byte >= 10) {
    out[0] = static_cast<char>('0' + byte / 10);
    out[1] = static_cast<char>('0' + byte % 10);
    return 2;
  }
  out[0] = static_cast<char>('0' + byte);
  return 1;
}

std::size_t bytes_text_size(const std::vector<std::uint8_t>& bytes) {
  std::size_t size = 2 + (bytes.empty() ? 0 : bytes.size() - 1);
  for (std::uint8_t byte : bytes) size += byte >= 100 ? 3 : byte >= 10 ? 2 : 1;
  return size;
}

}  // namespace

AnswerText::AnswerText(std::string json_text) : left_(json_text.size()) {
  pieces_.push_back(Piece{std::move(json_text), {}, false, 0});
}

AnswerText AnswerText::of_value(Json&& value) {
  AnswerText answer;
  std::string text;
  if (!has_bytes(value)) {
    append_compact_json(text, value);
  } else {
    split(value, answer.pieces_, text);
  }
  if (!text.empty()) answer.pieces_.push_back(Piece{std::move(text), {}, false, 0});
  answer.left_ = answer.counted_size();
  return answer;
}

// Written as the compact writer writes the value, but each byte array ends
// the text so far and goes in as bytes of its own.
void AnswerText::split(Json& value, std::deque<Piece>& pieces, std::string& text) {
  if (!has_bytes(value)) {
    append_compact_json(text, value);
    return;
  }
  if (value.is_binary()) {
    if (!text.empty()) pieces.push_back(Piece{std::exchange(text, std::string()), {}, false, 0});
    auto& bytes = static_cast<std::vector<std::uint8_t>&>(value.get_binary());
    const std::size_t counted = bytes_text_size(bytes);
    pieces.push_back(Piece{{}, std::move(bytes), true, counted});
    return;
  }
  if (value.is_object()) {
    text.push_back('{');
    bool first = true;
    for (auto& [key, member] : value.items()) {
      if (!first) text.push_back(',');
      first = false;
      append_json_quoted(text, key);
      text.push_back(':');
      split(member, pieces, text);
    }
    text.push_back('}');
    return;
  }
  text.push_back('[');
  bool first = true;
  for (Json& element : value) {
    if (!first) text.push_back(',');
    first = false;
    split(element, pieces, text);
  }
  text.push_back(']');
}

std::size_t AnswerText::size() const { return left_; }

// Before any of it is read.
std::size_t AnswerText::counted_size() const {
  std::size_t size = 0;
  for (const Piece& piece : pieces_) size += piece.is_bytes ? piece.bytes_text : piece.text.size();
  return size;
}

std::string AnswerText::byte_array_marks(std::size_t limit) const {
  std::string marks;
  std::size_t offset = 0, count = 0;
  for (const Piece& piece : pieces_) {
    if (!piece.is_bytes) {
      offset += piece.text.size();
      continue;
    }
    if (count++ == limit) break;
    if (!marks.empty()) marks.push_back(',');
    marks += std::to_string(offset) + ':' + std::to_string(piece.bytes.size());
    offset += piece.bytes_text;
  }
  return marks;
}

std::size_t AnswerText::read(char* out, std::size_t room) {
  std::size_t written = 0;
  auto put = [&](const char* text, std::size_t length) {
    std::size_t fits = std::min(length, room - written);
    std::memcpy(out + written, text, fits);
    written += fits;
    if (fits < length) carry_ = std::string(text + fits, text + length);
  };
  if (!carry_.empty()) {
    std::string carried = std::exchange(carry_, std::string());
    put(carried.data(), carried.size());
  }
  while (written < room && carry_.empty() && !pieces_.empty()) {
    Piece& piece = pieces_.front();
    if (!piece.is_bytes) {
      std::size_t fits = std::min(piece.text.size() - at_, room - written);
      std::memcpy(out + written, piece.text.data() + at_, fits);
      written += fits;
      at_ += fits;
      if (at_ < piece.text.size()) break;
    } else {
      if (!opened_) {
        opened_ = true;
        put("[", 1);
        continue;
      }
      char number[4];
      while (written + 4 <= room && at_ < piece.bytes.size()) {
        if (at_ > 0) out[written++] = ',';
        written += byte_digits(piece.bytes[at_++], out + written);
      }
      if (at_ < piece.bytes.size()) {
        // Less room than the longest number: the number goes in part-way.
        if (written == room) break;
        std::size_t length = 0;
        if (at_ > 0) number[length++] = ',';
        length += byte_digits(piece.bytes[at_++], number + length);
        put(number, length);
        continue;
      }
      put("]", 1);
    }
    pieces_.pop_front();
    at_ = 0;
    opened_ = false;
  }
  left_ -= written;
  return written;
}

std::string AnswerText::whole() && {
  if (carry_.empty() && pieces_.size() == 1 && !pieces_.front().is_bytes && at_ == 0)
    return std::move(pieces_.front().text);
  std::string text(size(), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t n = read(text.data() + done, text.size() - done);
    if (n == 0) break;
    done += n;
  }
  text.resize(done);
  return text;
}

}  // namespace vontrel::shared
