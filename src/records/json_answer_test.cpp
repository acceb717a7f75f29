// Answers read in place: every reading through the view gives what the
// whole read gives for the same text, errors included.
#include "records/json_answer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/json_test_support.hpp"

namespace vontrel::records {
namespace {

using jsontest::nested_arrays;
using jsontest::nested_objects;

// The value built again through the view alone: kinds, iteration, lookups
// and scalars. A member repeated in the text is looked up, so it gets the
// value a lookup gives.
Json rebuilt(JsonPlace place) {
  if (place.is_array()) {
    Json array = Json::array();
    for (const JsonPlace& element : place.elements()) array.push_back(rebuilt(element));
    return array;
  }
  if (place.is_object()) {
    Json object = Json::object();
    for (const JsonMember& member : place.members()) object[member.key] = rebuilt(place.find(member.key));
    return object;
  }
  if (place.is_string()) return Json(place.string_value());
  if (place.is_null()) return Json(nullptr);
  EXPECT_TRUE(place.is_number() || place.is_boolean()) << place.text();
  return place.to_json();
}

std::string named(const std::string& text) { return text.size() > 60 ? text.substr(0, 60) + "..." : text; }

TEST(JsonAnswer, ReadsAsTheWholeRead) {
  const std::string cases[] = {
      R"({"tables":{"users":[{"id":1,"name":"Ana"},{"id":2,"name":"Bo"}],"user_right":[]}})",
      " [ 1 , -2 , 2.5e+3 , -0 , 0.1 , 1E2 , 18446744073709551615 , 18446744073709551616 , -9223372036854775808 ,"
      " -9223372036854775809 , 1e-400 , true , false , null ] ",
      R"({"a":1,"a":2,"b":{"a":[3]},"a":{"c":4}})",
      R"({"x":[],"y":{},"z":"","w":[[],{}]})",
      R"(["\u00e9\u4e2d\ud83d\ude00","tab\there","\"\\\/\b\f\n\r","Kedai Runcit 中文 😀"])",
      R"({"k\u00f6y":"na\u00efve","a\"b":1,"":{"":[""]},"c\\d":null})",
      "{\"k\u00f6y\":\"na\u00efve caf\u00e9\",\"\xe4\xb8\xad\":[\"\xf0\x9f\x98\x80\"]}",
      "\n\t{ \"z\" : 1 ,\r\n \"a\" : [ 2 , { } ] }  ",
      "[" + nested_objects(126) + "," + nested_arrays(2) + "]",
      nested_arrays(127),
      nested_objects(127),
      "[]",
      "{}",
      "\"only\"",
      "12.5",
      "null",
  };
  for (const std::string& text : cases) {
    const std::string name = named(text);
    const Json whole = read_json_text(text).value();
    auto answer = JsonAnswer::read(std::string(text));
    ASSERT_TRUE(answer) << name << ": " << answer.error().text();
    const JsonPlace root = answer->root();
    EXPECT_EQ(rebuilt(root), whole) << name;
    EXPECT_EQ(root.to_json(), whole) << name;
    EXPECT_EQ(answer->text(), text) << name;
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    EXPECT_EQ(root.text(), std::string_view(text).substr(first, last + 1 - first)) << name;
    if (whole.is_array()) {
      EXPECT_EQ(root.size(), whole.size()) << name;
      std::size_t n = 0;
      for (const JsonPlace& element : root.elements()) EXPECT_EQ(element.to_json(), whole[n++]) << name;
    }
  }
}

// The kinds of absent values and of each scalar; lookups present, absent and
// repeated (the last wins); sizes counted as written.
TEST(JsonAnswer, LookupsAndKinds) {
  const auto answer = JsonAnswer::read(
                          R"( {"s":"t\u00e9xt","n":-1.5,"b":false,"z":null,"a":[1,[2],{"k":3}],"o":{"k":"v"},)"
                          R"("r":1,"r":"two","e":[],"eo":{}} )")
                          .value();
  const JsonPlace root = answer.root();
  EXPECT_EQ(root.text().front(), '{');
  EXPECT_EQ(root.text().back(), '}');

  struct Case {
    const char* key;
    const char* kind;  // "absent", "null", "boolean", "number", "string", "array", "object"
    const char* json;  // the member built
  };
  const Case cases[] = {
      {"s", "string", "\"t\u00e9xt\""},
      {"n", "number", "-1.5"},
      {"b", "boolean", "false"},
      {"z", "null", "null"},
      {"a", "array", R"([1,[2],{"k":3}])"},
      {"o", "object", R"({"k":"v"})"},
      {"r", "string", R"("two")"},
      {"e", "array", "[]"},
      {"eo", "object", "{}"},
      {"missing", "absent", "null"},
      {"S", "absent", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const JsonPlace member = root[c.key];
    const std::string kind = c.kind;
    EXPECT_EQ(member.exists(), kind != "absent");
    EXPECT_EQ(root.contains(c.key), kind != "absent");
    EXPECT_EQ(member.is_null(), kind == "null");
    EXPECT_EQ(member.is_boolean(), kind == "boolean");
    EXPECT_EQ(member.is_number(), kind == "number");
    EXPECT_EQ(member.is_string(), kind == "string");
    EXPECT_EQ(member.is_array(), kind == "array");
    EXPECT_EQ(member.is_object(), kind == "object");
    EXPECT_EQ(member.to_json().dump(), c.json);
  }
  EXPECT_EQ(root["s"].string_value(), "t\u00e9xt");
  EXPECT_EQ(root["n"].string_value(), "");
  EXPECT_EQ(root["n"].text(), "-1.5");
  EXPECT_EQ(root["a"].size(), 3u);
  EXPECT_EQ(root["e"].size(), 0u);
  EXPECT_EQ(root["s"].size(), 0u);
  EXPECT_EQ(root.size(), 10u);  // "r" twice, as written
  // Lookups below a value that is not an object, or not there, find nothing.
  EXPECT_FALSE(root["a"]["k"].exists());
  EXPECT_FALSE(root["missing"]["k"].exists());
  EXPECT_FALSE(root["a"].elements().begin() == std::default_sentinel);
  EXPECT_TRUE(root["s"].elements().begin() == std::default_sentinel);
  EXPECT_TRUE(root["a"].members().begin() == std::default_sentinel);

  std::vector<std::string> keys;
  for (const JsonMember& member : root.members()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"s", "n", "b", "z", "a", "o", "r", "r", "e", "eo"}));
}

