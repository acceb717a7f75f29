/*
 * Pins down what the label-scale checks accept and refuse, along with the exact messages for
 * refused PLU data. Tables of inputs with an expected verdict cover the refusals, and a failing
 * row prints its input. For RLS1000, plu builds a valid record and applies changes to it, and
 * text_of turns records into request JSON, so a row made with them shows just what was altered.
 * The assertions on key order need Json to keep members in insertion order.
 */
#include "devices/label_scale_checks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/json.hpp"

namespace vontrel::devices {
namespace {

// Both ends of the first octet are tried: 223 passes and 224 fails, while 0 fails in first place
// but passes later, as in 1.0.0.0. Blanks around the address are refused, not trimmed.
TEST(LabelScaleAddress, FourPlainOctetsWithAUsableFirstOne) {
  const std::pair<const char*, bool> cases[] = {
      {"223.0.0.1", true},      {"1.0.0.0", true},        {"192.168.1.10", true},     {"10.0.0.255", true},
      {"192.168.01.10", false}, {" 192.168.1.10", false}, {"192.168.1.10 ", false},   {"192.168.100.1000", false},
      {"0.1.1.1", false},       {"224.0.0.1", false},     {"255.255.255.255", false}, {"256.1.1.1", false},
      {"192.168.1", false},     {"1.2.3.4.5", false},     {"1..2.3", false},          {"", false},
      {"+1.2.3.4", false},      {"1.2.3.4.", false},
  };
  for (const auto& [address, ok] : cases) EXPECT_EQ(label_scale_address_ok(address), ok) << address;
}

// One valid record; `changes` replaces or adds members in place.
Json plu(int lf_code, Json changes = Json::object()) {
  // Code is derived from lf_code, so plu(7) has LFCode 7 and Code "7", and records with different
  // numbers can share a request. The record has 18 members, a count that the shortcut-key test
  // relies on.
  Json record = {{"LFCode", lf_code}, {"PluName", "Item"},  {"Code", std::to_string(lf_code)},
                 {"UnitPrice", 1250}, {"WeightUnit", 1},    {"Deptment", 2},
                 {"ShlefTime", 30},   {"BarCode", 2},       {"Tare", 0},
                 {"PackageType", 0},  {"PackageWeight", 0}, {"Tolerance", 0},
                 {"Message1", 0},     {"Message2", 0},      {"LabelId", 0},
                 {"Rebate", 0},       {"Account", 0},       {"QtyUnit", 0}};
  // A member that exists keeps its position and a new one goes to the end, so a HotKey given
  // through `changes` is the last member.
  for (auto& [key, value] : changes.items()) record[key] = value;
  return record;
}

// The array type is named so that a single record still becomes a one-element array, as the
// request format needs.
std::string text_of(std::initializer_list<Json> records) { return Json(Json::array_t(records)).dump(); }

TEST(Rls1000Prepare, RefusesBrokenRequests) {
  // The first rows tell the messages apart: empty text, an empty array, and JSON of the wrong
  // shape or with text after it. The HotKey rows fix three rules: either all records have one or
  // none do, a key such as 5 cannot be used twice, and 225 lies past the 224 slots.
  const std::pair<std::string, const char*> cases[] = {
      {"", "Invalid RLS1000 PLU data."},
      {"[]", "No scale items to send."},
      {"{}", "Invalid RLS1000 PLU JSON."},
      {"[1,2] x", "Invalid RLS1000 PLU JSON."},
      {text_of({plu(1, {{"Extra", 0}})}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(42, {{"Code", "0042"}})}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1, {{"UnitPrice", 10000000}})}), "Invalid or duplicate RLS1000 PLU record."},
      {R"([{"LFCode":1,"PluName":"A","Code":"1","UnitPrice":12.5,"WeightUnit":0,"Deptment":0,"ShlefTime":0,"BarCode":2,)"
       R"("Tare":0,"PackageType":0,"PackageWeight":0,"Tolerance":0,"Message1":0,"Message2":0,"LabelId":0,"Rebate":0,)"
       R"("Account":0,"QtyUnit":0}])",
       "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1, {{"BarCode", 4}})}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1, {{"PluName", "   "}})}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1, {{"PluName", std::string(37, 'a')}})}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1, {{"PluName", "a\tb"}})}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1), plu(1)}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(0)}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1, {{"Tare", 1}})}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1, {{"Deptment", -1}})}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1, {{"HotKey", 0}}), plu(2)}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1), plu(2, {{"HotKey", 3}})}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1, {{"HotKey", 5}}), plu(2, {{"HotKey", 5}})}), "Invalid or duplicate RLS1000 PLU record."},
      {text_of({plu(1, {{"HotKey", 225}})}), "Invalid or duplicate RLS1000 PLU record."},
  };
  for (const auto& [content, message] : cases) {
    auto prepared = rls1000_prepare(content);
    // Reading error() needs a failed result, so a request that is wrongly accepted ends the test
    // here.
    ASSERT_FALSE(prepared) << content;
    EXPECT_EQ(prepared.error().message, message) << content;
  }
  // Counterpart of the 37-character row above: 36 characters is the longest name accepted.
  EXPECT_TRUE(rls1000_prepare(text_of({plu(1, {{"PluName", std::string(36, 'a')}})})));
}

