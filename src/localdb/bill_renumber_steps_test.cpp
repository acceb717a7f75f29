// The shared renumbering steps on a copy of the stored template.
#include "localdb/bill_renumber_steps.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "localdb/bill_maintenance_test_support.hpp"

namespace vontrel::localdb::bill_renumber_step_cases {
namespace {

using std::chrono::nanoseconds;
using std::chrono::sys_days;

// All six fractions belong to 2025-01-31 08:15:30 UTC, which is 1738311330. The last, 999999999
// ns, would give 1738311331 if the seconds were rounded to nearest.
TEST(UnixSeconds, TheFractionOfTheSecondIsDropped) {
  const auto second = sys_days{std::chrono::year{2025} / 1 / 31} + std::chrono::hours(8) + std::chrono::minutes(15) +
                      std::chrono::seconds(30);
  for (const long long nanos : {0LL, 123000000LL, 123456000LL, 123456700LL, 1LL, 999999999LL}) {
    // The system clock's tick may be coarser than a nanosecond, so the time point needs an
    // explicit cast; any digits lost there are below a second and cannot change the expected
    // value.
    const std::chrono::system_clock::time_point when{std::chrono::duration_cast<std::chrono::system_clock::duration>(
        (second + nanoseconds(nanos)).time_since_epoch())};
    EXPECT_EQ(unix_seconds(when), 1738311330) << nanos;
  }
}

class RenumberSteps : public billtest::TemplateDatabase {
 protected:
  // On failure this records the error and answers an empty set, so the calling test goes on
  // instead of dereferencing an error.
  ColumnSet columns(const char* table) {
    auto set = table_columns(db_, table);
    EXPECT_TRUE(set) << set.error().message;
    return set ? *set : ColumnSet{};
  }
};

TEST_F(RenumberSteps, ColumnSetsAndFlagPredicates) {
  EXPECT_TRUE(columns("no_such_table").empty());
  const ColumnSet sl_cs = columns("sl_cs");
  // has_column lowers the name it is given, whereas contains on the next line needs the stored
  // lower-case spelling.
  EXPECT_TRUE(has_column(sl_cs, "usc_closeCb_hd_Id"));
  EXPECT_TRUE(sl_cs.contains("usc_closecb_hd_id"));
  EXPECT_EQ(any_flag_expression({}, {"irbm_status"}, {"irbm_uuid"}), "0");
  // "missing" is not a column of sl_cs and so adds no term; integer terms come before text terms.
  EXPECT_EQ(any_flag_expression(sl_cs, {"irbm_status", "missing"}, {"usc_freeqr"}),
            "0 OR CAST(COALESCE(irbm_status,0) AS INTEGER)<>0 OR TRIM(COALESCE(usc_freeqr,''))<>''");

  // Each flag as the bill's columns give it.
  run("INSERT INTO sl_cs (dockey, irbm_uuid, irbm_status, usc_freeqr, usc_postedVoid, eiv_utc) VALUES "
      "(1, '   ', NULL, '', 0, ''), (2, '', '3', ' ', NULL, ''), (3, NULL, 0, 'Q', 1, ''), (4, '', 0, '', 0, 'T')");
  // The three digits are e-invoice, voucher and posted. The parentheses are needed because ||
  // binds tighter than OR. Bill 2 reads 100: status '3' counts as set, while a single space in
  // usc_freeqr and a NULL usc_postedVoid do not. Bill 4 is submitted through eiv_utc alone.
  const std::string flags = get("SELECT group_concat(dockey || ':' || (" + einvoice_flag_expression(sl_cs) + ") || (" +
                                voucher_flag_expression(sl_cs) + ") || (" + posted_flag_expression(sl_cs) +
                                "), ',') FROM sl_cs");
  EXPECT_EQ(flags, "1:000,2:100,3:011,4:100");
}

// Session 7 is closed and holds the voided bill 1 and the ordinary bill 2; session 8 is still open
// and holds bill 3. The calls build on each other's results, so their order matters.
TEST_F(RenumberSteps, PostingStatusOfTheBillAndItsSession) {
  run("INSERT INTO cb_hd (id, closed, posted, usc_posted, postedOn, usc_postedOn) VALUES "
      "(7, 1, 0, 0, '', ''), (8, 0, 0, 0, '', '');"
      "INSERT INTO sl_cs (dockey, usc_closed, usc_closeCb_hd_Id, cancelled, usc_posted, usc_postedOn, usc_postedVoid, "
      "usc_postedVoidOn) VALUES (1, 1, 7, 1, 0, '', 0, ''), (2, 1, 7, 0, 0, '', 0, ''), (3, 1, 8, 0, 0, '', 0, '')");
  const ColumnSet sl_cs = columns("sl_cs");
  auto mark = [&](std::int64_t dockey, std::int64_t session, bool posted, const char* time) {
    auto done = posting_status_repair(db_, sl_cs, dockey, session, posted, time);
    ASSERT_TRUE(done) << done.error().message;
  };
  auto bill = [&](int dockey) {
    return get("SELECT usc_posted || '|' || usc_postedOn || '|' || usc_postedVoid || '|' || usc_postedVoidOn "
               "FROM sl_cs WHERE dockey=" +
               std::to_string(dockey));
  };
  auto session = [&](int id) {
    return get("SELECT posted || '|' || usc_posted || '|' || postedOn || '|' || usc_postedOn FROM cb_hd WHERE id=" +
               std::to_string(id));
  };

  // A voided bill's void is posted with it; the session still has an
  // unposted bill.
  mark(1, 7, true, "T1");
  EXPECT_EQ(bill(1), "1|T1|1|T1");
  EXPECT_EQ(session(7), "0|0||");
  // Its last bill posted, the session is; a later repair keeps the first time.
  mark(2, 7, true, "T2");
  // Bill 2 is not cancelled, so its void flag stays 0 and its void time blank although it is
  // posted.
  EXPECT_EQ(bill(2), "1|T2|0|");
  EXPECT_EQ(session(7), "1|1|T2|T2");
  mark(2, 7, true, "T3");
  EXPECT_EQ(session(7), "1|1|T2|T2");
  // Not posted clears the bill and the session.
  mark(1, 7, false, "T4");
  // Bill 1 is still cancelled, but its void flag follows the posted flag down to 0, so it no
  // longer counts as finished and session 7 loses its state and times.
  EXPECT_EQ(bill(1), "0||0|");
  EXPECT_EQ(session(7), "0|0||");
  // A session that is not closed keeps its values.
  mark(3, 8, true, "T5");
  EXPECT_EQ(session(8), "0|0||");

  run("ALTER TABLE sl_cs DROP COLUMN usc_posted");
  // The columns are read again here because the earlier set still lists usc_posted and would get
  // past the check.
  auto refused = posting_status_repair(db_, columns("sl_cs"), 2, 7, false, "T6");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Posting status is unavailable in this database.");
}

}  // namespace
}  // namespace vontrel::localdb::bill_renumber_step_cases
