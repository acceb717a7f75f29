// Tangent 360 submissions through the dispatcher, against the fake services.
#include "mall_reporting/tangent_hourly_submit.hpp"
#include "mall_reporting/tangent_hourly_sales.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "http_api/test_support.hpp"
#include "mall_reporting/test_support.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::mall_reporting {
namespace {

using testing::FakeMallServices;
using testing::FakeReply;

// Builds a body that on its own would submit successfully. A case passes only the members it
// changes, so each case in the table shows just what makes it different.
Json tangent_body(Json extra = Json::object()) {
  Json body = {{"reportType", "Tangent 360"},       {"tenantId", "50100902"},        {"userId", test::tenant_user},
               {"password", test::tenant_password}, {"mall", "Sunway Pyramid Mall"}, {"submitMode", ""}};
  // A key already in the body is replaced and a new one is added. A null value stays as a null
  // member and does not remove the key, which is how the "blank mall" case gets its input.
  for (auto& [key, value] : extra.items()) body[key] = value;
  return body;
}

// Sales items for one whole day, hours "00" to "23", to be sent in a single call.
Json hours_of_day() {
  Json hours = Json::array();
  for (int hour = 0; hour < 24; ++hour) {
    // The zero fill matters because the hour text goes into the batch id as it stands: "09" gives
    // 202404300900, while a bare "9" would give one digit less.
    hours.push_back({{"date", "2024-04-30"}, {"hour", fmt::format("{:02}", hour)}, {"gto", "1.00"}});
  }
  return hours;
}

// The batchIds array expected for hours_of_day(), as compact JSON text. Each id is the date
// without dashes, the two-digit hour and "00", so hour 7 becomes "202404300700".
std::string batch_ids_of_day() {
  std::string ids;
  // The comma goes in front of every id but that of hour 0, so the list has no trailing comma.
  for (int hour = 0; hour < 24; ++hour) ids += fmt::format("{}\"20240430{:02}00\"", hour ? "," : "", hour);
  return "[" + ids + "]";
}

// One request as the fake saw it. The defaulted comparison lets a whole vector of calls be checked
// with a single EXPECT_EQ, order included.
struct Call {
  std::string host;
  std::string path;
  bool operator==(const Call&) const = default;
};

// Lets a failed comparison print the host and path. It has to stay in the namespace of Call, where
// the test library finds it by argument lookup.
std::ostream& operator<<(std::ostream& out, const Call& call) { return out << call.host << call.path; }

// The order is part of the expectation: the token comes first, then the sales. Cases that stop at
// the token use front() of this list.
const std::vector<Call> sunway_calls = {{testing::tangent_sunway_host, "/pos/v1/api/token"},
                                        {testing::tangent_sunway_host, "/pos/v1/api/SalesHourly"}};

// One row of the table: the input, a hook that changes the surroundings, and the three things
// checked afterwards, which are status, reply and requests.
struct TangentCase {
  const char* name;
  Json body;
  // Runs after the default settings are made and before the submission, so it can replace an
  // answer of the fake as well as a service address.
  std::function<void(FakeMallServices&, MallServiceSettings&)> arrange;
  std::uint16_t status;
  // The whole reply as compact JSON, or (when it ends in "*") its start.
  std::string reply;
  // Requests the fake must have seen, in order. An empty list means the submission ended before
  // the fake was reached.
  std::vector<Call> calls;
};

// A service that answers with a refusal gives a reply of status 200 with "ok" false, while a
// request that could not be completed gives 500. Cases without a date expect hour 01 of
// 2024-05-02, so they depend on the clock that services_with supplies.
TEST(TangentHourlySubmit, AnswersAndRequestsOverTheFakeService) {
  // Longer than the 200 characters of a refused answer that the error text keeps, so the cut and
  // the "..." after it are both exercised.
  const std::string long_body(300, 'x');
  // The record for a tenant that sends no sales: amounts are "0.00", counts are "0", and every
  // value is text. The machineid is the tenantId of the request.
  const std::string default_record =
      R"({"machineid":"50100902","batchid":"202405020100","date":"20240502","hour":"01","receiptcount":"0",)"
      R"("gto":"0.00","gst":"0.00","discount":"0.00","servicecharge":"0.00","noofpax":"0","cash":"0.00",)"
      R"("tng":"0.00","visa":"0.00","mastercard":"0.00","amex":"0.00","voucher":"0.00","othersamount":"0.00",)"
      R"("gstregistered":"Y"})";
  // For cases that need nothing but the fake's usual answers.
  const auto none = [](FakeMallServices&, MallServiceSettings&) {};
  // A reply is spelled out in full where its text matters. The cases about choosing a host end
  // theirs in "*", because there the list of calls is the real check.
  const std::vector<TangentCase> cases = {
      {"no salesData: one hour of today's defaults", tangent_body(), none, 200,
       R"({"ok":true,"message":"Submitted hour 01 batch 202405020100","batchId":"202405020100",)"
       R"("batchIds":["202405020100"],"result":{"status":"OK"}})",
       sunway_calls},
      {"an empty salesData array is no salesData", tangent_body({{"salesData", Json::array()}}), none, 200,
       R"({"ok":true,"message":"Submitted hour 01 batch 202405020100","batchId":"202405020100",)"
       R"("batchIds":["202405020100"],"result":{"status":"OK"}})",
       sunway_calls},
      {"one object: one hour from its members",
       tangent_body({{"salesData", {{"date", "2024-05-01"}, {"hour", "13"}, {"gto", 12.5}}}}), none, 200,
       R"({"ok":true,"message":"Submitted hour 13 batch 202405011300","batchId":"202405011300",)"
       R"("batchIds":["202405011300"],"result":{"status":"OK"}})",
       sunway_calls},
      {"24 hours in one request", tangent_body({{"salesData", hours_of_day()}}), none, 200,
       R"({"ok":true,"message":"Submitted 24 hourly reports","batchId":"202404300000","batchIds":)" +
           batch_ids_of_day() + R"(,"result":{"status":"OK"}})",
       sunway_calls},
      {"hour 9 is not zero-filled; slashes stay",
       tangent_body({{"salesData", Json::array({{{"date", "2024/05/01"}, {"hour", "9"}}})}}), none, 200,
       R"({"ok":true,"message":"Submitted hour 9 batch 2024/05/01900","batchId":"2024/05/01900",)"
       R"("batchIds":["2024/05/01900"],"result":{"status":"OK"}})",
       sunway_calls},
      {"OMBAK KLCC MALL in test mode goes live to Ombak KLCC",
       tangent_body({{"mall", "OMBAK KLCC MALL"}, {"submitMode", "test"}}),
       none,
       200,
       R"({"ok":true,*)",
       {{testing::tangent_ombak_klcc_host, "/pos/v1/api/token"},
        {testing::tangent_ombak_klcc_host, "/pos/v1/api/SalesHourly"}}},
      {"Pavilion in test mode goes to staging",
       tangent_body({{"mall", "Pavilion"}, {"submitMode", "test"}}),
       none,
       200,
       R"({"ok":true,*)",
       {{testing::tangent_staging_host, "/posmy/v1/api/token"},
        {testing::tangent_staging_host, "/posmy/v1/api/SalesHourly"}}},
      {"Pavilion live (Test is not test) goes to Pavilion",
       tangent_body({{"mall", "Pavilion"}, {"submitMode", "Test"}}),
       none,
       200,
       R"({"ok":true,*)",
       {{testing::tangent_pavilion_host, "/pos/v1/api/token"},
        {testing::tangent_pavilion_host, "/pos/v1/api/SalesHourly"}}},
      {"pavilion live is no mall of the table: staging, live prefix",
       tangent_body({{"mall", "pavilion"}}),
       none,
       200,
       R"({"ok":true,*)",
       {{testing::tangent_staging_host, "/posmy/pos/v1/api/token"},
        {testing::tangent_staging_host, "/posmy/pos/v1/api/SalesHourly"}}},
      {"password and key names read trimmed and in upper case",
       Json{{"TENANTID", "50100902"},
            {"userId", test::tenant_user},
            {"password", std::string("  ") + test::tenant_password + " "},
            {"mall", "Sunway Pyramid Mall"}},
       none, 200, R"({"ok":true,"message":"Submitted hour 01 batch 202405020100",*)", sunway_calls},
      {"token refused with a long body",
       tangent_body(),
       [&](FakeMallServices& fake, MallServiceSettings&) {
         // 300 characters come in and 200 of them plus "..." come out. The single expected call
         // shows that no sales are sent after a refused token.
         fake.token_reply(FakeReply{401, "text/plain", long_body, false});
       },
       200,
       R"({"ok":false,"error":"Token failed: 401 )" + std::string(200, 'x') + R"(..."})",
       {sunway_calls.front()}},
      {"access_token not a text",
       tangent_body(),
       [](FakeMallServices& fake, MallServiceSettings&) {
         // A number is not turned into text here, although the sales members accept numbers. The
         // token has to be a JSON string.
         fake.token_reply(FakeReply{200, "application/json", R"({"access_token": 123})", false});
       },
       200,
       R"({"ok":false,"error":"No access token returned"})",
       {sunway_calls.front()}},
      {"token answer not JSON",
       tangent_body(),
       [](FakeMallServices& fake, MallServiceSettings&) {
         // Status 200 alone is not enough: a body that cannot be read as JSON ends in the same
         // error as a missing token.
         fake.token_reply(FakeReply{200, "text/html", "<html>maintenance</html>", false});
       },
       200,
       R"({"ok":false,"error":"No access token returned"})",
       {sunway_calls.front()}},
      {"blank access_token",
       tangent_body(),
       [](FakeMallServices& fake, MallServiceSettings&) {
         // Two blanks count as no token, so the sales request is not sent with an empty
         // authorization.
         fake.token_reply(FakeReply{200, "application/json", R"({"access_token":"  "})", false});
       },
       200,
       R"({"ok":false,"error":"No access token returned"})",
       {sunway_calls.front()}},
      {"token answer nested past the reader's depth",
       tangent_body(),
       [](FakeMallServices& fake, MallServiceSettings&) {
         // The brackets are balanced and access_token is a proper text, so nesting is the only
         // reason left for the token to be rejected.
         fake.token_reply(
             FakeReply{.status = 200,
                       .content_type = "application/json",
                       .body = R"({"access_token":"T","x":)" + std::string(200, '[') + std::string(200, ']') + "}"});
       },
       200,
       R"({"ok":false,"error":"No access token returned"})",
       {sunway_calls.front()}},
      {"SalesHourly answer nested past the reader's depth: result {}", tangent_body(),
       [](FakeMallServices& fake, MallServiceSettings&) {
         // Unlike the token answer, an unreadable sales answer does not fail the submission. The
         // success status decides, and the result is reported as {}.
         fake.sales_hourly_reply(FakeReply{
             .status = 200, .content_type = "application/json", .body = std::string(128, '[') + std::string(128, ']')});
       },
       200,
       R"({"ok":true,"message":"Submitted hour 01 batch 202405020100","batchId":"202405020100",)"
       R"("batchIds":["202405020100"],"result":{}})",
       sunway_calls},
      {"SalesHourly answer passed on as it came, white space between tokens left out", tangent_body(),
       [](FakeMallServices& fake, MallServiceSettings&) {
         fake.sales_hourly_reply(
             FakeReply{.status = 200,
                       .content_type = "application/json",
                       .body = " {\n \"status\" : \"OK\" ,\t\"n\": [ 1.50, 12345678901234567890 ,1e3],"
                               " \"s\" : \"a \\\" b\\/ \\u00e9\" } "});
       },
       200,
       R"({"ok":true,"message":"Submitted hour 01 batch 202405020100","batchId":"202405020100",)"
       R"("batchIds":["202405020100"],"result":{"status":"OK","n":[1.50,12345678901234567890,1e3],"s":"a \" b\/ \u00e9"}})",
       sunway_calls},
      {"SalesHourly 201 with plain text: result {}", tangent_body(),
       [](FakeMallServices& fake, MallServiceSettings&) {
         // Shows that 201 is accepted as success just like 200, and that plain text is replaced by
         // {} in the result.
         fake.sales_hourly_reply(FakeReply{201, "text/plain", "Created", false});
       },
       200,
       R"({"ok":true,"message":"Submitted hour 01 batch 202405020100","batchId":"202405020100",)"
       R"("batchIds":["202405020100"],"result":{}})",
       sunway_calls},
      {"token answer that never ends",
       tangent_body(),
       [](FakeMallServices& fake, MallServiceSettings&) {
         // The body has no end, so the case can finish only because reading stops at the limit of
         // 16777216 bytes, which is 16 MiB.
         fake.token_reply(FakeReply{.status = 200, .content_type = "application/json", .body = "", .endless = true});
       },
       500,
       R"({"ok":false,"error":"Token request failed: response exceeds 16777216 bytes"})",
       {sunway_calls.front()}},
      {"SalesHourly answer that never ends", tangent_body(),
       [](FakeMallServices& fake, MallServiceSettings&) {
         // The same limit on the second request. Both calls are expected because the fake had
         // already received the sales before its answer was given up.
         fake.sales_hourly_reply(
             FakeReply{.status = 200, .content_type = "application/json", .body = "", .endless = true});
       },
       500, R"({"ok":false,"error":"Submit request failed: response exceeds 16777216 bytes"})", sunway_calls},
      {"SalesHourly refused", tangent_body(),
       [](FakeMallServices& fake, MallServiceSettings&) {
         // The status 500 of the service appears only in the error text, and the reply itself has
         // 200. A body this short is quoted whole, without "...".
         fake.sales_hourly_reply(FakeReply{500, "text/plain", "batch rejected", false});
       },
       200, R"({"ok":false,"error":"Submit failed: 500 batch rejected"})", sunway_calls},
      {"unreachable host",
       tangent_body(),
       [](FakeMallServices&, MallServiceSettings& settings) {
         // Moves the address away from the port the fake listens on, so no call is recorded. The
         // reply is matched only up to the prefix, since the rest is the connection error.
         settings.tangent.sunway_malls = fmt::format("https://{}:{}", testing::tangent_sunway_host,
                                                     http_api::test::free_port());
       },
       500,
       R"({"ok":false,"error":"Token request failed: *)",
       {}},
      {"no address set for the mall's service",
       tangent_body(),
       [](FakeMallServices&, MallServiceSettings& settings) { settings.tangent.sunway_malls.clear(); },
       500,
       R"({"ok":false,"error":"Token request failed: no Tangent 360 service address is set for this mall"})",
       {}},
      {"blank password",
       tangent_body({{"password", "   "}}),
       none,
       200,
       R"({"ok":false,"error":"Missing tenant credentials"})",
       {}},
      {"blank mall", tangent_body({{"mall", nullptr}}), none, 200, R"({"ok":false,"error":"Mall not configured"})", {}},
  };
  for (const TangentCase& c : cases) {
    // A new fake for each case, so that changed answers and recorded calls do not carry over to
    // the next one.
    FakeMallServices fake;
    fake.tangent_login(test::tenant_user, test::tenant_password);
    MallServiceSettings settings = test::settings_for(fake);
    // Has to come after settings_for, whose result would otherwise overwrite the address changes
    // made by the case.
    c.arrange(fake, settings);

    test::expect_reply(tenant_sales_submit(c.body, test::services_with(settings)), c.status, c.reply, c.name);
    std::vector<Call> seen;
    // Keeps only host and path. The bodies are checked separately further down.
    for (const auto& call : fake.calls()) seen.push_back({call.host, call.path});
    EXPECT_EQ(seen, c.calls) << c.name;
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(fake.problems().empty()) << c.name << ": " << fake.problems().front();
  }

  // What the service receives for a call without salesData.
  FakeMallServices fake;
  fake.tangent_login(test::tenant_user, test::tenant_password);
  ASSERT_EQ(tenant_sales_submit(tangent_body(), test::services_with(test::settings_for(fake))).status, 200);
  // An ASSERT, because the next line reads the second call and must not run without it.
  ASSERT_EQ(fake.calls().size(), 2u);
  // Compares the raw body, so the order of the members and the wrapping in "sales" and "sale" are
  // fixed as well as the values.
  EXPECT_EQ(fake.calls()[1].body, R"({"sales":[{"sale":)" + default_record + "}]}");
}

