// The header of an earlier posting refreshed on the real server: which
// statements run for a cash sale and a sales return, the e-invoice columns
// under their TA_ names, an integer submission type, columns the layout
// lacks left out, a reference cut to fit and a name that does not fit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/posted_header_update.hpp"
#include "bill_documents/bill_documents_test_support.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using test::BillDocumentsDatabase;

class PostedHeaderUpdate : public BillDocumentsDatabase {};

TEST_F(PostedHeaderUpdate, RefreshesOnlyTheColumnsTheBillCarries) {
  auto inserted = db->run_isql(
      "INSERT INTO SL_CS (DOCKEY, DOCNO, DOCDATE, CODE, COMPANYNAME, DOCAMT, CANCELLED, DOCREF3) VALUES "
      "(9801, 'CS-O''1', '2024-06-01', '300-C0001', 'Old Name', 5, FALSE, 'OLD');\n"
      "INSERT INTO SL_CN (DOCKEY, DOCNO, DOCDATE, CODE, DOCAMT, CANCELLED, DOCREF3) VALUES "
      "(9802, 'CN-O1', '2024-06-01', '300-C0001', 5, FALSE, 'OLD');\nCOMMIT;");
  ASSERT_TRUE(inserted) << inserted.error().message;
  struct Case {
    const char* name;
    const char* table;
    const char* bill_no;
    Json header;  // fields of the request's header
    const char* select;
    std::string stored;  // "" when the update must fail
  };
  const Case cases[] = {
      {"cash sale without reference or e-invoice: the customer block only",
       "SL_CS",
       "CS-O'1",
       {{"companyname", "New Name"}, {"docref4", "11:00"}},
       "SELECT COMPANYNAME, DOCREF3, DOCREF4 FROM SL_CS WHERE DOCKEY=9801",
       "New Name|OLD|11:00\n"},
      {"sales return without reference or e-invoice: nothing",
       "SL_CN",
       "CN-O1",
       {{"companyname", "New Name"}},
       "SELECT CODE, DOCREF3 FROM SL_CN WHERE DOCKEY=9802",
       "300-C0001|OLD\n"},
      {"a long reference is cut to fit",
       "SL_CN",
       "CN-O1",
       {{"docref3", std::string(30, 'R')}},
       "SELECT DOCREF3 FROM SL_CN WHERE DOCKEY=9802",
       std::string(20, 'R') + "\n"},
      {"e-invoice under TA_ columns and an integer submission type; a column the table lacks is left out",
       "SL_CS",
       "CS-O'1",
       {{"companyname", "New Name"}, {"irbm_uuid", "UUID-1"}, {"irbm_status", 2}, {"submissiontype", "18"}},
       "SELECT TA_UUID, TA_STATUS, IRBM_UUID, SUBMISSIONTYPE FROM SL_CS WHERE DOCKEY=9801",
       "UUID-1|2|NULL|18\n"},
      {"a name longer than its column fails",
       "SL_CS",
       "CS-O'1",
       {{"companyname", std::string(300, 'N')}},
       "SELECT COMPANYNAME FROM SL_CS WHERE DOCKEY=9801",
       ""},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    Json body = {{"billNo", entry.bill_no}, {"sl_cs", entry.header}};
    body["sl_cs"]["docno"] = entry.bill_no;
    body["sl_cs"]["code"] = "300-C0001";
    auto request = bill_posting_request_parse(body);
    ASSERT_TRUE(request) << request.error().message;
    auto transaction = Transaction::begin(*connection);
    ASSERT_TRUE(transaction);
    auto columns = ardenoacc_table_columns_conn(*transaction, {"SL_CS", "SL_CN"});
    ASSERT_TRUE(columns) << columns.error().message;
    const std::string before = dump(entry.select);
    auto done = posted_bill_header_update(*transaction, *columns, entry.table, *request);
    if (entry.stored.empty()) {
      ASSERT_FALSE(done);
      EXPECT_NE(done.error().message.find("COMPANYNAME"), std::string::npos) << done.error().message;
      ASSERT_TRUE(transaction->rollback());
      EXPECT_EQ(dump(entry.select), before);
      continue;
    }
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_TRUE(transaction->commit());
    EXPECT_EQ(dump(entry.select), entry.stored);
  }
  ASSERT_TRUE(db->run_isql("DELETE FROM SL_CS WHERE DOCKEY=9801; DELETE FROM SL_CN WHERE DOCKEY=9802; COMMIT;"));
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
