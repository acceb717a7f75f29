/*
 * Applies promotion payloads to a local counter database and compares the error, the stored rows
 * or the whole dump with what is expected. The bulk of the cases is written once with marks such
 * as {hd} and {w}, which FamilyText replaces with the names of each family in turn. The other
 * tests cover the criteria columns across a failed and a repeated apply, the handling of known
 * revisions, and the snapshot read.
 */
#include "roraru_agent/promotion_datasets.hpp"

#include <gtest/gtest.h>

#include "roraru_agent/table_reconcile.hpp"
#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// One family's texts put into a case written once for all three.
struct FamilyText {
  // A reference is enough because the families are namespace constants that outlive the tests.
  const PromotionFamily& family;
  bool criteria;  // its header table gains the criteria columns

  // Both arguments are row texts already joined by commas, without brackets; an empty string gives
  // an empty array.
  std::string payload(const std::string& headers, const std::string& details) const {
    return R"({"tables":{")" + std::string(family.header_table) + R"(":[)" + headers + R"(],")" +
           std::string(family.detail_table) + R"(":[)" + details + "]}}";
  }
  // The key goes in as raw JSON, so a case can send 0, 2.0 or a quoted "2". Extra members have to
  // bring their own leading comma.
  std::string header(const std::string& key, const std::string& extra = "") const {
    return "{\"" + std::string(family.header_key) + "\":" + key + extra + "}";
  }
  // An empty link leaves the member out altogether, which is another error than a link of 0.
  std::string detail(const std::string& key, const std::string& link) const {
    return "{\"" + std::string(family.detail_key) + "\":" + key +
           (link.empty() ? "" : ",\"" + std::string(family.detail_link) + "\":" + link) + "}";
  }
  // Keys run from 1 to count and share one link: count 2 with link "1" gives details 1 and 2, both
  // under header 1.
  std::string details(int count, const std::string& link) const {
    std::string rows;
    for (int i = 1; i <= count; ++i) rows += (i > 1 ? "," : "") + detail(std::to_string(i), link);
    return rows;
  }
  // The closing brace belongs to the mark, so {h} never matches inside {hd} or {hk} and the order
  // of the list doesn't matter.
  std::string word(const std::string& text) const {  // "{w}" the family word, "{h}" header, "{d}" detail
    std::string out = text;
    const std::pair<std::string, std::string_view> names[] = {
        {"{w}", family.word},          {"{h}", family.header_word},   {"{d}", family.detail_word},
        {"{hd}", family.header_table}, {"{dt}", family.detail_table}, {"{hk}", family.header_key},
        {"{dk}", family.detail_key},   {"{ln}", family.detail_link}};
    for (const auto& [mark, value] : names) {
      // Searches from the start after each replacement, so a mark may occur several times. The
      // loop ends because none of the names contains a mark.
      for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark))
        out.replace(at, mark.size(), value);
    }
    return out;
  }
};

