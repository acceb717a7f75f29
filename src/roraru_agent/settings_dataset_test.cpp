/*
 * Runs the settings apply against test counter databases and compares the stored values or the
 * exact error text, then checks the snapshot. Small builders put together payload text, and most
 * cases sit in one table that run_apply_cases works through. Two further tests cover what the
 * table does not: that payload faults come before the database is opened, and that the snapshot
 * leaves out a table the counter lacks.
 */
#include "roraru_agent/settings_dataset.hpp"

#include <gtest/gtest.h>

#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// Goes through Json and dump, so quotes and control characters in a value come out escaped. Cases
// that need a malformed or repeated member write their row by hand.
std::string setting_row(const std::string& code, const std::string& value, const std::string& input_type = "") {
  Json row = Json::object();
  row["CODE"] = code;
  row["VALUE"] = value;
  // An empty argument leaves the member out altogether; it does not send an empty inputType.
  if (!input_type.empty()) row["inputType"] = input_type;
  return row.dump();
}

// Pastes rows and rules in as raw JSON text, so a case can repeat VALUE within a row, which a Json
// object could not hold. Empty `rules` omits the member_pricetag table, which is different from
// sending an empty array.
std::string settings_payload(const std::string& rows, const std::string& rules = "") {
  return R"({"tables":{"setting_preference":[)" + rows + "]" +
         (rules.empty() ? "" : R"(,"member_pricetag":[)" + rules + "]") + "}}";
}

// The numbers are passed as text so that "1.0" reaches the parser as a fraction and not as the
// integer 1. The tag is pasted in without escaping, so it must not hold quotes or backslashes.
std::string member_rule(const std::string& tag, const std::string& point_mode = "0",
                        const std::string& use_voucher = "0", const std::string& redeem_value = "0.05") {
  return R"({"pricetag":")" + tag + R"(","pointMode":)" + point_mode + R"(,"value_per_point":1,"redeem_value":)" +
         redeem_value + R"(,"use_voucher":)" + use_voucher + R"(,"membership_expiration":0})";
}

// The numbered codes are distinct, so a large count cannot fail as a duplicate. They are also not
// module settings, so the apply inserts none of them.
std::string many_setting_rows(int count) {
  std::string rows;
  for (int i = 0; i < count; ++i) {
    if (i > 0) rows += ",";
    rows += setting_row("g_unknown" + std::to_string(i), "v");
  }
  return rows;
}

// Distinct tags T0, T1 and so on leave the count as the only fault: 1001 rules are refused before
// any tag is looked at.
std::string many_rules(int count) {
  std::string rules;
  for (int i = 0; i < count; ++i) {
    if (i > 0) rules += ",";
    rules += member_rule("T" + std::to_string(i));
  }
  return rules;
}

// quote() shows a stored text in its single quotes, which makes blanks and an empty value visible.
// CODE is compared in its exact spelling, so a row stored under other capitals is not counted.
// More than one match would be joined by a space.
std::string stored_setting(const std::string& code) {
  return "SELECT group_concat(quote(VALUE), ' ') FROM setting_preference WHERE CODE = '" + code + "'";
}

