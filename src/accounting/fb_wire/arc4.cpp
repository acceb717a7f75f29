#include "accounting/fb_wire/arc4.hpp"

#include <utility>

namespace vontrel::accounting::fb_wire {

Arc4::Arc4(std::span<const std::uint8_t> key) {
  for (std::size_t n = 0; n < state_.size(); ++n) state_[n] = static_cast<std::uint8_t>(n);
  if (key.empty()) return;
  std::uint8_t j = 0;
  for (std::size_t n = 0; n < state_.size(); ++n) {
    j = static_cast<std::uint8_t>(j + state_[n] + key[n % key.size()]);
    std::swap(state_[n], state_[j]);
  }
}

void Arc4::apply(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& byte : bytes) {
    i_ = static_cast<std::uint8_t>(i_ + 1);
    j_ = static_cast<std::uint8_t>(j_ + state_[i_]);
    std::swap(state_[i_], state_[j_]);
    byte ^= state_[static_cast<std::uint8_t>(state_[i_] + state_[j_])];
  }
}

}  // namespace vontrel::accounting::fb_wire
