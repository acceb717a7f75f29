/*
 * Runs the users normalization, the snapshot and the apply on small inputs, and checks results and
 * refusal texts word for word. The normalization tests work on parsed values alone and need no
 * database. The snapshot and apply tests each start with an AgentHome, which has no counter
 * database until create_counter_db is called; SQL then changes its tables to reach the case in
 * question. Expected JSON is mostly compared as text, so the order of members counts as well as
 * their values.
 */
#include "roraru_agent/users_dataset.hpp"

#include <gtest/gtest.h>

#include "localdb/pos_db_sql.hpp"
#include "localdb/test_connection.hpp"
#include "records/json_text.hpp"
#include "roraru_agent/downsync.hpp"
#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// A text that does not parse marks the test as failed and gives a null value, so a slip in a case
// shows up with its text.
Json users_json(const std::string& text) {
  auto value = records::read_json_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// Members of a tables object without the outer braces, so a case can append more. The user has no
// group and therefore passes with any group list a case adds.
constexpr const char* one_user = R"("users":[{"id":1,"useruuid":"u1"}],"user_right":[],"setting_user_right":[])";

TEST(NormalizeUsersTables, RefusalsAndTheirTexts) {
  // One character over the limit of 100; the next test has an id of exactly 100 accepted.
  const std::string long_id(101, 'g');
  const std::string long_name(101, 'n');
  struct Case {
    const char* name;
    std::string tables;  // the members of the tables object
    std::string error;
  };
  // The first refusal wins, so a case must pass the checks that come before the one it aims at:
  // the group cases carry valid required tables, and the right code cases a valid group as well.
  const Case cases[] = {
      {"users missing", R"("user_right":[],"setting_user_right":[])", "Roraru users payload is missing users"},
      {"user_right not an array", R"("users":[],"user_right":{},"setting_user_right":[])",
       "Roraru users payload is missing user_right"},
      {"names keep their case", R"("users":[],"user_right":[],"Setting_User_Right":[])",
       "Roraru users payload is missing setting_user_right"},
      {"group list without group rights", std::string(one_user) + R"(,"user_right_group_list":[])",
       "Roraru users payload has incomplete group tables"},
      {"group rights not an array", std::string(one_user) + R"(,"user_right_group_list":[],"user_Right_Group":null)",
       "Roraru users payload has incomplete group tables"},
      {"empty groupuuid",
       std::string(one_user) + R"(,"user_right_group_list":[{"groupuuid":"","name":"A"}],"user_Right_Group":[])",
       "Invalid or duplicate User Right Group"},
      {"groupuuid of 101 characters",
       std::string(one_user) + R"(,"user_right_group_list":[{"groupuuid":")" + long_id +
           R"(","name":"A"}],"user_Right_Group":[])",
       "Invalid or duplicate User Right Group"},
      {"padded groupuuid",
       std::string(one_user) + R"(,"user_right_group_list":[{"groupuuid":"g1 ","name":"A"}],"user_Right_Group":[])",
       "Invalid or duplicate User Right Group"},
      {"name with a line feed",
       std::string(one_user) + R"(,"user_right_group_list":[{"groupuuid":"g1","name":"A\nB"}],"user_Right_Group":[])",
       "Invalid or duplicate User Right Group"},
      {"name of 101 characters",
       std::string(one_user) + R"(,"user_right_group_list":[{"groupuuid":"g1","name":")" + long_name +
           R"("}],"user_Right_Group":[])",
       "Invalid or duplicate User Right Group"},
      {"blank name",
       std::string(one_user) + R"(,"user_right_group_list":[{"groupuuid":"g1","name":"  "}],"user_Right_Group":[])",
       "Invalid or duplicate User Right Group"},
      {"names equal in Unicode lower case after trimming",
       std::string(one_user) +
           R"(,"user_right_group_list":[{"groupuuid":"g1","name":"KAUNTER Ä"},{"groupuuid":"g2","name":"kaunter ä "}],"user_Right_Group":[])",
       "Invalid or duplicate User Right Group"},
      {"repeated groupuuid",
       std::string(one_user) +
           R"(,"user_right_group_list":[{"groupuuid":"g1","name":"A"},{"groupuuid":"g1","name":"B"}],"user_Right_Group":[])",
       "Invalid or duplicate User Right Group"},
      {"a user row that is no object", R"("users":[7],"user_right":[],"setting_user_right":[])", "Invalid user row"},
      {"a user in an unknown group",
       R"("users":[{"id":1,"userRightGroup":"g9"}],"user_right":[],"setting_user_right":[])",
       "User Right Group not found in snapshot"},
      {"a right of an unknown group",
       std::string(one_user) +
           R"(,"user_right_group_list":[{"groupuuid":"g1","name":"A"}],"user_Right_Group":[{"id":1,"groupuuid":"G1","code":"X"}])",
       "User Right Group not found for right"},
      {"a padded right code",
       std::string(one_user) +
           R"(,"user_right_group_list":[{"groupuuid":"g1","name":"A"}],"user_Right_Group":[{"id":1,"groupuuid":"g1","code":" X"}])",
       "Invalid User Right Group code"},
      {"a right code that is no text",
       std::string(one_user) +
           R"(,"user_right_group_list":[{"groupuuid":"g1","name":"A"}],"user_Right_Group":[{"id":1,"groupuuid":"g1","code":5}])",
       "Invalid User Right Group code"},
      {"a repeated right code",
       std::string(one_user) +
           R"(,"user_right_group_list":[{"groupuuid":"g1","name":"A"}],"user_Right_Group":[{"id":1,"groupuuid":"g1","code":"X"},{"id":2,"groupuuid":"g1","code":"X"}])",
       "Duplicate User Right Group code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto normalized = normalize_users_tables(users_json("{" + c.tables + "}"));
    // Stops the test when a payload is accepted, since there is no error to read then.
    ASSERT_FALSE(normalized.has_value());
    EXPECT_EQ(normalized.error().message, c.error);
  }
}

