#pragma once
// A device played by a test on a serial port: a pty pair whose device end is
// linked as "COM<n>" in a port folder, played through the other end, and a
// clock the test can move forward. Shared by the tests of every library that
// speaks to a serial device (payment terminals, scales, displays).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/core/serial_pty.hpp"

namespace vontrel::testing {

// Real time plus what the test added.
class SteppedClock {
 public:
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset_ms_.load());
  }
  void advance(std::chrono::milliseconds by) { offset_ms_ += by.count(); }
  // Moves the clock on by `step` until `done` holds: the code under test may
  // take its deadline from the clock only after the test's step, so one step
  // alone can land before the deadline exists. Gives up after 200 steps.
  template <class Done>
  void advance_until(std::chrono::milliseconds step, Done done) {
    for (int n = 0; n < 200 && !done(); ++n) {
      advance(step);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::atomic<long long> offset_ms_{0};
};

class PlayedTerminal {
 public:
  explicit PlayedTerminal(const std::filesystem::path& port_folder, std::uint16_t number) {
    auto pair = platform::open_pty_pair();
    if (!pair) throw std::runtime_error(pair.error().message);
    pty_ = std::move(*pair);
    std::filesystem::create_symlink(pty_.device_path, port_folder / ("COM" + std::to_string(number)));
  }

  // Exactly `count` bytes the program wrote, or what came before `wait`
  // ran out.
  std::string read(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (got.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{pty_.controller.get(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[512];
      const std::size_t want = std::min(sizeof buffer, count - got.size());
      ssize_t n = ::read(pty_.controller.get(), buffer, want);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  void write(std::string_view bytes) {
    ASSERT_EQ(::write(pty_.controller.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The terminal unplugged: the player's end closes, the program's side
  // stays open and finds the line hung up.
  void hang_up() { pty_.controller.reset(); }

  template <class Bytes>
  void write_bytes(const Bytes& bytes) {
    write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

 private:
  platform::PtyPair pty_;
};

}  // namespace vontrel::testing
