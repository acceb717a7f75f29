#pragma once
// A command's answer as compact JSON text that is written as it is read:
// text pieces as they stand, and byte arrays kept as bytes until their
// numbers are read. An answer that carries a shop's database is then never
// held as text whole, only its bytes and the part being read.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "shared/json.hpp"

namespace vontrel::shared {

class AnswerText {
 public:
  AnswerText() = default;
  // JSON text already.
  explicit AnswerText(std::string json_text);
  // The compact JSON text of `value` (as to_compact_json writes it); its
  // byte arrays are moved out of it, not copied.
  static AnswerText of_value(Json&& value);

  // Bytes of text left to read.
  std::size_t size() const;
  // Before any of it is read: for each byte array, the offset of its '[' in
  // the text and its count of numbers, as "offset:count" joined by commas
  // (at most `limit` of them), so that a reader can make room for the array
  // once; empty when the answer holds none.
  std::string byte_array_marks(std::size_t limit) const;
  // Writes up to `room` further bytes of the text into `out`; 0 at the end.
  std::size_t read(char* out, std::size_t room);
  // The rest of the text at once.
  std::string whole() &&;

 private:
  struct Piece {
    std::string text;
    std::vector<std::uint8_t> bytes;
    bool is_bytes = false;
    // A byte array's whole text, counted once: the answer's size is asked
    // more than once, and counting walks every byte.
    std::size_t bytes_text = 0;
  };
  static void split(Json& value, std::deque<Piece>& pieces, std::string& text);

  std::deque<Piece> pieces_;
  // Where the front piece has been read to: a text offset, or for bytes the
  // number of bytes written after the opening bracket.
  std::size_t at_ = 0;
  bool opened_ = false;
  // The number being written when the last read ran out of room.
  std::string carry_;
  // Bytes of text left, kept as it is read: a large answer is asked its
  // size at each range, and counting walks every byte left.
  std::size_t left_ = 0;
  std::size_t counted_size() const;
};

}  // namespace vontrel::shared
