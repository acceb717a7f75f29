// Bills posted through the cloud API against the fake service's sale
// documents: the sale and its payment or refund documents on the wire, the
// void of a cancelled bill, the answers that count as taken, a bill sent
// again after a failure part-way, and the refusals that send nothing.
#include "accounting/cloud_api/bill_post.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/request_log.hpp"
#include "accounting/cloud_api/test_support.hpp"
#include "fake_cloud_documents.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

using vontrel::testing::ardeno_json_reply;
using vontrel::testing::ArdenoApiCall;
using vontrel::testing::FakeCloudDocuments;

// A blank `type` falls back to the name, so `payment("CASH", "", 4)` has payment type CASH. The
// credit term rows pass a type of their own because the posting tells them apart by it, not by the
// name AR.
Json payment(const std::string& name, const std::string& account, double amount, const std::string& type = "") {
  return {{"payment_name", name},
          {"account_code", account},
          {"payment_type", type.empty() ? name : type},
          {"amount", amount}};
}

// The amount is derived, so a test keeps its lines and `docamt` in step by choosing quantity and
// price: 2 at 5 gives the 10 of CS-0009.
Json line(const std::string& itemcode, double qty, double unitprice) {
  return {{"itemcode", itemcode}, {"qty", qty}, {"uom", "UNIT"}, {"unitprice", unitprice}, {"amount", qty * unitprice}};
}

// Binary mode keeps the bytes as written, so a comparison also covers line ends. A file that
// cannot be opened reads as an empty text and fails the comparison instead of throwing.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fixture that posts bills straight into `ardeno_api_bill_post` and then inspects both sides: the
// requests the fake received and the documents it holds afterwards. Tests that need a fixed answer
// call `clear_routes` and register their own, which also takes away the document routes. A path
// not registered again then answers 404.
class CloudBillPosting : public ::testing::Test, protected testing::CloudFixture {
 protected:
  // The sign of `docamt` decides the kind of document: 0 and above makes a cash sale, below 0 a
  // sales credit note. Callers wrap a single payment in `Json::array`, because one JSON value in
  // plain braces may be taken as that value itself and not as a list of one. Two or more payments
  // in braces become an array, as their elements are objects.
  Json bill(const std::string& number, double docamt, Json payments, Json lines = Json::array()) const {
    return {{"billNo", number},
            {"sl_cs", {{"docno", number}, {"docdate", "2024-06-01"}, {"code", "300-C0001"}, {"docamt", docamt}}},
            {"sl_csdtl", std::move(lines)},
            {"payment_received", std::move(payments)},
            {"ardenoapi",
             {{"enabled", true}, {"accessKey", credentials.access_key}, {"secretKey", credentials.secret_key}}}};
  }

  Result<Json> post(const Json& body) const { return ardeno_api_bill_post(api, body); }

  // Gives the whole history since the test began as "METHOD path?query", so a test interested in
  // one later step notes the call count first and cuts the list there. Signatures are checked here
  // as a side effect; a test that never calls this does not check them.
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    for (const ArdenoApiCall& call : fake.calls()) {
      EXPECT_TRUE(call.signature_valid);
      lines.push_back(call.method + " " + call.path + (call.query.empty() ? "" : "?" + call.query));
    }
    return lines;
  }

  // Numbers come in the order the fake holds the documents, so comparing with a list checks the
  // order, the count and the absence of doubles together.
  std::vector<std::string> numbers(const std::string& path) const {
    std::vector<std::string> out;
    for (const Json& doc : documents.documents(path)) out.push_back(doc["docno"]);
    return out;
  }

  // Built on the `fake` of the base class, which is constructed before this member.
  FakeCloudDocuments documents{fake};
};

