// The bill number change on a copy of the stored template: the number follows
// the bill into every table that carries it, refusals and failures at any
// step leave the database as it was.
#include "localdb/bill_number_change.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "localdb/bill_maintenance_test_support.hpp"

namespace vontrel::localdb::bill_number_change_cases {
namespace {

// The lease cases are built around this second, with expiry times just before, at and after it.
constexpr std::int64_t now = 1738311330;  // 2025-01-31T08:15:30Z
// Passed separately from `now`. Its fraction of a second cannot be derived from whole seconds, so
// finding it in the rows proves that the given text was stored unchanged.
constexpr const char* audit_time = "2025-01-31T08:15:30.1234567+00:00";

// Bill 1 (CS-0001) of the closed session 7, with everything that carries its
// number; bill 2 (CS-0011) of the same session, already posted.
constexpr const char* bills_sql = R"sql(
  INSERT INTO cb_hd (id, closed, posted, usc_posted, postedOn, usc_postedOn) VALUES (7, 1, 0, 0, '', '');
  INSERT INTO sl_cs (dockey, docdate, docno, p_docno, usc_closed, usc_closeCb_hd_Id, cancelled, usc_posted,
                     usc_postedOn, usc_postedVoid, usc_postedVoidOn) VALUES
    (1, '2025-01-31', 'CS-0001', 'CS-0001', 1, 7, 0, 0, '', 0, ''),
    (2, '2025-01-31', 'CS-0011', 'PAY-9', 1, 7, 0, 1, '2025-01-31 09:00', 0, '');
  INSERT INTO sl_csdtl (dtlkey, dockey, itemcode, description) VALUES
    (1, 1, '-DP', 'Deposit / Bill #CS-0001'),
    (2, 1, '-DP', 'Deposit / Bill #CS-00011'),
    (3, 1, 'A1', 'Item / Bill #CS-0001'),
    (4, 2, '-DP', 'Deposit / Bill #CS-0001');
  INSERT INTO st_tr (doctype, dockey, dtlkey, itemcode, docno, qty) VALUES ('CS', 1, 3, 'A1', 'CS-0001', -1);
  INSERT INTO payment_received (id, sl_cs_dockey, docNo, amount) VALUES (1, 1, 'CS-0001', 10), (2, 1, 'CS-0001 ', 5);
  INSERT INTO calendar_booking (id, type_id, customer, start_at, end_at, docNo) VALUES ('B1', 'T', 'C', 's', 'e', 'CS-0001');
  INSERT INTO payment_type_change_log (id, docno) VALUES (1, 'CS-0001');
  INSERT INTO sl_cs_so (dockey, docno, usc_depositDocNo) VALUES (1, 'SO-1', 'CS-0001');
)sql";

// A valid request for bill 1 apart from the number passed in. The record is filled by position, so
// this list has to follow the order of its fields; the last two are the system administrator flag
// and the posting status, which is left unset.
records::ChangeBillNumberRequest change_to(std::string new_docno) {
  return {1, "CS-0001", std::move(new_docno), "CHANGE", "ANN", "Ann", "SUP", "Supervisor", true, std::nullopt};
}

class BillNumberChange : public billtest::TemplateDatabase {
 protected:
  BillNumberChange() : TemplateDatabase(bills_sql) {}
  // Gives an empty string for success and the error's message otherwise, so one comparison covers
  // both outcomes. It calls the operation on the fixture's own connection, with the fixed times in
  // place of the clock.
  std::string change(const records::ChangeBillNumberRequest& request) {
    auto done = bill_number_change(db_, request, now, audit_time);
    return done ? "" : done.error().message;
  }
};

// The seeded rows put near misses beside each match. Of the four detail lines only the first
// changes: the second names CS-00011, which merely begins with the old number, the third is not a
// -DP item, and the fourth belongs to bill 2.
TEST_F(BillNumberChange, TheNumberFollowsTheBillEverywhere) {
  auto request = change_to("  CS-0100 ");
  // Bill 2 of session 7 is posted already, so posting bill 1 completes the session and its cb_hd
  // row is expected to turn posted too.
  request.posting_status = true;
  ASSERT_EQ(change(request), "");

  const std::pair<const char*, const char*> expected[] = {
      {"SELECT docno || '|' || p_docno FROM sl_cs WHERE dockey=1", "CS-0100|CS-0100"},
      // Another bill's payment document number stays.
      {"SELECT docno || '|' || p_docno FROM sl_cs WHERE dockey=2", "CS-0011|PAY-9"},
      {"SELECT docno FROM st_tr WHERE dockey=1", "CS-0100"},
      {"SELECT group_concat(description, ';') FROM (SELECT description FROM sl_csdtl ORDER BY dtlkey)",
       "Deposit / Bill #CS-0100;Deposit / Bill #CS-00011;Item / Bill #CS-0001;Deposit / Bill #CS-0001"},
      // A payment whose number differs by a trailing space is not the bill's.
      {"SELECT group_concat(docNo, ';') FROM (SELECT docNo FROM payment_received ORDER BY id)", "CS-0100;CS-0001 "},
      {"SELECT docNo FROM calendar_booking", "CS-0100"},
      {"SELECT docno FROM payment_type_change_log", "CS-0100"},
      {"SELECT usc_depositDocNo FROM sl_cs_so", "CS-0100"},
      {"SELECT usc_posted || '|' || usc_postedOn FROM sl_cs WHERE dockey=1", "1|2025-01-31T08:15:30.1234567+00:00"},
      // Both bills of the session are posted now.
      {"SELECT posted || '|' || usc_posted || '|' || postedOn FROM cb_hd WHERE id=7",
       "1|1|2025-01-31T08:15:30.1234567+00:00"},
      {"SELECT count(*) FROM log_audit", "1"},
      {"SELECT datetime || '|' || userId || '|' || userName || '|' || activityType || '|' || detail || '|' || refNo "
       "FROM log_audit",
       "2025-01-31T08:15:30.1234567+00:00|ANN|Ann|BILL_NUMBER_CHANGE|CS-0001 -> CS-0100; authorized by SUP|CS-0100"},
      {"SELECT extra FROM log_audit",
       R"({"dockey":1,"oldDocNo":"CS-0001","newDocNo":"CS-0100","authorizedBy":"SUP","authorizedByName":"Supervisor",)"
       R"("masterAuthorized":true,"postingStatus":true})"},
  };
  for (const auto& [sql, value] : expected) EXPECT_EQ(get(sql), value) << sql;
}

// Each refusal is compared by its exact message, and the database must hold the same content
// before and after it. Cases that break several rules at once fix the order of the checks, such as
// the confirmation before the number and the e-invoice before the voucher.
TEST_F(BillNumberChange, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    // Left null where the request stays valid and the setup SQL alone causes the refusal.
    std::function<void(records::ChangeBillNumberRequest&)> edit;
    // Runs before the content is recorded, so the rows it writes do not count as a change made by
    // the operation.
    const char* setup;
    const char* answer;
  };
  const char* invalid_number = "Enter a new bill number of 1 to 20 characters without % or control characters.";
  const std::vector<Case> cases = {
      {"lower-case confirmation", [](auto& r) { r.confirmation = "change"; }, "", "Type CHANGE to confirm."},
      {"confirmation with a space", [](auto& r) { r.confirmation = " CHANGE"; }, "", "Type CHANGE to confirm."},
      {"confirmation checked first",
       [](auto& r) {
         // Confirmation, number and key are all wrong here, and the answer has to be the one about
         // the confirmation.
         r.confirmation = "";
         r.new_docno = "";
         r.dockey = 0;
       },
       "", "Type CHANGE to confirm."},
      {"21 characters", [](auto& r) { r.new_docno = std::string(21, 'A'); }, "", invalid_number},
      {"empty", [](auto& r) { r.new_docno = ""; }, "", invalid_number},
      {"only spaces", [](auto& r) { r.new_docno = "   "; }, "", invalid_number},
      {"percent", [](auto& r) { r.new_docno = "CS-%1"; }, "", invalid_number},
      {"tab", [](auto& r) { r.new_docno = "CS\t1"; }, "", invalid_number},
      {"C1 control", [](auto& r) { r.new_docno = "CS\u00851"; }, "", invalid_number},
      {"key 0", [](auto& r) { r.dockey = 0; }, "", "Bill was not found."},
      {"negative key", [](auto& r) { r.dockey = -3; }, "", "Bill was not found."},
      {"blank old number", [](auto& r) { r.old_docno = "  "; }, "", "Bill was not found."},
      {"no such bill", [](auto& r) { r.dockey = 99; }, "", "Bill was not found."},
      {"not a system administrator", [](auto& r) { r.master_authorized = false; }, "",
       "System administrator authorization is required."},
      {"old number in other case", [](auto& r) { r.old_docno = "cs-0001"; }, "",
       "Bill number has changed. Apply the filters again."},
      {"old number with a space", [](auto& r) { r.old_docno = "CS-0001 "; }, "",
       "Bill number has changed. Apply the filters again."},
      {"e-invoice uuid", nullptr, "UPDATE sl_cs SET irbm_uuid='U-1' WHERE dockey=1",
       "Bill has already been submitted as an E-Invoice."},
      {"e-invoice status as text", nullptr, "UPDATE sl_cs SET irbm_status='3' WHERE dockey=1",
       "Bill has already been submitted as an E-Invoice."},
      {"e-invoice time only", nullptr, "UPDATE sl_cs SET eiv_utc='2025-01-31T08:00:00Z' WHERE dockey=1",
       "Bill has already been submitted as an E-Invoice."},
      {"e-invoice before voucher", nullptr, "UPDATE sl_cs SET irbm_longid='L', usc_freeqr='Q' WHERE dockey=1",
       "Bill has already been submitted as an E-Invoice."},
      {"voucher", nullptr, "UPDATE sl_cs SET usc_freeqr='QR-1' WHERE dockey=1",
       "Bill has an issued external voucher and cannot be renumbered."},
      {"tenant acknowledged", nullptr, "INSERT INTO tenant_document_log (docno, status) VALUES ('CS-0001', 'ok')",
       "Bill has an acknowledged tenant submission and cannot be renumbered."},
      {"new number taken in other case", nullptr, "UPDATE sl_cs SET docno='cs-0100 ' WHERE dockey=2",
       "New bill number already exists."},
      {"old number duplicated", nullptr,
       "INSERT INTO sl_cs (dockey, docno, usc_closed, usc_closeCb_hd_Id) VALUES (3, ' cs-0001', 1, 0)",
       "Original bill number is duplicated. Resolve it before renumbering."},
  };
  expect_nothing_written(cases, [this](const Case& c) {
    // This request would succeed on the seeded rows, so a refusal can only come from the case's
    // edit or setup.
    auto request = change_to("CS-0100");
    if (c.edit) c.edit(request);
    return change(request);
  });
}