// Follows each kind of member into the record. The numbers 7 and 12.5 become "7" and "12.5" with
// no padding to two decimals, " 0.75 " is trimmed, and empty, blank or absent members take their
// default. The text "x" goes through as it is, so amounts are not checked for being numbers.
TEST(TangentHourlySubmit, RecordsCarryTheItemsMembersAsText) {
  FakeMallServices fake;
  fake.tangent_login(test::tenant_user, test::tenant_password);
  const Json item = {{"date", "2024-05-01"}, {"hour", "13"},       {"receiptcount", 7}, {"gto", 12.5},
                     {"gst", " 0.75 "},      {"discount", ""},     {"noofpax", "  "},   {"cash", "5.50"},
                     {"visa", "7.00"},       {"othersamount", "x"}};
  ASSERT_EQ(
      tenant_sales_submit(tangent_body({{"salesData", item}}), test::services_with(test::settings_for(fake))).status,
      200);
  ASSERT_EQ(fake.calls().size(), 2u);
  // Parsed into the ordered type, which keeps the members as they were sent. The plain
  // nlohmann::json would sort the keys and the comparison below would no longer test their order.
  const auto sent = nlohmann::ordered_json::parse(fake.calls()[1].body);
  EXPECT_EQ(sent["sales"][0]["sale"].dump(),
            R"({"machineid":"50100902","batchid":"202405011300","date":"20240501","hour":"13","receiptcount":"7",)"
            R"("gto":"12.5","gst":"0.75","discount":"0.00","servicecharge":"0.00","noofpax":"0","cash":"5.50",)"
            R"("tng":"0.00","visa":"7.00","mastercard":"0.00","amex":"0.00","voucher":"0.00","othersamount":"x",)"
            R"("gstregistered":"Y"})");
}

// The hour is cut, not rounded, and the date follows the shifted time: 17:30 UTC on 1 May is 01:30
// on 2 May, hence hour "01".
TEST(MalaysiaTime, IsUtcPlusEightHours) {
  using namespace std::chrono;
  struct Case {
    sys_seconds utc;
    const char* date;
    const char* hour;
  };
  // 15:59:59 UTC is the last second before the date changes, and 16:00 is the first one after it.
  // The last two rows carry that change across a year end and into 29 February of a leap year.
  const Case cases[] = {
      {sys_days{year{2024} / May / 1} + 17h + 30min, "2024-05-02", "01"},
      {sys_days{year{2024} / May / 1} + 15h + 59min + 59s, "2024-05-01", "23"},
      {sys_days{year{2024} / December / 31} + 16h, "2025-01-01", "00"},
      {sys_days{year{2024} / February / 28} + 16h, "2024-02-29", "00"},
  };
  for (const Case& c : cases) {
    const MalaysiaTime malaysia = malaysia_time_at(c.utc);
    EXPECT_EQ(malaysia.date, c.date);
    EXPECT_EQ(malaysia.hour, c.hour);
  }
}

}  // namespace
}  // namespace vontrel::mall_reporting