// A string without escapes is its own value between its quotes; one with
// any escape, and every other kind, has no such text.
TEST(JsonAnswer, UnescapedTextIsTheStringWhereItLies) {
  const auto answer =
      JsonAnswer::read(R"({"plain":"café / x","empty":"","escaped":"a\/b","quote":"\"","n":1,"a":["x"]})").value();
  const JsonPlace root = answer.root();
  struct Case {
    const char* key;
    std::optional<std::string_view> text;
  };
  const Case cases[] = {
      {"plain", "caf\xc3\xa9 / x"}, {"empty", ""},       {"escaped", std::nullopt}, {"quote", std::nullopt},
      {"n", std::nullopt},          {"a", std::nullopt}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto text = root[c.key].unescaped_text();
    EXPECT_EQ(text, c.text);
    if (text) {
      EXPECT_EQ(*text, root[c.key].string_value());
      EXPECT_GE(text->data(), answer.text().data());  // read where it lies
      EXPECT_LE(text->data() + text->size(), answer.text().data() + answer.text().size());
    }
  }
}

TEST(JsonAnswer, BadTextGivesTheWholeReadsError) {
  const std::string cases[] = {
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
      "[1e400]",
      R"(["\ud800"])",
      "[\"\xff\"]",
      "{\"users\":[{\"id\":1},\n{\"id\":2,\"name\":\"cut",
      "{\"a\":{\"b\":[1,{\"c\":tru}]}}",
      nested_arrays(128),
      nested_objects(128),
      nested_arrays(30000),
  };
  for (const std::string& text : cases) {
    const std::string name = named(text);
    const auto whole = read_json_text(text);
    ASSERT_FALSE(whole) << name;
    std::string given = text;
    auto keep = std::make_shared<int>(7);
    std::shared_ptr<void> held = keep;
    auto answer = JsonAnswer::read(std::move(given), std::move(held));
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error().kind, whole.error().kind) << name;
    EXPECT_EQ(answer.error().text(), whole.error().text()) << name;
    EXPECT_EQ(answer.error().path, whole.error().path) << name;
    // Both stay with the caller, the text for its own message.
    EXPECT_EQ(given, text) << name;
    EXPECT_EQ(held.get(), keep.get()) << name;
  }
}

// 127 levels are read and walked to the bottom; the 128th is refused.
TEST(JsonAnswer, NestingLimit) {
  for (std::size_t levels : {127u, 128u}) {
    for (bool as_objects : {false, true}) {
      const std::string text = as_objects ? nested_objects(levels) : nested_arrays(levels);
      auto answer = JsonAnswer::read(std::string(text));
      if (levels == 128) {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text(), read_json_text(text).error().text());
        continue;
      }
      ASSERT_TRUE(answer) << answer.error().text();
      JsonPlace place = answer->root();
      for (std::size_t level = 1; level < levels; ++level) {
        place = as_objects ? place["a"] : *place.elements().begin();
      }
      EXPECT_EQ(place.text(), as_objects ? R"({"a":1})" : "[]");
      EXPECT_EQ(place.to_json().dump(), as_objects ? R"({"a":1})" : "[]");
    }
  }
}

// The text and what is kept with it live as long as the answer, wherever it
// is moved; views taken before a move stay on the same text.
TEST(JsonAnswer, TheAnswerOwnsItsTextAndWhatIsKeptWithIt) {
  auto keep = std::make_shared<int>(1);
  const std::weak_ptr<int> watch = keep;
  std::shared_ptr<void> held = std::move(keep);
  auto read = JsonAnswer::read(std::string(R"({"a":[1]})"), std::move(held));
  ASSERT_TRUE(read);
  const JsonPlace before = read->root()["a"];
  {
    JsonAnswer moved = std::move(*read);
    EXPECT_FALSE(watch.expired());
    EXPECT_GE(before.text().data(), moved.text().data());
    EXPECT_LT(before.text().data(), moved.text().data() + moved.text().size());
    EXPECT_EQ(before.to_json().dump(), "[1]");
  }
  EXPECT_TRUE(watch.expired());
}

// Text another reader has checked and keeps is read in place without an
// answer of its own; white space around the value is left out.
TEST(JsonAnswer, APlaceOverCheckedTextItDoesNotOwn) {
  struct Case {
    const char* text;
    bool exists;
    const char* built;
  } cases[] = {
      {" \n\t{\"a\" : [1, 2]}\r\n ", true, R"({"a":[1,2]})"},
      {"7", true, "7"},
      {" \t\r\n", false, "null"},
      {"", false, "null"},
  };
  for (const Case& c : cases) {
    const JsonPlace place = JsonPlace::of_checked(c.text);
    EXPECT_EQ(place.exists(), c.exists) << c.text;
    EXPECT_EQ(place.to_json().dump(), c.built) << c.text;
  }
  EXPECT_EQ(JsonPlace::of_checked(" {\"a\" : [1, 2]} ")["a"].size(), 2u);
}

}  // namespace
}  // namespace vontrel::records
