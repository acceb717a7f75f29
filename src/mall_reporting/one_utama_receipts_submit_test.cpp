// One Utama submissions through the dispatcher, against the fake service.
#include "mall_reporting/one_utama_receipts_submit.hpp"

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

// The payload may be any JSON value; the unreachable-service case passes the bare number 1.
Json receipt(const char* docno, Json payload) {
  return {{"docno", docno}, {"kind", "sale"}, {"payload", std::move(payload)}};
}

// The bodies expected below have ReceiptNo before GrandTotal, which is not alphabetical, so the
// payload's own key order must survive up to the request.
Json three_receipts() {
  return Json::array({receipt("CS-001", {{"ReceiptNo", "CS-001"}, {"GrandTotal", "10.00"}}),
                      receipt("CS-002", {{"ReceiptNo", "CS-002"}, {"GrandTotal", "20.00"}}),
                      receipt("CS-003", {{"ReceiptNo", "CS-003"}, {"GrandTotal", "30.00"}})});
}

// The field names must be spelled exactly like this; a case below shows that "RECEIPTS" is not
// taken for "receipts".
Json one_utama_body(const char* auth_key, Json receipts) {
  return {{"reportType", "One Utama"}, {"authKey", auth_key}, {"receipts", std::move(receipts)}};
}

