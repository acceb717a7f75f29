#include "shared/json_flags.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/text_tests.hpp"

namespace vontrel::shared {
namespace {

TEST(JsonGetAnyKeyTest, ReadsTheFirstKeyFound) {
  struct Case {
    const char* object;
    bool fallback;
    bool value;
  };
  const Case cases[] = {
      {R"({"IsDefault":"Yes"})", false, true},
      {R"({"isdefault":"0","default":true})", true, false},
      {R"({"is_default":" T "})", false, true},
      {R"({"default":"on"})", true, false},
      {R"({"default":"ok"})", true, false},
      {R"({"default":"2"})", true, false},
      {R"({"default":""})", true, false},
      {R"({"default":-1})", false, true},
      {R"({"default":0})", true, false},
      {R"({"default":0.5})", true, false},
      {R"({"default":1.0})", true, false},
      {R"({"default":9223372036854775807})", false, true},
      {R"({"default":9223372036854775808})", true, false},
      {R"({"default":true})", false, true},
      {R"({"default":null})", true, true},
      {R"({"default":null})", false, false},
      {R"({"isdefault":[],"default":true})", false, false},
      {R"({"isdefault":{}})", true, true},
      {R"({"other":true})", true, true},
      {R"([{"default":true}])", false, false},
  };
  for (const Case& c : cases) {
    const Json answer = json_get_any_key(Json::parse(c.object), {"isdefault", "is_default", "default"}, c.fallback);
    ASSERT_TRUE(answer.is_boolean()) << c.object;
    EXPECT_EQ(answer.get<bool>(), c.value) << c.object;
  }
  EXPECT_EQ(json_get_any_key(Json::parse(R"({"a":true})"), KeyList{}, false), Json(false));
}

TEST(TextTestsTest, RecognisesIsoDates) {
  struct Case {
    const char* text;
    bool date;
  };
  const Case cases[] = {
      {"2024-05-01", true},        {"0000-99-99", true},        {"2024-5-01", false},  {"2024/05/01", false},
      {"2024-05-01 ", false},      {"2024-05-1", false},        {"", false},           {"2024-05-0\xd9", false},
      {"20\xc3\xa9-05-01", false}, {"2024-05-01T10:00", false}, {"2024-05a01", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_iso_date_text(c.text), c.date) << c.text;
}

TEST(TextTestsTest, RecognisesDuplicateValueInIndex) {
  const char* upper =
      "VIOLATION OF PRIMARY OR UNIQUE KEY CONSTRAINT. ATTEMPT TO STORE DUPLICATE VALUE (VISIBLE TO ACTIVE "
      "TRANSACTIONS) IN UNIQUE INDEX \"AR_PM_DOCNO\"";
  struct Case {
    const char* text;
    const char* index;
    bool match;
  };
  const Case cases[] = {
      {upper, "ar_pm_docno", true},
      {upper, "AR_PM_DOCNO", true},
      {upper, "AR_CF_DOCNO", false},
      {"attempt to store duplicate value in unique index \"AR_CF_DOCNO\"", "AR_CF_DOCNO", true},
      {"unique index \"AR_CF_DOCNO\" violated", "AR_CF_DOCNO", false},
      {"attempt to store duplicate value in index AR_CF_DOCNO", "AR_CF_DOCNO", false},
  };
  for (const Case& c : cases) EXPECT_EQ(unique_value_insert(c.text, c.index), c.match) << c.text << " / " << c.index;
}

}  // namespace
}  // namespace vontrel::shared
