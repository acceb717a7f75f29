/*
 * Checks the row sorts on small lists that mix proper keys with missing, null and wrongly typed
 * ones, and then the cutting of records into batch texts. The member n or a dump of the whole list
 * shows where each row landed, which also proves that ties keep their input order.
 */
#include "records/row_ordering.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/plu_batch.hpp"

namespace vontrel::records {
namespace {

std::vector<Json> rows(const char* json) { return Json::parse(json).get<std::vector<Json>>(); }

TEST(RowOrdering, CreatedAtNewestFirstStableMissingLast) {
  auto list = rows(R"([{"CREATED_AT":"2024-03-01","n":1},{"n":2},{"CREATED_AT":"2024-03-05","n":3},
                       {"CREATED_AT":"2024-03-01","n":4},{"created_at":"2030-01-01","n":5},{"CREATED_AT":null,"n":6}])");
  sort_rows_by_created_at(list);
  std::vector<int> order;
  for (const auto& r : list) order.push_back(r["n"].get<int>());
  // Rows 1 and 4 share a date and stay in input order. Rows 2, 5 and 6 all count as empty text, 5
  // because its key is in lower case, and so end the list.
  EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 2, 5, 6}));

  Json numbers = Json::parse(R"([{"CREATED_AT":10},{"CREATED_AT":9}])");
  sort_rows_by_created_at(numbers);
  // "9" is greater than "10" as text, and the greater text comes first.
  EXPECT_EQ(numbers[0]["CREATED_AT"], 9) << "numbers compare by their text";
}

TEST(RowOrdering, CodeAscendingRowsWithoutTextCodeFirst) {
  auto list =
      rows(R"([{"code":"b"},{"code":null},{"code":"A"},{},{"code":5},{"code":"B"},{"CODE":"A"},{"code":""},7])");
  sort_rows_by_code(list);
  // The five rows without a text code lead in input order, the bare 7 among them. Empty text
  // follows, then capitals before "b" by byte value.
  EXPECT_EQ(Json(list).dump(),
            R"([{"code":null},{},{"code":5},{"CODE":"A"},7,{"code":""},{"code":"A"},{"code":"B"},{"code":"b"}])");
  Json not_array = Json::object();
  sort_rows_by_code(not_array);
  EXPECT_EQ(not_array, Json::object());
}

TEST(RowOrdering, DocNoNaturalOrder) {
  auto list = rows(R"([{"docno":"cs-1"},{"docno":"CS-010"},{"docno":"CS-10"},{"docno":"CS-9"},{"docno":"CS-"},
                       {"docno":"CS9"},{"DOCNO":"123"},{"other":1},{"docno":15},{"docno":"INV-0100"},{"docno":"INV-100"}])");
  std::vector<const Json*> refs;
  for (const auto& r : list) refs.push_back(&r);
  sort_rows_by_docno(refs);
  Json sorted = Json::array();
  for (const Json* r : refs) sorted.push_back(*r);
  // Prefixes decide first: empty, "CS", "CS-", "INV-", "cs-". Within "CS-" come no number, 9, then
  // 10 with two digits before 010 with three.
  EXPECT_EQ(sorted.dump(),
            R"([{"other":1},{"docno":15},{"DOCNO":"123"},{"docno":"CS9"},{"docno":"CS-"},{"docno":"CS-9"},)"
            R"({"docno":"CS-10"},{"docno":"CS-010"},{"docno":"INV-100"},{"docno":"INV-0100"},{"docno":"cs-1"}])");
  EXPECT_EQ(&list[0], refs.back()) << "the rows themselves stay where they are";
}

TEST(RowOrdering, EqualKeysKeepInputOrderAndSmallListsStay) {
  auto list = rows(R"([{"docno":"A1","n":1},{"docno":"A1","n":2},{"docno":"A01","n":3}])");
  std::vector<const Json*> refs{&list[0], &list[1], &list[2]};
  sort_rows_by_docno(refs);
  EXPECT_EQ((*refs[0])["n"], 1);
  EXPECT_EQ((*refs[1])["n"], 2);
  // "A01" has the same number as "A1" but one digit more, so it goes last.
  EXPECT_EQ((*refs[2])["n"], 3);
  std::vector<Json> empty;
  sort_rows_by_code(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(PluBatches, CutIntoBatchesAndEscapeOutsideAscii) {
  std::vector<Json> records;
  for (int i = 0; i < 9; ++i) records.push_back(Json{{"plu", i}});
  auto texts = plu_batch_texts(records, 4);
  // Nine records in batches of four make 4, 4 and 1.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], R"([{"plu":0},{"plu":1},{"plu":2},{"plu":3}])");
  EXPECT_EQ(texts[2], R"([{"plu":8}])");
  // No records give no texts at all, not one text holding an empty array.
  EXPECT_TRUE(plu_batch_texts({}, 4).empty());

  Json named = Json::object();
  named["name"] = "Caf\u00e9 \U0001F600 \"q\"\n";
  named["price"] = 10.0;
  auto escaped = plu_batch_texts({named}, 4);
  ASSERT_EQ(escaped.size(), 1u);
  EXPECT_EQ(escaped[0], R"([{"name":"Caf\u00e9 \ud83d\ude00 \"q\"\n","price":10.0}])");
  EXPECT_EQ(Json::parse(escaped[0])[0], named);
}

}  // namespace
}  // namespace vontrel::records
