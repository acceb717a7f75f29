// The duplicate bill repair on a copy of the stored template: the preview's
// judgement of each bill, the repair of exactly the previewed rows, stale
// previews and failures that leave nothing behind.
#include "localdb/bill_duplicate_repair.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "localdb/bill_maintenance_test_support.hpp"

namespace vontrel::localdb::bill_duplicate_repair_cases {
namespace {

// The moment leases are judged by, in Unix seconds: a lease ending at exactly this second still
// counts as live, one ending a second earlier has expired.
constexpr std::int64_t now = 1792917342;
// Passed to the repair as text and expected unchanged in the audit rows. It has no influence on
// leases.
constexpr const char* audit_time = "2026-10-26T03:35:42.106878+00:00";

// Sessions 7 (posted) and 8 are closed. Number C7-2610/00010 is carried by three
// bills in different spellings, C7-2610/00020 by three bills of which one
// is submitted and one posted; C7-2610/00150 by one bill only, as are the
// two empty numbers.
constexpr const char* bills_sql = R"sql(
  INSERT INTO numbering (typeno, nextno) VALUES ('CS202610', 149);
  INSERT INTO cb_hd (id, closed, posted, usc_posted, postedOn, usc_postedOn) VALUES (7, 1, 1, 1, 'earlier', 'earlier'),
    (8, 1, 0, 0, '', '');
  INSERT INTO sl_cs (dockey, docno, p_docno, docdate, docref4, usc_closed, usc_closeCb_hd_Id, usc_posted,
                     usc_postedOn, irbm_uuid) VALUES
    (10, 'C7-2610/00010', '', '2026-10-01', '09:00', 1, 7, 0, '', ''),
    (11, 'c7-2610/00010', 'c7-2610/00010', '2026-10-01', '10:00', 1, 7, 0, '', ''),
    (12, 'C7-2610/00010 ', '', '2026-10-02', NULL, 1, 8, 0, '', ''),
    (20, 'C7-2610/00020', '', '2026-10-03', '', 1, 7, 1, 'x', ''),
    (21, 'C7-2610/00020', '', '2026-10-04', '', 1, 7, 0, '', 'UUID-21'),
    (22, 'C7-2610/00020', '', '2026-10-05', '', 1, 7, 1, 'x', ''),
    (30, 'C7-2610/00150', '', '2026-10-06', '', 1, 7, 1, 'x', ''),
    (40, '', '', '2026-10-06', '', 1, 0, 0, '', ''),
    (41, '  ', '', '2026-10-06', '', 1, 0, 0, '', '');
  INSERT INTO sl_csdtl (dtlkey, dockey, itemcode, description) VALUES
    (1, 11, '-DP', 'Deposit / Bill #c7-2610/00010'),
    (2, 11, '-DP', 'Deposit c7-2610/00010 paid'),
    (3, 11, 'A1', 'Item');
  INSERT INTO st_tr (doctype, dockey, dtlkey, itemcode, docno, qty) VALUES ('CS', 11, 3, 'A1', 'c7-2610/00010', -1);
  INSERT INTO payment_received (id, sl_cs_dockey, docNo, amount) VALUES
    (1, 10, 'C7-2610/00010', 10), (2, 11, 'c7-2610/00010 ', 5);
)sql";

// Key, prefix, suffix and width: running number 151 becomes C7-2610/00151.
records::BillSequence cash_sales() { return {"CS202610", "C7-2610/", "", 5}; }

// Ann is the cashier and SUP the authorizer; the last value grants the administrator right without
// which the repair refuses to start.
records::RepairAuthorizer administrator() { return {"ANN", "Ann", "SUP", "Supervisor", true}; }

// One row as dockey|docno|newdocno|status|counter|posted.
std::string row_text(const records::RepairRow& row) {
  // A row without a proposal shows "-", which keeps it apart from an empty proposed number.
  return std::to_string(row.dockey) + "|" + row.docno + "|" + row.newdocno.value_or("-") + "|" + row.status + "|" +
         std::to_string(row.counter_id) + "|" + (row.posted ? "posted" : "open");
}

// The stored last number is 149 and bill 30 carries 00150, so proposals begin at 00151. Bill 12
// has no time but a later date, so it comes after 11. Bill 20 keeps its number although it is
// posted, and the refused bills 21 and 22 use up no numbers.
const std::vector<std::string> first_preview = {
    "10|C7-2610/00010|-|Keep original bill|7|open",
    "11|c7-2610/00010|C7-2610/00151|Ready to fix|7|open",
    "12|C7-2610/00010 |C7-2610/00152|Ready to fix|8|open",
    "20|C7-2610/00020|-|Keep original bill|7|posted",
    "21|C7-2610/00020|-|Bill has already been submitted as an E-Invoice.|7|open",
    "22|C7-2610/00020|-|Bill has already been posted and cannot be renumbered.|7|posted",
};

// Gives the tests short text forms of the preview and the repair, both run with the fixed time
// above. Cases that share one test call fresh() first, so that each starts from the seeded bills
// again.
class DuplicateRepair : public billtest::TemplateDatabase {
 protected:
  DuplicateRepair() : TemplateDatabase(bills_sql) {}
  // The preview's rows as text, or its error.
  std::vector<std::string> preview(const records::BillSequence& sequence = cash_sales()) {
    // An error comes back as a single element starting with "error: ", so a test can compare rows
    // and errors in the same way.
    auto found = duplicate_bills_find(db_, sequence, now);
    if (!found) return {"error: " + found.error().message};
    std::vector<std::string> rows;
    for (const auto& row : found->rows) rows.push_back(row_text(row));
    return rows;
  }
  // Returns the rows themselves, as the repair compares them field by field with its own preview.
  std::vector<records::RepairRow> preview_rows() {
    auto found = duplicate_bills_find(db_, cash_sales(), now);
    // The message is evaluated only when the expectation fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(found) << found.error().message;
    return found ? found->rows : std::vector<records::RepairRow>{};
  }
  // The count as text, or the error.
  std::string repair(const std::vector<records::RepairRow>& rows,
                     const records::RepairAuthorizer& authorizer = administrator()) {
    // Uses the same sequence and time as preview_rows(); with others, the repair's own preview
    // could differ and be refused as stale.
    auto count = duplicate_bills_repair(db_, cash_sales(), rows, authorizer, now, audit_time);
    return count ? std::to_string(*count) : count.error().message;
  }
};

// Follows one repair through all the tables it writes. The seeds include near misses that must
// stay as they are, such as the payment of bill 10 and a deposit line worded differently.
TEST_F(DuplicateRepair, PreviewThenRepairRenumbersExactlyTheProposedBills) {
  ASSERT_EQ(preview(), first_preview);
  // Two bills, 11 and 12, had a proposal.
  ASSERT_EQ(repair(preview_rows()), "2");

  // Pairs of a query and the value it must give after the repair. The p_docno of bill 11 held the
  // old number and follows it, while the empty one of bill 12 stays empty. The payment of bill 11
  // is found although its number is stored with a trailing space.
  const std::pair<const char*, const char*> expected[] = {
      {"SELECT group_concat(dockey || '=' || docno || '/' || p_docno, ';') FROM "
       "(SELECT * FROM sl_cs WHERE dockey IN (10, 11, 12, 21, 22) ORDER BY dockey)",
       "10=C7-2610/00010/;11=C7-2610/00151/C7-2610/00151;12=C7-2610/00152/;21=C7-2610/00020/;22=C7-2610/00020/"},
      {"SELECT docno FROM st_tr WHERE dockey=11", "C7-2610/00151"},
      // Only the ending " / Bill #" and the old number is rewritten.
      {"SELECT group_concat(description, ';') FROM (SELECT description FROM sl_csdtl ORDER BY dtlkey)",
       "Deposit / Bill #C7-2610/00151;Deposit c7-2610/00010 paid;Item"},
      {"SELECT group_concat(docNo, ';') FROM (SELECT docNo FROM payment_received ORDER BY id)",
       "C7-2610/00010;C7-2610/00151"},
      {"SELECT nextno FROM numbering WHERE typeno='CS202610'", "152"},
      // Renumbered bills are not posted; their closed session no longer is.
      {"SELECT usc_posted || '|' || usc_postedOn FROM sl_cs WHERE dockey=11", "0|"},
      {"SELECT posted || '|' || usc_posted || '|' || postedOn || '|' || usc_postedOn FROM cb_hd WHERE id=7", "0|0||"},
      {"SELECT group_concat(datetime || '|' || userId || '|' || userName || '|' || activityType || '|' || detail || "
       "'|' || refNo || '|' || extra, '\n') FROM (SELECT * FROM log_audit ORDER BY id)",
       "2026-10-26T03:35:42.106878+00:00|ANN|Ann|BILL_NUMBER_CHANGE|c7-2610/00010 -> C7-2610/00151; duplicate repair "
       "authorized by SUP|C7-2610/00151|"
       R"({"dockey":11,"oldDocNo":"c7-2610/00010","newDocNo":"C7-2610/00151","authorizedBy":"SUP",)"
       R"("authorizedByName":"Supervisor","masterAuthorized":true,"postingStatus":false,"source":"duplicate repair"})"
       "\n2026-10-26T03:35:42.106878+00:00|ANN|Ann|BILL_NUMBER_CHANGE|C7-2610/00010  -> C7-2610/00152; duplicate "
       "repair authorized by SUP|C7-2610/00152|"
       R"({"dockey":12,"oldDocNo":"C7-2610/00010 ","newDocNo":"C7-2610/00152","authorizedBy":"SUP",)"
       R"("authorizedByName":"Supervisor","masterAuthorized":true,"postingStatus":false,"source":"duplicate repair"})"},
  };
  for (const auto& [sql, value] : expected) EXPECT_EQ(get(sql), value) << sql;

  // What is left can be neither renumbered nor repaired again.
  EXPECT_EQ(preview(), std::vector<std::string>(first_preview.begin() + 3, first_preview.end()));
  // None of the three remaining rows has a proposal, so the repair succeeds with a count of 0 and
  // the stored number stays at 152.
  EXPECT_EQ(repair(preview_rows()), "0");
  EXPECT_EQ(get("SELECT nextno FROM numbering WHERE typeno='CS202610'"), "152");
}

// Makes the confirmed rows differ from the repair's own preview, either by changing the database
// or by editing the rows. Both must give the same refusal and leave no trace.
TEST_F(DuplicateRepair, AStalePreviewIsRefusedAsAWhole) {
  struct Case {
    const char* name;
    const char* change;  // made by another connection after the preview
    std::function<void(std::vector<records::RepairRow>&)> edit;
  };
  // The first three cases alter what a new preview would say: a taken 00151 moves the proposals to
  // 00152 and 00153, a live lease replaces the status of bills 11 and 12, and a stored 160 starts
  // the proposals at 00161. The last three leave the database alone and change the caller's rows.
  const std::vector<Case> cases = {
      {"proposed number saved meanwhile",
       "INSERT INTO sl_cs (dockey, docno, usc_closed, usc_closeCb_hd_Id) VALUES (50, 'C7-2610/00151', 1, 0)", nullptr},
      {"lease taken meanwhile", "INSERT INTO roraru_posting_lease VALUES ('bill:12', 'r', 1792917400)", nullptr},
      {"numbering moved meanwhile", "UPDATE numbering SET nextno=160", nullptr},
      {"status text edited", "", [](auto& rows) { rows[1].status = "Ready"; }},
      {"row left out", "", [](auto& rows) { rows.pop_back(); }},
      {"proposal edited", "", [](auto& rows) { rows[2].newdocno = "C7-2610/00999"; }},
  };
  for (const auto& c : cases) {
    fresh();
    auto rows = preview_rows();
    // Cases with a null edit hold an empty function, which must not be called.
    if (c.edit) c.edit(rows);
    {
      // The inner block ends this connection before the repair needs the write lock.
      Connection other = other_connection();
      ASSERT_TRUE(other.exec(c.change)) << c.name;
    }
    // Taken after the other connection's change, so the comparison below shows only what the
    // repair itself did.
    const std::string before = billtest::content_dump(db_);
    EXPECT_EQ(repair(rows), preview_stale_text) << c.name;
    EXPECT_EQ(billtest::content_dump(db_), before) << c.name;
    // Autocommit is on again only when no transaction is open, so the refusal must have ended the
    // one it began.
    EXPECT_TRUE(db_.autocommit()) << c.name;
  }
}

// Shows why the repair's preview has to run inside the write lock: a check made before waiting
// would still have matched the confirmed rows, and the repair would then have given out a number
// saved in the meantime.
TEST_F(DuplicateRepair, TheRepairChecksThePreviewOnlyOnceItHoldsTheWriteLock) {
  // Without a timeout, SQLite would report the database as busy at once instead of waiting. It has
  // to be longer than the pause below.
  ASSERT_TRUE(db_.set_busy_timeout(pos_db_busy_timeout_ms));
  // Taken before the other writer starts, so these rows still propose 00152 for bill 12.
  auto rows = preview_rows();
  Connection other = other_connection();
  // Another writer holds the write lock and saves a bill under a proposed
  // number; the repair waits for it and then sees its preview is stale.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO sl_cs (dockey, docno, usc_closed, usc_closeCb_hd_Id) "
                         "VALUES (50, 'C7-2610/00152', 1, 0)"));
  std::string answer;
  std::thread repairing([&] { answer = repair(rows); });
  // Gives the repair time to reach the lock. An answer that is still empty afterwards means it is
  // waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(answer.empty()) << "the repair did not wait: " << answer;
  // Releases the lock and makes bill 50 visible to the repair's preview.
  ASSERT_TRUE(other.exec("COMMIT"));
  repairing.join();
  EXPECT_EQ(answer, preview_stale_text);
  EXPECT_EQ(get("SELECT count(*) FROM log_audit"), "0");
  EXPECT_EQ(get("SELECT nextno FROM numbering"), "149");
}