// The rows add up to 15 for a bill of 10, but the credit term row of 5 is no payment received.
// That leaves 4 and 6, two rows, so each gets its own document, numbered with the bill's number
// and -1 or -2.
TEST_F(CloudBillPosting, CashSaleWithTwoPaymentsPostsAPaymentDocumentForEach) {
  Json body = bill("CS-0009", 10,
                   {payment("CASH", "", 4), payment("VISA", "310-001", 6), payment("AR", "", 5, "Credit Term")},
                   Json::array({line("A100", 2, 5)}));
  // Set on the bill header, not on a payment row; it is expected again as `chequenumber` in the
  // payment document below.
  body["sl_cs"]["p_chequenumber"] = "CHQ9";
  auto reply = post(body);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /cashsales", "POST /customerpayment", "POST /customerpayment"}));

  const auto sales = documents.documents("/cashsales");
  ASSERT_EQ(sales.size(), 1u);
  // The fake hands out the key, so the expected reply is built around it instead of a fixed
  // number.
  const std::int64_t dockey = sales[0]["dockey"];
  // Compared as text, which pins the order of the members as well as their values.
  EXPECT_EQ(shared::to_compact_json(*reply), R"({"status":"posted","docNo":"CS-0009","dockey":)" +
                                                 std::to_string(dockey) +
                                                 R"(,"method":"ardenoapi","apiResponse":{"Success":true,"dockey":)" +
                                                 std::to_string(dockey) + R"(,"docno":"CS-0009"}})");
  // With the payments in documents of their own, the sale carries no payment number. Amounts
  // travel as text with two decimals.
  EXPECT_EQ(sales[0]["p_docno"], "");
  EXPECT_EQ(sales[0]["docamt"], "10.00");

  const auto calls = fake.calls_of("POST", "/customerpayment");
  ASSERT_EQ(calls.size(), 2u);
  // The CASH row has no account code, so its name serves as the payment method; the VISA row below
  // sends its code 310-001 instead. The `sdsknockoff` entry ties the payment to the sale by number
  // and sets off the full 4.00 against it.
  EXPECT_EQ(calls[0].body,
            R"({"dockey":0,"docno":"CS-0009-1","code":"300-C0001","docdate":"2024-06-01","postdate":"2024-06-01",)"
            R"("taxdate":"2024-06-01","description":"Cash Sales Payment posted from Vontrel","paymentmethod":"CASH",)"
            R"("chequenumber":"CHQ9","docamt":"4.00","bankcharge":"0.00","sdsknockoff":[{"doctype":"IV",)"
            R"("docno":"CS-0009","koamt":"4.00","knockoff":true}]})");
  EXPECT_NE(calls[1].body.find(R"("docno":"CS-0009-2")"), std::string::npos);
  EXPECT_NE(calls[1].body.find(R"("paymentmethod":"310-001")"), std::string::npos);
  EXPECT_NE(calls[1].body.find(R"("koamt":"6.00")"), std::string::npos);
  EXPECT_EQ(numbers("/customerpayment"), (std::vector<std::string>{"CS-0009-1", "CS-0009-2"}));
}