// Two of the three users are in group g1. User 1 is named by u1, and user 7, whose useruuid is
// empty, by its id; so the rights rows for u1 and 7 go and only the one for u8 stays.
TEST(NormalizeUsersTables, GroupsAreTrimmedAndGroupedUsersLoseTheirOwnRights) {
  const std::string id_100(100, 'g');
  auto normalized = normalize_users_tables(users_json(
      R"({"users":[{"id":1,"useruuid":"u1","userRightGroup":" g1 "},{"id":7,"useruuid":"","userRightGroup":"g1"},)"
      R"({"id":8,"useruuid":"u8"}],)"
      R"("user_right":[{"id":1,"useruuid":"u1","code":"A"},{"id":2,"useruuid":"7","code":"A"},{"id":3,"useruuid":"u8","code":"A"}],)"
      R"("setting_user_right":[],"extra":[1],)"
      R"("user_right_group_list":[{"groupuuid":"g1","name":"  Kaunter  "},{"groupuuid":")" +
      id_100 +
      R"(","name":"B"}],)"
      R"("user_Right_Group":[{"id":1,"groupuuid":"g1","code":"ISCASHIER"},{"id":2,"groupuuid":"g1","code":"A"},{"id":3,"groupuuid":"g1","code":"isPromoter"}]})"));
  ASSERT_TRUE(normalized.has_value()) << normalized.error().message;
  // Of the three group rights only A is left, as ISCASHIER matches its flag in any ASCII case.
  // User 8 was sent without a group and gains an empty userRightGroup, while the table extra keeps
  // its place and value.
  EXPECT_EQ(roraru_payload_text(*normalized),
            R"({"users":[{"id":1,"useruuid":"u1","userRightGroup":"g1"},{"id":7,"useruuid":"","userRightGroup":"g1"},)"
            R"({"id":8,"useruuid":"u8","userRightGroup":""}],)"
            R"("user_right":[{"id":3,"useruuid":"u8","code":"A"}],"setting_user_right":[],"extra":[1],)"
            R"("user_right_group_list":[{"groupuuid":"g1","name":"Kaunter"},{"groupuuid":")" +
                id_100 +
                R"(","name":"B"}],)"
                R"("user_Right_Group":[{"id":2,"groupuuid":"g1","code":"A"}]})");
  // Without group tables both come as empty arrays.
  normalized = normalize_users_tables(users_json(std::string("{") + one_user + "}"));
  ASSERT_TRUE(normalized.has_value());
  EXPECT_EQ(roraru_payload_text(*normalized),
            std::string("{") +
                R"("users":[{"id":1,"useruuid":"u1","userRightGroup":""}],"user_right":[],"setting_user_right":[],)" +
                R"("user_right_group_list":[],"user_Right_Group":[]})");
}

TEST(UsersSnapshot, ReadsTheFiveTablesAndGroupTablesThatAreMissingAsEmpty) {
  AgentHome home;
  home.create_counter_db();
  // The bytes 41 ff 42 are not valid UTF-8; the snapshot is expected to give U+FFFD in place of
  // the ff.
  home.sql("DROP TABLE user_Right_Group; DROP TABLE user_right_group_list;"
           "UPDATE users SET remark = CAST(x'41ff42' AS TEXT) WHERE id = 2");
  auto snapshot = read_users_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
  EXPECT_EQ(member_names_of(*snapshot), (std::vector<std::string>{"users", "user_right", "setting_user_right",
                                                                  "user_right_group_list", "user_Right_Group"}));
  EXPECT_EQ((*snapshot)["users"].size(), 2u);
  // The literal is split before B because a hex escape takes in all hex digits that follow, and B
  // is one.
  EXPECT_EQ((*snapshot)["users"][1]["remark"], "A\xef\xbf\xbd"
                                               "B");
  EXPECT_EQ((*snapshot)["user_right_group_list"], Json::array());
  EXPECT_EQ((*snapshot)["user_Right_Group"], Json::array());
  EXPECT_GT((*snapshot)["setting_user_right"].size(), 10u);
  // A user in a group that the database does not list fails the snapshot.
  home.sql("UPDATE users SET userRightGroup = 'g-gone' WHERE id = 2");
  snapshot = read_users_snapshot();
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().message, "User Right Group not found in snapshot");
}