// Accepted requests at the limits of the rules: the number the bill already has, and the greatest
// length in plain and in accented letters. The stored number and the audit row are checked for
// each.
TEST_F(BillNumberChange, EdgesThatSucceed) {
  struct Case {
    const char* name;
    std::function<void(records::ChangeBillNumberRequest&)> edit;
    const char* stored;  // docno of bill 1 afterwards
    const char* audit;   // extra of the audit row, empty: no audit row
  };
  const std::vector<Case> cases = {
      {"same number, no posting status", [](auto& r) { r.new_docno = " CS-0001 "; }, "CS-0001", ""},
      {"same number, posting status false",
       [](auto& r) {
         // The number stays the same, but a given posting status takes the change past its early
         // return. That leaves an audit row with equal old and new numbers, unlike the case above,
         // which leaves none.
         r.new_docno = "CS-0001";
         r.posting_status = false;
       },
       "CS-0001",
       R"({"dockey":1,"oldDocNo":"CS-0001","newDocNo":"CS-0001","authorizedBy":"SUP","authorizedByName":"Supervisor",)"
       R"("masterAuthorized":true,"postingStatus":false})"},
      {"20 characters", [](auto& r) { r.new_docno = "ABCDEFGHIJKLMNOPQRST"; }, "ABCDEFGHIJKLMNOPQRST",
       R"({"dockey":1,"oldDocNo":"CS-0001","newDocNo":"ABCDEFGHIJKLMNOPQRST","authorizedBy":"SUP",)"
       R"("authorizedByName":"Supervisor","masterAuthorized":true,"postingStatus":null})"},
      {"20 accented letters", [](auto& r) { r.new_docno = "ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ"; }, "ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ",
       R"({"dockey":1,"oldDocNo":"CS-0001","newDocNo":"ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ","authorizedBy":"SUP",)"
       R"("authorizedByName":"Supervisor","masterAuthorized":true,"postingStatus":null})"},
  };
  for (const auto& c : cases) {
    fresh();
    // An empty number would be refused; each edit in the table supplies the real one.
    auto request = change_to("");
    c.edit(request);
    EXPECT_EQ(change(request), "") << c.name;
    EXPECT_EQ(get("SELECT docno FROM sl_cs WHERE dockey=1"), c.stored) << c.name;
    // MAX over an empty table is NULL, which COALESCE turns into an empty string, so an expected
    // "" means that no audit row was written.
    EXPECT_EQ(get("SELECT COALESCE(MAX(extra), '') FROM log_audit"), c.audit) << c.name;
    EXPECT_TRUE(db_.autocommit()) << c.name;
  }
}