// One payment that counts travels inside the cash sale; from two on, each becomes a document. A
// credit term, in any of the spellings used here, does not count, nor does 0.004, which is 0.00 at
// two decimals. A return differs: even a single refund gets its own document.
TEST_F(CloudBillPosting, WhichPaymentsBecomeDocumentsOfTheirOwn) {
  // Three payments would normally make three documents, so a missing one can be put down to the
  // cancelled flag. There is no `repost` here, which is why the bill is posted and not voided.
  Json cancelled = bill("CS-0013", 9, {payment("CASH", "", 3), payment("VISA", "310", 3), payment("TNG", "311", 3)});
  cancelled["sl_cs"]["cancelled"] = true;
  const struct {
    const char* name;
    Json body;
    std::vector<std::string> requests;
    std::string sale_path;
  } cases[] = {
      {"one cash payment beside a credit term travels inside the cash sale",
       bill("CS-0010", 10, {payment("CASH", "", 5), payment("AR", "", 5, "CREDIT TERM")}),
       {"POST /cashsales"},
       "/cashsales"},
      {"a payment too small to count leaves one that travels inside",
       bill("CS-0011", 10, {payment("CASH", "", 10), payment("VISA", "310", 0.004)}),
       {"POST /cashsales"},
       "/cashsales"},
      {"a return's one refund gets a document of the bill's number",
       bill("CN-0012", -25.5, Json::array({payment("CASH", "", -25.5)})),
       {"POST /salescreditnote", "POST /customerrefund"},
       "/salescreditnote"},
      {"a cancelled bill without re-posting is posted without payment documents",
       cancelled,
       {"POST /cashsales"},
       "/cashsales"},
      {"a bill of amount 0 is a cash sale", bill("CS-0014", 0, Json::array()), {"POST /cashsales"}, "/cashsales"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fake and its call history, so each looks at the requests made after this
    // point.
    const std::size_t before = fake.calls().size();
    auto reply = post(c.body);
    ASSERT_TRUE(reply) << reply.error().message;
    const auto all = sent();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.requests);
    const auto held = documents.documents(c.sale_path);
    ASSERT_FALSE(held.empty());
    // Documents pile up over the cases, so the newest one is the one this case posted.
    EXPECT_EQ(held.back()["docno"], c.body["billNo"]);
  }
  // Index 2 is CS-0013: the cases before it left CS-0010 and CS-0011 here, while CN-0012 went to
  // the credit notes.
  EXPECT_EQ(documents.documents("/cashsales")[2]["cancelled"], true);
  const auto refunds = documents.documents("/customerrefund");
  ASSERT_EQ(refunds.size(), 1u);
  // No -1 suffix as on a sale's payments: a lone refund takes the bill's own number.
  EXPECT_EQ(refunds[0]["docno"], "CN-0012");
  EXPECT_EQ(refunds[0]["description"], "Refund (VONTREL)");
  // The row holds -25.5. The document and its knock-off carry the amount without the sign, and the
  // type CN says it is set against a credit note.
  EXPECT_EQ(refunds[0]["docamt"], "25.50");
  EXPECT_EQ(refunds[0]["sdsknockoff"][0]["doctype"], "CN");
  EXPECT_EQ(refunds[0]["sdsknockoff"][0]["koamt"], "25.50");
  EXPECT_EQ(documents.documents("/salescreditnote")[0]["description"], "Sales Return posted from Vontrel");
}

// Follows one sale through two voids. Each void must read the document first, because the PUT
// needs its key for the path and its update count for the body.
TEST_F(CloudBillPosting, CancelledBillSentForRepostingIsVoided) {
  ASSERT_TRUE(post(bill("CS-0001", 10, Json::array({payment("CASH", "", 10)}))));
  const std::int64_t dockey = documents.documents("/cashsales")[0]["dockey"];
  // The blanks around the number must be gone in the lookup, the body and the reply; otherwise the
  // lookup would ask for a number nobody posted.
  Json repost = bill(" CS-0001 ", 10, Json::array({payment("CASH", "", 10)}));
  repost["sl_cs"]["cancelled"] = true;
  // Ten characters more than the void body keeps: the expected `docref3` below ends after 50.
  repost["sl_cs"]["docref3"] = std::string(60, 'r');
  repost["repost"] = true;
  const std::size_t before = fake.calls().size();
  auto reply = post(repost);
  ASSERT_TRUE(reply) << reply.error().message;
  const auto all = sent();
  // `%2A` is an encoded `*` standing where the key would be, since the key is not known until this
  // lookup answers. The PUT then names the document by that key.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::string>{"GET /cashsales/%2A?docno=CS-0001", "PUT /cashsales/" + std::to_string(dockey)}));
  const std::string file = (folder.path() / "void_cashsales.json").string();
  // The path goes through `json_quote` because it may hold characters JSON must escape, such as
  // the backslashes of a Windows path.
  EXPECT_EQ(shared::to_compact_json(*reply),
            R"({"status":"posted","docNo":"CS-0001","dockey":)" + std::to_string(dockey) +
                R"(,"method":"ardenoapi","action":"void-repost","debugPayloadFile":)" + shared::json_quote(file) +
                R"(,"apiResponse":{"Success":true,"dockey":)" + std::to_string(dockey) + "}}");
  // The cleared payment method and amount take back the payment that travelled inside the sale.
  // The update count is one above what the lookup found, so it is 1 here and 2 at the second void.
  const std::string body = R"({"docno":"CS-0001","code":"300-C0001","cancelled":true,"p_paymentmethod":"",)"
                           R"("p_amount":0,"updatecount":1,"docref3":")" +
                           std::string(50, 'r') + R"("})";
  EXPECT_EQ(fake.calls().back().body, body);
  // The debug file holds the same members in the same order as the wire, differing in the
  // two-space indent.
  EXPECT_EQ(file_text(file), Json::parse(body).dump(2));
  const Json held = documents.documents("/cashsales")[0];
  EXPECT_EQ(held["cancelled"], true);
  EXPECT_EQ(held["updatecount"], 1);
  EXPECT_TRUE(documents.documents("/customerpayment").empty());

  // A second void counts on from the cloud's update count and replaces the
  // debug file.
  repost["sl_cs"]["docref3"] = "";
  // The document is already cancelled at this point, and that does not stop another void.
  ASSERT_TRUE(post(repost));
  EXPECT_EQ(documents.documents("/cashsales")[0]["updatecount"], 2);
  EXPECT_EQ(file_text(file), Json::parse(R"({"docno":"CS-0001","code":"300-C0001","cancelled":true,)"
                                         R"("p_paymentmethod":"","p_amount":0,"updatecount":2})")
                                 .dump(2));
  EXPECT_EQ(documents.documents("/cashsales").size(), 1u);
}

