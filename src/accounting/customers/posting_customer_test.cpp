#include "accounting/customers/posting_customer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounting/access/rows.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting::customers {
namespace {

using vontrel::testing::FirebirdTestDatabase;

Json walk_in(std::string code) {
  return {{"code", std::move(code)}, {"companyName", " Walk In Sdn Bhd "},
          {"country", "sgp"},        {"phone", 60123456789LL},
          {"mobile", "   "},         {"idType", true}};
}

std::int64_t count_of(Connection& connection, const std::string& sql) {
  auto rows = ardenoacc_query_rows(connection, sql);
  EXPECT_TRUE(rows.has_value()) << rows.error().message;
  return rows && !rows->empty() ? (*rows)[0]["N"].get<std::int64_t>() : -1;
}

class PostingCustomer : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create({"schema.sql", "generators.sql", "posting.sql", "customers.sql"});
    ASSERT_TRUE(created.has_value()) << created.error().message;
    db.emplace(std::move(*created));
    auto connected = ardenoacc_connect(db->settings());
    ASSERT_TRUE(connected.has_value()) << connected.error().message;
    connection.emplace(std::move(*connected));
  }
  std::optional<FirebirdTestDatabase> db;
  std::optional<Connection> connection;
};

TEST_F(PostingCustomer, RolledBackPostingLeavesNothingBehind) {
  {
    auto transaction = Transaction::begin(*connection);
    ASSERT_TRUE(transaction.has_value()) << transaction.error().message;
    auto inserted = create_missing_customer(*transaction, "WALKIN1", walk_in("WALKIN1"));
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
    EXPECT_TRUE(*inserted);
    auto branch = ardenoacc_query_rows(*connection,
                                       "SELECT COUNTRY, PHONE1, MOBILE FROM AR_CUSTOMERBRANCH WHERE CODE='WALKIN1'");
    ASSERT_TRUE(branch.has_value());
    ASSERT_EQ(branch->size(), 1u);
    EXPECT_EQ((*branch)[0], (Json{{"COUNTRY", "SG"}, {"PHONE1", "60123456789"}, {"MOBILE", nullptr}}));
    ASSERT_TRUE(transaction->rollback().has_value());
  }
  for (const char* table : {"AR_CUSTOMER", "AR_CUSTOMERBRANCH", "GL_ACC"}) {
    EXPECT_EQ(count_of(*connection, std::string("SELECT COUNT(*) AS N FROM ") + table + " WHERE CODE='WALKIN1'"), 0)
        << table;
  }
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

TEST_F(PostingCustomer, CommittedWithThePostingAndNotInsertedTwice) {
  auto transaction = Transaction::begin(*connection);
  ASSERT_TRUE(transaction.has_value());
  auto first = create_missing_customer(*transaction, "WALKIN2", walk_in("WALKIN2"));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_TRUE(*first);
  auto second = create_missing_customer(*transaction, "WALKIN2", walk_in("WALKIN2"));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_FALSE(*second);
  ASSERT_TRUE(transaction->commit().has_value());
  auto customer = ardenoacc_query_rows(
      *connection, "SELECT COMPANYNAME, CONTROLACCOUNT, CREDITTERM, CREDITLIMIT FROM AR_CUSTOMER WHERE CODE='WALKIN2'");
  ASSERT_TRUE(customer.has_value());
  ASSERT_EQ(customer->size(), 1u);
  EXPECT_EQ((*customer)[0]["COMPANYNAME"], "Walk In Sdn Bhd");
  EXPECT_EQ((*customer)[0]["CONTROLACCOUNT"], "300-000");
  EXPECT_EQ((*customer)[0]["CREDITTERM"], "C.O.D.");
  EXPECT_EQ(count_of(*connection, "SELECT COUNT(*) AS N FROM GL_ACC WHERE CODE='WALKIN2' AND PARENT=1"), 1);
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

TEST_F(PostingCustomer, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::string bill_code;
    Json details;
    std::string message;
  } cases[] = {
      {"other code", "WALKIN3", walk_in("walkin3"), "Missing-customer details must use the bill's exact Customer Code"},
      {"no name",
       "WALKIN3",
       {{"code", "WALKIN3"}, {"companyName", "  "}},
       "Customer Name is required to insert a missing customer"},
      {"no such control account",
       "WALKIN3",
       {{"code", "WALKIN3"}, {"companyName", "X"}, {"controlAccount", "999"}},
       "A/R Control Account does not exist in Ardeno Account"},
      {"not a debtor control account",
       "WALKIN3",
       {{"code", "WALKIN3"}, {"companyName", "X"}, {"controlAccount", "500-000"}},
       "A/R Control Account is not a Debtor Control Account"},
      {"unknown term",
       "WALKIN3",
       {{"code", "WALKIN3"}, {"companyName", "X"}, {"creditTerm", "90 Days"}},
       "Credit Term is no longer configured in Ardeno Account"},
      {"name too long",
       "WALKIN3",
       {{"code", "WALKIN3"}, {"companyName", std::string(120, 'N')}},
       "Ardeno Account GL_ACC.DESCRIPTION: maximum 80 characters, received 120"},
  };
  for (const Case& c : cases) {
    auto transaction = Transaction::begin(*connection);
    ASSERT_TRUE(transaction.has_value());
    auto result = create_missing_customer(*transaction, c.bill_code, c.details);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    ASSERT_TRUE(transaction->commit().has_value());
    EXPECT_EQ(count_of(*connection, "SELECT COUNT(*) AS N FROM AR_CUSTOMER WHERE CODE='WALKIN3'"), 0) << c.name;
  }
}

}  // namespace
}  // namespace vontrel::accounting::customers