// One lease, log entry or linked record is enough to block both younger bills of the first number,
// while the oldest keeps its number as usual.
TEST_F(DuplicateRepair, GuardsRefuseWholeGroups) {
  struct Case {
    const char* name;
    const char* setup;
    const char* status;  // of bills 11 and 12; empty: they are ready to fix
  };
  // The cases with an empty status mark the limits of each guard. A lease counts up to and
  // including its last second, and its key must name the bill exactly, so 'bill:010' does not
  // block bill 10. A tenant number matches in another letter case and with outer spaces, but the
  // status has to be 'ok' in small letters.
  const std::vector<Case> cases = {
      {"lease of the last bill's session", "INSERT INTO roraru_posting_lease VALUES ('close:8', 'r', 1792917342)",
       "Bill posting is in progress."},
      {"lease of the first bill", "INSERT INTO roraru_posting_lease VALUES ('bill:10', 'r', 1792917350)",
       "Bill posting is in progress."},
      {"expired lease", "INSERT INTO roraru_posting_lease VALUES ('bill:10', 'r', 1792917341)", ""},
      {"lease with leading zeros", "INSERT INTO roraru_posting_lease VALUES ('bill:010', 'r', 1792917350)", ""},
      {"tenant acknowledged", "INSERT INTO tenant_document_log (docno, status) VALUES ('c7-2610/00010 ', 'ok')",
       "Bill has an acknowledged tenant submission and cannot be renumbered."},
      {"tenant status in capitals", "INSERT INTO tenant_document_log (docno, status) VALUES ('C7-2610/00010', 'OK')",
       ""},
      {"booking",
       "INSERT INTO calendar_booking (id, type_id, customer, start_at, end_at, docNo) VALUES "
       "('B', 'T', 'C', 's', 'e', 'C7-2610/00010')",
       "A linked record cannot be matched to a single bill."},
      {"quotation status",
       "INSERT INTO sl_qt (dockey, docno, docdate, payload, details) VALUES (1, 'QT-1', 'd', '', ''); INSERT INTO sl_qt_status_log (quotation_key, "
       "status, event_time, bill_number) VALUES (1, 'Done Order', 't', 'C7-2610/00010')",
       "A linked record cannot be matched to a single bill."},
      {"payment of no bill", "INSERT INTO payment_received (id, sl_cs_dockey, docNo) VALUES (9, 0, 'C7-2610/00010')",
       "A payment cannot be matched to a single bill."},
      {"payment of a null bill",
       "INSERT INTO payment_received (id, sl_cs_dockey, docNo) VALUES (9, NULL, 'C7-2610/00010')",
       "A payment cannot be matched to a single bill."},
  };
  for (const auto& c : cases) {
    fresh();
    run(c.setup);
    auto rows = preview_rows();
    // Stops the test here when rows are missing, since the indexes below would otherwise run past
    // the end.
    ASSERT_GE(rows.size(), 3u) << c.name;
    EXPECT_EQ(rows[0].status, "Keep original bill") << c.name;
    for (int i : {1, 2}) {
      // A proposed number and a refusal exclude each other, so the next check expects a number
      // exactly when the case names no status.
      EXPECT_EQ(rows[i].status, *c.status ? c.status : "Ready to fix") << c.name;
      EXPECT_EQ(rows[i].newdocno.has_value(), !*c.status) << c.name;
    }
  }
}