TEST(ApplyPromotionDataset, TheCasesOfTheThreeFamilies) {
  // The flag decides two expectations. Where it is true, a header sent without timeto ends up with
  // 23:59, and a row with both "remark" and "nosuch" fails on remark already. Where it is false,
  // the stored 18:00 stays, and the table has a remark column, so the failure names nosuch.
  const FamilyText families[] = {{buy1free1_family, true}, {mixnmatch_family, true}, {stock_group_disc_family, false}};
  for (const FamilyText& f : families) {
    SCOPED_TRACE(f.family.dataset);
    // One header with a timeto other than 23:59 and one detail under it. Cases about kept values,
    // emptied tables and rollback need rows that were there before.
    const std::string stored_rows = f.word("INSERT INTO {hd} ({hk}, timeto) VALUES (1, '18:00');"
                                           "INSERT INTO {dt} ({dk}, {ln}) VALUES (1, 1)");
    // Each entry holds a name, SQL to run first, the payload, the expected error ("" for success)
    // and queries with their expected text. The 10,000 and 10,001 details stand on either side of
    // the row limit. The link 9223372036854775808 is one above the signed range, so it counts as
    // no integer and gives "has no period", while 8 and 0 are integers that match no header and
    // give the longer message.
    const ApplyCase cases[] = {
        {"no tables", "", R"({"tables":null})", f.word("Roraru {w} payload does not include tables"), {}},
        {"header table alone", "", f.word(R"({"tables":{"{hd}":[]}})"), f.word("Roraru {w} has extra tables"), {}},
        {"a third table",
         "",
         f.word(R"({"tables":{"{hd}":[],"{dt}":[],"x":[]}})"),
         f.word("Roraru {w} has extra tables"),
         {}},
        {"a misspelled detail table",
         "",
         f.word(R"({"tables":{"{hd}":[],"{dt}s":[]}})"),
         f.word("Roraru {w} is missing details"),
         {}},
        {"header table not an array",
         "",
         f.word(R"({"tables":{"{hd}":{},"{dt}":[]}})"),
         f.word("Roraru {w} is missing periods"),
         {}},
        {"10,000 details",
         "",
         f.payload(f.header("1"), f.details(10'000, "1")),
         "",
         {{f.word("SELECT count(*) FROM {dt}"), "10000"}}},
        {"10,001 details", "", f.payload(f.header("1"), f.details(10'001, "1")), f.word("Roraru {w} is too large"), {}},
        {"header key 0", "", f.payload(f.header("0"), ""), f.word("{h} has an invalid ID"), {}},
        {"header key -3", "", f.payload(f.header("-3"), ""), f.word("{h} has an invalid ID"), {}},
        {"header key 2.0", "", f.payload(f.header("2.0"), ""), f.word("{h} has an invalid ID"), {}},
        {"header key as text", "", f.payload(f.header("\"2\""), ""), f.word("{h} has an invalid ID"), {}},
        {"a header that is no object", "", f.payload("7", ""), f.word("{h} has an invalid ID"), {}},
        {"two headers 7", "", f.payload(f.header("7") + "," + f.header("7"), ""), f.word("{h} IDs are duplicated"), {}},
        {"detail key 0", "", f.payload(f.header("7"), f.detail("0", "7")), f.word("{d} has an invalid ID"), {}},
        {"a detail without its link", "", f.payload(f.header("7"), f.detail("1", "")), f.word("{d} has no period"), {}},
        {"a link above the 64-bit range",
         "",
         f.payload(f.header("7"), f.detail("1", "9223372036854775808")),
         f.word("{d} has no period"),
         {}},
        {"a link to no header",
         "",
         f.payload(f.header("7") + "," + f.header("9"), f.detail("1", "8")),
         f.word("{d} is duplicated or has no period"),
         {}},
        {"a link of 0",
         "",
         f.payload(f.header("7"), f.detail("1", "0")),
         f.word("{d} is duplicated or has no period"),
         {}},
        {"two details 1",
         "",
         f.payload(f.header("7"), f.detail("1", "7") + "," + f.detail("1", "7")),
         f.word("{d} is duplicated or has no period"),
         {}},
        {"header 5 and detail 5",
         "",
         f.payload(f.header("5"), f.detail("5", "5")),
         "",
         {{f.word("SELECT count(*) FROM {hd}"), "1"}, {f.word("SELECT {ln} FROM {dt}"), "5"}}},
        {"a header without timeto",
         stored_rows,
         f.payload(f.header("1"), ""),
         "",
         {{f.word("SELECT timeto FROM {hd} WHERE {hk} = 1"), f.criteria ? "23:59" : "18:00"}}},
        {"empty arrays empty the tables",
         stored_rows,
         f.payload("", ""),
         "",
         {{f.word("SELECT (SELECT count(*) FROM {hd}) || ' ' || (SELECT count(*) FROM {dt})"), "0 0"}}},
        {"a repeated key: its last value counts",
         "",
         f.payload(f.word(R"({"{hk}":0,"{hk}":3})"), f.word(R"({"{dk}":4,"{ln}":1,"{ln}":3})")),
         "",
         {{f.word("SELECT {hk} FROM {hd}"), "3"}, {f.word("SELECT {dk} || ' ' || {ln} FROM {dt}"), "4 3"}}},
        {"white space, escapes and a table sent twice",
         "",
         f.word(" { \"tables\" : { \"{dt}\" : [ { \"{dk}\" : 1 } ] , \"{hd}\" : [ { \"{hk}\" : 2 } ] ,\n"
                "\"{dt}\" : [ { \"{dk}\" : 6 , \"{ln}\" : 2 } ] } } "),
         "",
         {{f.word("SELECT {dk} || ' ' || {ln} FROM {dt}"), "6 2"}}},
        {"a column the table lacks rolls everything back",
         stored_rows,
         f.payload(f.header("2", R"(,"remark":"x","nosuch":1)"), ""),
         f.word(f.criteria ? "update {hd}: no such column: remark" : "update {hd}: no such column: nosuch"),
         {}},
    };
    // The cases from the text as received, its rows read one at a time.
    run_apply_cases(
        cases,
        [&](records::JsonPlace payload, std::int64_t revision, std::string_view checksum) {
          // Only the family is bound here; the payload, revision and checksum come from the
          // runner.
          return apply_promotion_dataset(f.family, payload, revision, checksum);
        },
        std::string(f.family.dataset));
  }
}

// Starts the two gaining families without the criteria columns, lets one apply fail and then
// repeats it with a good row. The failure must take back added columns as well as rows, and the
// third family's table must keep its schema throughout.
TEST(ApplyPromotionDataset, CriteriaColumnsAreAddedOnlyToTheirTablesAndGoWithAFailedApply) {
  struct Case {
    const PromotionFamily& family;
    bool gains;
  };
  const Case cases[] = {{mixnmatch_family, true}, {buy1free1_family, true}, {stock_group_disc_family, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family.dataset);
    AgentHome home;
    home.create_counter_db();
    const std::string table(c.family.header_table);
    // Two statements, since SQLite drops one column per ALTER TABLE.
    if (c.gains)
      home.sql("ALTER TABLE " + table + " DROP COLUMN pricetags; ALTER TABLE " + table + " DROP COLUMN timeto");
    // sqlite_master holds the table's CREATE text, which changes when a column is added, so equal
    // text shows that none was.
    const std::string schema_sql = "SELECT sql FROM sqlite_master WHERE name = '" + table + "'";
    const std::string schema = sqlite_value(home, schema_sql);
    const std::string before = counter_dump(home);
    const std::string key(c.family.header_key);
    // The check reads only keys and links, so "nosuch" passes it and the apply fails later, while
    // writing.
    auto failed = apply_promotion_dataset(
        c.family,
        received_payload(R"({"tables":{")" + table + R"(":[{")" + key + R"(":1,"nosuch":1}],")" +
                         std::string(c.family.detail_table) + R"(":[]}})"),
        1, "a");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(counter_dump(home), before);
    // The same revision and checksum as the failed attempt. Had that attempt been recorded as
    // applied, this one would be skipped and the columns would not appear.
    auto applied = apply_promotion_dataset(
        c.family,
        received_payload(R"({"tables":{")" + table + R"(":[{")" + key + R"(":1}],")" +
                         std::string(c.family.detail_table) + R"(":[]}})"),
        1, "a");
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    if (c.gains) {
      // quote() tells an empty string, shown as '', from NULL, shown as the word NULL.
      EXPECT_EQ(sqlite_value(home, "SELECT quote(pricetags) || ' ' || timeto FROM " + table), "'' 23:59");
    } else {
      EXPECT_EQ(sqlite_value(home, schema_sql), schema);
    }
  }
}