// The lookup answers are fixed texts, so no bill is posted first. The amount of -12.5 sends
// lookup, PUT and debug file to the credit note variants.
TEST_F(CloudBillPosting, VoidJudgesWhatTheLookupFound) {
  Json repost = bill("CS-0001", -12.5, Json::array());
  repost["sl_cs"]["cancelled"] = true;
  repost["repost"] = true;
  // The first two cases trace the reading of a found document. Member names match in any case, so
  // `CODE` gives 300-X and wins over the bill's code, and count "4" becomes 5. In the second, 4.5
  // and "x" are passed over until " +2 " reads as 2 and gives 3; a document without a number is
  // accepted, and the missing code comes from the bill. The other cases must fail before anything
  // is written or sent.
  const struct {
    const char* name;
    const char* lookup;
    const char* failure;  // "" for a void that goes through
    const char* put_path;
    const char* put_body;
  } cases[] = {
      {"one object under data, lower-case number, count as text",
       R"({"data":[{"dockey":77,"docno":"cs-0001","updatecount":"4","CODE":"300-X"}]})", "", "/salescreditnote/77",
       R"({"docno":"CS-0001","code":"300-X","cancelled":true,"p_paymentmethod":"","p_amount":0,"updatecount":5})"},
      {"no number and a count that is no integer",
       R"([{"dockey":"78","updatecount":4.5,"UPDATECOUNT":"x","UpdateCount":" +2 "}])", "", "/salescreditnote/78",
       R"({"docno":"CS-0001","code":"300-C0001","cancelled":true,"p_paymentmethod":"","p_amount":0,"updatecount":3})"},
      {"nothing found", R"({"data":[]})", "Cannot void Ardeno API document: CS-0001 not found", "", ""},
      {"key written as the text 0", R"([{"dockey":"0","docno":"CS-0001"}])",
       "Cannot void Ardeno API document: invalid dockey 0 for CS-0001", "", ""},
      {"key with a fraction", R"([{"dockey":1.5,"docno":"CS-0001"}])",
       "Cannot void Ardeno API document: missing dockey for CS-0001", "", ""},
      {"another bill's number", R"({"data":[{"dockey":79,"docno":"CS-0002"}]})",
       "Cannot void Ardeno API document: lookup returned CS-0002 instead of CS-0001", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the PUT route of the case before, whose handler refers to that round's `put_body`. It
    // has to run before this round sends anything.
    fake.clear_routes();
    const std::string lookup = c.lookup;
    fake.on("GET", "/salescreditnote/*", [lookup](const ArdenoApiCall& call) {
      EXPECT_EQ(call.query_value("docno"), "CS-0001");
      return ardeno_json_reply(lookup);
    });
    std::string put_body;
    // Failing cases get no PUT route, so a PUT sent by mistake would come back as an HTTP failure
    // and not as the message expected.
    if (*c.put_path != '\0') {
      fake.on("PUT", c.put_path, [&put_body](const ArdenoApiCall& call) {
        put_body = call.body;
        return ardeno_json_reply(R"({"success":true})");
      });
    }
    // The folder lasts for the whole test. Without this a file from an earlier case would satisfy,
    // or spoil, the check for this one.
    std::filesystem::remove(folder.path() / "void_salescreditnote.json");
    auto reply = post(repost);
    if (*c.failure == '\0') {
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(put_body, c.put_body);
      EXPECT_TRUE(std::filesystem::exists(folder.path() / "void_salescreditnote.json"));
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, c.failure);
      // The found document is judged before the debug file is written, so a refused void leaves no
      // file behind.
      EXPECT_FALSE(std::filesystem::exists(folder.path() / "void_salescreditnote.json"));
    }
  }
}

