#pragma once
// A payment terminal on the shop's network, played on loopback over plain
// HTTP: it records each request and answers with the chosen status and,
// unless a body is set, the request's own body echoed back.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_tls_server.hpp"

namespace vontrel::testing {

class FakeXmlTerminal {
 public:
  FakeXmlTerminal();
  ~FakeXmlTerminal();
  FakeXmlTerminal(const FakeXmlTerminal&) = delete;
  FakeXmlTerminal& operator=(const FakeXmlTerminal&) = delete;

  // The status of every following answer; `body` replaces the echo; `delay`
  // holds each answer back that long first; `cut` sends the head and part of
  // the body, then closes the connection.
  void answer(unsigned status, std::optional<std::string> body = std::nullopt,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0), bool cut = false);
  std::uint16_t port() const;
  std::vector<FakeRequest> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vontrel::testing
