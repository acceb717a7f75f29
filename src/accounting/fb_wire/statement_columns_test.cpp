#include "accounting/fb_wire/statement_columns.hpp"

#include <gtest/gtest.h>

#include "accounting/fb_wire/protocol.hpp"

namespace vontrel::accounting::fb_wire {
namespace {

std::string le(std::int64_t value, std::size_t length) {
  std::string out;
  for (std::size_t n = 0; n < length; ++n)
    out += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * n)) & 0xFF);
  return out;
}
std::string number_item(std::uint8_t item, std::int32_t value) {
  return std::string(1, static_cast<char>(item)) + le(4, 2) + le(value, 4);
}
std::string text_item(std::uint8_t item, const std::string& text) {
  return std::string(1, static_cast<char>(item)) + le(static_cast<std::int64_t>(text.size()), 2) + text;
}
std::string column(std::int32_t seq, std::int32_t type, std::int32_t length, const std::string& alias) {
  return number_item(info_sql_sqlda_seq, seq) + number_item(info_sql_type, type) + number_item(info_sql_scale, 0) +
         number_item(info_sql_length, length) + text_item(info_sql_alias, alias) +
         std::string(1, static_cast<char>(info_sql_describe_end));
}
std::string select_of(std::int32_t count) {
  return number_item(info_sql_stmt_type, stmt_type_select) + std::string(1, static_cast<char>(info_sql_select)) +
         number_item(info_sql_describe_vars, count);
}
const std::string end(1, static_cast<char>(info_end));

TEST(StatementDescription, ReadsTheSelectList) {
  auto description =
      parse_description(select_of(2) + column(1, sql_varying | 1, 32, "TS") + column(2, sql_int64, 8, "N") + end);
  ASSERT_TRUE(description) << description.error().message;
  EXPECT_EQ(description->statement_type, stmt_type_select);
  ASSERT_EQ(description->columns.size(), 2u);
  EXPECT_EQ(description->columns[0].type, sql_varying);
  EXPECT_EQ(description->columns[0].length, 32);
  EXPECT_EQ(description->columns[1].alias, "N");
  EXPECT_TRUE(output_layout(description->columns));
}

TEST(StatementDescription, HostileAnswersAreMalformed) {
  const std::string good = select_of(1) + column(1, sql_text, 4, "A") + end;
  struct Case {
    const char* name;
    std::string info;
  };
  const Case cases[] = {
      {"empty", ""},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"no end mark", good.substr(0, good.size() - 1)},
      {"truncated by the server", select_of(1) + std::string(1, static_cast<char>(info_truncated))},
      {"more columns than sent", select_of(2) + column(1, sql_text, 4, "A") + end},
      {"a huge column count", select_of(1'000'000) + column(1, sql_text, 4, "A") + end},
      {"a negative column count", select_of(-1) + end},
      {"columns out of order", select_of(2) + column(2, sql_text, 4, "A") + column(1, sql_text, 4, "B") + end},
      {"an alias longer than the buffer", select_of(1) + number_item(info_sql_sqlda_seq, 1) +
                                              std::string(1, static_cast<char>(info_sql_alias)) + le(500, 2) + "AB"},
      {"an integer item of 9 bytes", std::string(1, static_cast<char>(info_sql_stmt_type)) + le(9, 2) + le(0, 8) + "x"},
  };
  for (const Case& c : cases) {
    auto description = parse_description(c.info);
    ASSERT_FALSE(description) << c.name;
    EXPECT_TRUE(description.error().message.starts_with("error: malformed answer from the Firebird server"))
        << c.name << ": " << description.error().message;
  }
}

TEST(StatementDescription, ColumnKindsWithoutAReaderAreRefused) {
  std::vector<ColumnDescription> columns(1);
  columns[0].type = sql_blob;
  columns[0].sub_type = 1;
  auto layout = output_layout(columns);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().message, "error: Unsupported column type (520 1)");
  columns[0].type = sql_text;
  columns[0].length = 70000;
  EXPECT_FALSE(output_layout(columns));
}

TEST(ChangedRows, CountsInsertsUpdatesAndDeletes) {
  const std::string counts = number_item(info_req_select_count, 9) + number_item(info_req_insert_count, 1) +
                             number_item(info_req_update_count, 2) + number_item(info_req_delete_count, 3) + end;
  auto changed = parse_changed_rows(std::string(1, static_cast<char>(info_sql_records)) +
                                    le(static_cast<std::int64_t>(counts.size()), 2) + counts);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 6u);
  EXPECT_FALSE(parse_changed_rows(std::string(1, static_cast<char>(info_sql_records)) + le(200, 2) + counts));
}

}  // namespace
}  // namespace vontrel::accounting::fb_wire