// Checks each key twice: directly through one_utama_authorization, then through a whole submission
// whose recorded call must carry the same header.
TEST(OneUtamaReceiptsSubmit, AuthorizationIsWorkedOutFromTheKey) {
  struct Case {
    const char* key;
    const char* sent;
  };
  // The prefix counts only together with its space. "Basicabc" and "Basic" are therefore bare keys
  // and get "Basic " in front, while "bAsIc  x" passes unchanged, with its letter case and both
  // spaces.
  const Case cases[] = {
      {"abc", "Basic abc"},           {"Basic abc", "Basic abc"}, {"BASIC abc", "BASIC abc"},
      {"Basicabc", "Basic Basicabc"}, {"Basic", "Basic Basic"},   {"bAsIc  x", "bAsIc  x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_utama_authorization(c.key), c.sent) << c.key;
    // A new fake for each key, so that the count of one call below covers this key alone.
    FakeMallServices fake;
    fake.one_utama_authorization(c.sent);
    const auto reply = tenant_sales_submit(one_utama_body(c.key, Json::array({receipt("CS-001", {{"a", 1}})})),
                                           test::services_with(test::settings_for(fake)));
    EXPECT_EQ(reply.status, 200) << c.key;
    EXPECT_EQ(reply.body.value("ok", false), true) << c.key;
    // This has to be an ASSERT: the next check reads the first call, which must exist.
    ASSERT_EQ(fake.calls().size(), 1u) << c.key;
    EXPECT_EQ(fake.calls()[0].authorization, c.sent) << c.key;
    EXPECT_TRUE(fake.problems().empty()) << c.key;
  }
}

// One submission with everything it needs: the body, what the service answers, a change to the
// settings, and the expected status, reply and sent bodies.
struct OneUtamaCase {
  const char* name;
  Json body;
  // Used up in call order; a call beyond the list is answered "Receipt accepted", as the third
  // receipt of the first case shows with only two replies given.
  std::vector<FakeReply> replies;
  // Runs after the settings have been pointed at the fake, so it can replace the address.
  std::function<void(MallServiceSettings&)> arrange;
  std::uint16_t status;
  std::string reply;  // compact JSON; ending in "*": its start
  // In the order the fake received them; an empty list means that no call may reach it.
  std::vector<std::string> bodies_sent;
};

// Runs whole submissions and compares both the reply and the bodies that reached the service. The
// cases cover full success, failures in the middle and at both ends, receipts without a payload, a
// service that cannot be reached, and requests refused before anything is sent.
TEST(OneUtamaReceiptsSubmit, RunsReceiptsOneByOne) {
  // At 300 characters this is past the 160 kept of a failed answer, so the line expected for
  // CS-002 holds 160 letters and then the dots.
  const std::string long_body(300, 'e');
  const auto none = [](MallServiceSettings&) {};
  const std::vector<std::string> three_sent = {R"({"ReceiptNo":"CS-001","GrandTotal":"10.00"})",
                                               R"({"ReceiptNo":"CS-002","GrandTotal":"20.00"})",
                                               R"({"ReceiptNo":"CS-003","GrandTotal":"30.00"})"};
  const std::string second_failed = "CS-002: HTTP 500 " + std::string(160, 'e') + "...";
  const std::vector<OneUtamaCase> cases = {
      {"every receipt accepted",
       one_utama_body("abc", three_receipts()),
       {{200, "text/plain", "OK 1", false}, {200, "application/json", R"({"Status":"Saved"})", false}},
       none,
       200,
       R"({"ok":true,"submitted":[{"docno":"CS-001","kind":"sale","message":"OK 1"},)"
       R"({"docno":"CS-002","kind":"sale","message":"{\"Status\":\"Saved\"}"},)"
       R"({"docno":"CS-003","kind":"sale","message":"Receipt accepted"}],"failed":[],)"
       R"("message":"One Utama receipts submitted successfully","error":null})",
       three_sent},
      {"the second answered 500 with a long body",
       one_utama_body("abc", three_receipts()),
       {{200, "text/plain", "A1", false}, {500, "text/plain", long_body, false}, {200, "text/plain", "A3", false}},
       none,
       200,
       R"({"ok":false,"submitted":[{"docno":"CS-001","kind":"sale","message":"A1"},)"
       R"({"docno":"CS-003","kind":"sale","message":"A3"}],"failed":[")" +
           second_failed + R"("],"message":"One Utama submission completed with errors","error":")" + second_failed +
           R"("})",
       three_sent},
      {"two failures joined in receipt order",
       one_utama_body("abc", three_receipts()),
       {{400, "text/plain", "bad total", false}, {200, "text/plain", "A2", false}, {503, "text/plain", "", false}},
       none,
       200,
       R"({"ok":false,"submitted":[{"docno":"CS-002","kind":"sale","message":"A2"}],)"
       R"("failed":["CS-001: HTTP 400 bad total","CS-003: HTTP 503 "],)"
       R"("message":"One Utama submission completed with errors","error":"CS-001: HTTP 400 bad total | CS-003: HTTP 503 "})",
       three_sent},
      {"no payload, and a receipt that is no object, send null",
       one_utama_body("abc", Json::array({Json{{"docno", "CS-009"}, {"kind", "void"}}, 5})),
       {},
       none,
       200,
       R"({"ok":true,"submitted":[{"docno":"CS-009","kind":"void","message":"Receipt accepted"},)"
       R"({"docno":"","kind":"","message":"Receipt accepted"}],"failed":[],)"
       R"("message":"One Utama receipts submitted successfully","error":null})",
       {"null", "null"}},
      {"unreachable service: a line per receipt",
       one_utama_body("abc", Json::array({receipt("CS-001", 1)})),
       {},
       [](MallServiceSettings& settings) {
         // Keeps the fake's host name but moves to another port, where the call fails. A client
         // did exist, so the reply is 200 with a failure line and not 500. The rest of that line
         // is the client's own error text, which is why only its start is compared.
         settings.one_utama = fmt::format("https://{}:{}", testing::one_utama_host, http_api::test::free_port());
       },
       200,
       R"({"ok":false,"submitted":[],"failed":["CS-001: *)",
       {}},
      {"receipts an object",
       one_utama_body("abc", Json{{"docno", "CS-001"}}),
       {},
       none,
       200,
       R"({"ok":false,"error":"Missing One Utama authorization key or receipts"})",
       {}},
      {"receipts an empty array",
       one_utama_body("abc", Json::array()),
       {},
       none,
       200,
       R"({"ok":false,"error":"Missing One Utama authorization key or receipts"})",
       {}},
      {"blank key",
       one_utama_body("  ", three_receipts()),
       {},
       none,
       200,
       R"({"ok":false,"error":"Missing One Utama authorization key or receipts"})",
       {}},
      {"RECEIPTS is not receipts",
       Json{{"reportType", "One Utama"}, {"authKey", "abc"}, {"RECEIPTS", three_receipts()}},
       {},
       none,
       200,
       R"({"ok":false,"error":"Missing One Utama authorization key or receipts"})",
       {}},
  };
  // Each case gets its own fake and settings, so queued replies, recorded calls and the changes
  // made by `arrange` cannot reach the next case.
  for (const OneUtamaCase& c : cases) {
    FakeMallServices fake;
    fake.one_utama_authorization("Basic abc");
    fake.receipt_replies(c.replies);
    MallServiceSettings settings = test::settings_for(fake);
    c.arrange(settings);

    test::expect_reply(tenant_sales_submit(c.body, test::services_with(settings)), c.status, c.reply, c.name);
    std::vector<std::string> sent;
    for (const auto& call : fake.calls()) sent.push_back(call.body);
    // Comparing the whole list checks number, order and content at once: a failed second receipt
    // must not keep the third from being sent, and a refused request must send nothing.
    EXPECT_EQ(sent, c.bodies_sent) << c.name;
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(fake.problems().empty()) << c.name << ": " << fake.problems().front();
  }
}

}  // namespace
}  // namespace vontrel::mall_reporting