// Each case gives a name, SQL run beforehand, the payload, the expected error and queries with
// their expected results. An empty error text means the apply must succeed.
TEST(ApplySettingsDataset, TheCasesOfTheSettingsDataSet) {
  // Above the 20,000 bytes of an ordinary value and below the 2,500,000 of an image, so the
  // inputType alone decides whether it passes.
  const std::string image(25'000, 'i');
  // Several cases come in pairs around one rule. 1000 rows pass and 1001 fail. With
  // g_separateProductImages stored as "[1]" the backup choice "[1]" is written as "1"; with it
  // stored as "0" the choice is passed over, even though the payload sends "1" for the switch.
  // "g_registerNo" updates its row, while "g_registerno" neither updates nor inserts. "G_ADDRESS1"
  // matches no row exactly, yet its lower-case form is a module setting, so a second row appears.
  // A rule sent as "vip" is stored as "VIP", because st_pricetag is asked before the earlier rule
  // "Vip".
  const ApplyCase cases[] = {
      {"no tables", "", R"({"tables":[]})", "Roraru Settings payload has no tables", {}},
      {"an extra table",
       "",
       R"({"tables":{"setting_preference":[],"payments":[]}})",
       "Roraru Settings payload has extra tables",
       {}},
      {"no setting rows",
       "",
       R"({"tables":{"member_pricetag":[]}})",
       "Roraru Settings payload has no setting_preference",
       {}},
      {"an empty setting list", "", settings_payload(""), "Roraru Settings payload has invalid size", {}},
      {"1001 rows", "", settings_payload(many_setting_rows(1001)), "Roraru Settings payload has invalid size", {}},
      {"1000 rows of settings the counter lacks pass and are passed over",
       "",
       settings_payload(many_setting_rows(1000)),
       "",
       {{"SELECT count(*) FROM setting_preference WHERE CODE LIKE 'g_unknown%'", "0"}}},
      {"st_pricetag is accepted and ignored",
       "INSERT INTO st_pricetag (code) VALUES ('VIP')",
       R"({"tables":{"setting_preference":[{"CODE":"g_phone","VALUE":"03-1234"}],"st_pricetag":[{"code":"X"}]}})",
       "",
       {{"SELECT group_concat(code) FROM st_pricetag", "VIP"}, {stored_setting("g_phone"), "'03-1234'"}}},
      {"codes differing only in case",
       "",
       settings_payload(setting_row("g_companyName", "A") + "," + setting_row("G_COMPANYNAME", "B")),
       "Roraru Settings row has a duplicate code or invalid value",
       {}},
      {"a value with a NUL",
       "",
       settings_payload(R"({"CODE":"g_phone","VALUE":"a\u0000b"})"),
       "Roraru Settings row has a duplicate code or invalid value",
       {}},
      {"a code of 101 bytes",
       "",
       settings_payload(setting_row(std::string(101, 'c'), "v")),
       "Roraru Settings row has no code",
       {}},
      {"escapes and a repeated VALUE: the last counts",
       "",
       settings_payload(R"( { "CODE" : "g_phone" , "VALUE" : 5 , "VALUE" : "03-\u00e9\/\"1\"" } )"),
       "",
       {{stored_setting("g_phone"), "'03-\xc3\xa9/\"1\"'"}}},
      {"a spaced, repeated VALUE without escapes: the last counts",
       "",
       settings_payload(" { \"CODE\" : \"g_phone\" , \"VALUE\" : \"x\" , \"VALUE\" : \"03-\xc3\xa9 9\" } "),
       "",
       {{stored_setting("g_phone"), "'03-\xc3\xa9 9'"}}},
      {"a value that is no text",
       "",
       settings_payload(R"({"CODE":"g_phone","VALUE":5})"),
       "Roraru Settings row has no value",
       {}},
      {"25,000 bytes with CompanyLogo",
       "",
       settings_payload(setting_row("g_companyLogo", image, "CompanyLogo")),
       "",
       {{"SELECT length(VALUE) FROM setting_preference WHERE CODE = 'g_companyLogo'", "25000"}}},
      {"25,000 bytes without CompanyLogo",
       "",
       settings_payload(setting_row("g_companyLogo", image, "textbox")),
       "Roraru Settings row has no value",
       {}},
      {"point decimal [3]",
       "",
       settings_payload(setting_row("g_pointDecimal", "[3]")),
       "",
       {{stored_setting("g_pointDecimal"), "'[3]'"}}},
      {"point decimal 2.0", "", settings_payload(setting_row("G_POINTDECIMAL", "2.0")), "", {}},
      {"point decimal 4", "", settings_payload(setting_row("g_pointDecimal", "4")), "Invalid Point Decimal", {}},
      {"point decimal 1.5", "", settings_payload(setting_row("g_pointDecimal", "1.5")), "Invalid Point Decimal", {}},
      {"point decimal x", "", settings_payload(setting_row("g_pointDecimal", "x")), "Invalid Point Decimal", {}},
      {"scale code length 8",
       "",
       settings_payload(setting_row("g_scaleCodeLength", "8")),
       "Invalid Scale Barcode Code Length",
       {}},
      {"scale code length [7] with blanks",
       "",
       settings_payload(setting_row("g_scaleCodeLength", " [7] ")),
       "",
       {{stored_setting("g_scaleCodeLength"), "' [7] '"}}},
      {"image backup 2",
       "",
       settings_payload(setting_row("g_backupIncludeProductImages", "2")),
       "Invalid product image backup setting",
       {}},
      {"image backup follows the center while images are kept apart",
       "UPDATE setting_preference SET VALUE = '[1]' WHERE CODE = 'g_separateProductImages'",
       settings_payload(setting_row("g_backupIncludeProductImages", "[1]") + "," +
                        setting_row("g_separateProductImages", "0")),
       "",
       {{stored_setting("g_backupIncludeProductImages"), "'1'"}, {stored_setting("g_separateProductImages"), "'[1]'"}}},
      {"image backup stays while images are not kept apart",
       "",
       settings_payload(setting_row("g_backupIncludeProductImages", "[1]") + "," +
                        setting_row("g_separateProductImages", "1")),
       "",
       {{stored_setting("g_backupIncludeProductImages"), "'0'"}, {stored_setting("g_separateProductImages"), "'0'"}}},
      {"identity and center connection stay; g_registerNo updates",
       "UPDATE setting_preference SET VALUE = 'keep' WHERE CODE IN ('g_productId', 'g_counterId', "
       "'g_vontrelRoraruApiUrl', 'g_vontrelRoraruPairingKey', 'g_vontrelOwnRoraru')",
       settings_payload(setting_row("g_productId", "x") + "," + setting_row("g_counterId", "x") + "," +
                        setting_row("g_vontrelRoraruApiUrl", "https://elsewhere.example") + "," +
                        setting_row("g_vontrelRoraruPairingKey", "x") + "," + setting_row("g_vontrelOwnRoraru", "1") +
                        "," + setting_row("g_registerNo", "[REG-1]")),
       "",
       {{"SELECT group_concat(VALUE) FROM setting_preference WHERE CODE IN ('g_productId', 'g_counterId', "
         "'g_vontrelRoraruApiUrl', 'g_vontrelRoraruPairingKey', 'g_vontrelOwnRoraru')",
         "keep,keep,keep,keep,keep"},
        {stored_setting("g_registerNo"), "'[REG-1]'"}}},
      {"g_registerNo in small letters does not update",
       "",
       settings_payload(setting_row("g_registerno", "[REG-2]")),
       "",
       {{stored_setting("g_registerNo"), "''"},
        {"SELECT count(*) FROM setting_preference WHERE CODE = 'g_registerno'", "0"}}},
      {"a missing module setting is inserted hidden",
       "DELETE FROM setting_preference WHERE CODE = 'g_address1'",
       settings_payload(setting_row("g_address1", "[Jalan 1]")),
       "",
       {{"SELECT VALUE || '|' || CATEGORY || '|' || quote(caption) FROM setting_preference WHERE CODE = 'g_address1'",
         "[Jalan 1]|HIDDEN|NULL"}}},
      {"g_address1 in capitals inserts a second row",
       "",
       settings_payload(setting_row("G_ADDRESS1", "[Jalan 2]")),
       "",
       {{"SELECT count(*) FROM setting_preference WHERE CODE = 'g_address1' COLLATE NOCASE", "2"},
        {stored_setting("G_ADDRESS1"), "'[Jalan 2]'"}}},
      {"a member rule under the price tag's stored spelling",
       "INSERT INTO st_pricetag (code) VALUES ('VIP'); INSERT INTO member_pricetag (pricetag, pointMode) VALUES ('Vip', 1)",
       settings_payload(setting_row("g_phone", "1"), member_rule("vip", "2", "1", "0")),
       "",
       {{"SELECT group_concat(pricetag || '|' || pointMode || '|' || value_per_point || '|' || redeem_value || '|' || "
         "use_voucher || '|' || membership_expiration) FROM member_pricetag",
         "VIP|2|1.0|0.0|1|0"}}},
      {"a tag known only from an earlier rule keeps its spelling",
       "INSERT INTO member_pricetag (pricetag) VALUES ('Gold')",
       settings_payload(setting_row("g_phone", "1"), member_rule("GOLD")),
       "",
       {{"SELECT group_concat(pricetag) FROM member_pricetag", "Gold"}}},
      {"pointMode 3",
       "",
       settings_payload(setting_row("g_phone", "1"), member_rule("VIP", "3")),
       "Invalid Member flag: pointMode",
       {}},
      {"use_voucher 1.0",
       "",
       settings_payload(setting_row("g_phone", "1"), member_rule("VIP", "0", "1.0")),
       "Invalid Member flag: use_voucher",
       {}},
      {"redeem_value -0.5",
       "",
       settings_payload(setting_row("g_phone", "1"), member_rule("VIP", "0", "0", "-0.5")),
       "Invalid Member rate: redeem_value",
       {}},
      {"a blank price tag",
       "",
       settings_payload(setting_row("g_phone", "1"), member_rule("  ")),
       "Roraru Member price tag is invalid",
       {}},
      {"tags differing only in case",
       "",
       settings_payload(setting_row("g_phone", "1"), member_rule("vip") + "," + member_rule("VIP")),
       "Roraru Member rules have duplicate tags",
       {}},
      {"1001 rules",
       "",
       settings_payload(setting_row("g_phone", "1"), many_rules(1001)),
       "Roraru Member rules are invalid",
       {}},
      {"an unknown price tag rolls back the setting rows",
       "",
       settings_payload(setting_row("g_phone", "03-9999"), member_rule("NOPE")),
       "Unknown Member price tag NOPE: Query returned no rows",
       {}},
  };
  // The cases from the text as received, each row read when it is checked
  // and its value again when it is written.
  run_apply_cases(
      cases,
      [](const auto& payload, std::int64_t revision, std::string_view checksum) {
        // The payload and checksum are handed straight to the public entry point, so every case
        // passes through the whole path of picking, checking and writing.
        return apply_settings_dataset(payload, revision, checksum);
      },
      "settings");
}

