#include "shared/answer_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/json_writer.hpp"

namespace vontrel::shared {
namespace {

std::vector<std::uint8_t> every_byte() {
  std::vector<std::uint8_t> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Values with byte arrays at the places an answer holds them: alone, as a
// member among others, inside arrays, empty, next to each other.
std::vector<Json> answers_with_bytes() {
  return {
      Json::binary(every_byte()),
      Json{{"ok", true}, {"data", Json::binary(every_byte())}},
      Json{{"ok", true}, {"data", Json::binary({})}, {"name", "a\"b\n"}, {"n", 1.5}},
      Json{{"rows", Json::array({Json::array({1, Json::binary({0, 9, 10, 99, 100, 255}), nullptr}),
                                 Json::array({2, Json::binary({7}), "x"})})}},
      Json::array({Json::binary({1}), Json::binary({2, 3}), Json::object()}),
      Json{{"plain", Json::array({1, 2, 3})}, {"nested", {{"deep", Json::binary({200, 201})}}}},
  };
}

// The text read in steps of `room` bytes, checking the size left before each.
std::string read_in_steps(AnswerText answer, std::size_t room) {
  std::string text;
  std::vector<char> buffer(room);
  std::size_t expected_left = answer.size();
  while (true) {
    EXPECT_EQ(answer.size(), expected_left) << "after " << text.size() << " bytes in steps of " << room;
    std::size_t n = answer.read(buffer.data(), room);
    if (n == 0) break;
    EXPECT_LE(n, room);
    text.append(buffer.data(), n);
    expected_left -= n;
  }
  EXPECT_EQ(expected_left, 0u);
  return text;
}

TEST(AnswerText, ReadsAsTheCompactWriterWritesInEveryStepSize) {
  for (const Json& value : answers_with_bytes()) {
    const std::string expected = to_compact_json(value);
    for (std::size_t room : {1u, 2u, 3u, 4u, 5u, 7u, 64u, 100000u}) {
      Json copy = value;
      EXPECT_EQ(read_in_steps(AnswerText::of_value(std::move(copy)), room), expected)
          << "steps of " << room << " for " << expected;
    }
    Json copy = value;
    EXPECT_EQ(AnswerText::of_value(std::move(copy)).whole(), expected);
  }
}

TEST(AnswerText, TakesTheBytesOutOfTheValueAndTextAsItStands) {
  Json value{{"ok", true}, {"data", Json::binary(std::vector<std::uint8_t>(1000, 7))}};
  AnswerText answer = AnswerText::of_value(std::move(value));
  // Moved, not copied: the value's own array is left empty.
  EXPECT_TRUE(value["data"].get_binary().empty());
  EXPECT_EQ(answer.size(), std::string(R"({"ok":true,"data":[)").size() + 1000 * 2 - 1 + 2);

  EXPECT_EQ(AnswerText(R"({"a":1})").whole(), R"({"a":1})");
  EXPECT_EQ(read_in_steps(AnswerText(std::string("[1,2,3]")), 2), "[1,2,3]");
  EXPECT_EQ(AnswerText().size(), 0u);
  EXPECT_EQ(AnswerText::of_value(Json(nullptr)).whole(), "null");
}

// Each mark names a byte array's '[' in the text and its count; the limit
// leaves the later ones out.
TEST(AnswerText, MarksWhereEachByteArrayStandsAndItsCount) {
  for (const Json& value : answers_with_bytes()) {
    const std::string text = to_compact_json(value);
    Json copy = value;
    const std::string marks = AnswerText::of_value(std::move(copy)).byte_array_marks(64);
    EXPECT_FALSE(marks.empty()) << text;
    std::size_t arrays = 0;
    for (std::size_t from = 0; from < marks.size(); ++arrays) {
      std::size_t to = std::min(marks.find(',', from), marks.size());
      const std::string mark = marks.substr(from, to - from);
      from = to + 1;
      const std::size_t offset = std::stoul(mark.substr(0, mark.find(':')));
      const std::size_t count = std::stoul(mark.substr(mark.find(':') + 1));
      ASSERT_LT(offset, text.size()) << marks << " in " << text;
      ASSERT_EQ(text[offset], '[') << marks << " in " << text;
      const std::string numbers = text.substr(offset + 1, text.find(']', offset) - offset - 1);
      EXPECT_EQ(count, numbers.empty() ? 0 : std::count(numbers.begin(), numbers.end(), ',') + 1)
          << mark << " in " << text;
    }
    std::size_t binaries = 0;
    for (std::size_t at = 0; at + 1 < text.size(); ++at) binaries += text[at] == '[' && text[at + 1] != '[' ? 1 : 0;
    EXPECT_GE(binaries, arrays) << text;
  }
  Json three = Json::array({Json::binary({1}), Json::binary({2, 3}), Json::binary({})});
  EXPECT_EQ(AnswerText::of_value(Json(three)).byte_array_marks(64), "1:1,5:2,11:0");
  EXPECT_EQ(AnswerText::of_value(Json(three)).byte_array_marks(2), "1:1,5:2");
  EXPECT_EQ(AnswerText::of_value(Json{{"plain", Json::array({1, 2})}}).byte_array_marks(64), "");
  EXPECT_EQ(AnswerText(std::string("[1]")).byte_array_marks(64), "");
}

}  // namespace
}  // namespace vontrel::shared