// Places 00151 to 00155 in five different tables, in part with another letter case or a trailing
// space. With 00150 on bill 30, the first free number is 00156, and the second bill gets 00157.
TEST_F(DuplicateRepair, ProposalsSkipNumbersAnyRecordCarries) {
  run("INSERT INTO payment_received (id, sl_cs_dockey, docNo) VALUES (9, 99, 'c7-2610/00151');"
      "INSERT INTO calendar_booking (id, type_id, customer, start_at, end_at, docNo) VALUES "
      "('B', 'T', 'C', 's', 'e', 'C7-2610/00152 ');"
      "INSERT INTO payment_type_change_log (id, docno) VALUES (1, 'C7-2610/00153');"
      "INSERT INTO sl_cs_so (dockey, usc_depositDocNo) VALUES (1, 'C7-2610/00154');"
      "INSERT INTO tenant_document_log (docno, status) VALUES ('C7-2610/00155', 'failed')");
  auto rows = preview_rows();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[1].newdocno.value_or("-"), "C7-2610/00156");
  EXPECT_EQ(rows[2].newdocno.value_or("-"), "C7-2610/00157");
}

// Checks which sequences are accepted and how the first proposal is built from the stored number.
TEST_F(DuplicateRepair, Numbering) {
  struct Case {
    const char* name;
    records::BillSequence sequence;
    const char* setup;
    const char* first;  // the first proposal, or the error
  };
  const char* invalid = "error: Cash Sales numbering format is invalid.";
  // The length limit is passed by one character: the prefix of 15 and six digits make 21. The
  // plain CS key has no numbering row, so it starts at 1 and gives X001-Z. A stored 123455 leads
  // to six digits at width 5, which is allowed.
  const std::vector<Case> cases = {
      {"stored last number", cash_sales(), "", "C7-2610/00151"},
      {"no numbering row", cash_sales(), "DELETE FROM numbering", "C7-2610/00001"},
      {"negative last number", cash_sales(), "UPDATE numbering SET nextno=-5", "C7-2610/00001"},
      {"wider running number", cash_sales(), "UPDATE numbering SET nextno=123455", "C7-2610/123456"},
      {"plain CS key", {"CS", "X", "-Z", 3}, "", "X001-Z"},
      {"six-character key", {"CS2026", "C7-", "", 5}, "", invalid},
      {"lower-case key", {"cs202610", "C7-", "", 5}, "", invalid},
      {"width 0", {"CS202610", "C7-", "", 0}, "", invalid},
      {"width 21", {"CS202610", "C7-", "", 21}, "", invalid},
      {"percent in prefix", {"CS202610", "C7%", "", 5}, "", invalid},
      {"tab in suffix", {"CS202610", "C7-", "\t", 5}, "", invalid},
      {"too long",
       {"CS202610", "C7-2610/LONGER-", "", 6},
       "",
       "error: The next Cash Sales number must be 20 characters or fewer without surrounding spaces."},
      {"surrounding space",
       {"CS202610", " C7-", "", 5},
       "",
       "error: The next Cash Sales number must be 20 characters or fewer without surrounding spaces."},
      {"exhausted", cash_sales(), "UPDATE numbering SET nextno=9223372036854775807",
       "error: Cash Sales numbering is exhausted."},
  };
  for (const auto& c : cases) {
    fresh();
    run(c.setup);
    auto rows = preview(c.sequence);
    ASSERT_FALSE(rows.empty()) << c.name;
    // The second row belongs to bill 11 and begins "11|", so a search from position 3 finds the
    // bar after the old number, and the proposal starts behind it. This relies on the two-digit
    // dockey. An error is the only element and is taken whole.
    const std::string first = rows.size() > 1 ? rows[1].substr(rows[1].find('|', 3) + 1) : rows[0];
    // Cuts the row at the bar after the proposal. The error texts hold no bar, so they are
    // compared in full.
    EXPECT_EQ(first.substr(0, first.find('|')), c.first) << c.name;
  }
}

