#pragma once
// Test helper: the running program under the test display, its page driven
// by a test hook script that reports, one JSON line each, what it saw.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/json.hpp"
#include "http_api/server.hpp"
#include "testing/page_program.hpp"
#include "testing/private_network.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::testing {

class BridgePage : public ::testing::Test {
 protected:
  // In a network namespace of its own, where the program's default port
  // range is free whatever the machine's other programs hold.
  BridgePage() : network_refusal_(private_port_range(http_api::first_api_port, http_api::last_api_port, 2)) {}

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    if (!network_refusal_.empty()) GTEST_SKIP() << network_refusal_;
  }
  void TearDown() override { vontrel::testing::end_page_program(pid); }

  // The program on the shop folder under root, with `hook` as its test
  // script and `extra_environment` added to its environment.
  void start(const std::string& hook, std::vector<std::string> extra_environment = {}) {
    std::ofstream(root / "hook.js") << hook;
    pid = start_page_program({VONTREL_PROGRAM,
                              {shop().string()},
                              root,
                              root / "hook.js",
                              root / "page.out",
                              root / "program.log",
                              std::move(extra_environment)});
    ASSERT_NE(pid, -1);
  }

  std::filesystem::path shop() const { return root / "shop"; }

  // Every report of the page up to the first of `last_kind`, or none when
  // it never came or the program ended first.
  std::optional<std::vector<Json>> reports(std::chrono::seconds limit, const std::string& last_kind = "end") {
    return reports_until(limit, [&last_kind](const Json& report) { return report.value("kind", "") == last_kind; });
  }

  // Every report of the page up to the first that `last` takes, or none
  // when it never came or the program ended first.
  template <typename Last>
  std::optional<std::vector<Json>> reports_until(std::chrono::seconds limit, const Last& last) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return std::nullopt;
      }
      std::ifstream in(root / "page.out");
      std::vector<Json> seen;
      for (std::string line; std::getline(in, line);) {
        Json report = Json::parse(line, nullptr, false);
        if (report.is_discarded()) continue;
        seen.push_back(report);
        if (last(report)) return seen;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
  }

  std::string log() {
    std::ifstream in(root / "program.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const std::string network_refusal_;
  TempFolder folder_{"vontrel-bp"};
  std::filesystem::path root = std::filesystem::canonical(folder_.path());
  pid_t pid = -1;
};

}  // namespace vontrel::testing
