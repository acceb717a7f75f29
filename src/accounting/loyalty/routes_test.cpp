// The loyalty routes over the loopback API against the real Firebird
// server: the frame (body reading, header refusals, error objects), the
// member's balance and point adjustments, and the voucher lookup and check.
#include "accounting/loyalty/routes.hpp"

#include "accounting/loyalty/test_support.hpp"

namespace vontrel::accounting::loyalty {
namespace {

using test::LoyaltyApi;

// Sends the headers by hand, since content type and mode are what varies. The case that proves the
// order is the broken body with mode 9: both are wrong, and the answer is the 400 about the JSON,
// not the one about the mode.
TEST_F(LoyaltyApi, TheFrameReadsTheBodyBeforeTheHeaders) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string mode;
    std::string body;
    std::uint16_t status;
    // Only the start is compared, because the parser's own words follow the colon in the JSON
    // failures.
    std::string answer_start;
  };
  // The accepted variants all answer M001's balance of 75.0, which shows that the request got
  // through to the database: blanks around the mode, bytes after the first JSON value, and a +json
  // media type.
  const std::vector<Case> cases = {
      {"no content type", "", "2", R"({"code":"M001"})", 415, "Expected request with `Content-Type: application/json`"},
      {"empty body", "application/json", "2", "", 400, "Failed to parse the request body as JSON: "},
      {"broken body with a bad mode", "application/json", "9", "{", 400, "Failed to parse the request body as JSON: "},
      {"bad mode", "application/json", "4", R"({"code":"M001"})", 400,
       R"({"status":"error","error_message":"Unsupported Ardeno Accounting database connection mode."})"},
      {"mode with blanks", "application/json", " 2 ", R"({"code":"M001"})", 200, R"({"status":0,"balance":75.0})"},
      {"bytes after the first value", "application/json; charset=utf-8", "2", R"({"code":"M001"} trailing)", 200,
       R"({"status":0,"balance":75.0})"},
      {"a +json type", "application/vnd.shop+json", "2", R"({"code":"M001"})", 200, R"({"status":0,"balance":75.0})"},
  };
  for (const Case& c : cases) {
    http_api::HeaderList headers;
    // An empty type stands for a request without the header, not for a header with an empty value.
    if (!c.content_type.empty()) headers.add("Content-Type", c.content_type);
    headers.add("x-ardenoacc-db-in", c.mode);
    headers.add("x-ardenoacc-server-ip", testing::firebird_test_server());
    headers.add("x-ardenoacc-db-filename", db->path());
    auto reply = server->call("POST", "/get_point_balance", headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.text;
    EXPECT_TRUE(reply.text.starts_with(c.answer_start)) << c.name << ": " << reply.text;
  }
}

// Sets the two kinds of 500 side by side: a refusal of the settings answers its bare text, a
// failing body answers with the route's prefix in front.
TEST_F(LoyaltyApi, AnEmptyFileNameAndABodyFailureAnswerTheirErrorObjects) {
  auto headers = accounting_headers();
  http_api::HeaderList no_file;
  // Copies every header but the file name, so the settings reader meets a missing header and
  // treats it as an empty name.
  for (const auto& [name, value] : headers) {
    if (name != "x-ardenoacc-db-filename") no_file.add(name, value);
  }
  // The voucher number is empty too, which the body would refuse. Getting the file name text shows
  // that the settings are read before the body runs.
  auto reply = server->call("POST", "/check_voucher", no_file, R"({"voucherNo":""})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply_json(reply)["error_message"], "Database File name is empty. Please fill in the database path (e.g. "
                                                "C:\\Morvek\\ArdenoAccounting\\DB\\ACC-0001.FDB)");

  // Two blanks count as no number at all, because the number is trimmed before it is judged.
  reply = post("/check_voucher", R"({"voucherNo":"  "})");
  // The raw strings need the x delimiter: the text itself contains a closing parenthesis followed
  // by a quote, which would end a plain raw string early.
  EXPECT_EQ(reply.text,
            R"x({"status":"error","error_message":"/check_voucher direct handler failed: Enter a voucher number )x"
            R"x((up to 20 characters)"})x");
  EXPECT_EQ(http_api::test::header_of(reply, "content-type"), "application/json");
}

