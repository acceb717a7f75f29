// What a slot accepts, stores and gives back.
#include "accounting/pos_sync/sync_payload.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/base64.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::accounting::pos_sync {
namespace {

// The refusals follow the order of the checks: table name, array, row object, column name. Column
// names may hold digits, underscores and "$", but an empty name, a blank or punctuation such as
// ")" is refused, even though each is a legal JSON key.
TEST(SyncTablesCheck, OnlyTheTypesTablesWithPlainColumnNames) {
  const struct {
    const char* type;
    const char* tables;
    const char* error;  // empty: accepted
  } cases[] = {
      {"mixnmatch", R"({"mixnmatch_hd":[{"code":"M1"}],"mixnmatch_dt":[]})", ""},
      {"users", R"({"user_Right_Group":[{"id":1,"NAME_2":"x","a$b":1}]})", ""},
      {"settings", R"({})", ""},
      {"settings", R"({"users":[{"pw":"x"}]})", "Unsupported table for settings: users"},
      {"users", R"({"User_Right_Group":[]})", "Unsupported table for users: User_Right_Group"},
      {"mixnmatch", R"({"mixnmatch_hd":{}})", "Table mixnmatch_hd must hold an array of rows"},
      {"mixnmatch", R"({"mixnmatch_hd":[1,2]})", "Rows of table mixnmatch_hd must be objects"},
      {"mixnmatch", R"({"mixnmatch_hd":[{"code) VALUES (1);--":1}]})",
       "Invalid column name in table mixnmatch_hd: code) VALUES (1);--"},
      {"mixnmatch", R"({"mixnmatch_hd":[{"":1}]})", "Invalid column name in table mixnmatch_hd: "},
      {"mixnmatch", R"({"mixnmatch_hd":[{"a b":1}]})", "Invalid column name in table mixnmatch_hd: a b"},
  };
  for (const auto& c : cases) {
    // The optional is dereferenced untested, so each type in the table must be a known one.
    auto checked = sync_tables_check(*sync_dataset_type(c.type), Json::parse(c.tables));
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked) << c.tables << " " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.tables;
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

// The first list covers a word at the end, one with a digit after it ("g_irbmClientSecret2") and
// one in capitals. The second holds near misses: "g_mailSmtpAuth" has "auth" but not "authkey",
// and "g_directKeyCashSheetDefault" has only a bare "key".
TEST(SyncSecretSettings, CredentialsButNotFunctionKeys) {
  for (const char* code : {"g_mailPassword", "g_ardenoaccFbPassword", "g_sftpPassword", "g_tenantPassword",
                           "g_irbmClientSecret", "g_irbmClientSecret2", "g_token", "g_token_ws", "g_tenantAuthKey",
                           "g_ardenoapiKey", "g_vontrelRoraruPairingKey", "g_whatsappCounterKey", "G_MAILPASSWORD"})
    EXPECT_TRUE(sync_setting_is_secret(code)) << code;
  for (const char* code : {"g_PaymentFKey", "g_useOSKeyboard", "g_companyName", "g_mailLoginName", "g_irbmClientId",
                           "g_mailSmtpAuth", "g_directKeyCashSheetDefault", ""})
    EXPECT_FALSE(sync_setting_is_secret(code)) << code;
}

// Of the three settings rows only "g_companyName" stays; the row keyed "code" in lower case is
// recognised too. The same secret code in "report_choice" is kept, which makes the count 1 + 1 =
// 2.
TEST(SyncSecretSettings, StrippedFromTheSettingsTableOnly) {
  Json tables = Json::parse(R"({"setting_preference":[{"CODE":"g_mailPassword","VALUE":"p1"},
      {"CODE":"g_companyName","VALUE":"Kedai"},{"code":"g_token","VALUE":"t"}],
      "report_choice":[{"CODE":"g_mailPassword"}]})");
  // Passed as a copy, so the original can still be compared below.
  Json stripped = sync_tables_without_secrets(tables);
  EXPECT_EQ(stripped["setting_preference"], Json::parse(R"([{"CODE":"g_companyName","VALUE":"Kedai"}])"));
  EXPECT_EQ(stripped["report_choice"], tables["report_choice"]);
  EXPECT_EQ(sync_payload_count(stripped), 2);
}

// The stored password row goes and the own one is appended, so it ends up after "g_companyName"
// and not in its old position.
TEST(SyncSecretSettings, DownloadPutsTheOwnSecretsInPlaceOfStoredOnes) {
  Json payload = Json::parse(R"({"type":"settings","tables":{"setting_preference":[
      {"CODE":"g_mailPassword","VALUE":"other counter"},{"CODE":"g_companyName","VALUE":"Kedai"}]}})");
  sync_settings_merge_own(payload, {Json{{"CODE", "g_mailPassword"}, {"VALUE", "mine"}}});
  EXPECT_EQ(payload["tables"]["setting_preference"],
            Json::parse(R"([{"CODE":"g_companyName","VALUE":"Kedai"},{"CODE":"g_mailPassword","VALUE":"mine"}])"));
  Json without_settings = Json::parse(R"({"tables":{"payments":[]}})");
  // Without a settings table the own rows are dropped; no table is created to hold them.
  sync_settings_merge_own(without_settings, {Json{{"CODE", "g_mailPassword"}}});
  EXPECT_EQ(without_settings, Json::parse(R"({"tables":{"payments":[]}})"));
}

