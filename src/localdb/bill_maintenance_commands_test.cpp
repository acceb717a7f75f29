// The three bill maintenance commands through the dispatcher, on the shared
// connection of a LocalDb whose main database is a copy of the template.
#include "localdb/bill_maintenance_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/test_support.hpp"
#include "localdb/command_bindings.hpp"
#include "localdb/local_db.hpp"
#include "localdb/templates.hpp"
#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb::bill_maintenance_command_cases {
namespace {

using commands::testing::ok;
using commands::testing::rejected;

// A complete request for bill 1 in which only the new number varies; a case that needs a missing
// field erases it from the result.
Json bill_number_request(const char* new_docno) {
  return {{"dockey", 1},
          {"old_docno", "CS-0001"},
          {"new_docno", new_docno},
          {"confirmation", "CHANGE"},
          {"cashier_id", "ANN"},
          {"cashier_name", "Ann"},
          {"authorizer_id", "SUP"},
          {"authorizer_name", "Supervisor"},
          {"master_authorized", true}};
}

// A prefix and four digits: with CS-0001 and CS-0002 in use, the next number of this sequence is
// CS-0003, which the repair test expects.
Json cash_sales() { return {{"key", "CS"}, {"prefix", "CS-"}, {"suffix", ""}, {"width", 4}}; }

Json administrator() {
  return {{"cashier_id", "ANN"},
          {"cashier_name", "Ann"},
          {"authorizer_id", "SUP"},
          {"authorizer_name", "Supervisor"},
          {"master_authorized", true}};
}

class BillMaintenanceCommands : public commands::testing::DispatcherFixture {
 protected:
  BillMaintenanceCommands() : DispatcherFixture({command_bindings()}) { state.add(local_db_); }

  void SetUp() override {
    dbtest::start_with_database_at(local_db_, main_path());
    dbtest::write_file(main_path(), blank_database_image());
    auto db = open_test_connection(main_path().string());
    ASSERT_TRUE(db) << db.error().message;
    // Bills 2 and 3 are the duplicates: 'cs-0002 ' equals 'CS-0002' once it is trimmed and
    // compared without case. Bill 1 has a number of its own and is the one with a project code to
    // change.
    ASSERT_TRUE(db->exec("INSERT INTO sl_cs (dockey, docno, project, usc_closed, usc_closeCb_hd_Id) VALUES "
                         "(1, 'CS-0001', 'P1', 1, 0), (2, 'CS-0002', '', 1, 0), (3, 'cs-0002 ', '', 1, 0)"));
  }
  std::filesystem::path main_path() const { return folder_ / "vontrel-0001.sqlite"; }

  // Declared before local_db_, which takes its path while being constructed. Members are destroyed
  // in reverse, so the database object also goes before the folder it works in.
  dbtest::TempFolder folder_;
  LocalDb local_db_{folder_.path()};
};

TEST_F(BillMaintenanceCommands, ChangeBillNumber) {
  EXPECT_EQ(call("pos_db_change_bill_number", {{"req", bill_number_request(" CS-0100 ")}}),
            ok(R"({"ok":true,"dockey":1,"docno":"CS-0100"})"));
  // The request still names CS-0001 as the old number, but the call above stored CS-0100, so it is
  // refused as out of date.
  EXPECT_EQ(call("pos_db_change_bill_number", {{"req", bill_number_request("CS-0200")}}),
            rejected("Bill number has changed. Apply the filters again."));
  Json missing = bill_number_request("CS-0200");
  missing.erase("old_docno");
  EXPECT_EQ(call("pos_db_change_bill_number", {{"req", missing}}),
            rejected("invalid args `req` for command `pos_db_change_bill_number`: missing field `old_docno`"));
}

TEST_F(BillMaintenanceCommands, ChangeProjectCode) {
  Json req = {{"dockey", 1},
              {"docno", "CS-0001"},
              {"old_project", "P1"},
              {"new_project", "P2"},
              {"confirmation", "CHANGE"},
              {"cashier_id", "ANN"},
              {"cashier_name", "Ann"},
              {"authorizer_id", "SUP"},
              {"authorizer_name", "Supervisor"},
              {"master_authorized", true}};
  EXPECT_EQ(call("pos_db_change_project_code", {{"req", req}}), ok(R"({"changed":true})"));
  // The first call left the bill on P2. With P2 as both old and new code the request matches the
  // stored bill and succeeds without a change.
  req["old_project"] = "P2";
  EXPECT_EQ(call("pos_db_change_project_code", {{"req", req}}), ok(R"({"changed":false})"));
}

TEST_F(BillMaintenanceCommands, RepairDuplicateBills) {
  // Serves twice: as the reply expected from the listing and, parsed, as the `confirmed_rows` sent
  // back. Bill 2 keeps its number and bill 3 is offered CS-0003.
  const std::string rows =
      R"([{"dockey":2,"docno":"CS-0002","docdate":"","docref4":"","newdocno":null,"status":"Keep original bill",)"
      R"("counter_id":0,"posted":false},{"dockey":3,"docno":"cs-0002 ","docdate":"","docref4":"",)"
      R"("newdocno":"CS-0003","status":"Ready to fix","counter_id":0,"posted":false}])";
  // Without `confirmed_rows` the command only lists what it would do, and needs no authorizer for
  // that.
  EXPECT_EQ(call("pos_db_repair_duplicate_bills", {{"req", {{"sequence", cash_sales()}}}}),
            ok(R"({"rows":)" + rows + "}"));
  // Confirmed rows without an authorizer, even none, are refused.
  EXPECT_EQ(
      call("pos_db_repair_duplicate_bills", {{"req", {{"sequence", cash_sales()}, {"confirmed_rows", Json::array()}}}}),
      rejected("System administrator authorization is required."));
  // Two rows are confirmed but the count is 1, because bill 2 has a null `newdocno` and stays as
  // it is.
  EXPECT_EQ(
      call("pos_db_repair_duplicate_bills",
           {{"req",
             {{"sequence", cash_sales()}, {"confirmed_rows", Json::parse(rows)}, {"authorizer", administrator()}}}}),
      ok(R"({"count":1})"));
  // The empty list shows that the new number was stored: bill 3 no longer shares a number with
  // bill 2.
  EXPECT_EQ(call("pos_db_repair_duplicate_bills", {{"req", {{"sequence", cash_sales()}}}}), ok(R"({"rows":[]})"));
}

}  // namespace
}  // namespace vontrel::localdb::bill_maintenance_command_cases