// The headers are complete, so the method is the only reason left to refuse. A 405 instead of a
// 404 also shows that the path itself is known.
TEST_F(LoyaltyApi, OnlyPostReachesTheRoutes) {
  for (const char* path : {"/check_voucher", "/voucher_lookup", "/get_point_balance", "/save_point_adjustment"}) {
    auto reply = server->call("GET", path, accounting_headers(), "");
    EXPECT_EQ(reply.status, 405) << path << ": " << reply.text;
  }
}

TEST_F(LoyaltyApi, TheBalanceCountsEveryRowThatIsNotCancelled) {
  // M001: 100 - 30 + 5 (CANCELLED never set); the voided 1000 does not count.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"code", "M001"}}, R"({"status":0,"balance":75.0})"},  {{{"code", " M001 "}}, R"({"status":0,"balance":75.0})"},
      {{{"code", "M'03"}}, R"({"status":0,"balance":20.0})"},  {{{"code", "M002"}}, R"({"status":0,"balance":0.0})"},
      {{{"code", "NOBODY"}}, R"({"status":0,"balance":0.0})"}, {{{"code", "   "}}, R"({"status":0,"balance":0.0})"},
      {Json::object(), R"({"status":0,"balance":0.0})"},       {Json::array(), R"({"status":0,"balance":0.0})"},
  };
  for (const auto& [body, answer] : cases) {
    auto reply = post("/get_point_balance", body);
    EXPECT_EQ(reply.status, 200) << body.dump();
    EXPECT_EQ(reply.text, answer) << body.dump();
  }
}

// Posts one addition and one deduction, then looks at them twice: through the balance route and
// directly in SL_PT over the test's own connection.
TEST_F(LoyaltyApi, AdjustmentsAddAndTakePointsUnderTheirOwnNumbers) {
  const Json add = {{"code", "M001"},      {"companyName", "Siti Aminah"}, {"date", "2024-06-01"},
                    {"points", 12.5},      {"description", "Goodwill"},    {"remark", "late delivery"},
                    {"createdBy", "Farid"}};
  auto reply = post("/save_point_adjustment", add);
  ASSERT_EQ(reply.status, 200) << reply.text;
  // The generator stood at 61.
  EXPECT_EQ(reply.text, R"({"status":0,"docno":"AP0000000062"})");

  Json take = add;
  // Sent as text on purpose: it must be read as the number -25 and stored like one.
  take["points"] = "-25";
  reply = post("/save_point_adjustment", take);
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.text, R"({"status":0,"docno":"AP0000000063"})");

  // 75 from the fixture + 12.5 - 25 = 62.5.
  EXPECT_EQ(post("/get_point_balance", Json{{"code", "M001"}}).text, R"({"status":0,"balance":62.5})");
  // Sorting by DOCKEY puts the addition first, since keys rise with each adjustment. The casts
  // give the points and the date a fixed form, so that the whole row can be compared as text.
  auto rows = ardenoacc_query_rows(*connection,
                                   "SELECT DOCKEY, DOCNO, FROMDOCTYPE, FROMDOCNO, CAST(POINTS AS DOUBLE PRECISION) AS "
                                   "POINTS, REMARK1, REMARK2, REMARK3, CANCELLED, ROWVER, CAST(DOCDATE AS VARCHAR(10)) "
                                   "AS DOCDATE FROM SL_PT WHERE FROMDOCTYPE='AP' ORDER BY DOCKEY");
  ASSERT_TRUE(rows) << rows.error().message;
  // Exactly two also means that the fixture brings no AP rows of its own; the count at the end of
  // the next test relies on that.
  ASSERT_EQ(rows->size(), 2u);
  // One generator value, 62, gives both DOCKEY and DOCNO. The remark ends up in REMARK1 and
  // createdBy in REMARK3.
  EXPECT_EQ((*rows)[0].dump(),
            R"({"DOCKEY":62,"DOCNO":"AP0000000062","FROMDOCTYPE":"AP","FROMDOCNO":"AP0000000062","POINTS":12.5,)"
            R"("REMARK1":"late delivery","REMARK2":null,"REMARK3":"Farid","CANCELLED":false,"ROWVER":0,)"
            R"("DOCDATE":"2024-06-01"})");
  // A deduction is an ordinary row with negative points, so the balance remains a plain sum.
  EXPECT_EQ((*rows)[1]["POINTS"], -25.0);
}

