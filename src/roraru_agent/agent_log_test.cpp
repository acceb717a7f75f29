/*
 * Checks the log through the file it leaves behind: the first call creates folder and file, calls
 * from several threads each add one whole line, and a call that cannot write has no effect on its
 * caller.
 */
#include "roraru_agent/agent_log.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "roraru_agent/test_support.hpp"

namespace vontrel::roraru_agent {
namespace {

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
    // Interleaved or cut writes would show up here or in the checks of stamp and message below.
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
  // One line from this thread and one from each of the four writers.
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