// The debug file comes before the PUT, so a failure to write it must leave the cloud document as
// it was.
TEST_F(CloudBillPosting, VoidStopsBeforeThePutWhenTheDebugFileCannotBeWritten) {
  ASSERT_TRUE(post(bill("CS-0001", 10, Json::array())));
  // A file where the debug file's folder should be.
  std::filesystem::remove_all(folder.path());
  // The parent has to exist for the plain file to be created under the folder's name.
  std::filesystem::create_directories(folder.path().parent_path());
  { std::ofstream(folder.path()) << "not a folder"; }
  Json repost = bill("CS-0001", 10, Json::array());
  repost["sl_cs"]["cancelled"] = true;
  repost["repost"] = true;
  auto reply = post(repost);
  // The folder is put back before the first `ASSERT`, which would leave the test early and skip
  // it.
  std::filesystem::remove(folder.path());
  std::filesystem::create_directories(folder.path());
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message.starts_with("Failed to create debug JSON folder ")) << reply.error().message;
  EXPECT_TRUE(fake.calls_of("PUT", "/cashsales/" + documents.documents("/cashsales")[0]["dockey"].dump()).empty());
  // The default covers a held sale that has no `cancelled` member at all.
  EXPECT_FALSE(documents.documents("/cashsales")[0].value("cancelled", false));
}

