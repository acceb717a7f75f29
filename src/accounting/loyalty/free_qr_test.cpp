// Free QR voucher rules, the issue for a bill and the issued list over the
// loopback API against the real Firebird server.
#include <atomic>
#include <thread>

#include "accounting/loyalty/test_support.hpp"

namespace vontrel::accounting::loyalty {
namespace {

using test::LoyaltyApi;

// A valid rule for a named price tag with a percentage. Tests copy it and change single fields, so
// it has to pass every check as it stands.
const Json gold_rule = {{"amount", 50},           {"disc", "10%"},      {"discFrom", "2024-01-01"},
                        {"discTo", "2024-12-31"}, {"priceTag", "GOLD"}, {"validAfterDay", 3},
                        {"validDay", 30},         {"ownerOnly", false}};

// Differs from gold_rule where it matters: a plain value, any price tag, owner only, and a period
// of one day that is exactly the date used by bill().
const Json all_rule = {{"amount", 100},          {"disc", "7.5"},       {"discFrom", "2024-01-31"},
                       {"discTo", "2024-01-31"}, {"priceTag", "<All>"}, {"validAfterDay", 0},
                       {"validDay", 14},         {"ownerOnly", true},   {"minAmount", 20}};

// The amount of 120.50 meets the least amount of both rules above, 50 and 100. It is sent as text
// with blanks around it, so these requests also exercise the lenient reading of numbers.
Json bill(const std::string& bill_no, const std::string& voucher_no) {
  return {{"billNo", bill_no},           {"billDate", "2024-01-31"}, {"billAmount", " 120.50 "}, {"memberCode", "M001"},
          {"memberName", "Siti Aminah"}, {"priceTag", "GOLD"},       {"voucherNo", voucher_no}};
}

class FreeQrApi : public LoyaltyApi {
 protected:
  // Checks the status without stopping the test and returns the parsed reply, so callers can go on
  // to compare its fields.
  Json ok(std::string_view path, const Json& body) {
    auto reply = post(path, body);
    EXPECT_EQ(reply.status, 200) << path << " " << body.dump() << ": " << reply.text;
    return reply_json(reply);
  }
  // Counts the stored rows themselves, so a test can tell a voucher that was written from one that
  // was merely answered. The bill number goes into the SQL unescaped and must not contain a quote.
  std::int64_t vouchers_of(const std::string& bill_no) {
    return scalar(fmt::format("SELECT COUNT(*) FROM SL_PT WHERE FROMDOCNO='{}' AND DESCRIPTION='Free QR Voucher'",
                              bill_no))
        .get<std::int64_t>();
  }
};

// Walks rules through their whole life. The numbers build on one another: 1 and 2 are new, 1 is
// then changed, and 3 comes from an id that does not read as a whole number.
TEST_F(FreeQrApi, RulesAreCreatedUpdatedListedAndDeleted) {
  // The first list creates the table.
  EXPECT_EQ(post("/free_qr_rules", "null").text, R"({"status":0,"rows":[]})");
  EXPECT_EQ(ok("/save_free_qr_rule", gold_rule).dump(), R"({"status":0,"id":1})");
  EXPECT_EQ(ok("/save_free_qr_rule", all_rule).dump(), R"({"status":0,"id":2})");
  Json change = gold_rule;
  // An id sent as text works like a number, so this changes rule 1.
  change["id"] = "1";
  change["amount"] = 150;
  change["disc"] = "5 %";
  EXPECT_EQ(ok("/save_free_qr_rule", change).dump(), R"({"status":0,"id":1})");
  change["id"] = 2.0;  // a fraction part reads as no id: a new rule
  EXPECT_EQ(ok("/save_free_qr_rule", change).dump(), R"({"status":0,"id":3})");

  const Json rows = ok("/free_qr_rules", Json::object())["rows"];
  ASSERT_EQ(rows.size(), 3u);
  // Rules 3 and 1 both ask for 150, so the larger ID comes first, and rule 2 with 100 is last. The
  // rule was sent without minAmount and shows 0.0.
  EXPECT_EQ(rows[0].dump(),
            R"({"ID":3,"AMOUNT":150.0,"DISC":"5 %","DISCFROM":"2024-01-01","DISCTO":"2024-12-31","PRICETAG":"GOLD",)"
            R"("VALIDAFTERDAY":3.0,"VALIDDAY":30.0,"USEDBYOWNERONLY":false,"MINAMOUNT":0.0})");
  EXPECT_EQ(rows[1]["ID"], 1);
  EXPECT_EQ(rows[2]["MINAMOUNT"], 20.0);

  // A positive id that matches no rule must fail and must not create rule 99.
  change["id"] = 99;
  EXPECT_EQ(body_failure(post("/save_free_qr_rule", change), "save_free_qr_rule"),
            "Free QR Voucher rule no longer exists");
  EXPECT_EQ(post("/delete_free_qr_rule", Json{{"id", 3}}).text, R"({"status":0,"deleted":1})");
  EXPECT_EQ(post("/delete_free_qr_rule", Json{{"id", "3"}}).text, R"({"status":0,"deleted":0})");
  // Zero, null and "x" all read as 0 and -2 is negative, so none of them reaches the database as a
  // deletion.
  for (const Json& id : {Json(0), Json(nullptr), Json(-2), Json("x")}) {
    EXPECT_EQ(body_failure(post("/delete_free_qr_rule", Json{{"id", id}}), "delete_free_qr_rule"), "Invalid rule ID")
        << id;
  }
}

TEST_F(FreeQrApi, ARuleThatBreaksATestIsRefused) {
  // Each pair replaces one field of a rule that is otherwise valid, so a refusal can be traced to
  // that field. A null value means that the field is left out.
  const std::vector<std::pair<const char*, Json>> refused = {
      {"disc", "10"},
      {"disc", "100%"},
      {"disc", "5%%"},
      {"disc", "%5"},
      {"disc", "0"},
      {"disc", "-1"},
      {"disc", "abc"},
      {"amount", 0},
      {"amount", nullptr},
      {"amount", true},
      {"minAmount", -1},
      {"validAfterDay", 1.5},
      {"validAfterDay", 1000},
      {"validAfterDay", -1},
      {"validDay", 0},
      {"validDay", 10000},
      {"validAfterDay", 31},
      {"discFrom", "2024-02-30"},
      {"discFrom", "2025-01-01"},
      {"priceTag", ""},
      {"priceTag", "ELEVENCHARS"},
  };
  Json base = gold_rule;
  // The low amount makes the plain discount "10" too large, while the percentage in the base rule
  // stays acceptable.
  base["amount"] = 5;
  base["disc"] = "10%";  // a percentage only has to stay below 100
  for (const auto& [key, value] : refused) {
    Json body = base;
    if (value.is_null()) {
      body.erase(key);
    } else {
      body[key] = value;
    }
    EXPECT_EQ(body_failure(post("/save_free_qr_rule", body), "save_free_qr_rule"), "Invalid Free QR Voucher rule")
        << key << "=" << value;
  }
  // The rule itself is valid here, because its check runs first and would otherwise hide the
  // message about the id.
  Json negative = base;
  negative["id"] = -1;
  EXPECT_EQ(body_failure(post("/save_free_qr_rule", negative), "save_free_qr_rule"), "Invalid rule ID");

  // Values at the edge of what is accepted: numbers as text, an unreadable minAmount that counts
  // as absent, and a period that starts and ends on the same day.
  const std::vector<std::pair<const char*, Json>> accepted = {
      {"amount", " 50 "},       {"minAmount", "none"}, {"validAfterDay", "3"},
      {"discTo", "2024-01-01"}, {"priceTag", "<All>"},
  };
  for (const auto& [key, value] : accepted) {
    Json body = base;
    body[key] = value;
    EXPECT_EQ(post("/save_free_qr_rule", body).status, 200) << key << "=" << value;
  }
  // The refused rules wrote nothing, so the accepted ones are numbered from 1 in list order: rule
  // 1 holds the amount " 50 " and rule 2 the minAmount "none".
  EXPECT_EQ(scalar("SELECT CAST(AMOUNT AS DOUBLE PRECISION) FROM SUMFREEVOUCHER WHERE ID=1"), 50.0);
  EXPECT_EQ(scalar("SELECT CAST(MINAMOUNT AS DOUBLE PRECISION) FROM SUMFREEVOUCHER WHERE ID=2"), 0.0);
}

TEST_F(FreeQrApi, AnOlderRuleTableGainsItsMinimumColumn) {
  // Builds the table without MINAMOUNT and with one rule numbered 4. Listing must add the column
  // and leave that rule's value null, and the next new rule must get 5.
  ASSERT_TRUE(db->run_isql(
      "CREATE TABLE SUMFREEVOUCHER (ID NUMERIC(18,4) NOT NULL PRIMARY KEY, AMOUNT NUMERIC(18,4), DISC VARCHAR(20), "
      "DISCFROM DATE, DISCTO DATE, PRICETAG VARCHAR(10), VALIDAFTERDAY NUMERIC(18,4), VALIDDAY NUMERIC(18,4), "
      "USEDBYOWNERONLY BOOLEAN DEFAULT FALSE); COMMIT; INSERT INTO SUMFREEVOUCHER VALUES (4, 10, '2', '2024-01-01', "
      "'2024-12-31', '<All>', 0, 7, FALSE); COMMIT;"));
  const Json rows = ok("/free_qr_rules", Json::object())["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0]["MINAMOUNT"].is_null());
  EXPECT_EQ(ok("/save_free_qr_rule", gold_rule)["id"], 5);
}

TEST_F(FreeQrApi, ABillEarnsOneVoucherByTheBestRule) {
  // Without the rule table nothing is issued and the table is not created.
  EXPECT_EQ(post("/issue_free_qr_voucher", bill("CS-500", "FQR-0000000001")).text, R"({"status":0,"issued":false})");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='SUMFREEVOUCHER'"), 0);

  // Both rules fit the bill by date and amount. The gold one gives a voucher valid from 2024-01-31
  // plus 3 days, 2024-02-03, until 2024-01-31 plus 30 days, 2024-03-01.
  ASSERT_EQ(ok("/save_free_qr_rule", gold_rule)["id"], 1);
  ASSERT_EQ(ok("/save_free_qr_rule", all_rule)["id"], 2);
  // The member's price tag wins over "<All>", though that asks for more.
  EXPECT_EQ(post("/issue_free_qr_voucher", bill("CS-500", "FQR-0000000001")).text,
            R"({"status":0,"issued":true,"voucherNo":"FQR-0000000001","billNo":"CS-500","billDate":"2024-01-31",)"
            R"("memberCode":"M001","memberName":"Siti Aminah","validFrom":"2024-02-03","expireDate":"2024-03-01",)"
            R"("value":10.0,"valueType":2,"ownerOnly":false,"minAmount":0.0})");
  // Reads the stored row to show that the reply matches what was written: the amount " 120.50 " as
  // the number 120.5, and the rule that was applied as SUMFREEVOUCHER:1 in REMARK1.
  auto row = ardenoacc_query_rows(*connection,
                                  "SELECT DOCKEY, CODE, FROMDOCTYPE, CAST(FROMDOCAMT AS DOUBLE PRECISION) AS "
                                  "FROMDOCAMT, REMARK1, VALUETYPE, CAST(VOUCHERVALUE AS DOUBLE PRECISION) AS "
                                  "VOUCHERVALUE, CAST(EXPIREDATE AS VARCHAR(10)) AS EXPIREDATE FROM SL_PT WHERE "
                                  "DOCNO='FQR-0000000001'");
  ASSERT_TRUE(row) << row.error().message;
  ASSERT_EQ(row->size(), 1u);
  EXPECT_EQ(row->front().dump(),
            R"({"DOCKEY":62,"CODE":"M001","FROMDOCTYPE":"CS","FROMDOCAMT":120.5,"REMARK1":"SUMFREEVOUCHER:1",)"
            R"("VALUETYPE":2,"VOUCHERVALUE":10.0,"EXPIREDATE":"2024-03-01"})");

  // Asked again with a fresh number: the bill's voucher, nothing written.
  EXPECT_EQ(post("/issue_free_qr_voucher", bill("CS-500", "FQR-0000000002")).text,
            R"({"status":0,"issued":false,"existing":true,"voucherNo":"FQR-0000000001"})");
  EXPECT_EQ(vouchers_of("CS-500"), 1);

  // "<All>" only: owner only, so a bill without member gets nothing.
  Json anyone = bill("CS-501", "FQR-0000000003");
  // Without a price tag the gold rule no longer fits, which leaves the "<All>" rule, and that one
  // demands a member.
  anyone["memberCode"] = "";
  anyone["priceTag"] = "";
  EXPECT_EQ(post("/issue_free_qr_voucher", anyone).text, R"({"status":0,"issued":false})");
  Json member = anyone;
  // The member code is the one difference from the request before, so it alone turns the refusal
  // into a voucher.
  member["memberCode"] = "M002";
  const Json issued = ok("/issue_free_qr_voucher", member);
  // Type 1 is a plain value, here 7.5, where the percentage above gave type 2. With validAfterDay
  // 0 the voucher is valid from the bill date itself.
  EXPECT_EQ(issued["valueType"], 1);
  EXPECT_EQ(issued["value"], 7.5);
  EXPECT_EQ(issued["validFrom"], "2024-01-31");
  EXPECT_EQ(issued["ownerOnly"], true);
  EXPECT_EQ(issued["minAmount"], 20.0);
  // A bill that holds a voucher answers it even when no rule applies now.
  EXPECT_EQ(ok("/issue_free_qr_voucher", anyone)["existing"], true);

  // A number already stored refuses the voucher and leaves no row.
  EXPECT_EQ(body_failure(post("/issue_free_qr_voucher", bill("CS-502", "FQR-0000000001")), "issue_free_qr_voucher"),
            "Free QR Voucher number already exists; retry generation");
  // CS-502 is a new bill, but the number already belongs to the voucher of CS-500, so the failed
  // issue must leave no row behind.
  EXPECT_EQ(vouchers_of("CS-502"), 0);
}

// Six requests for the same bill, each with its own voucher number, compete at once. One may
// issue; the other five must answer the number that won.
TEST_F(FreeQrApi, TwoIssuesForOneBillAtOnceGiveOneVoucher) {
  ASSERT_EQ(ok("/save_free_qr_rule", gold_rule)["id"], 1);
  constexpr int counters = 6;
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  std::vector<Json> replies(counters);
  std::vector<std::thread> threads;
  for (int i = 0; i < counters; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      replies[i] = reply_json(post("/issue_free_qr_voucher", bill("CS-700", fmt::format("FQR-00000007{:02}", i))));
    });
  }
  // All threads must have finished before the replies are read.
  for (auto& thread : threads) thread.join();
  int issued = 0;
  std::set<std::string> numbers;
  for (const Json& reply : replies) {
    ASSERT_EQ(reply["status"], 0) << reply.dump();
    if (reply["issued"] == true) ++issued;
    // Both kinds of reply carry voucherNo, the issued one and the one for an existing voucher, so
    // a single distinct number means that all counters agree.
    numbers.insert(reply["voucherNo"].get<std::string>());
  }
  EXPECT_EQ(issued, 1);
  EXPECT_EQ(numbers.size(), 1u) << "every counter answers the one voucher";
  EXPECT_EQ(vouchers_of("CS-700"), 1);
}

TEST_F(FreeQrApi, ARequestThatBreaksACheckOpensNothing) {
  // Each pair breaks one field of a valid bill. The lengths lie one past the limit: 21 characters
  // for the bill number, 101 for the name, 11 for the price tag and the member code, and nine
  // digits instead of ten in a voucher number.
  const std::vector<std::pair<const char*, Json>> refused = {
      {"voucherNo", "FQR-000000001"},
      {"voucherNo", "fqr-0000000001"},
      {"voucherNo", "FQR-00000A0001"},
      {"billNo", ""},
      {"billNo", std::string(21, 'B')},
      {"billAmount", 0},
      {"billAmount", -5},
      {"billAmount", "lots"},
      {"billAmount", nullptr},
      {"billDate", "2024-02-30"},
      {"memberName", std::string(101, 'n')},
      {"priceTag", "ELEVENCHARS"},
      {"memberCode", "M0000000011"},
  };
  for (const auto& [key, value] : refused) {
    Json body = bill("CS-600", "FQR-0000000600");
    if (value.is_null()) {
      body.erase(key);
    } else {
      body[key] = value;
    }
    EXPECT_EQ(body_failure(post("/issue_free_qr_voucher", body), "issue_free_qr_voucher"),
              "Invalid bill or Free QR Voucher number")
        << key << "=" << value;
  }
  // The longest name and price tag pass the check. The answer is a plain "not issued", since this
  // test has stored no rule.
  Json edge = bill("CS-600", "FQR-0000000600");
  edge["memberName"] = std::string(100, 'n');
  edge["priceTag"] = "TENLETTERS";
  EXPECT_EQ(post("/issue_free_qr_voucher", edge).text, R"({"status":0,"issued":false})");
}

TEST_F(FreeQrApi, AnOlderPointsTableGainsItsValueColumn) {
  // Takes the column away to imitate an earlier layout. The list is asked for first and must work
  // on that table, then a voucher is issued and its value must be stored.
  ASSERT_TRUE(db->run_isql("ALTER TABLE SL_PT DROP VOUCHERVALUE; COMMIT;"));
  ASSERT_EQ(ok("/save_free_qr_rule", gold_rule)["id"], 1);
  EXPECT_EQ(ok("/free_qr_issued", Json::object()).dump(), R"({"status":0,"rows":[]})");
  EXPECT_EQ(ok("/issue_free_qr_voucher", bill("CS-800", "FQR-0000000800"))["issued"], true);
  EXPECT_EQ(scalar("SELECT CAST(VOUCHERVALUE AS DOUBLE PRECISION) FROM SL_PT WHERE DOCNO='FQR-0000000800'"), 10.0);
}

TEST_F(FreeQrApi, TheIssuedListShowsFreeQrVouchersNewestFirst) {
  ASSERT_EQ(ok("/save_free_qr_rule", gold_rule)["id"], 1);
  ASSERT_EQ(ok("/issue_free_qr_voucher", bill("CS-900", "FQR-0000000900"))["issued"], true);
  ASSERT_EQ(ok("/issue_free_qr_voucher", bill("CS-901", "FQR-0000000901"))["issued"], true);

  // The second bill was issued last and has to lead the list, although both carry the same bill
  // date.
  const Json all = ok("/free_qr_issued", Json::object())["rows"];
  ASSERT_EQ(all.size(), 2u);  // the loyalty data's other vouchers are no Free QR vouchers
  EXPECT_EQ(all[0]["VOUCHER_NO"], "FQR-0000000901");
  EXPECT_EQ(all[1].dump(),
            R"({"VOUCHER_NO":"FQR-0000000900","BILL_NO":"CS-900","BILL_DATE":"2024-01-31","MEMBER_CODE":"M001",)"
            R"("MEMBER_NAME":"Siti Aminah","VALID_FROM":"2024-02-03","EXPIRE_DATE":"2024-03-01","VOUCHERVALUE":10.0,)"
            R"("VALUETYPE":2,"USEDBYOWNERONLY":false,"MINAMOUNT":0.0,"RULE_REF":"SUMFREEVOUCHER:1",)"
            R"("USED_BY_DOC_NO":null,"CANCELLED":false})");
  // Blanks around the bill number and its letter case do not matter: " cs-900 " finds CS-900.
  const Json one = ok("/free_qr_issued", Json{{"billNo", " cs-900 "}})["rows"];
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["VOUCHER_NO"], "FQR-0000000900");
  EXPECT_EQ(ok("/free_qr_issued", Json{{"billNo", "CS-999"}}).dump(), R"({"status":0,"rows":[]})");
  // Twenty characters are still a valid bill number and give an empty list; one more is refused.
  EXPECT_EQ(ok("/free_qr_issued", Json{{"billNo", std::string(20, 'B')}}).dump(), R"({"status":0,"rows":[]})");
  EXPECT_EQ(body_failure(post("/free_qr_issued", Json{{"billNo", std::string(21, 'B')}}), "free_qr_issued"),
            "Invalid bill number");
}

}  // namespace
}  // namespace vontrel::accounting::loyalty
