// Free JSON values read from outside text: the records' nesting limit holds
// for arrays and objects, also far past it, and the text must be strict JSON.
#include "records/json_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/json_test_support.hpp"

namespace vontrel::records {
namespace {

using jsontest::nested_arrays;
using jsontest::nested_objects;

struct DepthCase {
  // Labels the case in failure output, as a text here can be 60,000 bytes long.
  const char* name;
  std::string text;
  std::string error;  // empty: reads
};

TEST(JsonText, NestingLimit) {
  // The columns follow from the bytes before the 128th opening. An array level opens with one
  // byte, which gives column 128. An object level opens with the five bytes {"a": so the 128th
  // brace is byte 127 * 5 + 1 = 636. Deeper texts must stop at the same byte, which shows that the
  // reader gives up there instead of going on to the real depth.
  const DepthCase cases[] = {
      {"127 arrays", nested_arrays(127), ""},
      {"128 arrays", nested_arrays(128), "recursion limit exceeded at line 1 column 128"},
      {"129 arrays", nested_arrays(129), "recursion limit exceeded at line 1 column 128"},
      {"30,000 arrays", nested_arrays(30000), "recursion limit exceeded at line 1 column 128"},
      {"127 objects", nested_objects(127), ""},
      {"128 objects", nested_objects(128), "recursion limit exceeded at line 1 column 636"},
      {"30,000 objects", nested_objects(30000), "recursion limit exceeded at line 1 column 636"},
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
  // Member "b" is printed before "a", so this also holds Json to the order of the text; a value
  // that sorts its keys would fail here.
  EXPECT_EQ(value->dump(), R"({"b":[1,-2,2.5,"x",null,true],"a":{}})");
  // The column counts the bytes read up to and including the one at fault: the x is byte 4 here,
  // the bracket after the comma is byte 4 in "[1,]", and empty text gives column 0.
  EXPECT_EQ(read_json_text("{} x").error().text(), "trailing characters at line 1 column 4");
  EXPECT_EQ(read_json_text("{} x", TextEnd::anything).value(), Json::object());
  EXPECT_EQ(read_json_text("").error().text(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(read_json_text("[1,]").error().text(), "trailing comma at line 1 column 4");
}

// The check passes over runs of plain bytes (digits 0 to 255 between
// commas) without the full grammar; wherever such a run stops, on a fault
// or on anything else, the check gives what the whole read gives, message
// and place alike, and a valid text stays valid.
TEST(JsonText, CheckedAsReadWhereRunsOfBytesStop) {
  // Some of these texts are valid and merely end a run, by a space, a number above 255, a sign, a
  // fraction, an exponent, a string or a nested array. Others are broken at that very spot, by a
  // missing value, a leading zero, a letter or a cut end. An element that ends a run has to be
  // read again from its start: in "[1,1000]" the first three digits alone would pass for 100.
  const char* texts[] = {
      "[1,2,3]",
      "[]",
      "[ ]",
      "[0]",
      "[255,0,9,10,99,100]",
      "[1,2, 3,4]",
      "[1 ,2]",
      "[1,2,]",
      "[,1]",
      "[1,,2]",
      "[0,01]",
      "[00]",
      "[1,256,2]",
      "[1,1000]",
      "[255,-1]",
      "[1,2",
      "[1,2,",
      "[1,2 3]",
      "[1,2]]",
      "[1,2],",
      "[1,2e5,3]",
      "[1,2.5]",
      "[1,2E]",
      "[1,x]",
      "[[1,2],[3,",
      "[[1,2],[3,4]]",
      "[1,99999999999999999999999]",
      "[1,1e999]",
      "[1,\"a\",2]",
      "{\"data\":[7,8,9],\"x\":[1,2}",
      "{\"data\":[7,8,9]}x",
      "[1,\n2]",
      "[12a]",
      "[1,2,3,\t]",
      "[-0,0]",
  };
  for (const char* text : texts) {
    auto read = read_json_text(text);
    auto checked = check_json_text(text);
    ASSERT_EQ(checked.has_value(), read.has_value()) << text;
    if (!read) {
      EXPECT_EQ(checked.error().text(), read.error().text()) << text;
    }
  }
  // One long run of 10,000 elements, so that the stop comes far into the text. It ends in turn
  // with the closing bracket, with a comma that has no value after it, and with 256, which is
  // valid JSON but no byte, before such a comma.
  std::string many = "[";
  for (int i = 0; i < 10'000; ++i) many += (i ? "," : "") + std::to_string(i % 256);
  EXPECT_TRUE(check_json_text(many + "]"));
  EXPECT_EQ(check_json_text(many + ",]").error().text(), read_json_text(many + ",]").error().text());
  EXPECT_EQ(check_json_text(many + ",256,]").error().text(), read_json_text(many + ",256,]").error().text());
}

// A raw byte inside a string is refused up to 0x1F exactly, in a value and
// in a key, by the whole read and by the check alike; 0x20 and above read
// as themselves.
TEST(JsonText, RawControlBytesInStringsAtTheLimit) {
  struct Case {
    unsigned char byte;
    bool refused;
  };
  const Case cases[] = {{0x00, true},  {0x01, true},  {0x1E, true}, {0x1F, true},
                        {0x20, false}, {0x21, false}, {0x7F, false}};
  const std::string refusal = "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    // The leading "a" makes the tested byte the fourth of both texts, after [" or {" and the
    // letter, so one refusal with column 4 serves value and key. Appending it as a char to a
    // std::string keeps the 0x00 case whole, where a C string would end at it.
    const std::string chars = std::string("a") + static_cast<char>(c.byte);
    const std::string in_value = "[\"" + chars + "\"]";
    const std::string in_key = "{\"" + chars + "\":1}";
    for (const std::string& text : {in_value, in_key}) {
      auto whole = read_json_text(text);
      auto checked = check_json_text(text);
      if (c.refused) {
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().text(), refusal);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().text(), refusal);
      } else {
        ASSERT_TRUE(whole) << whole.error().text();
        EXPECT_TRUE(checked) << checked.error().text();
      }
    }
    if (!c.refused) {
      // Reading without an error is not enough: the byte must also arrive unchanged, as a value
      // and as a key.
      EXPECT_EQ(read_json_text(in_value).value(), Json::array({chars}));
      EXPECT_EQ(read_json_text(in_key).value(), Json::object({{chars, 1}}));
    }
  }
}

// The stream form over the same texts: a check alone, and a value rebuilt
// step by step (containers entered, scalars read whole), must end exactly
// as the whole read does: the same value, or the same error at the same
// place with the same path.
std::expected<Json, ReadError> stream_value(JsonTextStream& stream) {
  // Peeking leaves the value unread, so a scalar can still go whole to read_value() at the end.
  auto kind = stream.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == JsonTextStream::Kind::array) {
    if (auto begun = stream.begin_array(); !begun) return std::unexpected(begun.error());
    Json array = Json::array();
    for (;;) {
      auto more = stream.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // Recurses once per container. The reader's nesting limit bounds this, as entering the 128th
      // level has to fail.
      auto element = stream_value(stream);
      if (!element) return element;
      array.push_back(std::move(*element));
    }
    if (auto ended = stream.end_array(); !ended) return std::unexpected(ended.error());
    return array;
  }
  if (*kind == JsonTextStream::Kind::object) {
    if (auto begun = stream.begin_object(); !begun) return std::unexpected(begun.error());
    Json object = Json::object();
    for (;;) {
      auto key = stream.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      if (auto colon = stream.before_value(); !colon) return std::unexpected(colon.error());
      auto member = stream_value(stream);
      if (!member) return member;
      // Assignment lets the last of several equal keys win, which the whole read must match: in
      // the case with "a" three times, "a" ends as {"c":4}.
      object[**key] = std::move(*member);
    }
    if (auto ended = stream.end_object(); !ended) return std::unexpected(ended.error());
    return object;
  }
  return stream.read_value();
}

void expect_same_error(const ReadError& whole, const ReadError& stream, const std::string& name) {
  EXPECT_EQ(stream.kind, whole.kind) << name;
  EXPECT_EQ(stream.text(), whole.text()) << name;
  // Compared apart from the text, so that a stream which finds the right place but keeps the wrong
  // member on its path still fails.
  EXPECT_EQ(stream.path, whole.path) << name;
}

TEST(JsonText, StreamFormReadsAsTheWholeRead) {
  // Several cases sit on a limit. 18446744073709551615 is the largest unsigned 64-bit number and
  // the one after it must become a double; 1e400 is too large while 1e-400 reads as zero. The list
  // that holds 126 objects and then two arrays reaches level 127 first and level 3 afterwards, so
  // it reads only if leaving a container gives its levels back.
  const std::string cases[] = {
      R"({"tables":{"users":[{"id":1,"name":"Ana"},{"id":2,"name":"Bo"}],"user_right":[]}})",
      " [ 1 , -2 , 2.5e+3 , -0 , 18446744073709551615 , 18446744073709551616 , true , null ] ",
      R"({"a":1,"a":2,"b":{"a":[3]},"a":{"c":4}})",
      R"(["\u00e9\u4e2d\ud83d\ude00","tab\there","\"\\\/\b\f\n\r","Kedai Runcit Ĳ 中文 😀"])",
      "{\"k\u00f6y\":\"na\u00efve caf\u00e9\",\"\xe4\xb8\xad\":[\"\xf0\x9f\x98\x80\"]}",
      nested_arrays(127),
      nested_objects(127),
      nested_arrays(128),
      nested_objects(128),
      "[" + nested_objects(126) + "," + nested_arrays(2) + "]",
      "",
      "   ",
      "{",
      "[1,2",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      "{\"a\":1} x",
      "[01]",
      "[1.]",
      "[1e]",
      "[-]",
      "[1e400]",
      "[-1e400]",
      "[1e-400]",
      "[tru]",
      "[nul",
      R"(["\x"])",
      R"(["\u12"])",
      R"(["\ud800"])",
      R"(["\udc00"])",
      R"(["\ud800\u0041"])",
      R"(["\ud800x"])",
      "[\"a\x01\"]",
      "[\"\xff\"]",
      "[\"\xc3\"]",
      "{\"ok\":[{\"deep\":[\"\xed\xa0\x80\"]}]}",
      "{\"users\":[{\"id\":1},\n{\"id\":2,\"name\":\"cut",
      "{\"a\":{\"b\":[1,{\"c\":tru}]}}",
  };
  for (const std::string& text : cases) {
    // Long texts are cut to 60 bytes to keep failure output readable.
    const std::string name = text.size() > 60 ? text.substr(0, 60) + "..." : text;
    auto whole = read_json_text(text);
    auto checked = check_json_text(text);
    JsonTextStream stream(text);
    auto stepped = stream_value(stream);
    // Starts as a success and is replaced only when the value itself was read, so a stream that
    // has failed is not asked for its end.
    std::expected<void, ReadError> stepped_end;
    if (stepped) stepped_end = stream.end();
    if (whole) {
      EXPECT_TRUE(checked) << name << ": " << checked.error().text();
      ASSERT_TRUE(stepped) << name << ": " << stepped.error().text();
      EXPECT_TRUE(stepped_end) << name;
      EXPECT_EQ(*stepped, *whole) << name;
      continue;
    }
    ASSERT_FALSE(checked) << name;
    expect_same_error(whole.error(), checked.error(), name);
    // The fault may come from either part: for {"a":1} x the value is read without error and end()
    // reports the trailing byte.
    ASSERT_TRUE(!stepped || !stepped_end) << name;
    expect_same_error(whole.error(), stepped ? stepped_end.error() : stepped.error(), name);
  }
}

TEST(JsonText, StreamValueTextIsTheValueAsWritten) {
  const std::string text = R"( { "users" : [ {"id":1,"name":"caf\u00e9 \" }"} ,
[[2]] , "x" ] } )";
  JsonTextStream stream(text);
  ASSERT_TRUE(stream.begin_object());
  auto key = stream.next_key();
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "users");
  ASSERT_TRUE(stream.before_value());
  ASSERT_TRUE(stream.begin_array());
  std::vector<std::string> elements;
  for (;;) {
    auto more = stream.next_element();
    ASSERT_TRUE(more);
    if (!*more) break;
    auto element = stream.value_text();
    ASSERT_TRUE(element);
    elements.emplace_back(*element);
  }
  EXPECT_EQ(elements, (std::vector<std::string>{R"({"id":1,"name":"caf\u00e9 \" }"})", "[[2]]", R"("x")"}));
  ASSERT_TRUE(stream.end_array());
  auto last = stream.next_key();
  ASSERT_TRUE(last);
  // The closing brace is a success without a key, so the outer result is tested first and the
  // optional inside it here.
  EXPECT_FALSE(*last);
  ASSERT_TRUE(stream.end_object());
  EXPECT_TRUE(stream.end());

  // A container is entered only where one starts.
  JsonTextStream scalar("5");
  // The message quotes the number, which has been read by then, hence column 1. The list below is
  // named by its kind alone, with nothing read, hence column 0.
  EXPECT_EQ(scalar.begin_array().error().text(), "invalid type: integer `5`, expected a sequence at line 1 column 1");
  JsonTextStream list("[]");
  EXPECT_EQ(list.begin_object().error().text(), "invalid type: sequence, expected a map at line 1 column 0");
}

}  // namespace
}  // namespace vontrel::records
