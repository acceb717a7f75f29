#pragma once
// The center agent installed as `cmake --install` installs it for a shop,
// into a prefix of the test's own (never the configured one), with the user
// unit the service manager starts it by.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/files.hpp"
#include "testing/program_runner.hpp"

namespace vontrel::roraru_agent {

struct InstalledAgent {
  std::filesystem::path program;  // <prefix>/bin/vontrel-center-agent
  std::filesystem::path unit;     // <prefix>/lib/systemd/user/VONTREL7RoraruAgent.service
  std::string unit_text;
};

// Installs the agent's component; a failed install fails the test.
inline InstalledAgent install_agent(const std::filesystem::path& prefix) {
  auto outcome = testing::run_program(VONTREL_CMAKE_COMMAND, {"--install", VONTREL_BUILD_FOLDER, "--prefix",
                                                              prefix.string(), "--component", "center_agent"});
  EXPECT_TRUE(outcome && outcome->exit_code == 0)
      << "cmake --install: " << (outcome ? outcome->output + outcome->errors : outcome.error().message);
  InstalledAgent installed{
      prefix / "bin" / "vontrel-center-agent", prefix / "lib" / "systemd" / "user" / "VONTREL7RoraruAgent.service", {}};
  if (std::filesystem::exists(installed.unit)) installed.unit_text = testing::read_text(installed.unit);
  return installed;
}

// The unit's lines, each as written.
inline std::vector<std::string> unit_lines(const std::string& unit_text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < unit_text.size()) {
    const std::size_t end = std::min(unit_text.find('\n', start), unit_text.size());
    lines.push_back(unit_text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The words of the ExecStart= line as the service manager reads them: a word
// in double quotes may hold blanks, and in it a backslash takes the next
// character as it is; "%%" stands for one percent sign. None without the line.
inline std::vector<std::string> exec_start_words(const std::string& unit_text) {
  const std::string key = "ExecStart=";
  std::string line;
  for (const std::string& candidate : unit_lines(unit_text))
    if (candidate.starts_with(key)) line = candidate.substr(key.size());
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    std::string word;
    const bool quoted = line[at] == '"';
    if (quoted) ++at;
    for (; at < line.size(); ++at) {
      const char c = line[at];
      if (quoted && c == '"') {
        ++at;
        break;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (quoted && c == '\\' && at + 1 < line.size()) {
        word += line[++at];
      } else if (c == '%' && at + 1 < line.size() && line[at + 1] == '%') {
        word += line[++at];
      } else {
        word += c;
      }
    }
    words.push_back(word);
  }
  return words;
}

}  // namespace vontrel::roraru_agent
