#include "accounting/customers/cloud_customer_record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vontrel::accounting::customers {
namespace {

TEST(CloudCustomerRecord, KeysInAnyCaseAndTheBillingBranch) {
  const Json record = {
      {"CODE", "300-A0001"},
      {"CompanyName", "Acme"},
      {"customercode", "ignored"},
      {"outstanding", 12.5},
      {"phone", "record phone"},
      {"branches",
       {{{"branchtype", "D"}, {"address1", "Delivery"}}, {{"BRANCHTYPE", "b"}, {"addr1", " Billing 1 "}, {"tel", ""}}}},
      {"dob", " 1990-01-01 "},
      {"lastModified", "1700000000"}};
  const Json out = customer_record_normalise(record);
  ASSERT_EQ(out.size(), 27u);
  EXPECT_EQ(out.begin().key(), "CODE");
  EXPECT_EQ(out["CODE"], "300-A0001");
  EXPECT_EQ(out["COMPANYNAME"], "Acme");
  EXPECT_EQ(out["outstanding"], 12.5);
  EXPECT_EQ(out["ADDRESS1"], "Billing 1");
  EXPECT_EQ(out["PHONE1"], "record phone") << "an empty branch text falls back to the record";
  EXPECT_EQ(out["UDF_DOB"], " 1990-01-01 ");
  EXPECT_EQ(out["LASTMODIFIED"], 1700000000);
  EXPECT_TRUE(out["AGENT"] == "");

  const Json empty_first = customer_record_normalise({{"code", ""}, {"customer", "C1"}, {"lastmodified", 1.5}});
  EXPECT_EQ(empty_first["CODE"], "");
  EXPECT_EQ(empty_first["LASTMODIFIED"], 0);
  EXPECT_TRUE(empty_first["outstanding"].is_null());
}

TEST(CloudCustomerRecord, ListFilterAndChangeBound) {
  const std::vector<Json> records = {
      {{"code", "A"}, {"agent", "O'Neil"}, {"lastmodified", 100}},
      {{"code", "B"}, {"agent", ""}, {"lastmodified", 300}},
      {{"code", "C"}, {"Agent", "o'neil"}},
  };
  struct Case {
    CustomerListFilter filter;
    std::vector<std::string> codes;
  } cases[] = {
      {{2, "", 0}, {"A", "B", "C"}}, {{6, " O'NEIL ", 0}, {"A", "C"}}, {{6, "", 0}, {}}, {{1, "", 0}, {}},
      {{2, "", 200}, {"B", "C"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> codes;
    for (const Json& row : customer_api_records_filter(records, c.filter)) codes.push_back(row["CODE"]);
    EXPECT_EQ(codes, c.codes) << c.filter.kind << " " << c.filter.code << " " << c.filter.modified_after;
  }
}

}  // namespace
}  // namespace vontrel::accounting::customers
