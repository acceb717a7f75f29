#pragma once
// Test helper of the e-mail tests: the lengths of header lines, judged one
// by one, since no reader refuses a long line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vontrel::output {

// Every line: at most 78 characters, at most 76 where it holds an encoded
// word, each word at most 75 characters; a continuation line starts with
// a blank and holds more than blanks.
inline void expect_header_lines_folded(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos);
    }
    const std::size_t word = line.find("=?");
    EXPECT_LE(line.size(), word == std::string::npos ? 78u : 76u);
    for (std::size_t at = word; at != std::string::npos; at = line.find("=?", at)) {
      const std::size_t close = line.find("?=", at + 10);
      ASSERT_NE(close, std::string::npos);
      EXPECT_LE(close + 2 - at, 75u);
      at = close + 2;
    }
  }
}

// The lines of one header as the program writes it.
inline std::vector<std::string> header_lines_of(std::string_view header) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = header.find("\r\n", start);
    lines.emplace_back(header.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 2;
  }
}

}  // namespace vontrel::output
