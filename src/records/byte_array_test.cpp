// Bytes in command records: read from an argument's text straight into
// bytes, written as the array of their decimal values, with the messages a
// value in memory gives and no position.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/localdb_requests.hpp"
#include "records/record_io.hpp"
#include "records/replies.hpp"

namespace vontrel::records {
namespace {

std::vector<std::uint8_t> bytes_of(const ArgumentBytes& bytes) { return {bytes.bytes().begin(), bytes.bytes().end()}; }

struct ByteCase {
  std::string data;
  // The bytes read, or the whole rejection text.
  std::vector<std::uint8_t> bytes;
  std::string refusal;
};

TEST(ByteArrays, ReadFromAnArgumentByValueWithTheValueMessages) {
  const ByteCase cases[] = {
      {"[]", {}, ""},
      {"[0,1,127,128,254,255]", {0, 1, 127, 128, 254, 255}, ""},
      {" [ 0 , 255 ] ", {0, 255}, ""},
      {"[1,2, 3,4 ,5]", {1, 2, 3, 4, 5}, ""},
      {"[1,2,1e0]", {}, "invalid type: floating point `1.0`, expected u8"},
      {"[9,99,255, 256]", {}, "invalid value: integer `256`, expected u8"},
      {"[0,256]", {}, "invalid value: integer `256`, expected u8"},
      {"[-1]", {}, "invalid value: integer `-1`, expected u8"},
      {"[1.0]", {}, "invalid type: floating point `1.0`, expected u8"},
      {"[1e0]", {}, "invalid type: floating point `1.0`, expected u8"},
      {R"(["1"])", {}, "invalid type: string \"1\", expected u8"},
      {"[null]", {}, "invalid type: null, expected u8"},
      {"[[1]]", {}, "invalid type: sequence, expected u8"},
      {"null", {}, "invalid type: null, expected a sequence"},
      {R"("AAE=")", {}, "invalid type: string \"AAE=\", expected a sequence"},
  };
  for (const ByteCase& c : cases) {
    const std::string text = R"({"data":)" + c.data + "}";
    auto read = read_from_argument<SaveBeforeRestoreRequest>(text);
    auto by_value = read_from_value<SaveBeforeRestoreRequest>(Json::parse(text));
    std::string room = text;
    auto in_room = read_from_writable_argument<PosDbRestoreRequest>(room);
    if (c.refusal.empty()) {
      ASSERT_TRUE(read) << c.data << ": " << read.error().message;
      EXPECT_EQ(read->data, c.bytes) << c.data;
      ASSERT_TRUE(in_room) << c.data << ": " << in_room.error().message;
      EXPECT_EQ(bytes_of(in_room->data), c.bytes) << c.data;
    } else {
      ASSERT_FALSE(read) << c.data;
      EXPECT_EQ(read.error().message, c.refusal) << c.data;
      ASSERT_FALSE(by_value) << c.data;
      EXPECT_EQ(by_value.error().message, c.refusal) << c.data;
      ASSERT_FALSE(in_room) << c.data;
      EXPECT_EQ(in_room.error().message, c.refusal) << c.data;
    }
  }
}

// A byte array's room is set aside once, exactly its length, counted from
// the text before the bytes are read: a room one byte short would double
// at the last byte.
TEST(ByteArrays, RoomIsExactlyTheArraysLength) {
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}, std::size_t{100'000}}) {
    SCOPED_TRACE(count);
    for (const char* comma : {" , ", ","}) {
      std::string data = "[";
      for (std::size_t i = 0; i < count; ++i) data += (i == 0 ? "" : comma) + std::to_string(i % 256);
      data += "]";
      auto read = read_from_argument<SaveBeforeRestoreRequest>(R"({"data":)" + data + "}");
      ASSERT_TRUE(read) << read.error().message;
      ASSERT_EQ(read->data.size(), count);
      EXPECT_EQ(read->data.capacity(), count);
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(read->data[i], i % 256) << i;
    }
  }
}

// An array record with elements left over names the array's length, and
// nested byte arrays read the same way.
TEST(ByteArrays, ArgumentRecordsInArrayForm) {
  auto restore = read_from_argument<PosDbRestoreRequest>("[[7,8],false]");
  ASSERT_TRUE(restore) << restore.error().message;
  EXPECT_EQ(bytes_of(restore->data), (std::vector<std::uint8_t>{7, 8}));
  EXPECT_EQ(restore->backupBeforeReplace, false);
  EXPECT_EQ(read_from_argument<UnzipRequest>("[[1],[2],3]").error().message,
            "invalid length 3, expected fewer elements in array");
  auto init = read_from_argument<PosDbInitRequest>(R"({"initialData":null})");
  ASSERT_TRUE(init);
  EXPECT_FALSE(init->initialData.has_value());
}

// Read from text it may write over, a byte array's bytes take the room of
// the array's own text (none of their own), whatever the spacing and the
// elements' widths, and the members after it read as before. A bad element
// anywhere, the last one too, gives the message of a value in memory.
TEST(ByteArrays, ReadIntoTheirOwnTextsRoom) {
  struct RoomCase {
    std::string text;
    std::vector<std::uint8_t> bytes;
    std::optional<bool> backup;
  };
  std::vector<RoomCase> cases = {
      {R"({"data":[0],"backupBeforeReplace":true})", {0}, true},
      {R"({"backupBeforeReplace":false,"data":[255,0,9,10,99,100]})", {255, 0, 9, 10, 99, 100}, false},
      {"{\"data\" : [ 1 ,\n\t2\r, 3 ] , \"backupBeforeReplace\":null}", {1, 2, 3}, std::nullopt},
      {"[[7,8],false]", {7, 8}, false},
  };
  std::string many = R"({"data":[)";
  RoomCase long_case{"", {}, true};
  for (int i = 0; i < 70'000; ++i) {
    many += (i ? "," : "") + std::to_string(i * 7 % 256);
    long_case.bytes.push_back(static_cast<std::uint8_t>(i * 7 % 256));
  }
  long_case.text = many + R"(],"backupBeforeReplace":true})";
  cases.push_back(long_case);
  for (const RoomCase& c : cases) {
    std::string room = c.text;
    auto read = read_from_writable_argument<PosDbRestoreRequest>(room);
    ASSERT_TRUE(read) << c.text.substr(0, 80) << ": " << read.error().message;
    EXPECT_EQ(bytes_of(read->data), c.bytes) << c.text.substr(0, 80);
    EXPECT_EQ(read->backupBeforeReplace, c.backup) << c.text.substr(0, 80);
    EXPECT_TRUE(read->data.in_text());
    const auto* at = reinterpret_cast<const char*>(read->data.bytes().data());
    EXPECT_TRUE(at >= room.data() && at + read->data.bytes().size() <= room.data() + room.size());
  }

  const std::string tail = R"(],"backupBeforeReplace":true})";
  for (const auto& [bad, message] :
       {std::pair<std::string, std::string>{"256", "invalid value: integer `256`, expected u8"},
        {"\"7\"", "invalid type: string \"7\", expected u8"},
        {"1.5", "invalid type: floating point `1.5`, expected u8"}}) {
    for (const std::size_t before : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
      std::string text = R"({"data":[)";
      for (std::size_t i = 0; i < before; ++i) text += "200,";
      std::string room = text + bad + ",1" + tail;
      auto read = read_from_writable_argument<PosDbRestoreRequest>(room);
      ASSERT_FALSE(read) << bad << " after " << before;
      EXPECT_EQ(read.error().message, message) << bad << " after " << before;
      room = text + bad + tail;
      read = read_from_writable_argument<PosDbRestoreRequest>(room);
      ASSERT_FALSE(read) << bad << " last after " << before;
      EXPECT_EQ(read.error().message, message);
    }
  }
}

TEST(ByteArrays, WrittenAsTheirDecimalValues) {
  EXPECT_EQ(to_json_text(UnzipReply{true, {0, 9, 10, 99, 100, 255}}), R"({"ok":true,"database":[0,9,10,99,100,255]})");
  EXPECT_EQ(to_json_text(ExportDataReply{true, {}}), R"({"ok":true,"data":[]})");
  std::vector<std::uint8_t> every(256);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
  const std::string written = to_json_text(ExportDataReply{true, every});
  auto back = read_from_argument<SaveBeforeRestoreRequest>(R"({"data":)" + written.substr(written.find('[')));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->data, every);
}

}  // namespace
}  // namespace vontrel::records
