#pragma once
// What the gateway routes keep for the run: the nonce and trace counters
// (each raised atomically, never reset or stored) and the dialogs through
// which the user picks the H2H key folder and file. The program holds one; a
// test builds its own.
#include <atomic>
#include <cstdint>

#include "platform/dialogs.hpp"

namespace vontrel::payments {

class GatewayState {
 public:
  // The counter's value before its increment.
  std::uint64_t next_nonce_count() { return nonce_counter_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t next_trace_count() { return trace_counter_.fetch_add(1, std::memory_order_relaxed); }

  // Set once the shell's dialogs exist; until then no folder or file can be
  // chosen and the key routes answer as cancelled.
  void attach_dialogs(platform::Dialogs* dialogs) { dialogs_.store(dialogs, std::memory_order_release); }
  platform::Dialogs* dialogs() const { return dialogs_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> nonce_counter_{0};
  std::atomic<std::uint64_t> trace_counter_{0};
  std::atomic<platform::Dialogs*> dialogs_{nullptr};
};

}  // namespace vontrel::payments