// Runs through the revision rules after revision 2 with checksum "a": the same pair and an older
// revision succeed without writing, while revision 2 with another checksum is an error.
TEST(ApplyPromotionDataset, AKnownRevisionIsSkippedOrRefused) {
  AgentHome home;
  home.create_counter_db();
  const std::string payload = R"({"tables":{"mixnmatch_hd":[{"dockey":1}],"mixnmatch_dt":[]}})";
  ASSERT_TRUE(apply_mixnmatch_dataset(received_payload(payload), 2, "a").has_value());
  // Removes the row without the apply knowing. If one of the next two calls wrote anything, the
  // count below would be 1 and not 0.
  home.sql("DELETE FROM mixnmatch_hd");
  // The same revision and checksum writes nothing; an older one neither.
  ASSERT_TRUE(apply_mixnmatch_dataset(received_payload(payload), 2, "a").has_value());
  // A lower revision is passed over even with a different checksum; the checksums matter only when
  // the revisions are equal.
  ASSERT_TRUE(apply_mixnmatch_dataset(received_payload(payload), 1, "b").has_value());
  EXPECT_EQ(sqlite_value(home, "SELECT count(*) FROM mixnmatch_hd"), "0");
  // Taken just before the refused call, so the comparison at the end covers the whole database and
  // not just the promotion tables.
  const std::string before = counter_dump(home);
  auto refused = apply_mixnmatch_dataset(received_payload(payload), 2, "b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Local applied revision has a different checksum");
  EXPECT_EQ(counter_dump(home), before);
}

TEST(PromotionSnapshot, BothTablesOrTheReadError) {
  AgentHome home;
  home.create_counter_db();
  home.sql("INSERT INTO st_group_pricetag_disc_hd (id, remark) VALUES (4, 'Raya')");
  auto snapshot = read_stock_group_disc_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
  // The detail table has no rows and still appears as a member, after the header table and not in
  // alphabetical order.
  EXPECT_EQ(member_names_of(*snapshot),
            (std::vector<std::string>{"st_group_pricetag_disc_hd", "st_group_pricetag_disc_dt"}));
  EXPECT_EQ((*snapshot)["st_group_pricetag_disc_hd"][0]["remark"], "Raya");
  // The header table can still be read, so this shows that a failure in the second table fails the
  // whole snapshot.
  home.sql("DROP TABLE st_group_pricetag_disc_dt");
  snapshot = read_stock_group_disc_snapshot();
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().message, "prepare st_group_pricetag_disc_dt: no such table: st_group_pricetag_disc_dt");
}

}  // namespace
}  // namespace vontrel::roraru_agent
