// Free JSON values read from outside text: the records' nesting limit holds
// for arrays and objects, also far past it, and the text must be strict JSON.
#include "records/json_text.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vontrel::records {
namespace {

std::string arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(levels, '}');
  return text;
}

struct DepthCase {
  const char* name;
  std::string text;
  std::string error;  // empty: reads
};

TEST(JsonText, NestingLimit) {
  const DepthCase cases[] = {
      {"127 arrays", arrays(127), ""},
      {"128 arrays", arrays(128), "recursion limit exceeded at line 1 column 128"},
      {"129 arrays", arrays(129), "recursion limit exceeded at line 1 column 128"},
      {"30,000 arrays", arrays(30000), "recursion limit exceeded at line 1 column 128"},
      {"127 objects", objects(127), ""},
      {"128 objects", objects(128), "recursion limit exceeded at line 1 column 636"},
      {"30,000 objects", objects(30000), "recursion limit exceeded at line 1 column 636"},
  };
  for (const auto& c : cases) {
    auto value = read_json_text(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(value) << c.name << ": " << value.error().text();
      EXPECT_EQ(value->dump(), c.text) << c.name;
    } else {
      ASSERT_FALSE(value) << c.name;
      EXPECT_EQ(value.error().text(), c.error) << c.name;
      EXPECT_EQ(value.error().kind, ReadError::Kind::syntax) << c.name;
    }
  }
}

TEST(JsonText, StrictJsonWithWhiteSpaceAround) {
  auto value = read_json_text(" \n{\"b\":[1,-2,2.5,\"x\",null,true],\"a\":{}}\t");
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_EQ(value->dump(), R"({"b":[1,-2,2.5,"x",null,true],"a":{}})");
  EXPECT_EQ(read_json_text("{} x").error().text(), "trailing characters at line 1 column 4");
  EXPECT_EQ(read_json_text("{} x", TextEnd::anything).value(), Json::object());
  EXPECT_EQ(read_json_text("").error().text(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(read_json_text("[1,]").error().text(), "trailing comma at line 1 column 4");
}

}  // namespace
}  // namespace vontrel::records
