#pragma once
// The smart-card service: a context lists the readers, connects to the card
// in one of them (shared, T=0 or T=1) and exchanges commands with it. The
// Linux implementation speaks to pcscd; tests play a card with
// fake_smart_card.hpp or run a virtual reader under a private pcscd.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::platform {

// A card connected in one reader; dropping it disconnects and leaves the
// card as it is.
class SmartCard {
 public:
  virtual ~SmartCard() = default;
  // Sends one command and returns the card's whole answer (data, then the
  // two status bytes), at most `answer_limit` bytes; fails when the
  // exchange fails.
  virtual Result<std::vector<std::uint8_t>> transmit(std::span<const std::uint8_t> command,
                                                     std::size_t answer_limit) = 0;
};

// One context of the service; dropping it releases the context.
class SmartCardContext {
 public:
  virtual ~SmartCardContext() = default;
  // The size in bytes of the reader list (0 when there is no reader), or a
  // failure of the query.
  virtual Result<std::size_t> reader_list_size() = 0;
  // The readers' names in the service's order.
  virtual Result<std::vector<std::string>> reader_names() = 0;
  // Connects in shared mode accepting T=0 or T=1; fails when there is no
  // card or it cannot be reached.
  virtual Result<std::unique_ptr<SmartCard>> connect(const std::string& reader) = 0;
};

// Establishes a context of the system's service; fails when the service
// cannot be reached.
Result<std::unique_ptr<SmartCardContext>> establish_smart_card_context();

}  // namespace vontrel::platform
