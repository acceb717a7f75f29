// The project code change on a copy of the stored template.
#include "localdb/project_code_change.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "localdb/bill_maintenance_test_support.hpp"

namespace vontrel::localdb::project_code_change_cases {
namespace {

// The same instant as audit_time, in Unix seconds. The lease rows written as literals below are
// relative to it: 1738311330 is now and 1738311390 is now + 60.
constexpr std::int64_t now = 1738311330;
constexpr const char* audit_time = "2025-01-31T08:15:30+00:00";

// Bill 1 with a payment project, bill 2 without one, both in session 7.
constexpr const char* bills_sql = R"sql(
  INSERT INTO cb_hd (id, closed) VALUES (7, 1);
  INSERT INTO sl_cs (dockey, docno, project, p_paymentproject, p_docno, usc_closed, usc_closeCb_hd_Id) VALUES
    (1, 'CS-0001', 'P1', 'P1', '', 1, 7),
    (2, 'CS-0002', NULL, '', '', 1, 7);
  INSERT INTO sl_csdtl (dtlkey, dockey, project) VALUES (1, 1, 'P1'), (2, 1, 'P1'), (3, 2, NULL);
)sql";

// Builds a request that matches the stored bill, so a test only has to spoil the part it is about.
// Any dockey other than 1 gets the number and old code of bill 2, whose NULL project is given as
// an empty string. The values are positional and must follow the field order of
// ChangeProjectCodeRequest.
records::ChangeProjectCodeRequest change_to(std::string new_project, std::int64_t dockey = 1) {
  return {dockey,
          dockey == 1 ? "CS-0001" : "CS-0002",
          dockey == 1 ? "P1" : "",
          std::move(new_project),
          "CHANGE",
          "ANN",
          "Ann",
          "SUP",
          "Supervisor",
          true};
}

// Folds the three outcomes of the change into one string, so that tables of cases can compare a
// refusal, a change and a non-change in the same way.
class ProjectCodeChange : public billtest::TemplateDatabase {
 protected:
  ProjectCodeChange() : TemplateDatabase(bills_sql) {}
  // "true", "false" or the error text.
  std::string change(const records::ChangeProjectCodeRequest& request) {
    auto changed = project_code_change(db_, request, now, audit_time);
    return changed ? (*changed ? "true" : "false") : changed.error().message;
  }
};

TEST_F(ProjectCodeChange, TheBillItsLinesAndItsPaymentProjectTakeTheCode) {
  // The spaces around P2 must be gone in the stored code, in the lines and in the audit row.
  ASSERT_EQ(change(change_to(" P2 ")), "true");
  ASSERT_EQ(change(change_to("P3", 2)), "true");
  // The inner ORDER BY fixes the order in which group_concat joins the rows. In SQL, || with a
  // NULL gives NULL, so these texts also show that none of the joined columns is NULL.
  const std::pair<const char*, const char*> expected[] = {
      {"SELECT project || '|' || p_paymentproject FROM sl_cs WHERE dockey=1", "P2|P2"},
      // An empty payment project stays empty.
      {"SELECT project || '|' || p_paymentproject FROM sl_cs WHERE dockey=2", "P3|"},
      {"SELECT group_concat(project, ',') FROM (SELECT project FROM sl_csdtl ORDER BY dtlkey)", "P2,P2,P3"},
      {"SELECT group_concat(datetime || '|' || userId || '|' || userName || '|' || activityType || '|' || detail || "
       "'|' || refNo || '|' || extra, '\n') FROM (SELECT * FROM log_audit ORDER BY id)",
       "2025-01-31T08:15:30+00:00|ANN|Ann|PROJECT_CODE_CHANGE|P1 -> P2|CS-0001|"
       R"({"dockey":1,"oldProject":"P1","newProject":"P2","authorizedBy":"SUP","authorizedByName":"Supervisor",)"
       R"("masterAuthorized":true})"
       "\n2025-01-31T08:15:30+00:00|ANN|Ann|PROJECT_CODE_CHANGE| -> P3|CS-0002|"
       R"({"dockey":2,"oldProject":"","newProject":"P3","authorizedBy":"SUP","authorizedByName":"Supervisor",)"
       R"("masterAuthorized":true})"},
  };
  for (const auto& [sql, value] : expected) EXPECT_EQ(get(sql), value) << sql;

  // Spaces only clear the code.
  auto clear = change_to("   ");
  // The change above left P2 in the bill; the default P1 would now be refused as stale.
  clear.old_project = "P2";
  ASSERT_EQ(change(clear), "true");
  // The payment project was P2, so it followed the code and is now empty as well.
  EXPECT_EQ(get("SELECT project || '|' || p_paymentproject FROM sl_cs WHERE dockey=1"), "|");
}

// Each case starts from a request that would succeed and changes the request, the database or
// both, so the answer can be traced to that one difference.
TEST_F(ProjectCodeChange, RefusalsAndNoChangeWriteNothing) {
  struct Case {
    const char* name;
    // Null where the request stays as change_to("P2") made it and only the lease row causes the
    // refusal.
    std::function<void(records::ChangeProjectCodeRequest&)> edit;
    const char* setup;
    const char* answer;
  };
  const char* invalid_code = "Enter a project code of up to 20 characters without control characters.";
  // The first case spoils both the authorization and the confirmation; getting the authorization
  // text proves the order of the checks. The 21 letters are one over the limit. The bill lease
  // expires exactly at now and still refuses.
  const std::vector<Case> cases = {
      {"authorization checked first",
       [](auto& r) {
         r.master_authorized = false;
         r.confirmation = "x";
       },
       "", "System administrator authorization is required."},
      {"confirmation", [](auto& r) { r.confirmation = "Change"; }, "", "Type CHANGE to confirm."},
      {"21 characters", [](auto& r) { r.new_project = std::string(21, 'P'); }, "", invalid_code},
      {"tab", [](auto& r) { r.new_project = "P\t2"; }, "", invalid_code},
      {"no such bill", [](auto& r) { r.dockey = 9; }, "", "Bill was not found."},
      {"old code in other case", [](auto& r) { r.old_project = "p1"; }, "",
       "Bill or project code has changed. Apply the filters again."},
      {"bill number differs", [](auto& r) { r.docno = "CS-0001 "; }, "",
       "Bill or project code has changed. Apply the filters again."},
      {"same code", [](auto& r) { r.new_project = " P1"; }, "", "false"},
      // The same code never looks at leases.
      {"same code under a lease", [](auto& r) { r.new_project = "P1"; },
       "INSERT INTO roraru_posting_lease VALUES ('bill:1', 'r', 1738311390)", "false"},
      {"bill lease", nullptr, "INSERT INTO roraru_posting_lease VALUES ('bill:1', 'r', 1738311330)",
       "Bill posting is in progress."},
      {"session lease", nullptr, "INSERT INTO roraru_posting_lease VALUES ('close:7', 'r', 1738311390)",
       "Bill posting is in progress."},
  };
  expect_nothing_written(cases, [this](const Case& c) {
    auto request = change_to("P2");
    if (c.edit) c.edit(request);
    return change(request);
  });
}

// Bill 1 is covered by its own lease, "bill:1", and by that of its session, "close:7".
TEST_F(ProjectCodeChange, LeasesOfAnotherConnection) {
  struct Case {
    const char* selection;
    std::int64_t expires_at;
    const char* answer;
  };
  // These cases pin the boundary: a lease that expires at now is still live, one that expired a
  // second earlier no longer counts.
  const Case cases[] = {
      {"bill:1", now + 60, "Bill posting is in progress."},
      {"close:7", now, "Bill posting is in progress."},
      {"bill:1", now - 1, "true"},
  };
  for (const auto& c : cases) {
    // change_to names P1 as the old code, so a bill already moved to P2, or a lease left by the
    // case before, would spoil the next answer.
    fresh();
    // The insert runs outside any explicit transaction and so is committed before change() asks
    // for the write lock.
    Connection agent = other_connection();
    ASSERT_TRUE(agent.exec(std::string("INSERT INTO roraru_posting_lease VALUES ('") + c.selection + "', 'r', " +
                           std::to_string(c.expires_at) + ")"));
    EXPECT_EQ(change(change_to("P2")), c.answer) << c.selection << " " << c.expires_at;
  }
  // Without the lease table nothing refuses.
  fresh();
  // A missing lease table has to read as no leases, not as an error.
  run("DROP TABLE roraru_posting_lease");
  EXPECT_EQ(change(change_to("P2")), "true");
}

// The triggers hit the three writes in the order they happen. Failing at the audit row is the
// strongest case, since the bill and its lines have been updated by then and must go back to the
// old code.
TEST_F(ProjectCodeChange, AFailureAtAnyStepLeavesTheDatabaseAsItWas) {
  const billtest::InjectedFailure steps[] = {
      {"bill", "BEFORE UPDATE ON main.sl_cs"},
      {"lines", "BEFORE UPDATE ON main.sl_csdtl"},
      {"audit row", "BEFORE INSERT ON main.log_audit"},
  };
  expect_failures_undone(steps, [this] { return change(change_to("P2")); });
}

TEST_F(ProjectCodeChange, WithoutThePaymentProjectColumnOnlyTheProjectChanges) {
  // Without the column the payment project fragment must be left out, or the UPDATE would name an
  // unknown column and fail.
  run("ALTER TABLE sl_cs DROP COLUMN p_paymentproject");
  ASSERT_EQ(change(change_to("P2")), "true");
  EXPECT_EQ(get("SELECT project FROM sl_cs WHERE dockey=1"), "P2");
}

}  // namespace
}  // namespace vontrel::localdb::project_code_change_cases
