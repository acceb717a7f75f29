#pragma once
// Documents are judged by xmllint, a parser that is not ours.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/environment.hpp"
#include "platform/core/process.hpp"

namespace vontrel::einvoice::testing {

inline ::testing::AssertionResult xmllint_accepts(const std::string& document) {
  platform::ProcessSpec process_spec{.program = "/usr/bin/xmllint",
                                     .arguments = {"--noout", "-"},
                                     .input = platform::Stream::pipe,
                                     .output = platform::Stream::pipe,
                                     .errors = platform::Stream::pipe};
  auto outcome = platform::run_process(process_spec, document, std::chrono::seconds(20));
  if (!outcome) return ::testing::AssertionFailure() << "xmllint did not run: " << outcome.error().message;
  if (outcome->exit_code != 0) return ::testing::AssertionFailure() << outcome->errors;
  return ::testing::AssertionSuccess();
}

// 08:00:00 UTC on 1 March 2025.
inline std::chrono::system_clock::time_point fixed_clock() {
  return std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours{8};
}

// Compares with tests/fixtures/einvoice_ubl/<name>.xml byte for byte, and
// has xmllint read the document. VONTREL_WRITE_GOLDENS=1 rewrites the file
// first; review the diff before keeping it.
inline void expect_golden(const std::string& name, const std::string& document) {
  std::filesystem::path folder = std::filesystem::path(VONTREL_SOURCE_DIR) / "tests/fixtures/einvoice_ubl";
  std::filesystem::path path = folder / (name + ".xml");
  if (platform::environment_variable("VONTREL_WRITE_GOLDENS")) {
    std::filesystem::create_directories(folder);
    std::ofstream(path, std::ios::binary) << document;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(document, golden.str()) << name;
  EXPECT_TRUE(xmllint_accepts(document)) << name;
}

}  // namespace vontrel::einvoice::testing
