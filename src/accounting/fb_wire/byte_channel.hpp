#pragma once
// The byte pipe under the wire client: a TCP socket in the program, a
// buffer of server answers in the fuzz target and the unit tests. Every
// read either fills the whole span or fails; nothing is read beyond it.
#include <cstdint>
#include <span>

#include "shared/error.hpp"

namespace vontrel::accounting::fb_wire {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // Failures are client texts ("io error: {}").
  virtual Result<void> read_exact(std::span<std::uint8_t> out) = 0;
  // All bytes or a failure; a failed write may have sent a part.
  virtual Result<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Later reads and writes fail; idempotent.
  virtual void close() = 0;
};

}  // namespace vontrel::accounting::fb_wire
