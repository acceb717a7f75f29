#include "roraru_agent/agent_log.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "roraru_agent/test_support.hpp"

namespace vontrel::roraru_agent {
namespace {

using namespace std::chrono;

TEST(AgentLog, StampsCarryTheShortestFractionAndTheZeroOffset) {
  const sys_seconds second = sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{58};
  struct Case {
    nanoseconds past_second;
    const char* stamp;
  };
  const Case cases[] = {
      {nanoseconds{0}, "2024-02-29T23:59:58+00:00"},
      {milliseconds{5}, "2024-02-29T23:59:58.005+00:00"},
      {microseconds{1500}, "2024-02-29T23:59:58.001500+00:00"},
      {nanoseconds{100}, "2024-02-29T23:59:58.000000100+00:00"},
      {milliseconds{999}, "2024-02-29T23:59:58.999+00:00"},
      {nanoseconds{999'999'999}, "2024-02-29T23:59:58.999999999+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_stamp(second + c.past_second), c.stamp);
  // Before 1970 the day still counts forward from midnight.
  EXPECT_EQ(log_stamp(sys_days{year{1969} / 12 / 31} + hours{1} + milliseconds{250}), "1969-12-31T01:00:00.250+00:00");
}

TEST(AgentLog, TheFirstLineCreatesTheFolderAndLaterLinesAppend) {
  AgentHome home;
  agent_log("service started");
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) writers.emplace_back([i] { agent_log("line " + std::to_string(i)); });
  for (auto& writer : writers) writer.join();
  const std::string text = home.log_text();
  ASSERT_FALSE(text.empty());
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "last line lacks its line feed";
    std::string line = text.substr(start, end - start);
    std::size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    EXPECT_TRUE(line.substr(0, blank).ends_with("+00:00")) << line;
    if (lines == 0) {
      EXPECT_EQ(line.substr(blank + 1), "service started");
    } else {
      EXPECT_TRUE(line.substr(blank + 1).starts_with("line ")) << line;
    }
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 5u);
}

TEST(AgentLog, AnUnwritableLogLosesTheLineQuietly) {
  AgentHome home;
  // A folder where the file should be: no open can succeed, not even as root.
  std::filesystem::create_directories(home.log_file());
  agent_log("lost");  // must neither throw nor end the process
  EXPECT_TRUE(std::filesystem::is_directory(home.log_file()));
}

}  // namespace
}  // namespace vontrel::roraru_agent