TEST(ApplySettingsDataset, PayloadFaultsAreFoundBeforeTheDatabaseIsOpened) {
  AgentHome home;  // no counter database
  // The value 9 is outside 0 to 3. With no database present, getting this message and not an open
  // error shows that the check came first.
  auto applied = apply_settings_dataset(received_payload(settings_payload(setting_row("g_pointDecimal", "9"))), 1, "c");
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message, "Invalid Point Decimal");
  // The same payload with a valid value passes the checks, so the absent database becomes the
  // first fault.
  applied = apply_settings_dataset(received_payload(settings_payload(setting_row("g_pointDecimal", "1"))), 1, "c");
  ASSERT_FALSE(applied.has_value());
  // Only the prefix is compared, because the rest of the text comes from the failed open.
  EXPECT_TRUE(applied.error().message.starts_with("open Settings database: ")) << applied.error().message;
}

TEST(SettingsSnapshot, HoldsTheTablesTheCounterHas) {
  AgentHome home;
  home.create_counter_db();
  // Dropping member_pricetag makes the counter lack one optional table, while the row in
  // st_pricetag gives the other something to show.
  home.sql("INSERT INTO st_pricetag (code, description) VALUES ('VIP', 'Ahli'); DROP TABLE member_pricetag");
  auto snapshot = read_settings_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
  // The dropped table must be missing from the names, not present with an empty list.
  EXPECT_EQ(member_names_of(*snapshot), (std::vector<std::string>{"setting_preference", "st_pricetag"}));
  // Compared with a count from the database itself, so the test does not depend on how many
  // settings a new counter database starts with.
  EXPECT_EQ(std::to_string((*snapshot)["setting_preference"].size()),
            sqlite_value(home, "SELECT count(*) FROM setting_preference"));
  // Columns the insert did not set must appear as null and not be left out of the row.
  EXPECT_EQ(roraru_payload_text((*snapshot)["st_pricetag"]),
            R"([{"code":"VIP","description":"Ahli","lastModified":null,"usc_usable":null}])");
}

}  // namespace
}  // namespace vontrel::roraru_agent