// Every case replaces or adds one field of a body that is otherwise accepted, and many sit just
// past a limit whose last good value is in the accepted list below.
TEST_F(LoyaltyApi, AnAdjustmentThatBreaksARuleIsRefusedBeforeAnyWrite) {
  const Json good = {{"code", "M001"}, {"date", "2024-06-01"}, {"points", 1}};
  // The code has 11 characters where 10 pass, and the first company name 101 where 100 pass. The
  // second name is only 51 characters, but each stray byte is sent as a three-byte replacement
  // character, making 50 * 3 + 1 = 151 bytes, so length is counted in bytes. For points, 0.0005
  // lies below the smallest accepted 0.001 and 9999999.5 above the largest accepted 9999999.
  const std::vector<std::pair<std::string, Json>> refused = {
      {"code", "M0000000011"},
      {"code", ""},
      {"companyName", std::string(101, 'a')},
      {"companyName", std::string(50, '\xc3') + std::string(1, 'a')},
      {"date", "2024-02-30"},
      {"date", "01/06/2024"},
      {"points", 0},
      {"points", 0.0005},
      {"points", 9999999.5},
      {"points", "many"},
      {"description", std::string(201, 'd')},
      {"remark", std::string(201, 'r')},
      {"createdBy", std::string(51, 'c')},
  };
  for (const auto& [key, value] : refused) {
    Json body = good;
    body[key] = value;
    // A plain dump() throws on the broken UTF-8 of the second company name. The replace handler
    // turns each bad byte into U+FFFD, so the request can be sent.
    auto reply = post("/save_point_adjustment", body.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(body_failure(reply, "save_point_adjustment"), "Invalid point adjustment details") << key;
  }
  // The code is 12 characters with its blanks and 10 without, so it passes only if trimmed before
  // its length is measured.
  const std::vector<std::pair<std::string, Json>> accepted = {
      {"code", " M000000001 "}, {"points", 0.001},    {"points", -25},
      {"points", 9999999},      {"points", " 12.5 "}, {"companyName", std::string(100, 'a')},
  };
  for (const auto& [key, value] : accepted) {
    Json body = good;
    body[key] = value;
    // Passing the checks reaches the database, which knows no member
    // M000000001.
    auto reply = post("/save_point_adjustment", body);
    // Only the code case names a member other than M001, so it alone passes the field checks and
    // then fails in the database.
    const std::string expected_failure = key == "code" ? "Customer no longer exists in Ardeno Account" : "";
    if (expected_failure.empty()) {
      EXPECT_EQ(reply.status, 200) << key << ": " << reply.text;
    } else {
      EXPECT_EQ(body_failure(reply, "save_point_adjustment"), expected_failure);
    }
  }
  // Six accepted bodies less the one with the unknown member leave 5 rows. The count also proves
  // that none of the refused bodies wrote one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM SL_PT WHERE FROMDOCTYPE='AP'"), 5);
}

// Runs stored vouchers of every state through "voucher_lookup", the route that judges. Whether a
// case expects success or refusal is told by the first character of its answer.
TEST_F(LoyaltyApi, VouchersAreJudgedAgainstTheBill) {
  struct Case {
    Json body;
    std::string answer;  // the reply, or the failure text
  };
  // Number and customer code match whatever their case, and blanks around the code are ignored.
  // Against the minimum of 50.00, 49.99 is refused while "49.996" passes, as it rounds to 50.00.
  // For V-POINTS the pending points are added to the cost: 50 + 30 = 80 is more than the 75
  // available, although 50 alone is covered. A bill amount may come as text, but pendingPoints may
  // not: "5" is refused.
  const std::vector<Case> cases = {
      {{{"voucherNo", "v-open"}, {"billAmount", 19.99}}, R"("discount":10.0,"requiredPoints":0.0})"},
      {{{"voucherNo", "V-CANCEL"}, {"billAmount", 30}}, "Voucher has been cancelled"},
      // A NULL CANCELLED is not cancelled.
      {{{"voucherNo", "V-NULLCANCEL"}, {"billAmount", 30}}, R"("discount":10.0,"requiredPoints":0.0})"},
      {{{"voucherNo", "V-EXPIRED"}, {"billAmount", 30}}, "Voucher is outside its valid dates"},
      {{{"voucherNo", "V-FUTURE"}, {"billAmount", 30}}, "Voucher is outside its valid dates"},
      {{{"voucherNo", "V-USED"}, {"billAmount", 30}}, "Voucher has already been redeemed"},
      {{{"voucherNo", "V-OWNED"}, {"billAmount", 30}, {"customerCode", "M002"}},
       "Voucher belongs to a different member"},
      {{{"voucherNo", "V-OWNED"}, {"billAmount", 30}, {"customerCode", " m001 "}},
       R"("discount":10.0,"requiredPoints":0.0})"},
      {{{"voucherNo", "V-OWNERONLY"}, {"billAmount", 30}}, "Select the voucher owner before redeeming"},
      {{{"voucherNo", "V-MIN50"}, {"billAmount", 49.99}}, "Voucher requires a minimum bill amount of 50.00"},
      {{{"voucherNo", "V-MIN50"}, {"billAmount", "49.996"}}, R"("discount":5.0,"requiredPoints":0.0})"},
      {{{"voucherNo", "V-PCT"}, {"billAmount", 80}}, R"("discount":10.0,"requiredPoints":0.0})"},
      {{{"voucherNo", "V-PCT101"}, {"billAmount", 80}}, "Voucher value is invalid"},
      {{{"voucherNo", "V-TYPE0"}, {"billAmount", 80}}, "Voucher value is invalid"},
      {{{"voucherNo", "V-OPEN"}, {"billAmount", 0}}, "Enter a voucher number for a positive bill amount"},
      {{{"voucherNo", "V-OPEN"}, {"billAmount", "lots"}}, "Enter a voucher number for a positive bill amount"},
      {{{"voucherNo", "NO-SUCH"}, {"billAmount", 30}}, "Voucher number was not found in Ardeno Account"},
      // A point row with that number is no voucher.
      {{{"voucherNo", "CS-00090"}, {"billAmount", 30}}, "Voucher number was not found in Ardeno Account"},
      // A points voucher is paid from the redeeming member's balance.
      {{{"voucherNo", "V-POINTS"}, {"billAmount", 30}, {"customerCode", "M001"}},
       R"("discount":5.0,"requiredPoints":50.0,"pointBalance":75.0})"},
      {{{"voucherNo", "V-POINTS"}, {"billAmount", 30}, {"customerCode", "M001"}, {"pendingPoints", 30}},
       "Insufficient member points: required 80.000, available 75.000"},
      {{{"voucherNo", "V-POINTS"}, {"billAmount", 30}}, "Select a member before redeeming points"},
      {{{"voucherNo", "V-OPEN"}, {"billAmount", 30}, {"pendingPoints", "5"}}, "Invalid pending redemption points"},
  };
  for (const Case& c : cases) {
    auto reply = post("/voucher_lookup", c.body);
    // A leading quote marks the tail of a successful JSON reply; refusal texts start with a
    // letter.
    if (c.answer.starts_with("\"")) {
      EXPECT_EQ(reply.status, 200) << c.body.dump() << ": " << reply.text;
      // Only start and end are compared. The stored voucher's members in between are the subject
      // of the next test.
      EXPECT_TRUE(reply.text.starts_with(R"({"status":0,"voucher":{"VOUCHER_NO":)")) << reply.text;
      EXPECT_TRUE(reply.text.ends_with(c.answer)) << c.body.dump() << ": " << reply.text;
    } else {
      EXPECT_EQ(body_failure(reply, "voucher_lookup"), c.answer) << c.body.dump();
    }
  }
}

// Covers "check_voucher", which reports what is stored and leaves the verdict to the other route.
TEST_F(LoyaltyApi, TheLookupAnswersTheStoredVoucherWithItsMembers) {
  auto reply = post("/check_voucher", Json{{"voucherNo", "  v-open "}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  Json body = reply_json(reply);
  EXPECT_EQ(body["found"], true);
  // The request said "  v-open "; the answer gives the stored spelling, not the one asked for.
  EXPECT_EQ(body["voucher"]["VOUCHER_NO"], "V-Open");
  // The batch header's clerk replaces the voucher's own creator.
  EXPECT_EQ(body["voucher"]["CREATED_BY"], "Aisyah");
  EXPECT_EQ(body["voucher"]["VALID_NOW"], 1);
  EXPECT_EQ(body["voucher"]["ISSUED_MEMBER_CODE"], "");

  // Judging is left to the check: a cancelled voucher is still found.
  body = reply_json(post("/check_voucher", Json{{"voucherNo", "V-CANCEL"}}));
  EXPECT_EQ(body["found"], true);
  EXPECT_EQ(body["voucher"]["CANCELLED"], true);

  // An unknown number is a normal answer with status 200, whereas a number of 21 characters, one
  // over the limit, is a failure.
  EXPECT_EQ(post("/check_voucher", Json{{"voucherNo", "NO-SUCH"}}).text, R"({"status":0,"found":false})");
  EXPECT_EQ(body_failure(post("/check_voucher", Json{{"voucherNo", std::string(21, 'V')}}), "check_voucher"),
            "Enter a voucher number (up to 20 characters)");
}

// A NUL inside a text would end the statement early, and a finite number
// too large for a literal would be refused by the database as an unknown
// token: both are refused as the body's failure, naming the field, before
// anything is written.
TEST_F(LoyaltyApi, ANulOrAHugeNumberIsRefusedNamingTheField) {
  // Replaces one field of an acceptable adjustment, so that field is the only possible cause of
  // the refusal.
  auto adjustment = [](const char* key, Json value) {
    Json body = {{"code", "M001"}, {"date", "2024-06-01"}, {"points", 1}};
    body[key] = std::move(value);
    return body;
  };
  // The texts with a NUL are built with an explicit length (6 and 7), since a string made from the
  // bare literal would stop at the NUL. Nested members are named by their path, as in
  // vouchers[0].amount. A number is quoted back in its printed form, 1e+300, but a text exactly as
  // sent, blanks included. The later bodies fill in the route's other fields as well, so the range
  // is the only thing wrong with them.
  const struct {
    const char* path;
    Json body;
    const char* message;
  } cases[] = {
      {"/save_point_adjustment", adjustment("points", 1e300), "Field points holds a number out of range: 1e+300"},
      {"/save_point_adjustment", adjustment("remark", std::string("late\0'", 6)), "Field remark holds a NUL character"},
      {"/check_voucher", Json{{"voucherNo", std::string("V-OPEN\0", 7)}}, "Field voucherNo holds a NUL character"},
      {"/voucher_lookup", Json{{"voucherNo", "V-OPEN"}, {"billAmount", -1e300}},
       "Field billAmount holds a number out of range: -1e+300"},
      {"/save_vouchers", Json{{"vouchers", Json::array({{{"voucherNo", "V-NEW"}, {"amount", 1e20}}})}},
       "Field vouchers[0].amount holds a number out of range: 1e+20"},
      // Texts these routes read as numbers for their statements.
      {"/save_point_adjustment", adjustment("points", "1e300"), "Field points holds a number out of range: 1e300"},
      {"/save_free_qr_rule",
       Json{{"amount", " 1e300 "},
            {"disc", "10%"},
            {"discFrom", "2024-01-01"},
            {"discTo", "2024-12-31"},
            {"priceTag", "GOLD"},
            {"validAfterDay", 3},
            {"validDay", 30}},
       "Field amount holds a number out of range:  1e300 "},
      {"/issue_free_qr_voucher",
       Json{{"billNo", "CS-9"},
            {"billDate", "2024-01-31"},
            {"billAmount", "-1e25"},
            {"memberCode", "M001"},
            {"priceTag", "GOLD"},
            {"voucherNo", "FQR-9"}},
       "Field billAmount holds a number out of range: -1e25"},
      {"/save_vouchers",
       Json{{"batchId", "RAYA25"},
            {"numbers", Json::array({"R1"})},
            {"validFrom", "2024-01-01"},
            {"expireDate", "2024-12-31"},
            {"value", "1e40"}},
       "Field value holds a number out of range: 1e40"},
  };
  // Taken once before all cases and compared once after them, so a row written by any single case
  // would show.
  const std::string before = ardenoacc_query_rows(*connection, "SELECT COUNT(*) AS N FROM SL_PT")->front().dump();
  for (const auto& c : cases) {
    auto reply = post(c.path, c.body);
    EXPECT_EQ(reply.status, 500) << c.path << " " << c.body.dump();
    // Compares the parsed object as a whole, so an additional member in the error object fails
    // too.
    EXPECT_EQ(
        reply_json(reply),
        (Json{{"status", "error"}, {"error_message", fmt::format("{} direct handler failed: {}", c.path, c.message)}}))
        << reply.text;
  }
  EXPECT_EQ(ardenoacc_query_rows(*connection, "SELECT COUNT(*) AS N FROM SL_PT")->front().dump(), before);
}

}  // namespace
}  // namespace vontrel::accounting::loyalty
