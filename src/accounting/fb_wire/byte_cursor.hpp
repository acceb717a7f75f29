#pragma once
// A reader over one buffer of a server answer (information items, the
// authentication plugin's data). Every read checks the bytes left first; a
// read past the end fails and leaves the cursor where it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::accounting::fb_wire {

class ByteCursor {
 public:
  // Borrows the bytes, which must outlive the cursor and every view it gave.
  explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}

  bool at_end() const { return position_ >= bytes_.size(); }
  std::size_t left() const { return bytes_.size() - position_; }

  Result<std::uint8_t> byte();
  // Little-endian unsigned integer of `length` bytes (at most 8).
  Result<std::uint64_t> little_endian(std::size_t length);
  // The next `length` bytes as a view into the buffer. Failures here are
  // malformed_answer texts.
  Result<std::string_view> take(std::size_t length);

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace vontrel::accounting::fb_wire