// A key other than 0 makes an answer taken even beside `Success` false; without one, the success
// flag decides. `Success` goes before `success`: with "yes" in the first, the true in the second
// is not looked at. A refusal reports the trimmed message, or the whole answer when there is none.
// A list is refused even if an object inside it has a key.
TEST_F(CloudBillPosting, AnswersThatCountAsTakenAndTheirRefusals) {
  const struct {
    const char* name;
    const char* answer;
    const char* failure;  // "" when taken
    std::int64_t dockey;
  } cases[] = {
      {"Success false but a key", R"({"Success":false,"dockey":12})", "", 12},
      {"only success true", R"({"success":true})", "", 0},
      {"Success true and a key as text", R"({"Success":true,"DocKey":" 15 "})", "", 15},
      {"Success not true settles it", R"({"Success":"yes","success":true,"message":"No"})", "No", 0},
      {"refused with a message", R"({"Success":false,"Message":"  Customer not found "})", "Customer not found", 0},
      {"refused without a message", R"({"Success":false,"dockey":0})",
       R"(Ardeno API unexpected response from /cashsales: {"Success":false,"dockey":0})", 0},
      {"an answer that is no object", R"([{"dockey":5}])",
       R"(Ardeno API unexpected response from /cashsales: [{"dockey":5}])", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_routes();
    const std::string answer = c.answer;
    fake.on("POST", "/cashsales", [answer](const ArdenoApiCall&) { return ardeno_json_reply(answer); });
    // Two payments, so that a taken sale goes on to `/customerpayment`. That path has no route
    // here.
    auto reply = post(bill("CS-0020", 5, {payment("CASH", "", 2), payment("VISA", "310", 3)}));
    if (*c.failure == '\0') {
      // The payments follow a taken document; none is refused here.
      ASSERT_FALSE(reply);
      // The failure names the payment path, which proves that the sale itself was accepted and the
      // posting moved on.
      EXPECT_EQ(reply.error().message, "Ardeno API HTTP 404 from https://api.ardenoaccount.test/customerpayment - "
                                       "{\"message\":\"Not Found\"}");
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, c.failure);
    }
  }
  fake.clear_routes();
  fake.on("POST", "/cashsales",
          [](const ArdenoApiCall&) { return ardeno_json_reply(R"({"Success":false,"dockey":12})"); });
  // A single payment travels inside the sale, so no second request follows and the successful
  // reply can be examined.
  auto taken = post(bill("CS-0021", 5, Json::array({payment("CASH", "", 5)})));
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ((*taken)["dockey"], 12);
  // The cloud's answer is passed on unchanged, including its `Success` false.
  EXPECT_EQ((*taken)["apiResponse"], Json::parse(R"({"Success":false,"dockey":12})"));
}

// How a refused payment is treated depends on the kind of bill, so the same duplicate text is
// answered to a refund and to a sale's payments.
TEST_F(CloudBillPosting, PaymentRefusals) {
  // A duplicate payment number reported for the other kind's index is no
  // duplicate of this document: the call fails with the row named.
  const std::string duplicate_pm =
      R"({"Success":false,"message":"ATTEMPT TO STORE DUPLICATE VALUE in UNIQUE INDEX \"ar_pm_docno\""})";
  fake.clear_routes();
  // A bare key is enough for the credit note to count as taken, which lets the refund be the step
  // that fails.
  fake.on("POST", "/salescreditnote", [](const ArdenoApiCall&) { return ardeno_json_reply(R"({"dockey":40})"); });
  fake.on("POST", "/customerrefund", [&](const ArdenoApiCall&) { return ardeno_json_reply(duplicate_pm); });
  auto refund = post(bill("CN-0030", -5, Json::array({payment("CASH", "", -5)})));
  ASSERT_FALSE(refund);
  EXPECT_EQ(refund.error().message,
            "ATTEMPT TO STORE DUPLICATE VALUE in UNIQUE INDEX \"ar_pm_docno\" Payment method code: CASH Payment name: "
            "CASH Payment doc no: CN-0030");

  // On a cash sale the same answer means the payment is already there.
  fake.on("POST", "/cashsales", [](const ArdenoApiCall&) { return ardeno_json_reply(R"({"dockey":41})"); });
  fake.on("POST", "/customerpayment", [&](const ArdenoApiCall&) { return ardeno_json_reply(duplicate_pm); });
  auto sale = post(bill("CS-0031", 5, {payment("CASH", "", 2), payment("VISA", "310", 3)}));
  ASSERT_TRUE(sale) << sale.error().message;
  // Passing over the first row must not end the loop: the second is still sent, and it too is
  // passed over.
  EXPECT_EQ(fake.calls_of("POST", "/customerpayment").size(), 2u);

  // Any other refusal stops the rows that follow.
  fake.on("POST", "/customerpayment", [](const ArdenoApiCall&) {
    return ardeno_json_reply(R"({"Success":false,"message":"Payment method not found"})");
  });
  const std::size_t before = fake.calls_of("POST", "/customerpayment").size();
  auto stopped = post(bill("CS-0032", 5, {payment("CASH", "", 2), payment("VISA", "310", 3)}));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message,
            "Payment method not found Payment method code: CASH Payment name: CASH Payment doc no: CS-0032-1");
  // One more call, not two: the VISA row is never sent once the CASH row is refused.
  EXPECT_EQ(fake.calls_of("POST", "/customerpayment").size(), before + 1);
}

