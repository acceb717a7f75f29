#include "shared/reply_envelope.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/json_test_support.hpp"

namespace vontrel::shared {
namespace {

using jsontest::parse;

TEST(JsonFindRowsTest, FindsRowsInEnvelopes) {
  struct Case {
    const char* answer;
    const char* rows;
  };
  const Case cases[] = {
      {R"({"data":{"items":[{"code":"A"},{"code":"B"}]}})", R"([{"code":"A"},{"code":"B"}])"},
      {R"({"Data":[],"rows":[{"x":1}]})", R"([{"x":1}])"},
      {R"({"code":"A","name":"x"})", R"([{"code":"A","name":"x"}])"},
      {R"({"Code":"A"})", R"([{"Code":"A"}])"},
      {R"({"a":[{"x":1}],"b":[{"y":1}]})", R"([{"y":1}])"},
      {R"({"a":[{"x":1},{"x":2}],"b":[{"y":1}]})", R"([{"x":1},{"x":2}])"},
      {R"({"DATA":[{"x":1}]})", R"([{"x":1}])"},
      {R"([1,"x",{"k":1}])", R"([{"k":1}])"},
      {R"({"data":[],"value":[2,3]})", "[]"},
      {R"({"result":{"StockItem":[{"a":1}]},"data":{"x":1}})", R"([{"a":1}])"},
      {R"({"data":{"docno":"D1"}})", R"([{"docno":"D1"}])"},
      {R"("text")", "[]"},
      {R"(12)", "[]"},
      {R"(null)", "[]"},
  };
  for (const Case& c : cases) {
    const std::vector<Json> rows = json_find_rows(parse(c.answer));
    EXPECT_EQ(Json(rows), parse(c.rows)) << c.answer;
  }
}

TEST(JsonDockeyTest, ReadsTheFirstPresentKey) {
  struct Case {
    const char* object;
    std::optional<std::int64_t> dockey;
  };
  const Case cases[] = {
      {R"({"dockey":" +42 "})", 42},
      {R"({"dockey":"4.0"})", std::nullopt},
      {R"({"dockey":9223372036854775808})", std::nullopt},
      {R"({"dockey":-7})", -7},
      {R"({"DocKey":12})", 12},
      {R"({"dockey":null,"DocKey":12})", std::nullopt},
      {R"({"dockey":4.0})", std::nullopt},
      {R"({"dockey":"-"})", std::nullopt},
      {R"({"DOCKEY":5})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(json_dockey(parse(c.object)), c.dockey) << c.object;
}

TEST(JsonFirstTextTest, StopsAtTheFirstTextEvenWhenBlank) {
  struct Case {
    const char* object;
    const char* text;
  };
  const Case cases[] = {
      {R"({"docno":"  ","DOCNO":"X"})", ""},
      {R"({"docno":null,"DOCNO":" X "})", "X"},
      {R"({"docno":[1],"DOCNO":{"a":1},"DocNo":false})", "false"},
      {R"({"DocNo":2.0})", "2.0"},
      {R"({"DocNo":15})", "15"},
      {R"({"other":"x"})", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json_first_text(parse(c.object), {"docno", "DOCNO", "DocNo"}), c.text) << c.object;
}

TEST(JsonHasMoreTest, ReadsFlagsThenLinks) {
  struct Case {
    const char* object;
    bool more;
  };
  const Case cases[] = {
      {R"({"HasMore":"Yes"})", true},  {R"({"hasMore":null,"next":"http://x/2"})", false},
      {R"({"next":"   "})", false},    {R"({"nextLink":{}})", true},
      {R"({"next":null})", false},     {R"({"next":0})", true},
      {R"({"has_more":-1})", true},    {R"({"more":0})", false},
      {R"({"more":1.0})", false},      {R"({"more":" y "})", true},
      {R"({"more":"yy"})", false},     {R"({"hasmore":false,"more":true})", false},
      {R"({"NEXT_LINK":"p2"})", true}, {R"({"page":2})", false},
      {R"([{"more":true}])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(json_has_more(parse(c.object)), c.more) << c.object;
}

TEST(JsonErrorTextTest, ReadsTheMessage) {
  struct Case {
    const char* answer;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"Message":5,"message":"x"})", std::nullopt},
      {R"({"error":{"message":" bad "}})", "bad"},
      {R"({"error":"bad"})", std::nullopt},
      {R"({"message":" "})", std::nullopt},
      {R"({"message":"m","error":{"message":"e"}})", "m"},
      {R"({"Message":"M"})", "M"},
      {R"({"MESSAGE":"M"})", std::nullopt},
      {R"("bad")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(json_error_text(parse(c.answer)), c.text) << c.answer;
}

}  // namespace
}  // namespace vontrel::shared
