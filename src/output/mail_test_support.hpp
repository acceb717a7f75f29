#pragma once
// Test helper of the e-mail tests: the lengths of header lines, judged one
// by one, since no reader refuses a long line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "shared/base64.hpp"
#include "shared/grapheme_clusters.hpp"

namespace vontrel::output {

// Names whose runs of other scripts are longer than one encoded word: with
// blanks between their words, and without (a company name in Chinese, a
// Tamil name written as one word, whose clusters are two or three code
// points each).
inline const std::vector<std::string>& long_names_in_other_scripts() {
  static const std::vector<std::string> names = {
      "à®®à¯à®¤à¯à®¤à¯à®à¯à®"
      "à¯à®®à®¾à®°à¯ à®à¯à®ªà¯"
      "à®ªà®¿à®°à®®à®£à®¿à®¯à®®à¯",
      "å¼ ä¼å½éè´¸ææéå¬"
      "å¸",
      "å¼ ä¼å½éè´¸ææéå¬"
      "å¸ åéå¡åå¬å¸",
      "å¼ ä¼å½éè´¸ææéå¬"
      "å¸åéå¡åå¬å¸éªå°"
      "èªå·",
      "à®à¯à®ªà¯à®ªà®¿à®°à®®à®£"
      "à®¿à®¯à®®à¯à®®à¯à®¤à¯à®¤"
      "à¯à®à¯à®à¯à®®à®¾à®°à¯",
      // A town and a name written as one word.
      "\xE0\xAE\xA4\xE0\xAE\xBF\xE0\xAE\xB0\xE0\xAF\x81\xE0\xAE\xA8\xE0\xAF\x86\xE0\xAE\xB2\xE0\xAF\x8D\xE0\xAE\xB5"
      "\xE0\xAF\x87\xE0\xAE\xB2\xE0\xAE\xBF\xE0\xAE\xAE\xE0\xAF\x81\xE0\xAE\xA4\xE0\xAF\x8D\xE0\xAE\xA4\xE0\xAF\x81"
      "\xE0\xAE\x95\xE0\xAF\x8D\xE0\xAE\x95\xE0\xAF\x81\xE0\xAE\xAE\xE0\xAE\xBE\xE0\xAE\xB0\xE0\xAE\x9A\xE0\xAF\x81"
      "\xE0\xAE\xAA\xE0\xAF\x8D\xE0\xAE\xAA\xE0\xAE\xBF\xE0\xAE\xB0\xE0\xAE\xAE\xE0\xAE\xA3\xE0\xAE\xBF\xE0\xAE\xAF"
      "\xE0\xAE\xAE\xE0\xAF\x8D",
  };
  return names;
}

// The text of every encoded word on the lines, decoded, in order.
inline std::vector<std::string> encoded_words_of(const std::vector<std::string>& lines) {
  std::vector<std::string> words;
  for (const std::string& line : lines) {
    for (std::size_t at = line.find("=?UTF-8?B?"); at != std::string::npos; at = line.find("=?UTF-8?B?", at)) {
      const std::size_t close = line.find("?=", at + 10);
      if (close == std::string::npos) break;
      const auto bytes = shared::base64_decode(line.substr(at + 10, close - at - 10));
      words.push_back(bytes ? *bytes : "<not Base64>");
      at = close + 2;
    }
  }
  return words;
}

// The encoded words hold `text` whole, in order, and each cut between two
// of them lies after a blank of the text, or, inside a word of the text too
// long for one encoded word (45 bytes), between two grapheme clusters:
// never inside what a reader sees as one character.
inline void expect_cuts_between_words(std::string_view text, const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += word;
  ASSERT_EQ(joined, text);
  const std::vector<std::size_t> clusters = shared::grapheme_cluster_ends(text);
  std::size_t cut = 0;
  for (std::size_t index = 0; index + 1 < words.size(); ++index) {
    cut += words[index].size();
    SCOPED_TRACE("the cut after byte " + std::to_string(cut));
    EXPECT_NE(std::find(clusters.begin(), clusters.end(), cut), clusters.end()) << "inside a grapheme cluster";
    if (text[cut - 1] == ' ') continue;
    const std::size_t word_start = text.find_last_of(' ', cut - 1);
    const std::size_t word_end = std::min(text.find(' ', cut), text.size());
    const std::size_t start = word_start == std::string_view::npos ? 0 : word_start + 1;
    EXPECT_GT(word_end - start, 45u) << "inside a word that one encoded word holds";
  }
}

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