// The blank numbers of bills 40 and 41 remain and must not count as duplicates of each other.
TEST_F(DuplicateRepair, WithoutDuplicatesNothingIsValidatedOrChanged) {
  run("DELETE FROM sl_cs WHERE dockey IN (11, 12, 21, 22)");
  // This key, prefix and width would each be refused if the format were checked.
  auto found = duplicate_bills_find(db_, {"bad", "%", "", 0}, now);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_TRUE(found->rows.empty());
  EXPECT_EQ(found->running_number, 0);
  // The empty list equals the repair's own empty preview, so this is a success and not a stale
  // preview. The stored 149 must survive although that preview's running number is 0.
  EXPECT_EQ(repair({}), "0");
  EXPECT_EQ(get("SELECT nextno FROM numbering"), "149");
}

// The refusal has to come from the authorization check itself, before any attempt to open a
// transaction.
TEST_F(DuplicateRepair, WithoutAdministratorTheDatabaseIsNotTouched) {
  auto rows = preview_rows();
  // Another writer holds the write lock: a repair that began would wait.
  Connection other = other_connection();
  // With the lock taken, a repair that tried to begin could not get the expected answer: it would
  // end with a lock error instead.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  auto authorizer = administrator();
  authorizer.master_authorized = false;
  EXPECT_EQ(repair(rows, authorizer), "System administrator authorization is required.");
  ASSERT_TRUE(other.exec("ROLLBACK"));
}

