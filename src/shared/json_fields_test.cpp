#include "shared/json_fields.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/json_test_support.hpp"

namespace vontrel::shared {
namespace {

using jsontest::parse;

struct TextCase {
  const char* object;
  const char* key;
  const char* text;
};

TEST(JsonTextFieldTest, ReadsWithUpperCaseRetry) {
  const TextCase cases[] = {
      {R"({"CODE":"A1"})", "code", "A1"},
      {R"({"Code":"A1"})", "code", ""},
      {R"({"code":null,"CODE":"A1"})", "code", ""},
      {R"({"code":"a","CODE":"b"})", "code", "a"},
      {R"({"c\u00e9":"x","C\u00e9":"y"})", "c\xc3\xa9", "x"},
      {R"({"C\u00e9":"y"})", "c\xc3\xa9", "y"},  // only a-z change, é stays
      {R"({"n":3})", "n", "3"},
      {R"({"n":-3})", "n", "-3"},
      {R"({"n":18446744073709551615})", "n", "18446744073709551615"},
      {R"({"n":3.0})", "n", "3.0"},
      {R"({"n":-0.5})", "n", "-0.5"},
      {R"({"n":1e3})", "n", "1000.0"},
      {R"({"n":2.50})", "n", "2.5"},
      {R"({"n":1e16})", "n", "1e16"},
      {R"({"n":0.00000015})", "n", "1.5e-7"},
      {R"({"b":true})", "b", "1"},
      {R"({"b":false})", "b", "0"},
      {R"({"s":null})", "s", ""},
      {R"({"s":" A1 "})", "s", "A1"},
      {"{\"s\":\"\\u3000A1\\u00a0\"}", "s", "A1"},
      {R"({"a":[1, 2]})", "a", "[1,2]"},
      {R"({"o":{"x" : 1.0, "y":"z"}})", "o", R"({"x":1.0,"y":"z"})"},
      {R"({"x":1})", "missing", ""},
      {R"([{"x":1}])", "x", ""},
      {R"("x")", "x", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(json_text_field(parse(c.object), c.key), c.text) << c.object;
}

TEST(JsonNumberFieldTest, ReadsNumbersAndNumericText) {
  struct Case {
    const char* object;
    const char* key;
    double number;
  };
  const Case cases[] = {
      {R"({"n":" 12.50 "})", "n", 12.5},
      {R"({"n":"12,50"})", "n", 0},
      {R"({"n":"1,000"})", "n", 0},
      {R"({"n":"0x10"})", "n", 0},
      {R"({"n":"12abc"})", "n", 0},
      {R"({"n":""})", "n", 0},
      {R"({"n":true})", "n", 0},
      {R"({"n":null})", "n", 0},
      {R"({"n":[1]})", "n", 0},
      {R"({"n":3})", "n", 3},
      {R"({"n":-3})", "n", -3},
      {R"({"n":2.25})", "n", 2.25},
      {R"({"n":"-.5e1"})", "n", -5},
      {R"({"n":18446744073709551615})", "n", 18446744073709551615.0},
      {R"({"AMOUNT":"7"})", "amount", 7},
      {R"({"Amount":"7"})", "amount", 0},
      {R"({"x":1})", "n", 0},
      {R"(5)", "n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(json_number_field(parse(c.object), c.key), c.number) << c.object;
  EXPECT_EQ(json_number_field(parse(R"({"n":"-Infinity"})"), "n"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(json_number_field(parse(R"({"n":"NaN"})"), "n")));
}

TEST(JsonBoolFieldTest, ReadsSwitches) {
  struct Case {
    const char* object;
    bool value;
  };
  const Case cases[] = {
      {R"({"k":"Yes"})", true},
      {R"({"k":" TRUE "})", true},
      {R"({"k":"1"})", true},
      {R"({"k":"t"})", true},
      {R"({"k":"Y"})", true},
      {R"({"k":2})", true},
      {R"({"k":-1})", true},
      {R"({"k":true})", true},
      {R"({"k":9223372036854775807})", true},
      {R"({"k":9223372036854775808})", false},
      {R"({"k":18446744073709551615})", false},
      {R"({"k":"on"})", false},
      {R"({"k":"no"})", false},
      {R"({"k":"0"})", false},
      {R"({"k":"yes please"})", false},
      {R"({"k":0})", false},
      {R"({"k":1.0})", false},
      {R"({"k":0.5})", false},
      {R"({"k":null})", false},
      {R"({"k":[true]})", false},
      {R"({"k":false})", false},
      {R"({"x":true})", false},
      {R"({"K":true})", false},
      {R"([true])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(json_bool_field(parse(c.object), "k"), c.value) << c.object;
  EXPECT_FALSE(json_bool_field(parse(R"({"ACTIVE":true})"), "active"));
}

}  // namespace
}  // namespace vontrel::shared