// Without a counter database the order becomes visible: a refusal by the payload checks must win
// over the failure to open the database.
TEST(ApplyUsersDataset, PayloadChecksComeBeforeTheDatabase) {
  AgentHome home;  // no counter database
  struct Case {
    std::string payload;
    std::string error;
  };
  // Names are matched with case, so Tables does not count as tables. The last case is refused by
  // the normalization, which shows that it too runs before the database is opened.
  const Case cases[] = {
      {R"({"tables":[]})", "Roraru users payload does not include tables"},
      {R"({"Tables":{}})", "Roraru users payload does not include tables"},
      {R"({"tables":{"users":[],"user_right":[]}})", "Roraru users payload is missing setting_user_right"},
      {R"({"tables":{"users":[],"user_right":[],"setting_user_right":[]}})", "Roraru users payload contains no users"},
      {R"({"tables":{"users":[{"id":1,"userRightGroup":"g"}],"user_right":[],"setting_user_right":[]}})",
       "User Right Group not found in snapshot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    auto applied = apply_users_dataset(received_payload(c.payload), 1, "c");
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().message, c.error);
  }
  // A valid payload gets past the checks and fails on the absent database instead; the failed
  // apply must not create the file.
  auto applied = apply_users_dataset(received_payload(std::string(R"({"tables":{)") + one_user + "}}"), 1, "c");
  ASSERT_FALSE(applied.has_value());
  EXPECT_TRUE(applied.error().message.starts_with("open users database: ")) << applied.error().message;
  EXPECT_FALSE(std::filesystem::exists(home.counter_db()));
}

// The first apply fails at the last table it writes, after the column was added, so the column
// count shows whether the ALTER was undone with the rest.
TEST(ApplyUsersDataset, AMissingGroupColumnIsAddedAndUndoneWithAFailedApply) {
  AgentHome home;
  home.create_counter_db();
  // The view and the trigger go first, since SQLite refuses to drop a column that one of them
  // still uses.
  home.sql(
      "DROP VIEW effective_user_right; DROP TRIGGER grouped_user_no_own_rights;"
      "ALTER TABLE users DROP COLUMN userRightGroup; DROP TABLE user_Right_Group; DROP TABLE user_right_group_list");
  // Opens the database afresh on each call, so it sees what an apply left in the file. A failed
  // query gives -1, which matches neither expected count.
  auto column_count = [&] {
    auto db = localdb::open_test_connection(home.counter_db().string());
    return localdb::query_int64(*db, "SELECT count(*) FROM pragma_table_info('users') WHERE name = 'userRightGroup'")
        .value_or(-1);
  };
  // setting_user_right appears twice in this payload: empty in one_user, then with a row. The last
  // value counts, so the unknown column nope reaches the database.
  auto failed = apply_users_dataset(
      received_payload(std::string(R"({"tables":{)") + one_user + R"(,"setting_user_right":[{"id":1,"nope":1}]}})"), 1,
      "c");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "update setting_user_right: no such column: nope");
  EXPECT_EQ(column_count(), 0);
  // The failed apply must not stand in the way of a later one with the same revision and checksum.
  auto applied = apply_users_dataset(
      received_payload(
          R"({"tables":{"users":[{"id":1,"useruuid":"u1","userRightGroup":" g1 "}],"user_right":[],)"
          R"("setting_user_right":[],"user_right_group_list":[{"groupuuid":"g1","name":"A"}],"user_Right_Group":[]}})"),
      1, "c");
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_EQ(column_count(), 1);
  auto db = localdb::open_test_connection(home.counter_db().string());
  auto rows = localdb::pos_db_query_rows(*db, "SELECT id, useruuid, userRightGroup FROM users", {});
  ASSERT_TRUE(rows.has_value());
  // The group text is stored trimmed, and user 1 is the only row left, because users the payload
  // does not hold are removed.
  EXPECT_EQ(roraru_payload_text(Json(rows->rows)), R"([{"id":1,"useruuid":"u1","userRightGroup":"g1"}])");
}

}  // namespace
}  // namespace vontrel::roraru_agent