// A lease blocks the change when it names the bill or its session and has not expired.
TEST_F(BillNumberChange, ALiveLeaseOfAnotherConnectionRefusesTheChange) {
  struct Case {
    const char* selection;
    std::int64_t expires_at;
    const char* error;
  };
  // The time limit is tested from both sides: expiry at `now` still refuses, one second earlier
  // does not. The last two cases are live leases that do not cover bill 1, since 'bill:01' is not
  // taken for its key and 'bill:2' names another bill.
  const Case cases[] = {
      {"bill:1", now + 60, "Bill posting is in progress."},
      {"bill:1", now, "Bill posting is in progress."},
      {"close:7", now + 60, "Bill posting is in progress."},
      {"bill:1", now - 1, ""},
      {"bill:01", now + 60, ""},
      {"bill:2", now + 60, ""},
  };
  for (const auto& c : cases) {
    fresh();
    {
      // The inner block closes this connection before the change runs. What refuses the change is
      // therefore the committed lease row, not a lock held by the other connection.
      Connection agent = other_connection();
      auto leased = agent.exec(std::string("BEGIN IMMEDIATE; INSERT INTO roraru_posting_lease VALUES ('") +
                               c.selection + "', 'req-1', " + std::to_string(c.expires_at) + "); COMMIT");
      ASSERT_TRUE(leased) << leased.error().message;
    }
    // Taken after the lease was inserted, so the lease row is part of the content that has to stay
    // the same.
    const std::string before = billtest::content_dump(db_);
    EXPECT_EQ(change(change_to("CS-0100")), c.error) << c.selection << " " << c.expires_at;
    // The content is compared for refusals only; in the other cases the change succeeds and is
    // meant to alter it.
    if (*c.error) {
      EXPECT_EQ(billtest::content_dump(db_), before) << c.selection;
    }
  }
}