TEST(Rls1000Prepare, CutsBatchesOfFourInAscii) {
  std::vector<Json> records;
  for (int i = 1; i <= 9; ++i) records.push_back(plu(i));
  records[0]["PluName"] = "Caf\xC3\xA9";
  records[1]["PluName"] = "\xF0\x9F\x98\x80";
  auto prepared = rls1000_prepare(Json(records).dump());
  ASSERT_TRUE(prepared) << prepared.error().message;
  ASSERT_EQ(prepared->batches.size(), 3u);
  EXPECT_FALSE(prepared->hotkeys);
  // Nine records at four per batch give 4 + 4 + 1; the last batch is short, not padded.
  const std::size_t sizes[] = {4, 4, 1};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Json::parse(prepared->batches[i]).size(), sizes[i]);
  EXPECT_NE(prepared->batches[0].find(R"("PluName":"Caf\u00e9")"), std::string::npos);
  EXPECT_NE(prepared->batches[0].find(R"("PluName":"\ud83d\ude00")"), std::string::npos);
  EXPECT_TRUE(prepared->batches[0].starts_with(R"([{"LFCode":1,"PluName":)"));
}

// HotKey n fills slot n - 1 with the record's LFCode: 224 puts 7 in slot 223 and 1 puts 10 in slot
// 0. HotKey 0 means no shortcut, so two records may both have it.
TEST(Rls1000Prepare, ShortcutKeysFillTheTableAndLeaveTheRecords) {
  Json first = plu(7);
  // HotKey in the middle: the last member (QtyUnit) takes its place.
  Json with_key = Json::object();
  // Rebuilds the record member by member, since assigning HotKey afterwards would put it last and
  // hide the reordering under test.
  for (auto& [key, value] : first.items()) {
    with_key[key] = value;
    if (key == "UnitPrice") with_key["HotKey"] = 224;
  }
  auto prepared =
      rls1000_prepare(text_of({with_key, plu(8, {{"HotKey", 0}}), plu(9, {{"HotKey", 0}}), plu(10, {{"HotKey", 1}})}));
  ASSERT_TRUE(prepared) << prepared.error().message;
  ASSERT_TRUE(prepared->hotkeys);
  EXPECT_EQ((*prepared->hotkeys)[223], 7);
  EXPECT_EQ((*prepared->hotkeys)[0], 10);
  // Two of the 224 slots are taken, which leaves 222 at zero.
  EXPECT_EQ(std::count((*prepared->hotkeys).begin(), (*prepared->hotkeys).end(), 0), 222);
  const Json batch = Json::parse(prepared->batches[0]);
  std::vector<std::string> keys;
  for (auto& [key, value] : batch[0].items()) keys.push_back(key);
  EXPECT_EQ(keys[3], "UnitPrice");
  // Removing HotKey moves the last member into its place instead of shifting the rest, so QtyUnit
  // follows UnitPrice. The 19 members become 18.
  EXPECT_EQ(keys[4], "QtyUnit");
  EXPECT_EQ(keys.size(), 18u);
  EXPECT_EQ(prepared->batches[0].find("HotKey"), std::string::npos);
}

TEST(JhScaleCheck, LinesOfTenFields) {
  const std::string good = "PLU\t1\t100\t0001\tApple\t3.50\t1\t0\t5\t0,0";
  // Returns the good line with one field replaced; fields count from 1, as in the case table.
  auto line = [&](int field, std::string value) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      auto tab = good.find('\t', start);
      fields.push_back(good.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    fields[static_cast<std::size_t>(field - 1)] = std::move(value);
    std::string out;
    // An empty `out` marks the first field, so the tabs come out right only while field 1 is not
    // replaced by an empty string.
    for (const auto& f : fields) out += (out.empty() ? "" : "\t") + f;
    return out;
  };
  // Field 2 must differ between lines, hence line(2, "2") in the valid pairs and the refusal of
  // the same line twice. One line end after the last record is fine, but a blank line between
  // records is not. 2147483648 is one more than a signed 32-bit integer holds.
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {good + "\r\n" + line(2, "2") + "\n", true},
      {good + "\n" + line(2, "+2"), true},
      {line(5, ""), true},
      {line(6, "0"), true},
      {line(7, "+8"), true},
      {line(9, "999"), true},
      {good + "\tx", false},
      {good.substr(0, good.rfind('\t')), false},
      {line(1, "plu"), false},
      {line(6, "-1"), false},
      {line(6, "NaN"), false},
      {line(6, "inf"), false},
      {line(7, "0"), false},
      {line(7, "9"), false},
      {line(8, "2"), false},
      {line(9, "1000"), false},
      {line(10, "0"), false},
      {line(2, "0"), false},
      {line(2, "2147483648"), false},
      {line(4, ""), false},
      {line(4, std::string(21, '1')), false},
      {line(4, "12a"), false},
      {line(5, std::string(256, 'a')), false},
      {line(5, "a\x7F"), false},
      {good + "\n" + good, false},
      {good + "\n\n" + line(2, "2"), false},
      {"\n", false},
  };
  for (const auto& [content, ok] : cases) {
    auto checked = jh_scale_check(content);
    EXPECT_EQ(static_cast<bool>(checked), ok) << content;
    if (!checked) {
      EXPECT_EQ(checked.error().message, "Invalid JH Scale PLU record.");
    }
  }
  // The NUL is added as a counted string because appending the literal "\0" would add nothing.
  // Like empty content, it is refused as a bad file, not as a bad record.
  const std::string nul = good + std::string(1, '\0');
  for (const std::string& content : {std::string(), nul})
    EXPECT_EQ(jh_scale_check(content).error().message, "Invalid JH Scale PLU file.");
}

}  // namespace
}  // namespace vontrel::devices
