// The envelope readers over an answer read in place find what the readers
// of the whole value find.
#include "records/answer_envelope.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared/reply_envelope.hpp"

namespace vontrel::records {
namespace {

// Takes the read's value without looking at an error, so the texts given to it must be JSON the
// reader accepts.
JsonAnswer answer_of(const char* text) { return JsonAnswer::read(text).value(); }

// No expected rows are written down: both readers run on the same text and must agree, so a change
// of rule that reaches both passes here unnoticed.
TEST(AnswerEnvelope, RowsAndPagingAsTheWholeValueReadsThem) {
  // Repeated keys are here because the last one must win in both readers: for hasmore true and
  // then false, the outline is assigned twice and ends as false.
  const char* cases[] = {
      R"({"data":{"items":[{"code":"A"},{"code":"B"}]}})",
      R"({"Data":[],"rows":[{"x":1}]})",
      R"({"code":"A","name":"x"})",
      R"({"Code":"A"})",
      R"({"a":[{"x":1}],"b":[{"y":1}]})",
      R"({"a":[{"x":1},{"x":2}],"b":[{"y":1}]})",
      R"({"DATA":[{"x":1}]})",
      R"([1,"x",{"k":1}])",
      R"({"data":[],"value":[2,3]})",
      R"({"result":{"StockItem":[{"a":1}]},"data":{"x":1}})",
      R"({"data":{"docno":"D1"}})",
      R"({"hasMore":true,"data":[{"code":"A"},7,{"code":"B"}]})",
      R"({"data":[{"code":"A"}],"data":[{"code":"B"},{"code":"C"}]})",
      R"({"HasMore":"Yes","list":[{"a":"\u00e9"}]})",
      R"({"hasMore":null,"next":"http://x/2"})",
      R"({"nextLink":{},"items":[]})",
      R"({"next":0})",
      R"({"more":" y "})",
      R"({"hasmore":false,"more":true})",
      R"({"hasmore":true,"hasmore":false})",
      R"({"NEXT_LINK":"p2"})",
      R"([{"more":true}])",
      R"("text")",
      R"(12)",
      R"(null)",
  };
  for (const char* text : cases) {
    const Json whole = read_json_text(text).value();
    const JsonAnswer answer = answer_of(text);
    std::vector<Json> rows;
    // A row arrives as a place in the answer, so it is built into a Json to be kept and compared.
    // An array source hands over only its object elements: of A, 7 and B, two rows come out.
    answer_rows_each(answer.root(), [&rows](JsonPlace row) { rows.push_back(row.to_json()); });
    EXPECT_EQ(Json(rows), Json(shared::json_find_rows(whole))) << text;
    EXPECT_EQ(answer_has_more(answer.root()), shared::json_has_more(whole)) << text;
  }
}

TEST(AnswerEnvelope, FindsThePostedDocument) {
  struct Case {
    const char* answer;
    const char* found;  // nullptr: none
  };
  // Envelope keys are tried in the order of the key list, not of the text: in the "Value" and
  // "rows" case, rows is searched first. A dockey of -4 does not qualify, so the search goes on
  // into data and finds 9.
  const Case cases[] = {
      {R"({"result":{"DocKey":"125"}})", R"({"DocKey":"125"})"},
      {R"({"dockey":0,"docno":"CS-1"})", R"({"dockey":0,"docno":"CS-1"})"},
      {R"({"dockey":0})", nullptr},
      {R"({"dockey":-4,"data":{"dockey":9}})", R"({"dockey":9})"},
      {R"({"dockey":5,"dockey":0})", nullptr},
      {R"({"dockey":[7],"Dockey":3})", nullptr},
      {R"([5,{"a":1}])", R"({"a":1})"},
      {R"([5,"x"])", nullptr},
      {R"({"data":[{"b":2}]})", R"({"b":2})"},
      {R"({"Value":[],"rows":{"docno":"R1"}})", R"({"docno":"R1"})"},
      {R"({"docno":"  "})", nullptr},
      {R"({"DOCNO":"X"})", R"({"DOCNO":"X"})"},
      {R"(true)", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<Json> found = answer_find_doc_ref(answer_of(c.answer).root());
    if (c.found == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.answer;
    } else {
      // Stops the test on a missing document, since the next line dereferences it.
      ASSERT_TRUE(found.has_value()) << c.answer;
      EXPECT_EQ(*found, read_json_text(c.found).value()) << c.answer;
    }
  }
}

}  // namespace
}  // namespace vontrel::records