// "a" gives 2 and "b" gives 1; the object under "c" gives nothing, so the sum is 3.
TEST(SyncPayload, CountsArrayRowsOnly) {
  EXPECT_EQ(sync_payload_count(Json::parse(R"({"a":[1,2],"b":[3],"c":{}})")), 3);
  EXPECT_EQ(sync_payload_count(Json::object()), 0);
}

TEST(SyncPayload, BuiltWithItsKeysInOrder) {
  // The identity is initialised by position as product, counter, type, while the stored object
  // starts with the counter.
  const Json payload = sync_payload_build({"P1", "C2", "users"}, "main", "2023-11-14T22:13:20+00:00",
                                          Json::parse(R"({"users":[],"user_right":[]})"));
  // Compared as text, so that the order of the keys is part of the check.
  EXPECT_EQ(
      payload.dump(),
      R"({"counterid":"C2","productid":"P1","slot":"main","type":"users","uploadedAt":"2023-11-14T22:13:20+00:00",)"
      R"("tables":{"users":[],"user_right":[]}})");
}

// The stored text is written straight from the request's tables; it must
// be the text of the payload object built from the tables without secrets.
TEST(SyncPayload, WrittenTextIsTheBuiltObjectsText) {
  // The third case has secret rows before and after the kept one, which would show up a stray
  // comma at either end. The fourth has numbers and control characters that two writers could
  // render differently, and two values that are not arrays.
  const char* cases[] = {
      R"({})",
      R"({"users":[],"user_right":[]})",
      R"({"setting_preference":[{"CODE":"g_mailPassword","VALUE":"p1"},{"CODE":"g_companyName","VALUE":"K\u00e9dai \"1\""},
          {"code":"g_token","VALUE":"t"}],"report_choice":[{"CODE":"g_mailPassword"}]})",
      R"({"payments":[{"A":1.5,"B":-0.0,"C":1e300,"D":null,"E":[1,{"x":true}],"F":"line\nbreak\u0001"}],"odd":{"k":1},"n":7})",
  };
  // The quote in the product id checks that the head values are escaped as well.
  const SyncRequestIdentity identity{"P\"1", "C2", "settings"};
  for (const char* tables_text : cases) {
    const Json tables = Json::parse(tables_text);
    const auto written = sync_payload_write(identity, "main", "2023-11-14T22:13:20+00:00", tables);
    const Json stored = sync_tables_without_secrets(tables);
    EXPECT_EQ(written.text,
              shared::to_compact_json(sync_payload_build(identity, "main", "2023-11-14T22:13:20+00:00", stored)))
        << tables_text;
    // The count has to match the stripped tables, not the request: the third case sends four rows
    // and stores two.
    EXPECT_EQ(written.count, sync_payload_count(stored)) << tables_text;
  }
}

// The accepted values show the forms a column may come in: text, padded text, base64 and binary. A
// null or blank value is "No payload"; anything present but unreadable is "Invalid payload JSON".
// The integer 5 is refused for its column type, although "5" as text would be valid JSON.
TEST(SyncPayload, StoredTextReadBack) {
  const std::string object = R"({"a":1})";
  const struct {
    ColumnValue value;
    const char* parsed;  // empty: refused with `error`
    const char* error;
  } cases[] = {
      {ColumnValue(object), R"({"a":1})", ""},
      {ColumnValue("  [1,2] "), "[1,2]", ""},
      {ColumnValue(shared::base64_encode(object)), R"({"a":1})", ""},
      {ColumnValue(Binary{object}), R"({"a":1})", ""},
      {ColumnValue(std::monostate{}), "", "No payload"},
      {ColumnValue("   "), "", "No payload"},
      {ColumnValue("{broken"), "", "Invalid payload JSON"},
      {ColumnValue(shared::base64_encode("not json")), "", "Invalid payload JSON"},
      {ColumnValue(shared::base64_encode("\"\xFF\"")), "", "Invalid payload JSON"},
      {ColumnValue(Binary{"\xFF{}"}), "", "Invalid payload JSON"},
      {ColumnValue(std::int64_t{5}), "", "Invalid payload JSON"},
  };
  for (const auto& c : cases) {
    // The column is padded and in lower case and stands second, so the lookup must pass over
    // "COUNTERID" and match the name loosely.
    const Row row = {{"COUNTERID", ColumnValue("main")}, {" payload_json ", c.value}};
    auto parsed = sync_payload_json_parse(row);
    if (std::string(c.parsed).empty()) {
      // The dump is evaluated only when the assertion fails, which is when a value exists.
      ASSERT_FALSE(parsed) << parsed->dump();
      EXPECT_EQ(parsed.error().message, c.error);
    } else {
      ASSERT_TRUE(parsed) << c.parsed << " " << parsed.error().message;
      EXPECT_EQ(*parsed, Json::parse(c.parsed));
    }
  }
  // A row without the column gives the same message as a null in it.
  EXPECT_EQ(sync_payload_json_parse(Row{{"COUNTERID", ColumnValue("main")}}).error().message, "No payload");
}

}  // namespace
}  // namespace vontrel::accounting::pos_sync
