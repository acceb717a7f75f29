#pragma once
// Documents are judged by xmllint, a parser that is not ours.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/core/process.hpp"

namespace vontrel::einvoice::testing {

inline ::testing::AssertionResult xmllint_accepts(const std::string& document) {
  platform::ProcessSpec spec{.program = "/usr/bin/xmllint",
                             .arguments = {"--noout", "-"},
                             .input = platform::Stream::pipe,
                             .output = platform::Stream::pipe,
                             .errors = platform::Stream::pipe};
  auto outcome = platform::run_process(spec, document, std::chrono::seconds(20));
  if (!outcome) return ::testing::AssertionFailure() << "xmllint did not run: " << outcome.error().message;
  if (outcome->exit_code != 0) return ::testing::AssertionFailure() << outcome->errors;
  return ::testing::AssertionSuccess();
}

// 08:00:00 UTC on 1 March 2025.
inline std::chrono::system_clock::time_point fixed_clock() {
  return std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours{8};
}

}  // namespace vontrel::einvoice::testing
