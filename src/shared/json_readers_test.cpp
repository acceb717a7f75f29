#include "shared/json_readers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/client_failure.hpp"
#include "shared/connection_text.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_test_support.hpp"

namespace vontrel::shared {
namespace {

using jsontest::parse;

TEST(JsonTextTest, RendersWithExactKeys) {
  struct Case {
    const char* object;
    const char* text;
  };
  const Case cases[] = {
      {R"({"a":true})", "true"}, {R"({"a":false})", "false"},
      {R"({"a":" x "})", "x"},   {R"({"a":"\u2003x\u3000"})", "x"},
      {R"({"a":1.0})", "1.0"},   {R"({"a":12})", "12"},
      {R"({"a":-12})", "-12"},   {R"({"a":1e16})", "1e16"},
      {R"({"a":null})", ""},     {R"({"a":[1]})", ""},
      {R"({"a":{"b":1}})", ""},  {R"({"A":"x"})", ""},
      {R"({"b":"x"})", ""},      {R"(["a"])", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_text(parse(c.object), "a"), c.text) << c.object;
    EXPECT_EQ(json_field_text(parse(c.object), "a"), c.text) << c.object;
  }
  // The command layer's reader differs on booleans.
  EXPECT_EQ(json_text_field(parse(R"({"a":true})"), "a"), "1");
}

TEST(JsonTextAnyTest, TriesAliasesExactThenIgnoringCase) {
  struct Case {
    const char* object;
    std::initializer_list<std::string_view> aliases;
    const char* text;
  };
  const Case cases[] = {
      {R"({"A":"x"})", {"a"}, "x"},
      {R"({"code":null,"CODE2":"y"})", {"code", "code2"}, ""},
      {R"({"CODE2":"y"})", {"code", "code2"}, "y"},
      {R"({"Code":"first","CODE":"second"})", {"code"}, "first"},
      {R"({"Code":"first","code":"exact"})", {"code"}, "exact"},
      {R"({"x":1})", {}, ""},
      {R"({"x":true})", {"X"}, "true"},
      {R"("code")", {"code"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_text_any(parse(c.object), c.aliases), c.text) << c.object;
}

TEST(JsonIntAnyTest, ReadsIntegersAndIntegerText) {
  struct Case {
    const char* object;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {R"({"qty":2.0})", std::nullopt},
      {R"({"qty":" -15 "})", -15},
      {R"({"qty":"1e3"})", std::nullopt},
      {R"({"qty":"+7"})", 7},
      {R"({"qty":7})", 7},
      {R"({"QTY":-7})", -7},
      {R"({"qty":9223372036854775807})", 9223372036854775807},
      {R"({"qty":9223372036854775808})", std::nullopt},
      {R"({"qty":null,"quantity":3})", std::nullopt},
      {R"({"quantity":3})", 3},
      {R"({"qty":true})", std::nullopt},
      {R"({"qty":""})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(json_int_any(parse(c.object), {"qty", "quantity"}), c.value) << c.object;
}

TEST(JsonFlagAnyTest, SkipsNullAndKnowsOnlyShortWords) {
  struct Case {
    const char* object;
    bool value;
  };
  const Case cases[] = {
      {R"({"active":null,"isActive":"yes"})", false},
      {R"({"active":null,"isActive":" T "})", true},
      {R"({"isActive":"1"})", true},
      {R"({"isActive":"TRUE"})", true},
      {R"({"isActive":"y"})", false},
      {R"({"active":0,"isActive":true})", false},
      {R"({"active":3})", true},
      {R"({"active":1.0})", false},
      {R"({"active":18446744073709551615})", false},
      {R"({"active":[true],"isActive":true})", false},
      {R"({"ACTIVE":true})", false},
      {R"({})", false},
      {R"(true)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(json_flag_any(parse(c.object), {"active", "isActive"}), c.value) << c.object;
}

TEST(JsonBoolOrTest, FallsBackOnlyForMissingNullAndContainers) {
  struct Case {
    const char* object;
    bool fallback;
    bool value;
  };
  const Case cases[] = {
      {R"({"k":" Y "})", false, true},
      {R"({"k":""})", true, false},
      {R"({})", true, true},
      {R"({})", false, false},
      {R"({"k":null})", true, true},
      {R"({"k":[1]})", true, true},
      {R"({"k":{}})", false, false},
      {R"({"k":1.0})", true, false},
      {R"({"k":-2})", false, true},
      {R"({"k":"nope"})", true, false},
      {R"({"K":true})", false, false},
      {R"([1])", true, true},
      {R"({"k":9223372036854775808})", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(json_bool_or(parse(c.object), "k", c.fallback), c.value) << c.object;
}

TEST(JsonValueReadersTest, ReadSingleValues) {
  struct FlagCase {
    const char* value;
    bool flag;
  };
  const FlagCase flags[] = {{"true", true}, {"\" yes \"", true}, {"5", true},    {"0", false},
                            {"1.0", false}, {"null", false},     {"[1]", false}, {"\"on\"", false}};
  for (const FlagCase& c : flags) EXPECT_EQ(json_value_flag(parse(c.value)), c.flag) << c.value;

  struct TextCase {
    const char* value;
    std::optional<std::string> text;
  };
  const TextCase texts[] = {{"\" x \"", " x "},     {"true", "true"},     {"2.50", "2.5"},     {"-3", "-3"},
                            {"null", std::nullopt}, {"[]", std::nullopt}, {"{}", std::nullopt}};
  for (const TextCase& c : texts) EXPECT_EQ(json_value_text_opt(parse(c.value)), c.text) << c.value;

  struct IntCase {
    const char* value;
    std::optional<std::int64_t> get;
    std::optional<std::int64_t> parsed;
  };
  const IntCase ints[] = {
      {"7", 7, 7},
      {"-7", -7, -7},
      {"\"7\"", std::nullopt, 7},
      {"\" 7\"", std::nullopt, std::nullopt},
      {"\"-12\"", std::nullopt, -12},
      {"7.0", std::nullopt, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  for (const IntCase& c : ints) {
    const Json value = parse(c.value);
    EXPECT_EQ(json_int_get(&value), c.get) << c.value;
    EXPECT_EQ(json_int_parse(&value), c.parsed) << c.value;
  }
  EXPECT_EQ(json_int_get(nullptr), std::nullopt);
  EXPECT_EQ(json_int_parse(nullptr), std::nullopt);
}

TEST(JsonF64Test, ReadsNumbersAndText) {
  struct Case {
    const char* object;
    double value;
  };
  const Case cases[] = {
      {R"({"price":"12.50"})", 12.5}, {R"({"price":"abc"})", 0.0}, {R"({"price":true})", 0.0},
      {R"({"price":" 3 "})", 3.0},    {R"({"price":-2})", -2.0},   {R"({"price":0.25})", 0.25},
      {R"({"PRICE":1})", 0.0},        {R"({"price":null})", 0.0},  {R"([1])", 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(json_f64(parse(c.object), "price"), c.value) << c.object;
}

TEST(TextReadersTest, TrimDefaultAndCut) {
  EXPECT_EQ(field_text_or_default("  x ", "d"), "x");
  EXPECT_EQ(field_text_or_default(" \t", " d "), " d ");
  EXPECT_EQ(field_text_or_default("", ""), "");
  EXPECT_EQ(field_text_or_default("same", "d"), "same");
  EXPECT_EQ(text_first_10(" 2024-05-01T10:00:00 "), "2024-05-01");
  EXPECT_EQ(text_first_10("short"), "short");
  EXPECT_EQ(text_first_10("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"),
            "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
}

TEST(SemicolonListJoinTest, MasksPasswordItemsAnywhere) {
  struct Case {
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"PWD=s3cret;DRIVER=Firebird;Charset=NONE;user=SYSDBA;database=c:/a.fdb",
       "PWD=***;DRIVER=Firebird;Charset=NONE;user=SYSDBA;database=c:/a.fdb"},
      {"PWD=secret;DRIVER={Firebird ODBC Driver};Charset=NONE;user=SYSDBA;database=D:/a.fdb",
       "PWD=***;DRIVER={Firebird ODBC Driver};Charset=NONE;user=SYSDBA;database=D:/a.fdb"},
      {"user=a; pwd=x;db=b", "user=a;PWD=***;db=b"},
      {"DRIVER=x; pwd=secret;user=u", "DRIVER=x;PWD=***;user=u"},
      {"user=a;Password=x;db=b", "user=a;PASSWORD=***;db=b"},
      {"a;Password=secret;b", "a;PASSWORD=***;b"},
      {"user=a;PASSWORD=;db=b", "user=a;PASSWORD=***;db=b"},
      // Failure texts that quote a connection string inside prose.
      {"connect failed [PWD=secret;user=u]", "connect failed [PWD=***;user=u]"},
      {"login with password=hunter2 refused; retry", "login with PASSWORD=***; retry"},
      {"a;;b;", "a;;b;"},
      {"", ""},
      {"pwd", "pwd"},
      {"mypwd=x;pwdx=y", "mypwd=x;pwdx=y"},
      {"mypwd=notakey;spwd=x", "mypwd=notakey;spwd=x"},
  };
  for (const Case& c : cases) EXPECT_EQ(semicolon_list_join(c.input), c.output) << c.input;
}

TEST(ClientFailureTest, TurnsFailuresIntoText) {
  using Kind = ClientFailure::Kind;
  EXPECT_EQ(client_failure_text({Kind::sql, -803, "attempt to store duplicate value"}),
            "sql error -803: attempt to store duplicate value");
  EXPECT_EQ(client_failure_text({Kind::io, 0, "connection reset"}), "io error: connection reset");
  EXPECT_EQ(client_failure_text({Kind::other, 0, "odd"}), "error: odd");

  EXPECT_EQ(error_text(std::expected<int, ClientFailure>(5)).value(), 5);
  const Result<int> failed = error_text(std::expected<int, ClientFailure>(std::unexpect, Kind::io, 0, "down"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "io error: down");
  EXPECT_TRUE(error_text(std::expected<void, ClientFailure>()).has_value());
}

}  // namespace
}  // namespace vontrel::shared