TEST_F(CloudBillPosting, BillSentAgainAfterItsAnswerWasLostPostsEachPaymentOnce) {
  const Json sale = bill("CS-0040", 10, {payment("CASH", "", 4), payment("VISA", "310", 6)},
                         Json::array({line("A100", 2, 5)}));
  // The fake stores the sale but answers with HTTP 504, so the caller sees a failure for a
  // document that exists.
  documents.lose_answer_of_next_post("/cashsales");
  auto lost = post(sale);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().message.starts_with("Ardeno API HTTP 504 from ")) << lost.error().message;
  EXPECT_EQ(numbers("/cashsales"), std::vector<std::string>{"CS-0040"});
  EXPECT_TRUE(numbers("/customerpayment").empty());

  // The sale is refused as a duplicate this time. The lookup then supplies the key that the lost
  // answer would have given, and the payments are posted for the first time.
  auto again = post(sale);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)["dockey"], documents.documents("/cashsales")[0]["dockey"]);
  EXPECT_EQ(numbers("/cashsales"), std::vector<std::string>{"CS-0040"});
  EXPECT_EQ(numbers("/customerpayment"), (std::vector<std::string>{"CS-0040-1", "CS-0040-2"}));
}

// Three attempts at one bill. The first fails at payment 1 with nothing stored, the second stores
// payment 1 but loses the answer, and the third passes over payment 1 and posts 2 and 3.
TEST_F(CloudBillPosting, BillSentAgainAfterAFailedPaymentPostsOnlyTheMissingOnes) {
  const Json sale = bill("CS-0041", 10, {payment("CASH", "", 2), payment("VISA", "310", 3), payment("TNG", "311", 5)});
  // Armed before CS-0042 is posted, yet still waiting for CS-0041, because a bill with one payment
  // never reaches `/customerpayment`.
  documents.fail_next_post("/customerpayment");
  ASSERT_TRUE(post(bill("CS-0042", 10, Json::array({payment("CASH", "", 10)}))));  // unaffected: no payment document
  documents.lose_answer_of_next_post("/customerpayment");
  auto failed = post(sale);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Ardeno API HTTP 500 from ")) << failed.error().message;
  EXPECT_TRUE(numbers("/customerpayment").empty());
  auto second = post(sale);  // the first payment goes in, its answer is lost
  ASSERT_FALSE(second);
  EXPECT_EQ(numbers("/customerpayment"), std::vector<std::string>{"CS-0041-1"});

  auto third = post(sale);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ(numbers("/cashsales"), (std::vector<std::string>{"CS-0042", "CS-0041"}));
  EXPECT_EQ(numbers("/customerpayment"), (std::vector<std::string>{"CS-0041-1", "CS-0041-2", "CS-0041-3"}));
  // One for CS-0042 and three for CS-0041: each attempt starts with the sale again and relies on
  // the duplicate answer to carry on.
  EXPECT_EQ(fake.calls_of("POST", "/cashsales").size(), 4u);
}

// A matching number alone does not make the found document this bill's. Its amount is compared
// too, and 30.00 against 10.00 stops the posting before any payment could be set against a
// stranger's sale.
TEST_F(CloudBillPosting, DuplicateNumberOfAnotherBillGetsNoPayments) {
  ASSERT_TRUE(post(bill("CS-0050", 30, Json::array({payment("CASH", "", 30)}))));  // another counter's bill
  auto clash = post(bill("CS-0050", 10, {payment("CASH", "", 4), payment("VISA", "310", 6)}));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message,
            "Ardeno API document CS-0050 already exists with amount 30.00 instead of 10.00; it is not this bill's "
            "document, so no payment was posted against it.");
  EXPECT_TRUE(numbers("/customerpayment").empty());

  // A duplicate reported for a return's index on a cash sale is no
  // duplicate of this document.
  fake.clear_routes();
  // Counted first because the clash above has already made a lookup; the check is that the next
  // bill adds none.
  const std::size_t lookups = fake.calls_of("GET", "/cashsales/%2A").size();
  fake.on("POST", "/cashsales", [](const ArdenoApiCall&) {
    return ardeno_json_reply(
        R"({"Success":false,"message":"attempt to store duplicate value in unique index \"SL_CN_DOCNO\""})");
  });
  auto other = post(bill("CS-0051", 10, Json::array()));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "attempt to store duplicate value in unique index \"SL_CN_DOCNO\"");
  EXPECT_EQ(fake.calls_of("GET", "/cashsales/%2A").size(), lookups);
}