// Lets each kind of write in a repair fail in turn and expects the earlier writes to be undone
// with it.
TEST_F(DuplicateRepair, AFailureAtAnyStepLeavesTheDatabaseAsItWas) {
  // Each entry pairs a label with the trigger event at which the failure is raised. They follow
  // the order of the writes for one bill, then the numbering. The condition in the last entry lets
  // bill 11 finish, so a whole renumbered bill has to be undone.
  const billtest::InjectedFailure steps[] = {
      {"bill number", "BEFORE UPDATE OF docno ON main.sl_cs"},
      {"payment document number", "BEFORE UPDATE OF p_docno ON main.sl_cs"},
      {"stock rows through the template's trigger", "BEFORE UPDATE ON main.st_tr"},
      {"deposit lines", "BEFORE UPDATE ON main.sl_csdtl"},
      {"payments", "BEFORE UPDATE ON main.payment_received"},
      {"posting status", "BEFORE UPDATE OF usc_posted ON main.sl_cs"},
      {"session posting status", "BEFORE UPDATE ON main.cb_hd"},
      {"audit row", "BEFORE INSERT ON main.log_audit"},
      {"numbering", "BEFORE UPDATE ON main.numbering"},
      // The second bill's audit row: the first bill's changes go too.
      {"second bill's audit row", "BEFORE INSERT ON main.log_audit WHEN NEW.refNo='C7-2610/00152'"},
  };
  // The preview only reads, so the injected failure does not touch it.
  expect_failures_undone(steps, [this] { return repair(preview_rows()); });
}

// The preview copes with the missing column, but the repair cannot reset a posting status that
// does not exist. That step comes after the bill number, deposit lines and payments were
// rewritten, so the equal dumps show that these were undone.
TEST_F(DuplicateRepair, WithoutThePostedColumnTheRepairFailsButThePreviewWorks) {
  run("ALTER TABLE sl_cs DROP COLUMN usc_posted");
  auto rows = preview_rows();
  ASSERT_FALSE(rows.empty());
  const std::string before = billtest::content_dump(db_);
  EXPECT_EQ(repair(rows), "Posting status is unavailable in this database.");
  EXPECT_EQ(billtest::content_dump(db_), before);
}

}  // namespace
}  // namespace vontrel::localdb::bill_duplicate_repair_cases