// Makes one write at a time fail and expects the error to come through and the content to be as
// before. The audit row is the last write, so its case has all the earlier updates to undo.
TEST_F(BillNumberChange, AFailureAtAnyStepLeavesTheDatabaseAsItWas) {
  // `UPDATE OF` a column fires only for statements that set that column, which lets the three
  // cases on sl_cs fail at different writes to the same table.
  const billtest::InjectedFailure steps[] = {
      {"bill number", "BEFORE UPDATE OF docno ON main.sl_cs"},
      {"payment document number", "BEFORE UPDATE OF p_docno ON main.sl_cs"},
      {"stock rows through the template's trigger", "BEFORE UPDATE ON main.st_tr"},
      {"payments", "BEFORE UPDATE ON main.payment_received"},
      {"bookings", "BEFORE UPDATE ON main.calendar_booking"},
      {"payment type changes", "BEFORE UPDATE ON main.payment_type_change_log"},
      {"sales order deposits", "BEFORE UPDATE ON main.sl_cs_so"},
      {"deposit lines", "BEFORE UPDATE ON main.sl_csdtl"},
      {"posting status", "BEFORE UPDATE OF usc_posted ON main.sl_cs"},
      {"session posting status", "BEFORE UPDATE ON main.cb_hd"},
      {"audit row", "BEFORE INSERT ON main.log_audit"},
  };
  expect_failures_undone(steps, [this] {
    auto request = change_to("CS-0100");
    // Without a posting status the writes to usc_posted and cb_hd would not happen, their triggers
    // would not fire, and those two cases would end in success instead of "injected".
    request.posting_status = true;
    return change(request);
  });
}

// Databases may lack some tables and columns. The change has to skip what is absent, including the
// voucher and tenant log checks, and still renumber the tables that are there.
TEST_F(BillNumberChange, ADatabaseWithoutTheOptionalTablesAndColumns) {
  run("DROP TABLE calendar_booking; DROP TABLE sl_cs_so; DROP TABLE tenant_document_log; "
      "ALTER TABLE sl_cs DROP COLUMN p_docno; ALTER TABLE sl_cs DROP COLUMN usc_freeqr");
  ASSERT_EQ(change(change_to("CS-0100")), "");
  EXPECT_EQ(get("SELECT docno FROM sl_cs WHERE dockey=1"), "CS-0100");
  EXPECT_EQ(get("SELECT docNo FROM payment_received WHERE id=1"), "CS-0100");

  // A posting status needs the posted column.
  run("ALTER TABLE sl_cs DROP COLUMN usc_posted");
  const std::string before = billtest::content_dump(db_);
  auto request = change_to("CS-0200");
  // The first change already stored CS-0100. With the old number from change_to the request would
  // be refused as out of date and not reach the posting status.
  request.old_docno = "CS-0100";
  // Even false needs the column: the refusal depends on a status being given, not on its value.
  request.posting_status = false;
  EXPECT_EQ(change(request), "Posting status is unavailable in this database.");
  // The posting status comes after the number has been rewritten, so equal content here also
  // proves that CS-0200 was rolled back.
  EXPECT_EQ(billtest::content_dump(db_), before);
}

}  // namespace
}  // namespace vontrel::localdb::bill_number_change_cases
