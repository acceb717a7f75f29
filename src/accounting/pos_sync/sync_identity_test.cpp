// Identity, data set types, slot names and the other-product rule.
#include "accounting/pos_sync/sync_identity.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vontrel::accounting::pos_sync {
namespace {

// A pair of brackets goes only after the outer trim, and the inside is trimmed again, so "[ C2 ]"
// gives "C2". Only one pair goes: "[[x]]" becomes "[x]" and its remaining brackets turn into
// "_x_". Replacement counts characters, not bytes: the two-byte last letter of the "Caf" case
// gives one underscore. "Main" keeps its capital, because only "master" is mapped to "main".
TEST(SyncSlotName, Normalises) {
  const struct {
    const char* given;
    const char* slot;
  } cases[] = {
      {"MASTER", "main"},
      {"  [Master]  ", "main"},
      {"master ", "main"},
      {"Counter 1/A", "Counter_1_A"},
      {"Kaunter-2.b", "Kaunter-2.b"},
      {"Caf\xC3\xA9", "Caf_"},
      {"[]", ""},
      {"   ", ""},
      {"[ C2 ]", "C2"},
      {"[[x]]", "_x_"},
      {"a:b\\c", "a_b_c"},
      {"main", "main"},
      {"Main", "Main"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "__"},
      {"\xFF"
       "a",
       "_a"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_slot_name_normalise(c.given), c.slot) << c.given;
}

// The product id is checked before the type, so a body lacking a usable one reports "Missing
// productid" whatever its type says; an array body ends there too. The type is trimmed but
// compared with its case, so "  users " passes and "Users" does not. A null type counts as none
// given, while the number 5 is turned into text and refused as unsupported.
TEST(SyncDatasetTypeParse, ChecksProductThenType) {
  const struct {
    // The nested braces become a JSON object because each inner pair starts with a string.
    Json body;
    const char* error;  // empty: accepted
    const char* dataset;
  } cases[] = {
      {{{"__productid", "P1"}, {"__counterid", "C1"}, {"type", "users"}}, "", "users"},
      {{{"__productid", "P1"}, {"type", "  users "}}, "", "users"},
      {{{"__productid", ""}, {"type", "users"}}, "Missing productid", ""},
      {{{"__productid", "P1"}}, "No type specified", ""},
      {{{"__productid", "P1"}, {"type", nullptr}}, "No type specified", ""},
      {{{"__productid", "P1"}, {"type", "Users"}}, "Unsupported sync type: Users", ""},
      {{{"__productid", "P1"}, {"type", 5}}, "Unsupported sync type: 5", ""},
      {Json::array({1, 2}), "Missing productid", ""},
  };
  for (const auto& c : cases) {
    auto parsed = sync_dataset_type_parse(c.body);
    if (std::string(c.error).empty()) {
      // An ASSERT ends the test here, before the next lines read a value that a refused body does
      // not have.
      ASSERT_TRUE(parsed) << c.body.dump() << " " << parsed.error().message;
      EXPECT_EQ(parsed->dataset, c.dataset);
      // Every accepted case above uses "P1", so the expected product needs no column of its own.
      EXPECT_EQ(parsed->product_id, "P1");
    } else {
      ASSERT_FALSE(parsed) << c.body.dump();
      EXPECT_EQ(parsed.error().message, c.error);
    }
  }
}

// The identity must come from the headers alone, or a body could name any product it likes. Values
// are trimmed, so " P1 " arrives as "P1".
TEST(SyncRequestIds, HeadersReplaceWhatTheBodySent) {
  shared::HeaderList headers{{"productid", " P1 "}, {"counterid", "C\x01"}};
  Json body = sync_request_ids(headers, Json{{"__productid", "forged"}, {"__counterid", "forged"}, {"type", "users"}});
  EXPECT_EQ(body["__productid"], "P1");
  EXPECT_EQ(body["__counterid"], "");  // a control character makes the header unusable
  // With no headers at all the forged id is still overwritten, with "", which
  // sync_dataset_type_parse then refuses as a missing product id.
  EXPECT_EQ(sync_request_ids({}, Json{{"__productid", "forged"}})["__productid"], "");
  // An array has no keys to set, so it comes back as it was.
  EXPECT_EQ(sync_request_ids(headers, Json::array({1})), Json::array({1}));
}

// A report type has to be in the closed list; the prefix is not enough, as "reports_unknown"
// shows. An unknown name such as "nothing" is simply not a maintenance type and raises no error.
TEST(SyncDatasetTypes, KindsOfTheFifteenTypes) {
  EXPECT_TRUE(sync_dataset_is_report("reports_kitchen"));
  EXPECT_FALSE(sync_dataset_is_report("reports_unknown"));
  EXPECT_FALSE(sync_dataset_is_report("users"));
  for (const char* type : {"settings", "payment_types", "nothing"}) EXPECT_FALSE(sync_dataset_is_maintenance(type));
  for (const char* type : {"users", "mixnmatch", "reports_label", "touch_panel"})
    EXPECT_TRUE(sync_dataset_is_maintenance(type));
  // The arrow reads the optional without testing it, so both names used here must stay in the list
  // of types.
  EXPECT_TRUE(sync_dataset_type("stock_group_disc")->unchanged_reply);
  EXPECT_FALSE(sync_dataset_type("reports_receipt")->unchanged_reply);
}

// An empty source, or one equal to the own id, gives the own product for any type without
// acceptance. For a different source, the type and the slot decide the first message and
// acceptance the second: "settings" is refused even when accepted, and "mixnmatch" with an empty
// slot likewise.
TEST(SyncSlotDownloadRule, OtherProductsOnlyForAcceptedMaintenanceSlots) {
  const struct {
    const char* own;
    const char* source;
    const char* dataset;
    const char* slot;
    bool accept;
    const char* product;  // empty: refused with `error`
    const char* error;
  } cases[] = {
      {"P1", "", "settings", "main", false, "P1", ""},
      {"P1", "P1", "settings", "main", false, "P1", ""},
      {"P1", "P2", "settings", "main", true, "",
       "Different Product ID downloads require a supported maintenance dataset and upload slot"},
      {"P1", "P2", "mixnmatch", "main", false, "", "Accept the different Product ID before downloading"},
      {"P1", "P2", "mixnmatch", "main", true, "P2", ""},
      {"P1", "P2", "mixnmatch", "", true, "",
       "Different Product ID downloads require a supported maintenance dataset and upload slot"},
  };
  for (const auto& c : cases) {
    auto rule = sync_slot_download_rule(c.own, c.source, c.dataset, c.slot, c.accept);
    if (std::string(c.product).empty()) {
      ASSERT_FALSE(rule) << c.source << " " << c.dataset;
      EXPECT_EQ(rule.error().message, c.error);
    } else {
      ASSERT_TRUE(rule) << rule.error().message;
      EXPECT_EQ(*rule, c.product);
    }
  }
}

}  // namespace
}  // namespace vontrel::accounting::pos_sync