// Each body is a valid bill with one thing changed, so the message can be traced to that change.
TEST_F(CloudBillPosting, RefusalsBeforeAnythingIsSent) {
  Json disabled = bill("CS-0060", 10, Json::array());
  // A text that does not mean yes leaves posting off, even though both keys are present.
  disabled["ardenoapi"]["enabled"] = "no";
  Json blank_key = bill("CS-0060", 10, Json::array());
  blank_key["ardenoapi"]["secretKey"] = "  ";
  Json voucher = bill("CS-0060", 10, Json::array());
  voucher["vouchers"] = Json::array({Json{{"voucherno", "V1"}}});
  Json points = bill("CS-0060", 10, Json::array());
  // Text with blanks around it must still be read as 5 points; otherwise the redemption would slip
  // past the refusal.
  points["sl_cs"]["redeemedPoints"] = " 5 ";
  Json no_header = bill("CS-0060", 10, Json::array());
  no_header.erase("sl_cs");
  const std::string redemption =
      "Point and voucher redemption requires transactional Firebird posting; Ardeno API cannot safely check and "
      "debit member points. Use a direct Ardeno Account connection or Vontrel Roraru.";
  const struct {
    const char* name;
    Json body;
    std::string failure;
  } cases[] = {
      {"not enabled", disabled, "Ardeno API posting is not enabled"},
      {"blank secret key", blank_key, "Ardeno API access key and secret key are required"},
      {"no bill header", no_header, "Invalid Command"},
      {"a voucher", voucher, redemption},
      {"redeemed points", points, redemption},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = post(c.body);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, c.failure);
  }
  // Checked once after all the cases, since a single request from any of them would remain in the
  // history.
  EXPECT_TRUE(fake.calls().empty());
}

// The two payments and the void give the log both methods. The lookup before the PUT is a GET and
// is not among the expected rows.
TEST_F(CloudBillPosting, EveryPostAndPutIsLoggedWithoutASecret) {
  ASSERT_TRUE(post(bill("CS-0070", 10, {payment("CASH", "", 4), payment("VISA", "310", 6)})));
  Json repost = bill("CS-0070", 10, Json::array());
  repost["sl_cs"]["cancelled"] = true;
  repost["repost"] = true;
  ASSERT_TRUE(post(repost));
  // The check for secrets sees the columns selected here and no others, so a column that could
  // carry one has to be added to this query to be covered. Ordering by `id` lets the list below be
  // compared in the order of logging.
  auto rows = ardeno_api_log_query(folder.path(), "SELECT method, path, request_json FROM ardeno_api_log ORDER BY id",
                                   {});
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<std::string> logged;
  for (const Json& row : rows->rows) {
    logged.push_back(row["method"].get<std::string>() + " " + row["path"].get<std::string>());
    // Searching the row as one text covers the path and the request body together, so a signature
    // left in a logged query would be found as well.
    const std::string text = shared::to_compact_json(row);
    EXPECT_EQ(text.find(credentials.secret_key), std::string::npos);
    EXPECT_EQ(text.find("Signature="), std::string::npos);
  }
  const std::string key = documents.documents("/cashsales")[0]["dockey"].dump();
  EXPECT_EQ(logged, (std::vector<std::string>{"POST /cashsales", "POST /customerpayment", "POST /customerpayment",
                                              "PUT /cashsales/" + key}));
}

}  // namespace
}  // namespace vontrel::accounting::cloud_api
